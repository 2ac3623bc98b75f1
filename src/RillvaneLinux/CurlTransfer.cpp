#include "RillvaneLinux/CurlTransfer.h"

#include "RillvaneEngine/Log.h"
#include "RillvaneLinux/BodyBounds.h"
#include "RillvaneLinux/CurlFailure.h"
#include "RillvaneLinux/HttpHead.h"
#include "RillvaneLinux/RedirectTarget.h"
#include "RillvaneLinux/SpeedLimiter.h"
#include "System/Ascii.h"
#include "System/SerialQueue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <curl/curl.h>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace Rillvane {
namespace {

using Clock = std::chrono::steady_clock;
using RillvaneEngine::TransferEvent;
using Kind = RillvaneEngine::TransferError::Kind;
namespace Events = RillvaneEngine::TransferEvents;

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Multi = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// Why a link is not asked at all: it reads as no link, or not as an http or https one; absent for a web link.
std::optional<std::string> refusal(const std::string& url) {
    auto parsed = System::Url::parse(url);
    if (!parsed) {
        return std::string(CurlFailure::noLink);
    }
    if (parsed->scheme() != "http" && parsed->scheme() != "https") {
        return std::string(CurlFailure::otherScheme);
    }
    return std::nullopt;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// What the last connection of a transfer was, for its log line.
struct Metrics {
    long httpVersion = 0;
    long localPort = 0;
    bool reused = false;

    std::string protocol() const {
        switch (httpVersion) {
        case CURL_HTTP_VERSION_1_0:
            return "http/1.0";
        case CURL_HTTP_VERSION_1_1:
            return "http/1.1";
        case CURL_HTTP_VERSION_2_0:
            return "h2";
        case CURL_HTTP_VERSION_3:
            return "h3";
        default:
            return "?";
        }
    }
};

// A transfer's life. The engine's thread moves it with accept() and cancel(), the transfer's thread makes every
// other move; each one goes through Core::enter(), which keeps to `allowed` and logs it.
enum class State {
    asking,    // a request of the redirect chain is out; no final answer yet
    answered,  // the final answer's head is posted; the engine decides, the body waits in the network
    held,      // the engine decides; libcurl holds the first chunk of the body
    accepted,  // the engine accepted; the transfer's thread is yet to act on it
    receiving, // the body flows into the file
    throttled, // the speed limit pauses the body
    done,      // the one finished or failed event is posted
    cancelled, // nothing more is written, posted or delivered
};

const char* name(State state) {
    switch (state) {
    case State::asking:
        return "asking";
    case State::answered:
        return "answered";
    case State::held:
        return "held";
    case State::accepted:
        return "accepted";
    case State::receiving:
        return "receiving";
    case State::throttled:
        return "throttled";
    case State::done:
        return "done";
    case State::cancelled:
        return "cancelled";
    }
    return "?";
}

// The moves a transfer may make. Refusing every other one is what gives a transfer at most one terminal event,
// none after cancel(), and a body only once the engine accepted it after the answer.
bool allowed(State from, State to) {
    switch (to) {
    case State::asking:
        return false;
    case State::answered:
        return from == State::asking;
    case State::held:
        return from == State::answered;
    case State::accepted:
        return from == State::answered || from == State::held;
    case State::receiving:
        return from == State::accepted || from == State::throttled;
    case State::throttled:
        return from == State::receiving;
    case State::done:
        return from != State::done && from != State::cancelled;
    case State::cancelled:
        return from != State::cancelled;
    }
    return false;
}

bool over(State state) {
    return state == State::done || state == State::cancelled;
}

// Whether silence counts against the idle timeout: not while the engine decides, nor while the limit pauses.
bool waitsForData(State state) {
    return state == State::asking || state == State::accepted || state == State::receiving;
}

// Whether the engine's accept has been acted on or is about to be: the body belongs to the file.
bool isAccepted(State state) {
    return state == State::accepted || state == State::receiving || state == State::throttled;
}

} // namespace

// Everything one transfer shares between the engine's thread, its own thread and the events waiting in the main
// queue. The worker part (from `run()` on) is touched only by the transfer's thread; the state and the file's
// place under `mutex_` by both; the progress slot by the deliveries on the main queue.
class CurlTransfer::Core : public std::enable_shared_from_this<CurlTransfer::Core> {
public:
    Core(RillvaneEngine::TransferRequest request, std::function<void(TransferEvent)> events,
         std::shared_ptr<SpeedLimiter> limiter, System::MainQueue& mainQueue, CurlSettings settings)
        : request_(std::move(request)), events_(std::move(events)), limiter_(std::move(limiter)), mainQueue_(mainQueue),
          settings_(std::move(settings)), multi_(curl_multi_init()) {}

