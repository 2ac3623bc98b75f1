// Beginning a download: resuming from its partial file, or probing the link and deciding from the answer.

#include "EngineFixture.h"
#include "support/TempHome.h"

namespace EngineTesting {
namespace {

using RillvaneCore::Piece;
using RillvaneCore::Rule;

class Probing : public EngineTest {};

// ---- The probe's answer ----

struct ProbeCase {
    std::string name;
    Resource served = {};
    Answer answer = {};
    std::optional<std::string> failure = std::nullopt; // the failed state's message
    std::optional<Case> state = std::nullopt;          // otherwise the state right after the answer
    std::optional<std::int64_t> size = std::nullopt;
    bool resumable = false;
    std::size_t pieces = 0;
    std::optional<std::string> line = std::nullopt; // the answer's log line
};

void PrintTo(const ProbeCase& c, std::ostream* out) {
    *out << c.name;
}

Resource plain(std::int64_t size) {
    Resource served = resource(size);
    served.ranges = false;
    return served;
}

Resource page() {
    Resource served = resource(5000);
    served.contentType = "text/html; charset=utf-8";
    return served;
}

Resource encoded() {
    Resource served = resource(3 * MiB);
    served.encoding = "gzip";
    return served;
}

Resource unsized() {
    Resource served = plain(100000);
    served.sendLength = false;
    return served;
}

Resource namedPage() {
    Resource served = page();
    served.disposition = "attachment; filename=\"saved.html\"";
    return served;
}

class ProbeAnswers : public Probing, public testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeAnswers, DecideTheDownload) {
    const ProbeCase& c = GetParam();
    startManager();
    transport->script(c.answer);
    const std::int64_t id = addServed(link(1), c.served);
    run(0.05);

