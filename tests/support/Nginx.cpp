/*
 * Runs a real nginx on loopback ports out of a temporary folder and reads back what it logged.
 * Construction makes the folder, tries to create a certificate, then launches up to five times,
 * each with newly chosen ports and a rewritten configuration. Tests add files, build links from
 * the ports and wait for log lines. The process id ties launch and stop together: it is positive
 * while a child has to be reaped and -1 after that.
 */
#include "support/Nginx.h"

#include "support/FileText.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace TestSupport {
namespace {

const char* const candidates[] = {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"};

// Gives the first candidate this user may execute, or an empty string, which installed() reports
// as not installed.
std::string nginxProgram() {
    for (const char* path : candidates) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

std::string opensslProgram() {
    for (const char* path : {"/usr/bin/openssl", "/usr/local/bin/openssl"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// Owns one TCP descriptor and closes it on every way out, exceptions included. Close-on-exec keeps
// it out of programs started meanwhile.
class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "socket");
        }
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port on 127.0.0.1 that nothing listens on at this moment.
int freePort() {
    Socket socket;
    // Port 0 asks the kernel to choose. The socket closes on return, so the port is free for nginx
    // but not reserved for it.
    sockaddr_in address = loopback(0);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    Socket socket;
    sockaddr_in address = loopback(port);
    return ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void writeFile(const std::filesystem::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // A failed open leaves the stream in the same failed state, so this check covers opening as
    // well as writing.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

// Equal size and seed give equal bytes on any platform, since the C++ standard fixes the output of
// mt19937. Each byte is the low eight bits of one draw.
std::string patternBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

bool Nginx::installed() {
    return !nginxProgram().empty();
}

Nginx::Nginx(std::int64_t slowRate) {
    std::string pattern = (std::filesystem::temp_directory_path() / "rillvane-nginx-XXXXXX").string();
    // Replaces the X's in place, so afterwards the string holds the name of the folder that was
    // made.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "www" / "files");
    std::filesystem::create_directories(folder_ / "temp");
    const std::string openssl = opensslProgram();
    if (!openssl.empty()) {
        // Makes a self-signed certificate for the address 127.0.0.1. The key is left unencrypted
        // (-nodes), since nginx has nobody to ask for a passphrase.
        const std::string command = openssl +
                                    " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                    " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                    (folder_ / "key.pem").string() + "' -out '" + certificate().string() + "' >'" +
                                    (folder_ / "openssl.log").string() + "' 2>&1";
        if (std::system(command.c_str()) != 0) {
            // launch takes the existence of this file as the sign to offer HTTPS, so a half-made
            // certificate must go; the server then runs with plain HTTP alone.
            std::filesystem::remove(certificate());
        }
    }
    // The free port may be taken between the probe and nginx's bind; a few tries make that harmless.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (launch(slowRate)) {
            return;
        }
    }
    // Read before the folder is deleted. The destructor does not run when a constructor throws, so
    // the cleanup has to happen here.
    const std::string log = fileText(folder_ / "error.log") + fileText(folder_ / "stderr.log");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw std::runtime_error("nginx did not start: " + log);
}

Nginx::~Nginx() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Writes the current ports into the text, so launch must choose them first.
std::string Nginx::configuration(std::int64_t slowRate) const {
    const std::string folder = folder_.string();
    const std::string files = (folder_ / "www" / "files").string() + "/";
    std::ostringstream conf;
    if (::geteuid() == 0) {
        conf << "user root;\n";
    }
    // With no daemon and no master process, the forked child is the server itself, so signals and
    // waitpid reach it directly. The empty types block gives files the default type whatever their
    // extension. The temporary paths keep nginx inside the test's folder. The connection format
    // must stay "number, space, link" because connections() splits it that way.
    conf << "daemon off;\n"
            "master_process off;\n"
            "pid "
         << folder << "/nginx.pid;\n"
         << "error_log " << folder << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
            "http {\n"
            "  log_format probe escape=none '$request_method $request_uri "
            "$status|$http_range|$http_if_range|$http_referer|"
            "$http_user_agent|$http_accept_encoding';\n"
            "  log_format connection escape=none '$connection $request_uri';\n"
            "  access_log "
         << folder << "/access.log probe;\n"
         << "  access_log " << folder << "/connections.log connection;\n"
         << "  client_body_temp_path " << folder << "/temp/body;\n"
         << "  proxy_temp_path " << folder << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << folder << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << folder << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << folder << "/temp/scgi;\n"
         << "  default_type application/octet-stream;\n"
            "  types { }\n"
            "  keepalive_timeout 5;\n"
            "  server {\n"
            "    listen 127.0.0.1:"
         << port_ << ";\n";
    if (httpsPort_ != 0) {
        conf << "    listen 127.0.0.1:" << httpsPort_ << " ssl http2;\n"
             << "    ssl_certificate " << certificate().string() << ";\n"
             << "    ssl_certificate_key " << (folder_ / "key.pem").string() << ";\n";
    }
    // Several locations show the same files with different behaviour. /chain/a.bin redirects with
    // 302 to /hop/a.bin, which redirects with 301 to /files/a.bin; the second hop sends a relative
    // Location. /encoded/ adds the gzip label but sends the stored bytes as they are. limit_rate
    // counts bytes per second for one response, and 0 lifts the limit.
    conf << "    root " << folder << "/www;\n"
         << "    location /files/ { }\n"
         << "    location /noranges/ { alias " << files << "; max_ranges 0; }\n"
         << "    location /slow/ { alias " << files << "; limit_rate " << slowRate << "; }\n"
         << "    location /encoded/ { alias " << files << "; add_header Content-Encoding gzip; }\n"
         << "    location ~ ^/chain/(.*)$ { add_header X-Hop first always; return 302 /hop/$1; }\n"
         << "    location ~ ^/hop/(.*)$ { absolute_redirect off; add_header X-Hop second always;"
            " return 301 /files/$1; }\n"
         << "    location = /loop { return 302 /loop; }\n"
         << "    location = /ftp { return 302 ftp://127.0.0.1/file.bin; }\n"
         << "    location = /busy { add_header Retry-After 120 always; return 503; }\n"
         << "  }\n"
            "}\n";
    return conf.str();
}

// False means that this attempt failed and its child, if any, has been reaped, so the caller may
// try again; a failed fork or an unwritable configuration throws instead.
bool Nginx::launch(std::int64_t slowRate) {
    port_ = freePort();
    httpsPort_ = std::filesystem::exists(certificate()) ? freePort() : 0;
    // The first probe has released its port before the second one runs, so the kernel may hand out
    // the same number twice, and nginx needs two different ones.
    if (httpsPort_ == port_) {
        return false;
    }
    const auto conf = folder_ / "nginx.conf";
    writeFile(conf, configuration(slowRate));
    const std::string program = nginxProgram();
    // These strings are built before the fork because allocating memory in the child is not
    // async-signal-safe; the child just reads their pointers.
    const std::string errorLog = (folder_ / "error.log").string();
    const std::string prefix = folder_.string() + "/";
    const std::string confPath = conf.string();
    const std::string stderrLog = (folder_ / "stderr.log").string();
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
        // In the child only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come, but the parent
        // id has changed, so the child leaves by itself. The signal follows the thread that
        // forked, so that thread must live as long as the server is needed.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        int out = ::open(stderrLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
        }
        // -e names the error log for messages written before the configuration is read, so that
        // early failures also reach the text thrown by the constructor.
        const char* argv[] = {program.c_str(), "-e", errorLog.c_str(), "-p",
                              prefix.c_str(),  "-c", confPath.c_str(), nullptr};
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The child ended early, for example because a port was taken or exec failed (status 127).
        // It is reaped now, so the id is cleared to keep stop() from signalling a number that may
        // be reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        // Both listeners have to answer before a test may use the links.
        if (accepts(port_) && (httpsPort_ == 0 || accepts(httpsPort_))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running but not answering after ten seconds: it must be ended before the next attempt
    // overwrites pid_.
    stop();
    return false;
}

void Nginx::stop() {
    // Makes a second call harmless, and keeps -1 away from kill, where it would address every
    // process this user may signal.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means still running; the child's id or an error ends the loop. After five seconds
    // SIGKILL, which cannot be caught, makes the blocking wait below finish.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

// Can be called while nginx runs, as files are looked up per request. A subfolder in the name must
// exist already, or writeFile throws.
void Nginx::addFile(const std::string& name, std::string_view contents) {
    writeFile(folder_ / "www" / "files" / name, contents);
}

std::string Nginx::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string Nginx::httpsUrl(std::string_view path) const {
    // An empty link tells the test that HTTPS is not on offer.
    if (httpsPort_ == 0) {
        return {};
    }
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + std::string(path);
}

std::vector<std::string> Nginx::requests(std::size_t count, std::chrono::milliseconds timeout) const {
    return logLines("access.log", count, timeout);
}

std::vector<Nginx::Served> Nginx::connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::vector<Served> served;
    for (const std::string& line : logLines("connections.log", count, timeout)) {
        // Splits at the first space: "7 /files/a.bin" becomes connection 7 and "/files/a.bin".
        // Equal numbers mean that requests shared a connection.
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            served.push_back({std::stol(line.substr(0, space)), line.substr(space + 1)});
        }
    }
    return served;
}

std::vector<std::string> Nginx::logLines(const char* name, std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // nginx logs a request when it has finished with it, which can be after the client has its
    // answer, so the file is read afresh every 10 ms until `count` lines are there. At the timeout
    // the caller gets the lines found so far, and a missing log counts as empty.
    for (;;) {
        std::vector<std::string> lines;
        std::istringstream log(fileText(folder_ / name));
        for (std::string line; std::getline(log, line);) {
            lines.push_back(line);
        }
        if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) {
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace TestSupport
