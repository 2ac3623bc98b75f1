/*
 * Packs the sources of an over-long add greedily into several requests, counting encoded bytes
 * before a request is put together. split separates the options and their values from the sources,
 * and Packer starts a new request whenever the next source would reach the limit. The sources keep
 * their order, but the options move behind them.
 */
#include "RillvaneShell/AddRequests.h"

#include "RillvaneShell/AddGrammar.h"
#include "RillvaneShell/ControlSocket.h"
#include "System/Json.h"

namespace RillvaneShell::AddRequests {
namespace {

// The bytes a text takes in a request, its quotation marks and the comma before it included.
std::size_t encodedSize(const std::string& text) {
    // Measured on the JSON text, since escaping can make it longer than the string itself: a
    // quotation mark inside takes two bytes.
    return System::Json::dump(System::Json::Value(text)).size() + 1;
}

// The requests being filled, each the word, its texts and then the options.
class Packer {
public:
    Packer(std::vector<std::string> options, std::size_t limit) : options_(std::move(options)), limit_(limit) {
        base_ = ControlSocket::encodeRequest(options_).size() + encodedSize("add");
    }

    // Whether a text of `size` encoded bytes fits into a request of its own.
    bool fitsAlone(std::size_t size) const { return base_ + size < limit_; }

    // Needs fitsAlone to have been true for the size, as a text put into an empty request isn't
    // measured against the limit here. With a limit of 100 and a base of 30, sizes 40 and 29 share
    // a request (99 bytes), and a following 10 opens the next one at 40.
    void add(std::string text, std::size_t size) {
        if (!texts_.empty() && used_ + size >= limit_) {
            close();
        }
        if (texts_.empty()) {
            used_ = base_;
        }
        texts_.push_back(std::move(text));
        used_ += size;
    }

    std::vector<std::vector<std::string>> take() {
        close();
        return std::move(requests_);
    }

private:
    void close() {
        if (texts_.empty()) {
            return;
        }
        std::vector<std::string> request{"add"};
        request.insert(request.end(), std::make_move_iterator(texts_.begin()), std::make_move_iterator(texts_.end()));
        // Copied where the texts are moved, because a later request needs the same options again.
        request.insert(request.end(), options_.begin(), options_.end());
        requests_.push_back(std::move(request));
        texts_.clear();
    }

    std::vector<std::string> options_;
    std::size_t limit_;
    std::size_t base_ = 0;
    std::size_t used_ = 0;
    std::vector<std::string> texts_;
    std::vector<std::vector<std::string>> requests_;
};

} // namespace

std::optional<std::vector<std::vector<std::string>>> split(const std::vector<std::string>& arguments,
                                                           std::size_t limit) {
    if (ControlSocket::encodeRequest(arguments).size() < limit) {
        return std::vector<std::vector<std::string>>{arguments};
    }
    const std::vector<std::string> after(arguments.begin() + 1, arguments.end());
    const auto parts = AddGrammar::parts(after);
    std::vector<std::string> options;
    std::vector<std::string> texts;
    // Values are collected together with their options in the order given, so each still directly
    // follows the option it belongs to.
    for (std::size_t i = 0; i < after.size(); ++i) {
        (parts[i] == AddGrammar::Part::source ? texts : options).push_back(after[i]);
    }
    Packer packer(std::move(options), limit);
    for (const std::string& text : texts) {
        const std::size_t size = encodedSize(text);
        if (!packer.fitsAlone(size)) {
            return std::nullopt;
        }
        packer.add(text, size);
    }
    return packer.take();
}

} // namespace RillvaneShell::AddRequests
