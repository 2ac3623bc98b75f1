#include "Rillvane/Linux/CurlTransfer.h"

#include "Rillvane/Linux/SpeedLimiter.h"
#include "RillvaneEngine/Log.h"
#include "System/Ascii.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <curl/curl.h>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Rillvane {
namespace {

using Clock = std::chrono::steady_clock;
using RillvaneEngine::TransferEvent;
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
struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextCleanup {
    void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Multi = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;
using CurlText = std::unique_ptr<char, TextCleanup>;

const char* const stoppedAnswering = "The server stopped answering.";
const char* const notHTTP = "The server's answer wasn't HTTP.";

// libcurl's description of an error as a sentence; it never names the link or the host.
std::string curlWording(CURLcode code) {
    std::string text = curl_easy_strerror(code);
    if (text.empty()) {
        return "The transfer failed.";
    }
    if (text.back() != '.') {
        text += '.';
    }
    return text;
}

// The user's sentence for a request that libcurl ended with an error.
std::string sentence(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return stoppedAnswering;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: // only http and https links are ever asked, so this is an HTTP/0.9 answer
        return notHTTP;
    default:
        return curlWording(code);
    }
}

// Header values that come from outside the program never get to split the request into more lines.
std::string singleLine(std::string_view value) {
    std::string kept;
    kept.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0') {
            kept += c;
        }
    }
    return kept;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The redirects a transfer follows, as the platform's URL loading does; other 3xx answers are passed up.
bool followsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The status code of a status line ("HTTP/1.1 206 Partial Content", "HTTP/2 200"); absent when it has none.
std::optional<int> statusOf(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) {
        return std::nullopt;
    }
    int status = 0;
    for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        status = status * 10 + (c - '0');
    }
    return status;
}

// A Location value resolved against the link that answered; absent when it makes no link.
std::optional<std::string> resolved(const std::string& base, const std::string& location) {
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return std::nullopt;
    }
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    return std::string(CurlText(text).get());
}