    // The engine's side (its thread).

    void accept(std::shared_ptr<RillvaneEngine::PieceFile> file, std::int64_t offset, std::optional<std::int64_t> end) {
        {
            std::lock_guard lock(mutex_);
            if (!enter(State::accepted)) {
                return;
            }
            file_ = std::move(file);
            offset_ = offset;
            next_ = offset;
            end_ = end;
        }
        wake();
    }

    std::int64_t position() const {
        std::lock_guard lock(mutex_);
        return next_;
    }

    void setEnd(std::int64_t end) {
        {
            std::lock_guard lock(mutex_);
            end_ = end;
        }
        wake();
    }

    // Hands what the transfer has gathered to the file first, which writes it before its next sync or its close, so
    // that the position read afterwards counts those bytes too; the caller never waits for the disk. A transfer
    // caught in the middle of a write has nothing gathered: what it is writing counts once written.
    void cancel() {
        {
            std::lock_guard gathering(gatherMutex_);
            std::lock_guard lock(mutex_);
            if (isAccepted(state_) && !gathered_.empty() && file_) {
                const std::size_t size =
                    end_ ? static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(gathered_.size()),
                                                                           std::max<std::int64_t>(*end_ - next_, 0)))
                         : gathered_.size();
                if (size > 0) {
                    gathered_.resize(size);
                    try {
                        file_->writeLater(std::exchange(gathered_, {}), next_);
                        next_ += static_cast<std::int64_t>(size);
                    } catch (const RillvaneEngine::FileError&) {
                        // Not counted: the bytes are fetched again when the piece is resumed.
                    }
                }
            }
            gathered_ = {};
            enter(State::cancelled);
        }
        wake();
    }

    // The transfer's thread.

    void run() {
        if (!multi_) {
            finish(failed(Kind::other, CurlFailure::wording(CURLE_OUT_OF_MEMORY)));
            return;
        }
        std::string url = request_.url.absoluteString();
        // Where the chain has been: a redirect back to one of them goes round for ever.
        std::unordered_set<std::string> visited;
        for (int redirects = 0;; ++redirects) {
            if (auto reason = refusal(url)) {
                finish(failed(Kind::link, *reason, 0, true));
                break;
            }
            visited.insert(url);
            auto location = perform(url);
            if (!location || isOver()) {
                break;
            }
            auto next = redirectTarget(url, *location);
            if (!next) {
                finish(failed(Kind::link, std::string(CurlFailure::noLink), 0, true));
                break;
            }
            if (redirects == maxRedirects || visited.contains(*next)) {
                finish(failed(Kind::link, std::string(CurlFailure::inCircles), 0, true));
                break;
            }
            url = std::move(*next);
        }
        if (metrics_) {
            RillvaneEngine::Log::transfers()([&] {
                return request_.label + ": " + metrics_->protocol() + ", local port " +
                       (metrics_->localPort > 0 ? std::to_string(metrics_->localPort) : "?") + ", " +
                       (metrics_->reused ? "reused connection" : "new connection");
            });
        }
    }

    // Any thread: the multi handle lives as long as the core, and libcurl lets any thread wake its poll.
    void wake() {
        if (multi_) {
            curl_multi_wakeup(multi_.get());
        }
    }