    const DownloadRecord& made = record(id);
    if (c.failure) {
        EXPECT_EQ(made.state, DownloadState::failed(*c.failure));
        EXPECT_TRUE(logged("downloads", "download 1 failed: " + *c.failure));
        EXPECT_EQ(notifier->count(TestSupport::RecordingNotifier::Kind::failed), 1u);
        EXPECT_TRUE(files->creates().empty()) << "no partial file for a refused answer";
        EXPECT_EQ(made.name, std::nullopt);
        EXPECT_EQ(get(id).connections(), 0);
        return;
    }
    EXPECT_EQ(made.state.which(), c.state);
    if (made.state.which() == Case::waiting) {
        return;
    }
    EXPECT_EQ(made.size, c.size);
    EXPECT_EQ(made.resumable, c.resumable);
    EXPECT_EQ(made.pieces.size(), c.pieces);
    if (c.line) {
        EXPECT_TRUE(logged("downloads", *c.line)) << *c.line;
    }
    ASSERT_TRUE(runUntil(id, Case::finished, 120));
    EXPECT_TRUE(finishedWithBody(id, c.served));
}

constexpr std::int64_t threeMiB = 3 * MiB;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeAnswers,
    testing::ValuesIn(std::vector<ProbeCase>{
        {.name = "PartsWithATotal",
         .served = resource(threeMiB),
         .state = Case::downloading,
         .size = threeMiB,
         .resumable = true,
         .pieces = 3,
         .line = "download 1: 206, 3145728 bytes, in 3 pieces"},
        {.name = "PartsOfASmallFile",
         .served = resource(1000),
         .state = Case::downloading,
         .size = 1000,
         .resumable = true,
         .pieces = 1,
         .line = "download 1: 206, 1000 bytes, in one piece"},
        {.name = "PartsOfAnUnknownTotal",
         .served = resource(1000),
         .answer = {.headers = {{"Content-Range", "bytes 0-999/*"}}},
         .state = Case::downloading,
         .size = std::nullopt,
         .resumable = false,
         .pieces = 1,
         .line = "download 1: 206, size unknown, one connection, the server doesn't send parts"},
        {.name = "PartFromTheWrongPlace",
         .served = resource(1000),
         .answer = {.headers = {{"Content-Range", "bytes 100-999/1000"}}},
         .failure = "The server sent a part of the file that wasn't asked for."},
        {.name = "PartWithoutARange",
         .served = resource(1000),
         .answer = {.headers = {{"Content-Range", std::nullopt}}},
         .failure = "The server sent a part of the file that wasn't asked for."},
        {.name = "WholeFileThatOffersRanges",
         .served = resource(threeMiB),
         .answer = {.ignoreRange = true},
         .state = Case::downloading,
         .size = threeMiB,
         .resumable = true,
         .pieces = 3,
         .line = "download 1: 200, 3145728 bytes, in 3 pieces"},
        {.name = "RangesOfferedInAnyCase",
         .served = resource(threeMiB),
         .answer = {.headers = {{"accept-ranges", "Other, BYTES"}}, .ignoreRange = true},
         .state = Case::downloading,
         .size = threeMiB,
         .resumable = true,
         .pieces = 3},
        {.name = "RangesRefused",
         .served = resource(threeMiB),
         .answer = {.headers = {{"Accept-Ranges", "none"}}, .ignoreRange = true},
         .state = Case::downloading,
         .size = threeMiB,
         .resumable = false,
         .pieces = 1,
         .line = "download 1: 200, 3145728 bytes, one connection, the server doesn't send parts"},
        {.name = "WholeFileWithoutALength",
         .served = unsized(),
         .state = Case::downloading,
         .size = std::nullopt,
         .resumable = false,
         .pieces = 1,
         .line = "download 1: 200, size unknown, one connection, the server doesn't send parts"},
        {.name = "NegativeLengthIsUnknown",
         .served = plain(100000),
         .answer = {.headers = {{"Content-Length", "-5"}}},
         .state = Case::downloading,
         .size = std::nullopt,
         .resumable = false,
         .pieces = 1},
        {.name = "EncodedBody",
         .served = encoded(),
         .state = Case::downloading,
         .size = std::nullopt,
         .resumable = false,
         .pieces = 1},
        {.name = "WebPage",
         .served = page(),
         .failure = "This link opens a web page, not a file. It may need you to sign in, or to start the download "
                    "on that page, in your browser."},
        {.name = "PageNamedAsAPage",
         .served = namedPage(),
         .state = Case::downloading,
         .size = 5000,
         .resumable = true,
         .pieces = 1},
        {.name = "EmptyFile",
         .served = resource(0),
         .state = Case::finished,
         .size = 0,
         .resumable = true,
         .pieces = 1,
         .line = "download 1: 200, 0 bytes, in one piece"},
        {.name = "UnsatisfiableRange",
         .served = resource(1000),
         .answer = {.status = 416, .headers = {{"Content-Range", "bytes */100"}}},
         .failure = "The server can't send this file (416)."},
        {.name = "NotThere",
         .served = resource(1000),
         .answer = {.status = 404},
         .failure = "The server says the file isn't there (404)."},
        {.name = "Gone",
         .served = resource(1000),
         .answer = {.status = 410},
         .failure = "The server says the file isn't there (410)."},
        {.name = "Refused",
         .served = resource(1000),
         .answer = {.status = 403},
         .failure = "The server refused to send the file (403)."},
        {.name = "Redirection",
         .served = resource(1000),
         .answer = {.status = 302},
         .failure = "The server answered 302 instead of sending the file."},
        {.name = "Busy", .served = resource(1000), .answer = {.status = 500}, .state = Case::waiting},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(Probing, AWebPageAnswerMarksTheRecord) {
    startManager();
    const std::int64_t id = addServed(link(1), page());
    run(0.05);
    EXPECT_EQ(record(id).opensWebPage, true);
    manager->resume(id);
    EXPECT_EQ(record(id).opensWebPage, std::nullopt) << "probing again clears it";
    check();
}

TEST_F(Probing, TheProbeAsksForTheLinkFromByteZero) {
    startManager();
    transport->server().serve(link(1), resource(1000));
    manager->add(link(1), folder, url("https://user:secret@site.example/page?q=1#part"));
    ASSERT_EQ(transport->requests().size(), 1u);
    const auto probe = transport->requests().front();
    EXPECT_EQ(probe.url, link(1));
    EXPECT_EQ(probe.from, 0);
    EXPECT_EQ(probe.to, std::nullopt);
    EXPECT_EQ(probe.ifRange, std::nullopt);
    EXPECT_EQ(probe.label, "download 1, probe");
    EXPECT_EQ(probe.refererHeader(), "https://site.example/page?q=1") << "no user information, no fragment";
}

TEST_F(Probing, ARedirectedLinkKeepsItsFinalAddressButRequestsGoToTheLink) {
    startManager();
    Resource served = resource(3 * MiB);
    served.finalUrl = url("https://cdn.example.org/real.bin");
    const std::int64_t id = addServed(link(1), served);
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_EQ(record(id).finalURL, url("https://cdn.example.org/real.bin"));
    EXPECT_EQ(record(id).name, "real.bin") << "named after the answering address";
    for (const auto& request : transport->requests()) {
        EXPECT_EQ(request.url, link(1));
    }
    EXPECT_EQ(files->finishCalls().front().origin.url, url("https://cdn.example.org/real.bin"));
}

struct SpaceCase {
    std::string name;
    std::optional<std::int64_t> free;
    std::optional<std::string> failure;
};

void PrintTo(const SpaceCase& c, std::ostream* out) {
    *out << c.name;
}

class FreeSpace : public Probing, public testing::WithParamInterface<SpaceCase> {};

TEST_P(FreeSpace, StopsOnlyAKnownShortage) {
    startManager();
    files->freeSpace = GetParam().free;
    const std::int64_t id = addServed(link(1), resource(2 * MiB));
    run(0.05);
    EXPECT_EQ(files->spaceAsked(), (std::vector<System::Url>{folder}));
    if (GetParam().failure) {
        EXPECT_EQ(record(id).state, DownloadState::failed(*GetParam().failure));
        EXPECT_EQ(record(id).size, 2 * MiB) << "the size the server gave stays, which the sentence names";
        EXPECT_EQ(record(id).name, std::nullopt) << "the rest of the answer's working copy was dropped";
    } else {
        EXPECT_EQ(state(id), Case::downloading);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeSpace,
                         testing::ValuesIn(std::vector<SpaceCase>{
                             {"TooLittle", 1'000'000, "Not enough space: it needs 2.1 MB, and there's 1 MB free."},
                             {"Exactly", 2 * MiB, std::nullopt},
                             {"CannotBeTold", std::nullopt, std::nullopt},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(Probing, AnUnknownSizeAsksForNoSpace) {
    startManager();
    addServed(link(1), unsized());
    run(0.05);
    EXPECT_TRUE(files->spaceAsked().empty());
}

TEST_F(Probing, APartialFileThatCannotBeCreatedFailsTheDownload) {
    startManager();
    files->createError = "Permission denied";
    const std::int64_t id = addServed(link(1), resource(MiB));
    run(0.05);
    EXPECT_EQ(record(id).state, DownloadState::failed("Couldn't create the file: Permission denied"));
    EXPECT_EQ(record(id).name, std::nullopt) << "the working copy was dropped";
    EXPECT_EQ(record(id).size, MiB) << "but for the size the server gave";
    EXPECT_TRUE(transport->transfers().front()->cancelled());
}

TEST_F(Probing, TheNameAndPartialFileComeFromTheAnswer) {
    startManager();
    Resource served = resource(MiB);
    served.disposition = "attachment; filename=\"Report 2026.pdf\"";
    const std::int64_t id = addServed(link(1), served);
    run(0.05);
    EXPECT_EQ(record(id).name, "Report 2026.pdf");
    EXPECT_EQ(record(id).partial, folder.appending("Report 2026.pdf.rillvane"));
    ASSERT_EQ(files->creates().size(), 1u);
    EXPECT_EQ(files->creates().front().second, MiB);
    EXPECT_EQ(record(id).validators, (RillvaneCore::Validators{served.etag, std::nullopt}));
}

// A name without an extension takes the one the type registry gives for the answer's media type, else the built-in
// table's; the registry is asked with the bare type.
TEST_F(Probing, ANameWithoutAnExtensionTakesTheRegistrysForTheMediaType) {
    std::vector<std::string> asked;
    types = [&asked](std::string_view type) -> std::optional<std::string> {
        asked.emplace_back(type);
        if (type == "video/quicktime") {
            return "qt";
        }
        return std::nullopt;
    };
    Config config;
    config.simultaneous = 4;
    startManager(config);
    struct Row {
        std::string path;
        std::string type;
        std::string name;
    };
    const std::vector<Row> rows{
        {"/clip", "Video/QuickTime; codecs=x", "clip.qt"},
        {"/movie.mov", "video/quicktime", "movie.mov"},
        {"/notes", "text/plain", "notes.txt"},
        {"/blob", "application/octet-stream", "blob"},
    };
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Resource served = resource(1000);
        served.contentType = rows[i].type;
        ids.push_back(addServed(url("https://files" + std::to_string(i) + ".example.com" + rows[i].path), served));
    }
    run(0.05);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(record(ids[i]).name, rows[i].name) << rows[i].path;
    }
    std::ranges::sort(asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"text/plain", "video/quicktime"}));
}

// The saved list names the partial file before the file is made, so that a kill between the two never leaves a file
// no download knows of. Whatever happens to the download while the list is written, the file is made only for the
// probe that asked for it.
TEST_F(Probing, ThePartialFileIsMadeOnlyOnceTheListNamingItIsSaved) {
    const std::vector<std::pair<const char*, std::function<void(std::int64_t)>>> meanwhile{
        {"nothing", [](std::int64_t) {}},
        {"a pause", [this](std::int64_t id) { manager->pause(id); }},
        {"a removal", [this](std::int64_t id) { manager->remove(id); }},
        {"a quit", [this](std::int64_t) { manager->stop(); }},
    };
    for (const auto& [what, act] : meanwhile) {
        SCOPED_TRACE(what);
        store = std::make_shared<TestSupport::RecordingDownloadStore>();
        files = std::make_shared<TestSupport::MemoryFileStore>(scheduler);
        startManager();
        store->holding = true;
        const std::int64_t id = addServed(link(1), resource(MiB));
        run(0.05);
        const auto saved = store->lastSaved();
        ASSERT_TRUE(saved && saved->size() == 1);
        const System::Url partial = folder.appending("file1.bin.rillvane");
        EXPECT_EQ(saved->front().partial, partial);
        EXPECT_FALSE(files->has(partial));
        EXPECT_EQ(state(id), Case::starting);

        act(id);
        store->holding = false;
        store->releaseSaved();
        scheduler->advance(0.05); // unchecked: a stopped manager keeps no ticker
        const bool goesOn = std::string_view(what) == "nothing";
        EXPECT_EQ(files->has(partial), goesOn);
        if (goesOn) {
            EXPECT_EQ(state(id), Case::downloading);
            ASSERT_TRUE(runUntil(id, Case::finished, 60));
        }
    }
}

// Asking for the free space makes nothing, so it goes on while the list naming the partial file is written; the file
// itself still waits for that list, and too little space fails the download before anything is made.
TEST_F(Probing, TheFreeSpaceIsAskedWhileTheListNamingThePartialFileIsWritten) {
    for (const bool enough : {true, false}) {
        SCOPED_TRACE(enough ? "enough space" : "too little space");
        store = std::make_shared<TestSupport::RecordingDownloadStore>();
        files = std::make_shared<TestSupport::MemoryFileStore>(scheduler);
        files->freeSpace = enough ? 4 * MiB : MiB / 2;
        startManager();
        store->holding = true;
        const std::int64_t id = addServed(link(1), resource(MiB));
        run(0.05);
        const System::Url partial = folder.appending("file1.bin.rillvane");
        EXPECT_EQ(files->spaceAsked(), (std::vector<System::Url>{folder})) << "asked before the list is written";
        EXPECT_TRUE(files->creates().empty());
        EXPECT_EQ(state(id), enough ? Case::starting : Case::failed);

        store->holding = false;
        store->releaseSaved();
        run(0.05);
        EXPECT_EQ(files->has(partial), enough);
        EXPECT_EQ(files->creates().size(), enough ? 1u : 0u);
        if (enough) {
            ASSERT_TRUE(runUntil(id, Case::finished, 60));
        } else {
            EXPECT_EQ(record(id).partial, std::nullopt) << "the working copy was dropped";
        }
    }
}

TEST_F(Probing, AnAnswerWithoutValidatorsClearsTheOldOnes) {
    startManager();
    Resource served = resource(MiB);
    served.etag.reset();
    const std::int64_t id = addServed(link(1), served);
    run(0.05);
    EXPECT_EQ(record(id).validators, std::nullopt);
}

TEST_F(Probing, ASiteRuleCapsTheConnectionsAndACapBelowOneStillAllowsOne) {
    for (std::int64_t cap : {3, 0, -2}) {
        SCOPED_TRACE(cap);
        Config config;
        config.rules.rules.push_back(Rule("cap", Rule::Match::site("files1.example.com"), std::nullopt, cap));
        startManager(config);
        const Resource served = resource(2 * MiB);
        const std::int64_t id = addServed(link(1), served);
        EXPECT_EQ(live(id).connectionCap, std::max<std::int64_t>(cap, 1));
        ASSERT_TRUE(runUntil(id, Case::finished, 120));
        EXPECT_TRUE(finishedWithBody(id, served));
        manager->remove(id);
    }
}

TEST_F(Probing, AnAutoFolderRuleMovesANewDownloadIntoItsFolder) {
    TestSupport::TempHome home;
    Config config;
    config.rules.rules.push_back(Rule("videos", Rule::Match::site("files1.example.com"), "~/Videos"));
    startManager(config);
    const Resource served = resource(MiB);
    const std::int64_t id = addServed(link(1), served, true);
    run(0.05);
    const System::Url videos = System::Url::file(home.home() / "Videos", true);
    EXPECT_EQ(record(id).folder, videos);
    EXPECT_EQ(record(id).rule, "videos");
    EXPECT_TRUE(logged("downloads", "download 1: a rule picks its folder"));
    EXPECT_EQ(files->spaceAsked(), (std::vector<System::Url>{videos}));
    EXPECT_EQ(record(id).partial, videos.appending("file1.bin.rillvane"));
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, served));
}

TEST_F(Probing, ARuleFolderInAUsersHomeIsTheFolderThePasswordDatabaseGives) {
    TestSupport::TempHome home;
    Config config;
    config.rules.rules.push_back(Rule("r", Rule::Match::site("files1.example.com"), "~root/Videos"));
    startManager(config);
    const std::int64_t id = addServed(link(1), resource(MiB), true);
    run(0.05);
    const System::Url videos = System::Url::file("/root/Videos", true);
    EXPECT_EQ(record(id).folder, videos);
    EXPECT_EQ(files->spaceAsked(), (std::vector<System::Url>{videos}));
}

TEST_F(Probing, ARuleFolderOfAnUnknownUsersHomeFailsTheDownloadRatherThanWritingInTheWorkingFolder) {
    TestSupport::TempHome home;
    Config config;
    config.rules.rules.push_back(Rule("r", Rule::Match::site("files1.example.com"), "~no-such-user-here/x"));
    startManager(config);
    const std::int64_t id = addServed(link(1), resource(MiB), true);
    ASSERT_TRUE(runUntil(id, Case::failed));
    EXPECT_EQ(record(id).state, DownloadState::failed("The folder of the rule for this file, \u201c~no-such-user-here/x"
                                                      "\u201d, is no full path on this computer. Choose its folder "
                                                      "again in Settings."));
    EXPECT_TRUE(files->spaceAsked().empty());
    EXPECT_EQ(record(id).partial, std::nullopt);
}

TEST_F(Probing, ADownloadProbedAgainKeepsItsNameAndFolder) {
    TestSupport::TempHome home;
    Config config;
    config.rules.rules.push_back(Rule("videos", Rule::Match::site("files1.example.com"), "~/Videos"));
    startManager(config);
    Resource served = plain(3 * MiB);
    served.disposition = "attachment; filename=first.bin";
    const std::int64_t id = addServed(link(1), served, true);
    run(0.5);
    const DownloadRecord before = record(id);
    ASSERT_EQ(before.name, "first.bin");
    transport->server().resource(link(1))->disposition = "attachment; filename=second.bin";
    manager->pause(id);
    manager->resume(id);
    run(0.05);
    EXPECT_EQ(record(id).name, "first.bin");
    EXPECT_EQ(record(id).folder, before.folder);
    EXPECT_EQ(files->creates().back().first, *before.partial);
}

// ---- Resuming ----

TEST_F(Probing, AResumableRecordPicksUpFromItsPartialFile) {
    const Resource served = resource(4 * MiB);
    store->stored = {interrupted(1, served, {Piece{0, 2 * MiB, MiB}, Piece{2 * MiB, 4 * MiB, 100}})};
    startManager();
    EXPECT_EQ(state(1), Case::downloading);
    EXPECT_TRUE(logged("downloads", "download 1 picks up at " + std::to_string(MiB + 100) + " of 4194304 bytes"));
    ASSERT_EQ(transport->requests().size(), 2u);
    EXPECT_EQ(transport->requests()[0].from, MiB);
    EXPECT_EQ(transport->requests()[0].to, 2 * MiB - 1);
    EXPECT_EQ(transport->requests()[0].ifRange, served.etag);
    EXPECT_EQ(transport->requests()[0].label, "download 1, piece 1");
    EXPECT_EQ(transport->requests()[1].from, 2 * MiB + 100);
    EXPECT_EQ(transport->requests()[1].label, "download 1, piece 2");
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
}

TEST_F(Probing, AMissingPartialFileStartsOverFromZero) {
    const Resource served = resource(2 * MiB);
    DownloadRecord made = interrupted(1, served, {Piece{0, 2 * MiB, MiB}});
    files->remove(*made.partial, std::nullopt);
    store->stored = {made};
    startManager();
    EXPECT_EQ(state(1), Case::starting);
    EXPECT_TRUE(record(1).pieces.empty());
    EXPECT_EQ(record(1).partial, std::nullopt);
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
}

// Saved progress that no plan of the engine's makes (a damaged or hand-edited list): trusting it would finish a file
// from bytes that were never fetched, so the download starts over. The partial file holds none of the body.
struct OddPiecesCase {
    std::string name;
    std::vector<Piece> pieces; // of a 4 MiB file
};

void PrintTo(const OddPiecesCase& c, std::ostream* out) {
    *out << c.name;
}

class OddSavedPieces : public EngineTest, public testing::WithParamInterface<OddPiecesCase> {};

TEST_P(OddSavedPieces, StartOverFromZero) {
    const Resource served = resource(4 * MiB);
    DownloadRecord made = interrupted(1, served, {Piece{0, 4 * MiB, 0}});
    made.pieces = RillvaneCore::PieceList(GetParam().pieces);
    store->stored = {made};
    startManager();
    EXPECT_EQ(state(1), Case::starting);
    EXPECT_TRUE(record(1).pieces.empty());
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
}

INSTANTIATE_TEST_SUITE_P(Probing, OddSavedPieces,
                         testing::ValuesIn(std::vector<OddPiecesCase>{
                             {"DonePastItsPiece", {Piece{0, 2 * MiB, 3 * MiB}, Piece{2 * MiB, 4 * MiB, 0}}},
                             {"NegativeDone", {Piece{0, 2 * MiB, -5}, Piece{2 * MiB, 4 * MiB, 0}}},
                             {"AGap", {Piece{0, MiB, MiB}, Piece{2 * MiB, 4 * MiB, 0}}},
                             {"Overlapping", {Piece{0, 3 * MiB, 3 * MiB}, Piece{2 * MiB, 4 * MiB, 0}}},
                             {"PastTheSize", {Piece{0, 2 * MiB, 2 * MiB}, Piece{2 * MiB, 5 * MiB, 0}}},
                             {"ShortOfTheSize", {Piece{0, 2 * MiB, 2 * MiB}}},
                             {"NotFromZero", {Piece{MiB, 4 * MiB, MiB}}},
                             {"Empty", {Piece{0, 0, 0}, Piece{0, 4 * MiB, 0}}},
                         }),
                         [](const testing::TestParamInfo<OddPiecesCase>& info) { return info.param.name; });

TEST_F(Probing, APartialFileThatIsThereButCannotBeOpenedFailsAndIsKept) {
    const Resource served = resource(2 * MiB);
    store->stored = {interrupted(1, served, {Piece{0, 2 * MiB, MiB}})};
    files->openError = "Too many open files";
    startManager();
    EXPECT_EQ(record(1).state, DownloadState::failed("Couldn't open the unfinished file: Too many open files"));
    EXPECT_TRUE(files->has(*record(1).partial)) << "every byte of it is kept";
    EXPECT_EQ(record(1).pieces.doneBytes(), MiB);
    EXPECT_TRUE(files->removes().empty());
    EXPECT_TRUE(transport->transfers().empty());

    files->openError.reset();
    manager->resume(1);
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
}

// Another file put where the partial file was (a new inode): the bytes counted are gone with the old file, so the
// download starts over from byte 0 under a fresh name and leaves the other file as it is.
TEST_F(Probing, APartialFileReplacedByAnotherStartsOverAndLeavesThatFileAlone) {
    const Resource served = resource(2 * MiB);
    const DownloadRecord made = interrupted(1, served, {Piece{0, 2 * MiB, MiB}});
    store->stored = {made};
    const std::vector<std::byte> theirs(10, std::byte{'x'});
    files->put(*made.partial, theirs);
    files->openError = "Another file was put in its place.";
    files->openErrorKind = RillvaneEngine::FileFailure::Kind::replaced;
    startManager();
    EXPECT_TRUE(logged("downloads", "download 1: another file is where its unfinished file was, so it starts over "
                                    "from byte 0 and leaves that file alone"));
    EXPECT_EQ(state(1), Case::starting) << "probing afresh, not failed";
    files->openError.reset();
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, served));
    EXPECT_NE(record(1).name, made.name) << "a name of its own, since the old one's partial file is taken";
    EXPECT_EQ(files->contents(*made.partial), theirs) << "the other file is neither written into nor removed";
    EXPECT_TRUE(std::ranges::find(files->removes(), *made.partial) == files->removes().end());
}