// Why a link is not asked at all: it reads as no link, or not as an http or https one; absent for a web link.
std::optional<std::string> refusal(const std::string& url) {
    auto parsed = System::Url::parse(url);
    if (!parsed) {
        return curlWording(CURLE_URL_MALFORMAT);
    }
    if (parsed->scheme() != "http" && parsed->scheme() != "https") {
        return curlWording(CURLE_UNSUPPORTED_PROTOCOL);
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

} // namespace

// Everything one transfer shares between the engine's thread, its own thread and the events waiting in the main
// queue. The worker part (from `run()` on) is touched only by the transfer's thread; the state under `mutex_` by
// both; `cancelled_` and the progress slot by the deliveries on the main queue.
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
            if (over_ || accepted_) {
                return;
            }
            file_ = std::move(file);
            offset_ = offset;
            next_ = offset;
            end_ = end;
            accepted_ = true;
            acceptSeen_ = false;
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

    void cancel() {
        cancelled_.store(true);
        {
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        wake();
    }

    // The transfer's thread.

    void run() {
        if (!multi_) {
            finish(failed(curlWording(CURLE_OUT_OF_MEMORY)));
            return;
        }
        std::string url = request_.url.absoluteString();
        for (int redirects = 0;; ++redirects) {
            if (auto reason = refusal(url)) {
                finish(failed(*reason));
                break;
            }
            auto location = perform(url);
            if (!location || isOver()) {
                break;
            }
            auto next = resolved(url, *location);
            if (!next) {
                finish(failed(curlWording(CURLE_URL_MALFORMAT)));
                break;
            }
            if (redirects == maxRedirects) {
                finish(failed(curlWording(CURLE_TOO_MANY_REDIRECTS)));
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
        std::lock_guard lock(mutex_);
        finishedRunning_ = true;
    }

    void wake() {
        std::lock_guard lock(mutex_);
        if (!finishedRunning_ && multi_) {
            curl_multi_wakeup(multi_.get());
        }
    }

private:
    // One request of the redirect chain, on a fresh easy handle.
    struct Hop {
        Core& core;
        std::string url;
        Easy easy;
        RillvaneEngine::TransferResponse::Fields fields = {};
        std::optional<std::string> location = std::nullopt; // set when this answer is a redirect to follow
        std::optional<int> status = std::nullopt;
        bool answered = false; // the final answer's head was posted
        bool held = false;     // curl holds a body chunk until the engine accepts
        bool throttled = false;
        std::optional<CURLcode> done = std::nullopt;
    };

    static Events::Failed failed(std::string message, std::int64_t written = 0) {
        return Events::Failed{RillvaneEngine::TransferError{std::move(message)}, written};
    }

    bool isOver() const {
        std::lock_guard lock(mutex_);
        return over_;
    }

    std::int64_t written() const {
        std::lock_guard lock(mutex_);
        return next_ - offset_;
    }

    // The terminal rule: the first ending posts its event, every later one and every ending after cancel() nothing.
    void finish(TransferEvent event) {
        {
            std::lock_guard lock(mutex_);
            if (std::exchange(over_, true)) {
                return;
            }
        }
        post(std::move(event));
    }

    void post(TransferEvent event) {
        mainQueue_.post([core = shared_from_this(), event = std::move(event)]() mutable {
            if (!core->cancelled_.load()) {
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
            if (!core->cancelled_.load()) {
                core->events_(Events::Progress{core->progress_.load()});
            }
        });
    }

    HeaderList headers() const {
        std::vector<std::string> lines{"User-Agent: " + singleLine(settings_.userAgent), "Accept-Encoding: identity"};
        if (auto range = request_.range()) {
            lines.push_back("Range: " + *range);
        }
        if (request_.ifRange) {
            lines.push_back("If-Range: " + singleLine(*request_.ifRange));
        }
        if (auto referer = request_.refererHeader()) {
            lines.push_back("Referer: " + singleLine(*referer));
        }
        HeaderList list;
        for (const std::string& line : lines) {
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
        bool ok = curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(maxRedirects)) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, idle) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L) == CURLE_OK &&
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
            finish(failed(curlWording(CURLE_FAILED_INIT)));
            return std::nullopt;
        }
        lastActivity_ = Clock::now();
        while (!hop.done && service(hop)) {
            int running = 0;
            curl_multi_perform(multi_.get(), &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == hop.easy.get()) {
                    hop.done = message->data.result;
                }
            }
            if (!hop.done && service(hop)) {
                curl_multi_poll(multi_.get(), nullptr, 0, pollTimeout(hop), nullptr);
            }
        }
        record(hop);
        curl_multi_remove_handle(multi_.get(), hop.easy.get());
        if (isOver() || !hop.done) {
            return std::nullopt;
        }
        if (hop.location) {
            return hop.location;
        }
        conclude(hop, *hop.done);
        return std::nullopt;
    }

    // What the engine asked meanwhile, the limit's pause and the idle timeout; false once the transfer is over.
    bool service(Hop& hop) {
        bool resume = false;
        {
            std::unique_lock lock(mutex_);
            if (over_) {
                return false;
            }
            if (accepted_ && !acceptSeen_) {
                acceptSeen_ = true;
                if (end_ && offset_ >= *end_) {
                    lock.unlock();
                    finish(Events::Finished{0});
                    return false;
                }
                resume = std::exchange(hop.held, false);
                lastActivity_ = Clock::now();
            }
            if (accepted_ && end_ && next_ >= *end_) {
                const std::int64_t count = next_ - offset_;
                lock.unlock();
                finish(Events::Finished{count});
                return false;
            }
        }
        const auto now = Clock::now();
        if (hop.throttled && now >= throttleUntil_) {
            hop.throttled = false;
            lastActivity_ = now;
            resume = true;
        }
        if (resume) {
            // Hands the held chunk to onBody at once, which may end the transfer.
            curl_easy_pause(hop.easy.get(), CURLPAUSE_CONT);
            return !isOver();
        }
        if (waitsForData(hop) && now - lastActivity_ >= settings_.idleTimeout) {
            finish(failed(stoppedAnswering, written()));
            return false;
        }
        return true;
    }

    // Whether silence counts against the idle timeout: not while the engine decides, nor while the limit pauses.
    bool waitsForData(const Hop& hop) const {
        if (hop.throttled || hop.held) {
            return false;
        }
        std::lock_guard lock(mutex_);
        return !hop.answered || accepted_;
    }

    int pollTimeout(const Hop& hop) const {
        auto wait = std::chrono::milliseconds(1000);
        const auto now = Clock::now();
        if (hop.throttled) {
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(throttleUntil_ - now));
        } else if (waitsForData(hop)) {
            wait = std::min(wait,
                            std::chrono::ceil<std::chrono::milliseconds>(lastActivity_ + settings_.idleTimeout - now));
        }
        return static_cast<int>(std::max<std::int64_t>(0, wait.count()));
    }

    // The request ended on its own: a failure before any answer is reported at once; the end of an answered
    // request waits for the engine's decision, as its body would have.
    void conclude(const Hop& hop, CURLcode code) {
        if (!hop.answered) {
            finish(failed(code == CURLE_OK ? notHTTP : sentence(code)));
            return;
        }
        while (!isOver()) {
            {
                std::unique_lock lock(mutex_);
                if (accepted_) {
                    const bool nothingToFetch = end_ && offset_ >= *end_;
                    const std::int64_t count = next_ - offset_;
                    lock.unlock();
                    if (code == CURLE_OK || nothingToFetch) {
                        finish(Events::Finished{count});
                    } else {
                        finish(failed(sentence(code), count));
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

    void answer(Hop& hop) {
        hop.answered = true;
        auto url = System::Url::parse(hop.url);
        RillvaneEngine::TransferResponse response(*hop.status, url ? *url : request_.url, hop.fields);
        post(Events::Response{std::move(response)});
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
        Hop& hop = *static_cast<Hop*>(user);
        const std::size_t length = size * count;
        try {
            return hop.core.header(hop, std::string_view(data, length)) ? length : 0;
        } catch (...) {
            hop.core.finish(failed(curlWording(CURLE_OUT_OF_MEMORY), hop.core.written()));
            return 0;
        }
    }

    // One line of an answer's head; false stops the request (a redirect to follow, or the transfer is over).
    bool header(Hop& hop, std::string_view raw) {
        lastActivity_ = Clock::now();
        if (hop.answered) {
            return true; // trailers after the body
        }
        std::string_view line = raw;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with("HTTP/")) {
            // Each answer of a redirect chain, and each interim answer, starts a head of its own.
            hop.fields.clear();
            hop.status = statusOf(line);
            return true;
        }
        if (line.empty()) {
            if (!hop.status) {
                long status = 0;
                curl_easy_getinfo(hop.easy.get(), CURLINFO_RESPONSE_CODE, &status);
                hop.status = static_cast<int>(status);
            }
            if (*hop.status < 200) {
                return true;
            }
            if (followsRedirect(*hop.status)) {
                for (const auto& [name, value] : hop.fields) {
                    if (System::Ascii::equalIgnoringCase(name, "location") && !value.empty()) {
                        hop.location = value;
                        return false;
                    }
                }
            }
            answer(hop);
            return !isOver();
        }
        if ((line.front() == ' ' || line.front() == '\t') && !hop.fields.empty()) {
            std::string& value = hop.fields.back().second;
            value += value.empty() ? "" : " ";
            value += trimmed(line);
            return true;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            hop.fields.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                    std::string(trimmed(line.substr(colon + 1))));
        }
        return true;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
        Hop& hop = *static_cast<Hop*>(user);
        const std::size_t length = size * count;
        try {
            return hop.core.body(hop, std::span(reinterpret_cast<const std::byte*>(data), length));
        } catch (...) {
            hop.core.finish(failed(curlWording(CURLE_OUT_OF_MEMORY), hop.core.written()));
            return 0;
        }
    }

    // One chunk of the final answer's body; returns what libcurl is told was taken.
    std::size_t body(Hop& hop, std::span<const std::byte> chunk) {
        const auto now = Clock::now();
        lastActivity_ = now;
        std::shared_ptr<RillvaneEngine::PieceFile> file;
        std::int64_t at = 0;
        std::size_t keep = chunk.size();
        {
            std::lock_guard lock(mutex_);
            if (over_ || !hop.answered) {
                return 0;
            }
            if (!accepted_ || !acceptSeen_) {
                // Not accepted yet: libcurl keeps this chunk and stops reading until service() resumes it.
                hop.held = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            if (hop.throttled || now < throttleUntil_) {
                hop.throttled = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            file = file_;
            at = next_;
            if (end_) {
                keep = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()),
                                                                       std::max<std::int64_t>(*end_ - next_, 0)));
            }
        }
        if (keep > 0) {
            try {
                file->write(chunk.first(keep), at);
            } catch (const std::exception& error) {
                finish(failed(std::string("Couldn't write to the file: ") + error.what(), written()));
                return 0;
            }
        }
        std::int64_t count = 0;
        bool atEnd = false;
        {
            std::lock_guard lock(mutex_);
            next_ += static_cast<std::int64_t>(keep);
            count = next_ - offset_;
            atEnd = end_ && next_ >= *end_;
        }
        if (atEnd) {
            finish(Events::Finished{count});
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

    // Fixed at start.
    const RillvaneEngine::TransferRequest request_;
    const std::function<void(TransferEvent)> events_;
    const std::shared_ptr<SpeedLimiter> limiter_;
    System::MainQueue& mainQueue_;
    const CurlSettings settings_;

    // Shared with the engine's thread, under `mutex_`.
    mutable std::mutex mutex_;
    std::shared_ptr<RillvaneEngine::PieceFile> file_;
    std::int64_t offset_ = 0;
    std::int64_t next_ = 0;
    std::optional<std::int64_t> end_;
    bool accepted_ = false;
    bool acceptSeen_ = false; // the transfer's thread has acted on the accept
    bool over_ = false;
    bool finishedRunning_ = false;
    Multi multi_; // woken from any thread under `mutex_` while the transfer runs

    // Read by the deliveries on the main queue.
    std::atomic<bool> cancelled_ = false;
    std::atomic<std::int64_t> progress_ = 0;
    std::atomic<bool> progressQueued_ = false;

    // The transfer's own thread only.
    Clock::time_point lastActivity_;
    Clock::time_point throttleUntil_;
    std::optional<Clock::time_point> lastProgress_;
    std::optional<Metrics> metrics_;
};

CurlTransfer::CurlTransfer(RillvaneEngine::TransferRequest request,
                           std::function<void(RillvaneEngine::TransferEvent)> events,
                           std::shared_ptr<SpeedLimiter> limiter, System::MainQueue& mainQueue, CurlSettings settings)
    : core_(std::make_shared<Core>(std::move(request), std::move(events), std::move(limiter), mainQueue,
                                   std::move(settings))) {
    thread_ = std::thread([core = core_] { core->run(); });
    pthread_setname_np(thread_.native_handle(), "transfer");
}

CurlTransfer::~CurlTransfer() {
    core_->cancel();
    if (thread_.joinable()) {
        thread_.join();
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