private:
    // One request of the redirect chain, on a fresh easy handle.
    struct Hop {
        Core& core;
        std::string url;
        std::array<char, CURL_ERROR_SIZE> errorText{}; // libcurl's message about a failure; outlives `easy`
        Easy easy;
        ResponseHead head = {};
        std::optional<std::string> location = std::nullopt; // set when this answer is a redirect to follow
    };

    static Events::Failed failed(Kind kind, std::string message, std::int64_t written = 0, bool lasting = false) {
        return Events::Failed{RillvaneEngine::TransferError{std::move(message), lasting, kind}, written};
    }

    // The one place the state changes: moves to `next` when that move is allowed and logs it; false, with nothing
    // changed, otherwise. Called with `mutex_` held.
    bool enter(State next) {
        const State from = state_;
        if (!allowed(from, next)) {
            return false;
        }
        state_ = next;
        RillvaneEngine::Log::transfers().debug(
            [&] { return request_.label + ": " + name(from) + " -> " + name(next); });
        return true;
    }

    State state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

    bool isOver() const { return over(state()); }

    std::int64_t written() const {
        std::lock_guard lock(mutex_);
        return next_ - offset_;
    }

    // The terminal rule: the first ending posts its event, every later one and every ending after cancel() nothing.
    void finish(TransferEvent event) {
        {
            std::lock_guard lock(mutex_);
            if (!enter(State::done)) {
                return;
            }
        }
        post(std::move(event));
    }

    // Ends the transfer with the failure libcurl reported for `hop` as `code`, logging libcurl's own words about it.
    void fail(const Hop& hop, CURLcode code, std::int64_t count) {
        RillvaneEngine::TransferError error =
            CurlFailure::error(code, hop.errorText.data(), hop.head.status().has_value());
        const std::string detail = CurlFailure::detail(hop.errorText.data());
        RillvaneEngine::Log::transfers()(
            [&] { return request_.label + " failed: " + error.message + (detail.empty() ? "" : " (" + detail + ")"); });
        finish(Events::Failed{std::move(error), count});
    }

    void post(TransferEvent event) {
        mainQueue_.post([core = shared_from_this(), event = std::move(event)]() mutable {
            if (core->state() != State::cancelled) {
                core->events_(std::move(event));
            }
        });
    }

    // At most one progress event of this transfer waits in the main queue; it carries the count when it is run.
    void postProgress(std::int64_t written) {
        progress_.store(written);
        if (progressQueued_.exchange(true)) {
            return;
        }
        mainQueue_.post([core = shared_from_this()] {
            core->progressQueued_.store(false);
            if (core->state() != State::cancelled) {
                core->events_(Events::Progress{core->progress_.load()});
            }
        });
    }

    HeaderList headers() const {
        HeaderList list;
        for (const std::string& line : requestHeaderLines(request_, settings_.userAgent)) {
            curl_slist* longer = curl_slist_append(list.get(), line.c_str());
            if (!longer) {
                return nullptr;
            }
            (void)list.release();
            list.reset(longer);
        }
        return list;
    }

    bool configure(Hop& hop, curl_slist* headerList) {
        CURL* easy = hop.easy.get();
        const long idle = static_cast<long>(std::max<std::int64_t>(1, settings_.idleTimeout.count()));
        // Redirects are followed here, each on a handle of its own, so that every answer's head is its own.
        bool ok = curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  // A cancelled request leaves a name lookup still under way to its resolver thread, which ends
                  // on its own, instead of waiting for it (for as long as the name server takes).
                  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, idle) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, hop.errorText.data()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Core::onHeader) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Core::onBody) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
        if (ok && settings_.certificateFile) {
            ok = curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.certificateFile->c_str()) == CURLE_OK;
        }
        if (ok && settings_.certificateFolder) {
            ok = curl_easy_setopt(easy, CURLOPT_CAPATH, settings_.certificateFolder->c_str()) == CURLE_OK;
        }
        return ok;
    }

    // Runs one request to its end; returns the Location to follow when the answer is a redirect.
    std::optional<std::string> perform(const std::string& url) {
        Hop hop{.core = *this, .url = url, .easy = Easy(curl_easy_init())};
        HeaderList headerList = headers();
        if (!hop.easy || !headerList || !configure(hop, headerList.get()) ||
            curl_multi_add_handle(multi_.get(), hop.easy.get()) != CURLM_OK) {
            finish(failed(Kind::other, CurlFailure::wording(CURLE_FAILED_INIT)));
            return std::nullopt;
        }
        lastActivity_ = Clock::now();
        std::optional<CURLcode> result; // how libcurl ended the request, once it has
        while (!result && service(hop)) {
            int running = 0;
            curl_multi_perform(multi_.get(), &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == hop.easy.get()) {
                    result = message->data.result;
                }
            }
            if (!result && service(hop)) {
                curl_multi_poll(multi_.get(), nullptr, 0, pollTimeout(), nullptr);
            }
        }
        record(hop);
        curl_multi_remove_handle(multi_.get(), hop.easy.get());
        if (isOver() || !result) {
            return std::nullopt;
        }
        if (hop.location) {
            return hop.location;
        }
        conclude(hop, *result);
        return std::nullopt;
    }

    // Acts on what the engine asked meanwhile, the limit's pause and the idle timeout; false once the transfer is
    // over.
    bool service(Hop& hop) {
        const auto now = Clock::now();
        // Bytes gathered from a body that slowed down or stopped are written before the wait.
        if (!writeGatheredIfDue(now, false)) {
            return false;
        }
        bool resume = false;
        State current = State::asking;
        {
            std::unique_lock lock(mutex_);
            if (state_ == State::accepted) {
                if (end_ && offset_ >= *end_) {
                    lock.unlock();
                    finish(Events::Finished{0});
                    return false;
                }
                // libcurl may hold a chunk that came before the accept.
                enter(State::receiving);
                resume = true;
                lastActivity_ = now;
            } else if (state_ == State::throttled && now >= throttleUntil_) {
                enter(State::receiving);
                resume = true;
                lastActivity_ = now;
            }
            if (isAccepted(state_) && end_ && next_ >= *end_) {
                const std::int64_t count = next_ - offset_;
                lock.unlock();
                finish(Events::Finished{count});
                return false;
            }
            current = state_;
        }
        if (over(current)) {
            return false;
        }
        if (resume) {
            // Hands a held chunk to onBody at once, which may end the transfer.
            curl_easy_pause(hop.easy.get(), CURLPAUSE_CONT);
            return !isOver();
        }
        if (waitsForData(current) && now - lastActivity_ >= settings_.idleTimeout) {
            if (!writeGatheredIfDue(now, true)) {
                return false;
            }
            finish(failed(Kind::network, std::string(CurlFailure::stoppedAnswering), written()));
            return false;
        }
        return true;
    }

    int pollTimeout() const {
        auto wait = std::chrono::milliseconds(1000);
        const auto now = Clock::now();
        const State current = state();
        {
            std::lock_guard gathering(gatherMutex_);
            if (!gathered_.empty()) {
                const auto due = gatheredSince_ + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(progressInterval));
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(due - now));
            }
        }
        if (current == State::throttled) {
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(throttleUntil_ - now));
        } else if (waitsForData(current)) {
            wait = std::min(wait,
                            std::chrono::ceil<std::chrono::milliseconds>(lastActivity_ + settings_.idleTimeout - now));
        }
        return static_cast<int>(std::max<std::int64_t>(0, wait.count()));
    }

    // The request ended on its own: a failure before any answer is reported at once; the end of an answered
    // request waits for the engine's decision, as its body would have.
    void conclude(const Hop& hop, CURLcode code) {
        if (state() == State::asking) {
            if (code == CURLE_OK) {
                finish(failed(Kind::server, std::string(CurlFailure::notHTTP)));
            } else {
                fail(hop, code, 0);
            }
            return;
        }
        if (!writeGatheredIfDue(Clock::now(), true)) {
            return;
        }
        while (true) {
            {
                std::unique_lock lock(mutex_);
                if (over(state_)) {
                    return;
                }
                if (isAccepted(state_)) {
                    const bool nothingToFetch = end_ && offset_ >= *end_;
                    const std::int64_t count = next_ - offset_;
                    lock.unlock();
                    if (code == CURLE_OK || nothingToFetch) {
                        finish(Events::Finished{count});
                    } else {
                        fail(hop, code, count);
                    }
                    return;
                }
            }
            curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
        }
    }

    void record(const Hop& hop) {
        long connects = 0;
        Metrics metrics;
        curl_easy_getinfo(hop.easy.get(), CURLINFO_HTTP_VERSION, &metrics.httpVersion);
        curl_easy_getinfo(hop.easy.get(), CURLINFO_LOCAL_PORT, &metrics.localPort);
        curl_easy_getinfo(hop.easy.get(), CURLINFO_NUM_CONNECTS, &connects);
        metrics.reused = connects == 0;
        if (metrics.localPort > 0 || metrics.httpVersion != 0) {
            metrics_ = metrics;
        }
    }

    // Posts the final answer's head; false when the transfer is over meanwhile.
    bool answer(const Hop& hop, int status) {
        // The engine reads the head as its framing has it (a chunked body's Content-Length is no size), and never
        // one whose framing can't be trusted: libcurl reads a length such as "0x3e8" only as far as its digits go.
        auto bounds = BodyBounds::read(status, hop.head.fields());
        if (const auto* fault = std::get_if<BodyBounds::Fault>(&bounds)) {
            RillvaneEngine::Log::transfers()([&] { return request_.label + " failed: " + fault->detail; });
            finish(failed(Kind::server, fault->sentence, 0, fault->lasting));
            return false;
        }
        bounds_ = std::get<BodyBounds>(std::move(bounds));
        auto url = System::Url::parse(hop.url);
        RillvaneEngine::TransferResponse response(status, url ? *url : request_.url, bounds_->fields());
        {
            std::lock_guard lock(mutex_);
            if (!enter(State::answered)) {
                return false;
            }
        }
        post(Events::Response{std::move(response)});
        return !isOver();
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
        Hop& hop = *static_cast<Hop*>(user);
        const std::size_t length = size * count;
        try {
            return hop.core.header(hop, std::string_view(data, length)) ? length : 0;
        } catch (...) {
            hop.core.finish(failed(Kind::other, CurlFailure::wording(CURLE_OUT_OF_MEMORY), hop.core.written()));
            return 0;
        }
    }

    // One line of an answer's head; false stops the request (a redirect to follow, or the transfer is over).
    bool header(Hop& hop, std::string_view line) {
        lastActivity_ = Clock::now();
        const State current = state();
        if (over(current)) {
            return false;
        }
        if (current != State::asking) {
            return true; // trailers after the body
        }
        if (!hop.head.read(line)) {
            return true;
        }
        int status = 0;
        if (hop.head.status()) {
            status = *hop.head.status();
        } else {
            long code = 0;
            curl_easy_getinfo(hop.easy.get(), CURLINFO_RESPONSE_CODE, &code);
            status = static_cast<int>(code);
        }
        if (status < 200) {
            return true; // an interim answer: the final one's status line starts a head of its own
        }
        if (auto location = hop.head.redirect(status)) {
            hop.location = std::move(*location);
            return false;
        }
        return answer(hop, status);
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
        Hop& hop = *static_cast<Hop*>(user);
        const std::size_t length = size * count;
        try {
            return hop.core.body(std::span(reinterpret_cast<const std::byte*>(data), length));
        } catch (...) {
            hop.core.finish(failed(Kind::other, CurlFailure::wording(CURLE_OUT_OF_MEMORY), hop.core.written()));
            return 0;
        }
    }

    // One chunk of the final answer's body; returns what libcurl is told was taken. The bytes are gathered and
    // written in large writes: the transfers of a download share one file, and every write takes the file's lock.
    std::size_t body(std::span<const std::byte> chunk) {
        const auto now = Clock::now();
        lastActivity_ = now;
        {
            std::lock_guard lock(mutex_);
            switch (state_) {
            case State::asking:
            case State::done:
            case State::cancelled:
                return 0;
            case State::answered:
                // Not accepted yet: libcurl keeps this chunk and stops reading until service() resumes it.
                enter(State::held);
                return CURL_WRITEFUNC_PAUSE;
            case State::held:
            case State::accepted:
            case State::throttled:
                return CURL_WRITEFUNC_PAUSE;
            case State::receiving:
                break;
            }
            if (now < throttleUntil_) {
                enter(State::throttled);
                return CURL_WRITEFUNC_PAUSE;
            }
        }
        // Bytes past what the answer's head promised (a 206's span) are never written: the answer is faulty.
        const std::size_t promised = bounds_ ? bounds_->within(received_, chunk.size()) : chunk.size();
        received_ += static_cast<std::int64_t>(chunk.size());
        std::size_t keep = promised;
        std::int64_t count = 0;
        bool atEnd = false;
        try {
            std::unique_lock gathering(gatherMutex_);
            std::int64_t at = 0;
            std::optional<std::int64_t> end;
            {
                std::lock_guard lock(mutex_);
                if (state_ != State::receiving) {
                    return 0; // cancelled meanwhile
                }
                at = next_ + static_cast<std::int64_t>(gathered_.size());
                end = end_;
            }
            if (end) {
                keep = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(keep), std::max<std::int64_t>(*end - at, 0)));
            }
            if (gathered_.size() + keep > gatherSize) {
                writeGathered(gathering);
                if (isOver()) {
                    return 0;
                }
                at = position();
            }
            if (gathered_.empty()) {
                gatheredSince_ = now;
                if (gathered_.capacity() == 0) {
                    // A piece's last bytes need no more room than they take.
                    gathered_.reserve(end ? static_cast<std::size_t>(std::clamp<std::int64_t>(*end - at, 0, gatherSize))
                                          : gatherSize);
                }
            }
            gathered_.insert(gathered_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(keep));
            atEnd = end && at + static_cast<std::int64_t>(keep) >= *end;
            if (atEnd || promised < chunk.size() || gathered_.size() >= gatherSize ||
                seconds(now - gatheredSince_) >= progressInterval) {
                writeGathered(gathering);
            }
            count = written();
        } catch (const RillvaneEngine::FileError& error) {
            finish(failed(Kind::fileSystem, std::string("Couldn't write to the file: ") + error.what(), written()));
            return 0;
        }
        if (atEnd) {
            finish(Events::Finished{count});
            return 0;
        }
        if (promised < chunk.size()) {
            RillvaneEngine::Log::transfers()([&] {
                return request_.label + " failed: the body runs past the " + std::to_string(*bounds_->limit()) +
                       " bytes its head promised";
            });
            finish(failed(Kind::server, std::string(CurlFailure::wrongPart), count));
            return 0;
        }
        const double pause = limiter_->wait(static_cast<std::int64_t>(keep));
        if (pause > 0) {
            throttleUntil_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pause));
        }
        if (!lastProgress_ || seconds(now - *lastProgress_) >= progressInterval) {
            lastProgress_ = now;
            postProgress(count);
        }
        return chunk.size();
    }

    // Writes the gathered bytes at the transfer's position, never past its end (which may have moved closer since
    // they came), and counts them. Called on the transfer's thread with `gathering` holding `gatherMutex_`, which is
    // let go during the write so that cancel() never waits for the disk. Throws FileError.
    void writeGathered(std::unique_lock<std::mutex>& gathering) {
        if (gathered_.empty()) {
            return;
        }
        std::shared_ptr<RillvaneEngine::PieceFile> file;
        std::int64_t at = 0;
        std::size_t size = gathered_.size();
        {
            std::lock_guard lock(mutex_);
            if (!isAccepted(state_)) {
                gathered_.clear();
                return;
            }
            file = file_;
            at = next_;
            if (end_) {
                size = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(size), std::max<std::int64_t>(*end_ - next_, 0)));
            }
        }
        std::vector<std::byte> writing = std::exchange(gathered_, {});
        if (size > 0 && file) {
            gathering.unlock();
            try {
                file->write(std::span<const std::byte>(writing).first(size), at);
            } catch (...) {
                gathering.lock();
                throw;
            }
            gathering.lock();
            std::lock_guard lock(mutex_);
            next_ += static_cast<std::int64_t>(size);
        }
        // Nothing was gathered meanwhile (only this thread gathers): the room is kept for the next bytes.
        writing.clear();
        gathered_ = std::move(writing);
    }

    // On the transfer's thread, before it reports a count or waits: writes what was gathered when it has waited
    // long enough, or always; false, with the failure posted, when the write failed.
    bool writeGatheredIfDue(Clock::time_point now, bool always) {
        try {
            std::unique_lock gathering(gatherMutex_);
            if (!gathered_.empty() && (always || seconds(now - gatheredSince_) >= progressInterval)) {
                writeGathered(gathering);
                gathering.unlock();
                // The engine hears of these bytes now, not only once more of the body comes.
                lastProgress_ = now;
                postProgress(written());
            }
            return true;
        } catch (const RillvaneEngine::FileError& error) {
            finish(failed(Kind::fileSystem, std::string("Couldn't write to the file: ") + error.what(), written()));
            return false;
        }
    }

    // Fixed at start.
    const RillvaneEngine::TransferRequest request_;
    const std::function<void(TransferEvent)> events_;
    const std::shared_ptr<SpeedLimiter> limiter_;
    System::MainQueue& mainQueue_;
    const CurlSettings settings_;
    const Multi multi_;

    // Shared with the engine's thread, under `mutex_`.
    mutable std::mutex mutex_;
    State state_ = State::asking;
    std::shared_ptr<RillvaneEngine::PieceFile> file_;
    std::int64_t offset_ = 0;
    std::int64_t next_ = 0;
    std::optional<std::int64_t> end_;

    // The body's bytes not yet written, which follow `next_`: at most `gatherSize`, filled and written by the
    // transfer's thread, handed to the file by cancel(). Taken before `mutex_` when both are held.
    mutable std::mutex gatherMutex_;
    std::vector<std::byte> gathered_;
    Clock::time_point gatheredSince_;

    // The progress slot, read by the deliveries on the main queue.
    std::atomic<std::int64_t> progress_ = 0;
    std::atomic<bool> progressQueued_ = false;

    // The transfer's own thread only.
    Clock::time_point lastActivity_;
    Clock::time_point throttleUntil_;
    std::optional<BodyBounds> bounds_; // the final answer's, once its head is read
    std::int64_t received_ = 0;        // of its body, as libcurl handed it over
    std::optional<Clock::time_point> lastProgress_;
    std::optional<Metrics> metrics_;
};