TEST_F(Probing, AStalePartialFileOfARecordThatCannotResumeIsDeleted) {
    DownloadRecord made = interrupted(1, resource(MiB), {Piece{0, MiB, 100}});
    made.resumable = false;
    store->stored = {made};
    startManager();
    EXPECT_EQ(files->removes(), (std::vector<System::Url>{*made.partial}));
    EXPECT_EQ(state(1), Case::starting);
}

// The store is told which file each removal is for, so that one put at the name instead is left alone.
TEST_F(Probing, APartialFileIsRemovedAsTheFileTheRecordSaved) {
    DownloadRecord restarted = interrupted(1, resource(MiB), {Piece{0, MiB, 100}});
    restarted.resumable = false;
    restarted.partialIdentity = RillvaneCore::FileIdentity{7, 9};
    DownloadRecord removed = interrupted(2, resource(MiB), {Piece{0, MiB, 100}}, DownloadState::paused());
    removed.partialIdentity = RillvaneCore::FileIdentity{8, 10};
    store->stored = {restarted, removed};
    startManager();
    manager->remove(2);
    EXPECT_EQ(files->removes(), (std::vector<System::Url>{*restarted.partial, *removed.partial}));
    EXPECT_EQ(files->removalsExpected(), (std::vector<std::optional<RillvaneCore::FileIdentity>>{
                                             RillvaneCore::FileIdentity{7, 9}, RillvaneCore::FileIdentity{8, 10}}));
    EXPECT_EQ(record(1).partialIdentity, std::nullopt) << "the file made next is another";
}

