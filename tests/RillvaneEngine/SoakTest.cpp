// A seeded soak of the whole engine: random commands, settings, network reports, restarts, server faults and file
// faults over many downloads, with the invariants checked after every step; then, once the faults stop, every
// download is brought to its end and every finished file must hold exactly its server's bytes.

#include "EngineFixture.h"

#include <map>
#include <random>
#include <set>

namespace EngineTesting {
namespace {

using RillvaneCore::Checksum;
using RillvaneCore::DuplicateNaming;
using RillvaneEngine::LimitedNetwork;
using RillvaneEngine::TransferRequest;

// One file on the virtual servers, reachable under several links.
struct Origin {
    Resource resource;
    // The expected bytes are worked out once here; the end of the test compares each finished file
    // with them.
    std::vector<std::byte> body;
    // Both links lead to the same bytes, so a download may change its link halfway and still be
    // held to one body.
    std::vector<System::Url> links;
    Checksum checksum = Checksum(Checksum::Algorithm::sha256, "");
};

class Soak : public EngineTest, public testing::WithParamInterface<std::uint64_t> {
protected:
    // The test's own choices all draw on this one generator, so a seed named in a failure brings
    // back the same run with the same standard library.
    std::mt19937_64 random{GetParam()};
    std::vector<Origin> origins;
    // Filled when a download is added and kept through restarts, because ids stay the same in the
    // saved list.
    std::map<std::int64_t, std::size_t> originOf; // download id → origin
    // Read anew for each request, so clearing it takes effect from the next request on.
    bool faults = true;
    Config config;

    // Both ends of the distribution are included, so roll(100) gives 0 to 99. The argument must be
    // at least 1.
    int roll(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); }
    bool chance(int percent) { return roll(100) < percent; }
    // The list must not be empty. The result refers into it, so a caller that passes a temporary
    // has to copy the value within the same statement.
    template <class T> const T& pick(const std::vector<T>& from) {
        return from[static_cast<std::size_t>(roll(static_cast<int>(from.size())))];
    }

    void makeOrigins() {
        const std::vector<std::string> hosts = {"one.example.com", "two.example.com", "three.example.org"};
        for (int n = 1; n <= 8; ++n) {
            Origin origin;
            Resource& served = origin.resource;
            // About one file in ten has 0, 1 or 2 bytes, to meet the edge cases; the others stay
            // below 1.5 MiB.
            served.size = chance(10) ? roll(3) : roll(3 * 512 * 1024);
            // The factor keeps the eight bodies apart within a run, and the test's seed changes
            // them between runs: file 2 under seed 1 gets 15839.
            served.seed = static_cast<std::uint64_t>(n) * 7919 + GetParam();
            served.ranges = chance(80);
            // A server that sends parts always sends the length too. Of the others about three in
            // ten leave it out, so the size is unknown until the body ends.
            served.sendLength = served.ranges || chance(70);
            // One roll in four gives no ETag, one a weak one, and two a strong one. The
            // modification date is rolled separately, so a file may have both validators or
            // neither.
            const int validator = roll(4);
            served.etag = validator == 0   ? std::nullopt
                          : validator == 1 ? std::optional<std::string>("W/\"w" + std::to_string(n) + "\"")
                                           : std::optional<std::string>("\"s" + std::to_string(n) + "\"");
            if (chance(40)) {
                served.lastModified = "Tue, 03 Mar 2026 10:00:0" + std::to_string(n % 10) + " GMT";
            }
            const std::string file = "/pub/file" + std::to_string(n) + ".bin";
            // The first link is on one of three shared hosts, where downloads compete for
            // connections; the second is on a mirror of the file's own.
            origin.links.push_back(url("https://" + pick(hosts) + file));
            origin.links.push_back(url("https://mirror" + std::to_string(n) + ".example.net" + file));
            for (const auto& at : origin.links) {
                transport->server().serve(at, served);
            }
            origin.body = served.bytes();
            origin.checksum = Checksum(Checksum::Algorithm::sha256,
                                       TestSupport::MemoryFileStore::digest(origin.body, Checksum::Algorithm::sha256));
            origins.push_back(std::move(origin));
        }
    }

