/*
 * Turns a media type into a file-name extension through a fixed table compiled into the program.
 * The compiler itself checks the table's form, so a malformed or repeated row stops the build
 * instead of giving a wrong answer at run time. The first lookup copies the rows into a hash map,
 * and later lookups read that same map without changing it. The text on both sides of the map is
 * string literals, so nothing is allocated for the strings and the extensions handed out stay
 * valid for the whole run.
 */
#include "RillvaneCore/MimeTypes.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace RillvaneCore::MimeTypes {
namespace {

// One row of the table. Both members are views, so a row owns no text; the rows below point at
// string literals, which live as long as the program. A row built from a temporary string would
// leave the map and its callers with dangling views.
struct Entry {
    // The lookup key, compared character for character. It has to be lower-case and without
    // parameters, and no two rows may share it.
    std::string_view mediaType;
    // Written without the dot, so a caller adds its own. Several rows may carry the same one, as
    // "application/zip" and "application/x-zip-compressed" both do with "zip"; the mapping runs in
    // one direction only.
    std::string_view extension;
};

// Types whose bytes make up a file of their own; aliases map to the same extension as the registered type.
// The generic application/octet-stream is deliberately absent: it never names an extension.
constexpr Entry entries[] = {
    // Archives and compressed files
    {"application/zip", "zip"},
    {"application/x-zip-compressed", "zip"},
    {"application/gzip", "gz"},
    {"application/x-gzip", "gz"},
    {"application/x-tar", "tar"},
    {"application/x-gtar", "tar"},
    {"application/x-bzip2", "bz2"},
    {"application/x-bzip", "bz"},
    {"application/x-xz", "xz"},
    {"application/zstd", "zst"},
    {"application/x-zstd", "zst"},
    {"application/x-7z-compressed", "7z"},
    {"application/vnd.rar", "rar"},
    {"application/x-rar-compressed", "rar"},
    {"application/x-rar", "rar"},
    {"application/x-lzma", "lzma"},
    {"application/x-lzip", "lz"},
    {"application/x-lz4", "lz4"},
    {"application/x-compress", "Z"},
    {"application/x-compressed-tar", "tgz"},
    {"application/x-bzip-compressed-tar", "tbz2"},
    {"application/x-bzip2-compressed-tar", "tbz2"},
    {"application/x-xz-compressed-tar", "txz"},
    {"application/x-zstd-compressed-tar", "tzst"},
    {"application/x-cpio", "cpio"},
    {"application/x-lha", "lha"},
    {"application/x-lzh-compressed", "lzh"},
    {"application/x-arj", "arj"},
    {"application/x-ace-compressed", "ace"},
    {"application/x-stuffit", "sit"},
    {"application/x-stuffitx", "sitx"},
    {"application/x-xar", "xar"},
    {"application/vnd.ms-cab-compressed", "cab"},
    // Disk images
    {"application/x-apple-diskimage", "dmg"},
    {"application/x-iso9660-image", "iso"},
    {"application/x-cd-image", "iso"},
    {"application/x-raw-disk-image", "img"},
    {"application/x-qemu-disk", "qcow2"},
    {"application/x-virtualbox-vdi", "vdi"},
    {"application/x-virtualbox-vmdk", "vmdk"},
    // Packages, installers and application binaries
    {"application/vnd.debian.binary-package", "deb"},
    {"application/x-debian-package", "deb"},
    {"application/x-rpm", "rpm"},
    {"application/x-redhat-package-manager", "rpm"},
    {"application/vnd.android.package-archive", "apk"},
    {"application/x-msdownload", "exe"},
    {"application/x-msdos-program", "exe"},
    {"application/x-ms-dos-executable", "exe"},
    {"application/vnd.microsoft.portable-executable", "exe"},
    {"application/x-dosexec", "exe"},
    {"application/x-msi", "msi"},
    {"application/x-ms-installer", "msi"},
    {"application/vnd.apple.installer+xml", "pkg"},
    {"application/x-newton-compatible-pkg", "pkg"},
    {"application/x-xpinstall", "xpi"},
    {"application/x-chrome-extension", "crx"},
    {"application/java-archive", "jar"},
    {"application/x-java-archive", "jar"},
    {"application/x-java-jnlp-file", "jnlp"},
    {"application/vnd.flatpak", "flatpak"},
    {"application/vnd.flatpak.ref", "flatpakref"},
    {"application/vnd.appimage", "appimage"},
    {"application/x-iso9660-appimage", "appimage"},
    {"application/x-appimage", "appimage"},
    {"application/vnd.snap", "snap"},
    {"application/x-shockwave-flash", "swf"},
    {"application/wasm", "wasm"},
    {"application/x-sh", "sh"},
    {"application/x-shellscript", "sh"},
    {"application/x-sharedlib", "so"},
    {"application/x-bittorrent", "torrent"},
    {"application/x-ms-shortcut", "lnk"},
    {"application/x-desktop", "desktop"},
    // Documents
    {"application/pdf", "pdf"},
    {"application/postscript", "ps"},
    {"application/msword", "doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.template", "dotx"},
    {"application/vnd.ms-word.document.macroenabled.12", "docm"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.template", "xltx"},
    {"application/vnd.ms-excel.sheet.macroenabled.12", "xlsm"},
    {"application/vnd.ms-excel.sheet.binary.macroenabled.12", "xlsb"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.slideshow", "ppsx"},
    {"application/vnd.ms-powerpoint.presentation.macroenabled.12", "pptm"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/vnd.oasis.opendocument.presentation", "odp"},
    {"application/vnd.oasis.opendocument.graphics", "odg"},
    {"application/vnd.oasis.opendocument.formula", "odf"},
    {"application/vnd.oasis.opendocument.database", "odb"},
    {"application/vnd.apple.pages", "pages"},
    {"application/vnd.apple.numbers", "numbers"},
    {"application/vnd.apple.keynote", "key"},
    {"application/x-iwork-pages-sffpages", "pages"},
    {"application/x-iwork-numbers-sffnumbers", "numbers"},
    {"application/x-iwork-keynote-sffkey", "key"},
    {"application/rtf", "rtf"},
    {"text/rtf", "rtf"},
    {"application/epub+zip", "epub"},
    {"application/x-mobipocket-ebook", "mobi"},
    {"application/vnd.amazon.ebook", "azw"},
    {"application/x-fictionbook+xml", "fb2"},
    {"image/vnd.djvu", "djvu"},
    {"application/vnd.ms-xpsdocument", "xps"},
    {"application/oxps", "oxps"},
    {"application/x-latex", "latex"},
    {"application/x-tex", "tex"},
    {"text/x-tex", "tex"},
    {"application/x-dvi", "dvi"},
    {"application/vnd.visio", "vsd"},
    {"application/vnd.ms-visio.drawing", "vsdx"},
    {"application/vnd.ms-outlook", "msg"},
    {"application/x-abiword", "abw"},
    {"application/vnd.ms-publisher", "pub"},
    {"application/vnd.ms-htmlhelp", "chm"},
    {"application/mbox", "mbox"},
    {"message/rfc822", "eml"},
    // Text, code and data
    {"text/plain", "txt"},
    {"text/html", "html"},
    {"application/xhtml+xml", "xhtml"},
    {"text/css", "css"},
    {"text/csv", "csv"},
    {"text/tab-separated-values", "tsv"},
    {"text/markdown", "md"},
    {"text/x-markdown", "md"},
    {"text/xml", "xml"},
    {"application/xml", "xml"},
    {"application/json", "json"},
    {"application/ld+json", "jsonld"},
    {"application/geo+json", "geojson"},
    {"application/javascript", "js"},
    {"application/x-javascript", "js"},
    {"text/javascript", "js"},
    {"text/calendar", "ics"},
    {"text/vcard", "vcf"},
    {"text/x-vcard", "vcf"},
    {"text/x-python", "py"},
    {"text/x-script.python", "py"},
    {"text/x-c", "c"},
    {"text/x-csrc", "c"},
    {"text/x-chdr", "h"},
    {"text/x-c++src", "cpp"},
    {"text/x-java", "java"},
    {"text/x-java-source", "java"},
    {"text/x-shellscript", "sh"},
    {"application/yaml", "yaml"},
    {"application/x-yaml", "yaml"},
    {"text/yaml", "yaml"},
    {"text/x-yaml", "yaml"},
    {"application/toml", "toml"},
    {"application/sql", "sql"},
    {"text/x-diff", "diff"},
    {"text/x-patch", "patch"},
    {"application/rss+xml", "rss"},
    {"application/atom+xml", "atom"},
    {"text/vtt", "vtt"},
    {"application/x-subrip", "srt"},
    {"application/x-httpd-php", "php"},
    {"application/x-ruby", "rb"},
    {"application/x-perl", "pl"},
    {"application/x-python-code", "pyc"},
    {"application/gpx+xml", "gpx"},
    {"application/vnd.google-earth.kml+xml", "kml"},
    {"application/vnd.google-earth.kmz", "kmz"},
    {"application/pgp-signature", "sig"},
    {"application/pgp-encrypted", "pgp"},
    {"application/pgp-keys", "asc"},
    {"application/pkcs7-signature", "p7s"},
    {"application/pkcs7-mime", "p7m"},
    {"application/pkix-cert", "cer"},
    {"application/x-x509-ca-cert", "crt"},
    {"application/x-pem-file", "pem"},
    {"application/x-pkcs12", "p12"},
    {"application/vnd.sqlite3", "sqlite"},
    {"application/x-sqlite3", "sqlite"},
    {"application/vnd.tcpdump.pcap", "pcap"},
    {"application/x-netcdf", "nc"},
    {"application/x-blender", "blend"},
    // Images
    {"image/jpeg", "jpg"},
    {"image/pjpeg", "jpg"},
    {"image/png", "png"},
    {"image/apng", "apng"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/avif", "avif"},
    {"image/heic", "heic"},
    {"image/heif", "heif"},
    {"image/heic-sequence", "heics"},
    {"image/heif-sequence", "heifs"},
    {"image/jxl", "jxl"},
    {"image/jp2", "jp2"},
    {"image/tiff", "tiff"},
    {"image/bmp", "bmp"},
    {"image/x-ms-bmp", "bmp"},
    {"image/x-icon", "ico"},
    {"image/vnd.microsoft.icon", "ico"},
    {"image/x-icns", "icns"},
    {"image/svg+xml", "svg"},
    {"image/x-portable-pixmap", "ppm"},
    {"image/x-portable-graymap", "pgm"},
    {"image/x-portable-bitmap", "pbm"},
    {"image/x-portable-anymap", "pnm"},
    {"image/x-xbitmap", "xbm"},
    {"image/x-xpixmap", "xpm"},
    {"image/x-xcf", "xcf"},
    {"image/vnd.adobe.photoshop", "psd"},
    {"image/x-photoshop", "psd"},
    {"image/x-canon-cr2", "cr2"},
    {"image/x-canon-cr3", "cr3"},
    {"image/x-nikon-nef", "nef"},
    {"image/x-sony-arw", "arw"},
    {"image/x-adobe-dng", "dng"},
    {"image/x-fuji-raf", "raf"},
    {"image/x-olympus-orf", "orf"},
    {"image/x-panasonic-rw2", "rw2"},
    {"image/x-tga", "tga"},
    {"image/x-exr", "exr"},
    {"image/x-pict", "pict"},
    {"image/emf", "emf"},
    {"image/x-emf", "emf"},
    {"image/wmf", "wmf"},
    {"image/x-wmf", "wmf"},
    {"image/vnd.dwg", "dwg"},
    {"image/vnd.dxf", "dxf"},
    // Audio and playlists
    {"audio/mpeg", "mp3"},
    {"audio/mp3", "mp3"},
    {"audio/mp4", "m4a"},
    {"audio/x-m4a", "m4a"},
    {"audio/aac", "aac"},
    {"audio/x-aac", "aac"},
    {"audio/flac", "flac"},
    {"audio/x-flac", "flac"},
    {"audio/wav", "wav"},
    {"audio/x-wav", "wav"},
    {"audio/wave", "wav"},
    {"audio/vnd.wave", "wav"},
    {"audio/aiff", "aiff"},
    {"audio/x-aiff", "aiff"},
    {"audio/ogg", "ogg"},
    {"audio/vorbis", "ogg"},
    {"audio/opus", "opus"},
    {"audio/webm", "weba"},
    {"audio/x-ms-wma", "wma"},
    {"audio/amr", "amr"},
    {"audio/midi", "mid"},
    {"audio/x-midi", "mid"},
    {"audio/x-matroska", "mka"},
    {"audio/x-caf", "caf"},
    {"audio/ac3", "ac3"},
    {"audio/basic", "au"},
    {"audio/x-ape", "ape"},
    {"audio/x-wavpack", "wv"},
    {"audio/3gpp", "3gp"},
    {"audio/3gpp2", "3g2"},
    {"audio/x-mpegurl", "m3u"},
    {"audio/mpegurl", "m3u"},
    {"audio/x-scpls", "pls"},
    {"application/vnd.apple.mpegurl", "m3u8"},
    {"application/x-mpegurl", "m3u8"},
    // Video
    {"video/mp4", "mp4"},
    {"video/x-m4v", "m4v"},
    {"video/quicktime", "mov"},
    {"video/x-matroska", "mkv"},
    {"video/webm", "webm"},
    {"video/x-msvideo", "avi"},
    {"video/avi", "avi"},
    {"video/x-ms-wmv", "wmv"},
    {"video/x-ms-asf", "asf"},
    {"video/x-flv", "flv"},
    {"video/mpeg", "mpg"},
    {"video/mp2t", "ts"},
    {"video/ogg", "ogv"},
    {"video/3gpp", "3gp"},
    {"video/3gpp2", "3g2"},
    {"video/dv", "dv"},
    {"application/dash+xml", "mpd"},
    {"application/vnd.rn-realmedia", "rm"},
    // Fonts
    {"font/ttf", "ttf"},
    {"font/otf", "otf"},
    {"font/woff", "woff"},
    {"font/woff2", "woff2"},
    {"font/collection", "ttc"},
    {"application/x-font-ttf", "ttf"},
    {"application/x-font-otf", "otf"},
    {"application/font-woff", "woff"},
    {"application/x-font-woff", "woff"},
    {"application/vnd.ms-fontobject", "eot"},
    {"application/font-sfnt", "ttf"},
    // 3D models
    {"model/stl", "stl"},
    {"model/obj", "obj"},
    {"model/gltf-binary", "glb"},
    {"model/gltf+json", "gltf"},
    {"model/3mf", "3mf"},
    {"model/vnd.usdz+zip", "usdz"},
};

// Accepts a key that a lower-cased, parameter-free media type can match. "text/html" passes;
// "Text/html" fails on the capital, "text/html; charset=utf-8" on the semicolon, "html" on the
// missing slash. It is constexpr because the compile-time check calls it.
constexpr bool isLowerCaseMediaType(std::string_view type) {
    // The emptiness test and the slash test come first and short-circuit, so the characters are
    // scanned only for text that has the basic shape.
    return !type.empty() && type.find('/') != std::string_view::npos &&
           std::ranges::none_of(type, [](char c) { return (c >= 'A' && c <= 'Z') || c == ' ' || c == ';'; });
}

// Accepts one or more ASCII letters and digits and nothing else. A dot is refused, so neither
// ".zip" nor "tar.gz" can be a row's extension; compressed tar archives use the single-part forms
// such as "tgz". Path separators and spaces are refused by the same rule.
constexpr bool isPlainExtension(std::string_view extension) {
    // The length is tested separately because all_of is true for an empty range, which would let
    // "" through. Capitals are allowed here, unlike in the keys, since "application/x-compress"
    // maps to an upper-case "Z".
    return !extension.empty() && std::ranges::all_of(extension, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Checks each row's form and compares its key with those of the rows after it. The number of
// comparisons grows with the square of the table's length, but the work is done by the compiler
// and costs nothing at run time.
constexpr bool wellFormed() {
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        // Form is checked before uniqueness, and the first bad row ends the check. The result is a
        // bare false, so the build error does not say which row is at fault.
        if (!isLowerCaseMediaType(entries[i].mediaType) || !isPlainExtension(entries[i].extension)) {
            return false;
        }
        // Starting at i + 1 meets each pair of rows once and never compares a row with itself. For
        // the last row the loop does not run at all.
        for (std::size_t j = i + 1; j < std::size(entries); ++j) {
            // Only the keys are compared, because two rows may share an extension. A second row
            // for the same key would be dropped silently when the map is built, even if its
            // extension differed, so it is refused here.
            if (entries[i].mediaType == entries[j].mediaType) {
                return false;
            }
        }
    }
    return true;
}

// The code below relies on this: map keys are unique, keys can match normalised input, and an
// extension that is found is never empty. When adding a row, keep the key in lower case and the
// extension free of dots; a row that breaks either rule does not compile.
static_assert(wellFormed(), "media types must be lower-case and listed once, extensions plain and non-empty");

// Gives access to the one map shared by all lookups, built on the first call rather than at
// program start. Being a function-local static, it also has no initialisation-order problem if
// another static object's constructor looks up a type.
const std::unordered_map<std::string_view, std::string_view>& table() {
    // The language runs this initialiser once, even when several threads make the first call
    // together; the others wait until it is done. The map is const from then on, so concurrent
    // lookups need no lock.
    static const std::unordered_map<std::string_view, std::string_view> map = [] {
        std::unordered_map<std::string_view, std::string_view> built;
        // Makes room for all rows up front, so the map does not rehash while it is being filled.
        built.reserve(std::size(entries));
        for (const Entry& entry : entries) {
            // Copies two views, not the characters. emplace keeps the existing element when the
            // key is already there, so the first row would win; with unique keys each row adds one
            // element and the table's order has no effect.
            built.emplace(entry.mediaType, entry.extension);
        }
        return built;
    }();
    return map;
}

} // namespace

// Does an exact lookup with no trimming, case folding or parameter removal. "image/jpeg" gives
// "jpg", while "Image/JPEG" and "image/jpeg; q=1" give nothing, as does
// "application/octet-stream", which has no row. The argument is only read during the call, so it
// may point into a temporary buffer; the result refers to the table's literals, not to the
// argument.
std::optional<std::string_view> preferredExtension(std::string_view mediaType) {
    const auto& map = table();
    // Hashing and comparison work on the characters a view covers, not on its address, so a key
    // taken from the middle of a longer string matches too.
    if (auto found = map.find(mediaType); found != map.end()) {
        return found->second;
    }
    // An unknown type and an empty string both end here. Absence is the only sign of failure,
    // since a found extension has at least one character.
    return std::nullopt;
}

} // namespace RillvaneCore::MimeTypes