// ---- Unique names ----

TEST_F(Probing, AnEarlierUnprobedDownloadReservesTheNameItsLinkSuggests) {
    startManager();
    transport->handler = [](const RillvaneEngine::TransferRequest&) { return Answer{.hold = true}; };
    const Resource served = resource(MiB);
    const std::int64_t first = addServed(link(1), served);
    const std::int64_t second = addServed(link(1), served);
    transport->transfers()[1]->release(); // the later download is answered first
    run(0.05);
    EXPECT_EQ(record(second).name, "file1 (1).bin");
    transport->transfers()[0]->release();
    run(0.05);
    EXPECT_EQ(record(first).name, "file1.bin");
    transport->handler = nullptr;
    ASSERT_TRUE(runUntil(first, Case::finished));
    ASSERT_TRUE(runUntil(second, Case::finished));
    EXPECT_TRUE(finishedWithBody(first, served));
    EXPECT_TRUE(finishedWithBody(second, served));
}

TEST_F(Probing, AFileOnDiskTakesTheNameButAFailedDownloadDoesNot) {
    store->stored = {saved(1, DownloadState::failed("x"))};
    store->stored.front().name = "file1.bin";
    startManager();
    files->put(folder.appending("file2.bin"));
    const std::int64_t a = addServed(link(1), resource(1000));
    const std::int64_t b = addServed(link(2), resource(1000));
    files->put(folder.appending("file3.bin.rillvane"));
    const std::int64_t c = addServed(link(3), resource(1000));
    run(0.05);
    EXPECT_EQ(record(a).name, "file1.bin") << "a failed download reserves nothing";
    EXPECT_EQ(record(b).name, "file2 (1).bin");
    EXPECT_EQ(record(c).name, "file3 (1).bin") << "a partial file of the name counts as taken";
}