    // What a faulty network and server make of a request, now and then.
    std::optional<Answer> fault(const TransferRequest& request) {
        // About three requests in ten go on to a fault. Returning nothing leaves the request to
        // the virtual server's normal answer.
        if (!faults || !chance(30)) {
            return std::nullopt;
        }
        const Resource* served = transport->server().resource(request.url);
        switch (roll(10)) {
        case 0:
        case 1:
        case 2:
            return Answer{.cutAfter = roll(300'000)};
        case 3:
            return Answer{.failBeforeResponse = "The request timed out."};
        case 4:
            return Answer{.status = pick(std::vector<int>{429, 503}), .headers = {{"Retry-After", "1"}}};
        case 5:
            return Answer{.status = pick(std::vector<int>{500, 502, 408})};
        case 6:
            // The shifted part needs at least one byte after the requested one. For a request from
            // 1000 in a file of 5000, the answer is bytes 1001-4999/5000 with a body to match.
            // Written at 1000, those bytes would spoil the file.
            if (served && request.from && *request.from + 1 < served->size) {
                const std::int64_t off = *request.from + 1; // a part that starts one byte late
                return Answer{.status = 206,
                              .headers = {{"Content-Range", "bytes " + std::to_string(off) + "-" +
                                                                std::to_string(served->size - 1) + "/" +
                                                                std::to_string(served->size)}},
                              .bodyFrom = off};
            }
            return std::nullopt;
        case 7:
            return chance(50) ? Answer{.status = 404} : Answer{.status = 403};
        case 8:
            // A conditional request gets another ETag, as if the file had changed; one without a
            // condition gets the whole file in place of its part.
            return request.ifRange ? Answer{.headers = {{"ETag", "\"another\""}}} : Answer{.ignoreRange = true};
        default:
            return Answer{.ignoreRange = true};
        }
    }

    // The ids are copied out, so a caller can go on through them while its commands change the
    // list.
    std::vector<std::int64_t> ids() const {
        std::vector<std::int64_t> all;
        for (const Download& download : manager->downloads()) {
            all.push_back(download.id());
        }
        return all;
    }

    std::int64_t anyID() {
        auto all = ids();
        // With an empty list 99 names no download, so commands also meet an id the manager doesn't
        // know.
        return all.empty() ? 99 : pick(all);
    }

    void restart() {
        manager->stop();
        manager.reset();
        // What the ports still had on their way completes with nobody listening, as it would while the program
        // quits; none of it reaches the next run.
        while (files->releaseChecksum() || files->releaseFinish()) {
        }
        scheduler->runPending();
        tunables.minimumPiece = 64 * 1024;
        // The new manager gets the settings last applied, as they stand in the fixture.
        makeManager(config);
        // About three restarts in ten begin offline, and the manager hears of it before it loads
        // and starts the list.
        if (chance(30)) {
            manager->setOnline(false);
        }
        manager->start();
    }

    void step() {
        // The bounds are running sums of weights: 0 to 44 lets time pass, 45 to 54 adds a
        // download, and so on up to 97 to 99 for a restart.
        const int action = roll(100);
        if (action < 45) {
            run(0.05 * (1 + roll(20)));
        } else if (action < 55) {
            // The list is held to 14 downloads, so that those left over can all be finished at the
            // end.
            if (manager->downloads().size() < 14) {
                const std::size_t origin = static_cast<std::size_t>(roll(static_cast<int>(origins.size())));
                std::optional<Checksum> checksum;
                if (chance(30)) {
                    // The other checksum is too short for MD5 and can't match, so such a download
                    // fails verification until the checksum is replaced or cleared.
                    checksum = chance(70) ? origins[origin].checksum : Checksum(Checksum::Algorithm::md5, "0123");
                }
                const std::int64_t id = manager->add(pick(origins[origin].links), folder, std::nullopt, checksum).id();
                originOf[id] = origin;
            }
        } else if (action < 61) {
            manager->pause(anyID());
        } else if (action < 68) {
            manager->resume(anyID());
        } else if (action < 70) {
            const std::int64_t id = anyID();
            manager->remove(id);
        } else if (action < 73) {
            manager->prioritize(anyID(), chance(60));
        } else if (action < 75) {
            manager->downloadNext(anyID());
        } else if (action < 78) {
            const std::int64_t id = anyID();
            // An unknown id has no origin and is passed over. The new link comes from the same
            // origin, so the expected body stays valid.
            if (auto found = originOf.find(id); found != originOf.end()) {
                manager->updateLink(id, pick(origins[found->second].links));
            }
        } else if (action < 81) {
            const std::int64_t id = anyID();
            if (auto found = originOf.find(id); found != originOf.end()) {
                const int kind = roll(3);
                manager->setChecksum(id, kind == 0   ? std::optional(origins[found->second].checksum)
                                         : kind == 1 ? std::optional(Checksum(Checksum::Algorithm::sha1, "ab"))
                                                     : std::nullopt);
            }
        } else if (action < 85) {
            manager->setOnline(!manager->online());
        } else if (action < 88) {
            manager->setLimitedNetwork(manager->limitedNetwork() ? std::nullopt
                                       : chance(50)              ? std::optional(LimitedNetwork::hotspot)
                                                                 : std::optional(LimitedNetwork::lowDataMode));
        } else if (action < 90) {
            chance(50) ? manager->pauseAll() : manager->resumeAll();
        } else if (action < 94) {
            config.connections = pick(std::vector<int>{1, 2, 4, 8, 16});
            config.connectionsPerServer = pick(std::vector<int>{4, 6, 16, 32});
            config.simultaneous = 1 + roll(4);
            config.speedLimit = chance(50) ? std::nullopt : std::optional<std::int64_t>(250'000);
            config.waitOnHotspots = chance(70);
            config.keepAwake = chance(80);
            config.duplicateNames = pick(
                std::vector<DuplicateNaming>(DuplicateNaming::allCases().begin(), DuplicateNaming::allCases().end()));
            // The values are rolled independently of each other, so they are clamped before they
            // are applied.
            config.clamp();
            manager->apply(config);
        } else if (action < 97) {
            switch (roll(4)) {
            case 0:
                // An injected error stays for later steps until this case comes up again and
                // clears it.
                files->checksumError = chance(50) ? std::optional<std::string>("Input/output error") : std::nullopt;
                break;
            case 1:
                files->finishError = chance(50) ? std::optional<std::string>("Permission denied") : std::nullopt;
                break;
            case 2:
                // Digests and moves that take a while, so that commands meet downloads verifying and finishing.
                files->deferChecksums = chance(50);
                files->deferFinishes = chance(50);
                break;
            default:
                // One held digest or move is let through at a time, so some finish steps later
                // than others.
                chance(50) ? files->releaseChecksum() : files->releaseFinish();
                break;
            }
        } else {
            restart();
        }
        check();
    }

    // With every fault gone, everything left is set going again until it finishes.
    void settle() {
        faults = false;
        files->checksumError.reset();
        files->finishError.reset();
        // Holding back is switched off before the release loop, so that work set off by a release
        // isn't held in its turn.
        files->deferChecksums = false;
        files->deferFinishes = false;
        while (files->releaseChecksum() || files->releaseFinish()) {
        }
        manager->setOnline(true);
        manager->setLimitedNetwork(std::nullopt);
        // Eight rounds of 30 virtual seconds at most; a round that finds everything finished ends
        // it. What is still open after them is reported by the test.
        for (int round = 0; round < 8; ++round) {
            bool allFinished = true;
            for (std::int64_t id : ids()) {
                const DownloadRecord& saved = record(id);
                if (saved.state.which() == Case::finished) {
                    continue;
                }
                allFinished = false;
                // A wrong checksum would fail the download again in each round, so it is dropped;
                // a right one stays and is verified.
                if (saved.checksum && saved.checksum != origins[originOf.at(id)].checksum) {
                    manager->setChecksum(id, std::nullopt);
                }
                manager->resume(id);
            }
            check();
            if (allFinished) {
                return;
            }
            run(30, 0.125);
        }
    }
};

TEST_P(Soak, KeepsItsInvariantsAndEveryFinishedFileIsWhole) {
    makeOrigins();
    transport->flow().bytesPerStep = 16384; // downloads that last long enough to meet commands and trials
    // The handler is asked about each request first, and the server answers those it leaves alone.
    transport->handler = [this](const TransferRequest& request) { return fault(request); };
    tunables.minimumPiece = 64 * 1024;
    makeManager(config);
    manager->start();
    for (int n = 0; n < 400; ++n) {
        step();
        // The run ends at the first step that broke something, since later steps would only add
        // failures that follow from it.
        if (HasFailure()) {
            FAIL() << "seed " << GetParam() << ", step " << n;
        }
    }
    settle();

    std::set<System::Url> places;
    std::size_t finished = 0;
    for (std::int64_t id : ids()) {
        const DownloadRecord& done = record(id);
        ASSERT_EQ(done.state.which(), Case::finished)
            << "download " << id << " is " << DownloadState::name(done.state.which()) << ", seed " << GetParam();
        ++finished;
        EXPECT_TRUE(files->contents(*done.file) == origins[originOf.at(id)].body)
            << "download " << id << " holds other bytes, seed " << GetParam();
        // Several downloads may come from one origin and want the same name, so each must have
        // ended up at a place of its own.
        EXPECT_TRUE(places.insert(*done.file).second) << "two downloads share " << done.file->absoluteString();
    }
    // An empty list would pass the loop above without checking anything.
    EXPECT_GT(finished, 0u);
    const auto lines = log.messages("downloads");
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.find(" tries again in ") != std::string::npos;
    })) << "the faults were met";
    EXPECT_TRUE(files->openFiles().empty()) << "no piece file is left open";
    runUntilIdle(5);
    EXPECT_FALSE(manager->bookkeeping().ticking);
}

// Each seed is a whole run of its own, with its own files, commands and faults.
INSTANTIATE_TEST_SUITE_P(Seeds, Soak, testing::Values(1u, 2u, 4242u, 20260303u));

} // namespace
} // namespace EngineTesting