CurlTransfer::CurlTransfer(RillvaneEngine::TransferRequest request,
                           std::function<void(RillvaneEngine::TransferEvent)> events,
                           std::shared_ptr<SpeedLimiter> limiter, System::MainQueue& mainQueue, CurlSettings settings,
                           std::shared_ptr<System::SerialQueue> reaper)
    : core_(std::make_shared<Core>(std::move(request), std::move(events), std::move(limiter), mainQueue,
                                   std::move(settings))),
      reaper_(std::move(reaper)) {
    thread_ = std::thread([core = core_] { core->run(); });
    pthread_setname_np(thread_.native_handle(), "transfer");
}

CurlTransfer::~CurlTransfer() {
    core_->cancel();
    if (thread_.joinable()) {
        // The queue's work must be copyable; the thread is not.
        reaper_->async([thread = std::make_shared<std::thread>(std::move(thread_))] { thread->join(); });
    }
}

void CurlTransfer::accept(std::shared_ptr<RillvaneEngine::PieceFile> file, std::int64_t offset,
                          std::optional<std::int64_t> end) {
    core_->accept(std::move(file), offset, end);
}

std::int64_t CurlTransfer::position() const {
    return core_->position();
}

void CurlTransfer::setEnd(std::int64_t end) {
    core_->setEnd(end);
}

void CurlTransfer::cancel() {
    core_->cancel();
}

} // namespace Rillvane