TEST_F(Probing, TheDuplicateNamingStyleIsTheConfiguredOne) {
    Config config;
    config.duplicateNames = RillvaneCore::DuplicateNaming::underscore;
    startManager(config);
    files->put(folder.appending("file1.bin"));
    const std::int64_t id = addServed(link(1), resource(1000));
    run(0.05);
    EXPECT_EQ(record(id).name, "file1_1.bin");
}

TEST_F(Probing, AKeptNameWhosePartialFileAnotherDownloadHoldsIsChosenAgain) {
    startManager();
    const Resource served = resource(3 * MiB);
    // The first piece request of the first download is answered 416: the file changed, the partial file goes.
    bool refused = false;
    transport->handler = [&](const RillvaneEngine::TransferRequest& request) -> std::optional<Answer> {
        if (!refused && request.label == "download 1, piece 2") {
            refused = true;
            return Answer{.status = 416};
        }
        return std::nullopt;
    };
    const std::int64_t first = addServed(link(1), served);
    run(0.05);
    ASSERT_EQ(record(first).state, DownloadState::failed("The file changed on the server, so this download stopped."));
    ASSERT_EQ(record(first).name, "file1.bin");
    ASSERT_EQ(record(first).partial, std::nullopt);

    const std::int64_t second = addServed(link(1), served);
    run(0.5);
    ASSERT_EQ(record(second).name, "file1.bin") << "the failed download holds no file";
    const System::Url held = *record(second).partial;

    manager->resume(first);
    run(0.05);
    EXPECT_EQ(record(first).name, "file1 (1).bin");
    EXPECT_NE(record(first).partial, held);
    EXPECT_EQ(std::ranges::count(files->creates(), held, [](const auto& made) { return made.first; }), 2)
        << "made by the first download before it failed and by the second, not a third time over the second's";
    ASSERT_TRUE(runUntil(first, Case::finished));
    ASSERT_TRUE(runUntil(second, Case::finished));
    EXPECT_TRUE(finishedWithBody(first, served));
    EXPECT_TRUE(finishedWithBody(second, served));
}

} // namespace
} // namespace EngineTesting
