#include "RillvaneText/Format.h"

#include "System/ByteCount.h"
#include "System/Formatters.h"
#include "System/Unicode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace RillvaneText::Format {
namespace {

using RillvaneCore::DownloadState;
using Case = DownloadState::Case;
using Wait = DownloadState::Wait;

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += joiner;
        }
        text += part;
    }
    return text;
}

bool isPrioritized(const RillvaneCore::DownloadRecord& record) {
    return record.prioritized.value_or(false);
}

std::string timeLeft(double seconds) {
    using System::Formatters::DurationUnits;
    const DurationUnits units = seconds < 60     ? DurationUnits::seconds
                                : seconds < 3600 ? DurationUnits::minutes
                                                 : DurationUnits::hoursAndMinutes;
    return System::Formatters::approximateDuration(std::max(1.0, seconds), units) + " left";
}

std::string withProgress(std::string text, const RillvaneCore::DownloadRecord& record) {
    if (record.doneBytes() > 0) {
        text += joiner;
        text += progress(record);
    }
    return text;
}

std::string inLine(std::optional<std::int64_t> place) {
    return !place ? "Waiting its turn" : *place == 1 ? "Next in line" : ordinal(*place) + " in line";
}

std::string queuedLine(const RillvaneCore::DownloadRecord& record, std::optional<std::int64_t> place) {
    return withProgress(inLine(place), record);
}

std::string downloadingLine(const RillvaneEngine::DownloadView& download) {
    const RillvaneCore::DownloadRecord& record = download.record;
    std::vector<std::string> parts;
    if (isPrioritized(record)) {
        parts.emplace_back("Prioritized");
    }
    parts.push_back(progress(record));
    if (auto why = reason(record.state, download.connections, download.waitingFor, download.retryIn)) {
        // Nothing moves, and the line says why rather than "0 connections".
        parts.push_back(std::move(*why));
        return joined(parts);
    }
    if (download.speed > 0) {
        parts.push_back(speed(download.speed));
    }
    if (auto seconds = download.secondsLeft) {
        parts.push_back(timeLeft(*seconds));
    }
    parts.push_back(connections(download));
    return joined(parts);
}

std::string finishedLine(const RillvaneCore::DownloadRecord& record) {
    std::vector<std::string> parts;
    parts.push_back(record.size ? System::ByteCount::file(*record.size) : "");
    parts.push_back(record.completed ? System::Formatters::dateAndTime(*record.completed) : "");
    if (record.checksum) {
        const std::string name(record.checksum->algorithm.name());
        if (!record.checksumResult) {
            parts.push_back("checking its " + name);
        } else if (record.checksumResult->isMatch()) {
            parts.push_back(name + " matches");
        } else {
            parts.push_back(name + " doesn't match");
        }
    }
    return joined(parts);
}

// The server didn't answer; trying again shortly.
constexpr std::string_view retryingLine = "The server didn't answer; trying again shortly";

std::string startingLine(const RillvaneEngine::DownloadView& download) {
    std::string text = isPrioritized(download.record) ? "Prioritized" + std::string(joiner) : std::string();
    if (auto why = reason(download.record.state, download.connections, download.waitingFor, download.retryIn)) {
        return text + *why;
    }
    return text + "Asking the server";
}

std::string waitingLine(const RillvaneCore::DownloadRecord& record, Wait reason,
                        std::optional<RillvaneEngine::LimitedNetwork> limitedNetwork) {
    switch (reason) {
    case Wait::offline:
        return "Paused: you're offline. It picks up when you're back.";
    case Wait::retrying:
        return std::string(retryingLine);
    case Wait::linkExpired:
        return "The link expired. Paste a fresh one to carry on; nothing downloaded is lost.";
    case Wait::limitedNetwork:
        break;
    }
    // A hotspot also when the engine no longer reports a limited network: the download is still held by one.
    std::string text = limitedNetwork == RillvaneEngine::LimitedNetwork::lowDataMode
                           ? "Waiting while on a metered connection"
                           : "Waiting while your computer is on a hotspot";
    return withProgress(std::move(text), record);
}

} // namespace

std::string status(const RillvaneEngine::DownloadView& download,
                   std::optional<RillvaneEngine::LimitedNetwork> limitedNetwork) {
    const RillvaneCore::DownloadRecord& record = download.record;
    switch (record.state.which()) {
    case Case::queued:
        return queuedLine(record, download.place);
    case Case::starting:
        return startingLine(download);
    case Case::downloading:
        return downloadingLine(download);
    case Case::paused:
        return "Paused" + std::string(joiner) + progress(record);
    case Case::waiting:
        return waitingLine(record, *record.state.waitReason(), limitedNetwork);
    case Case::verifying:
        return "Checking its " +
               (record.checksum ? std::string(record.checksum->algorithm.name()) : std::string("checksum"));
    case Case::finishing:
        return "Finishing";
    case Case::finished:
        return finishedLine(record);
    case Case::failed:
        return *record.state.failureMessage();
    }
    return "";
}

std::optional<std::string> requeued(std::string_view status, std::int64_t from, std::int64_t to) {
    // What follows the place is the record's progress, which stays.
    const std::string before = inLine(from);
    if (!status.starts_with(before)) {
        return std::nullopt;
    }
    const std::string_view rest = status.substr(before.size());
    if (!rest.empty() && !rest.starts_with(joiner)) {
        return std::nullopt;
    }
    std::string text = inLine(to);
    text += rest;
    return text;
}

std::string progress(const RillvaneCore::DownloadRecord& record) {
    std::string text = System::ByteCount::file(record.doneBytes());
    if (record.size) {
        text += " of " + System::ByteCount::file(*record.size);
    }
    return text;
}

std::string speed(double bytesPerSecond) {
    std::int64_t whole = 0;
    if (bytesPerSecond >= 9.2e18) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (bytesPerSecond <= -9.2e18) {
        whole = std::numeric_limits<std::int64_t>::min();
    } else if (!std::isnan(bytesPerSecond)) {
        whole = static_cast<std::int64_t>(bytesPerSecond); // toward zero
    }
    return System::ByteCount::file(whole) + "/s";
}

std::string connections(const RillvaneEngine::DownloadView& download) {
    const RillvaneCore::DownloadRecord& record = download.record;
    if (!record.resumable && record.state.which() == Case::downloading) {
        return "1 connection: the server sends it whole";
    }
    const int count = download.connections;
    return count == 1 ? "1 connection" : std::to_string(count) + " connections";
}

std::string waitingForConnection(const std::string& server) {
    return "Waiting for a free connection to " + server;
}

std::string tryingAgainIn(std::int64_t seconds) {
    return "Trying again in " + std::to_string(std::max<std::int64_t>(seconds, 1)) + " s";
}

std::optional<std::string> reason(const RillvaneCore::DownloadState& state, int connections,
                                  const std::optional<std::string>& waitingFor, std::optional<std::int64_t> retryIn) {
    if (const std::string* message = state.failureMessage()) {
        return *message;
    }
    if (state == DownloadState::waiting(Wait::retrying)) {
        return std::string(retryingLine);
    }
    const bool moving = state.which() == Case::starting || state.which() == Case::downloading;
    if (!moving || connections > 0) {
        return std::nullopt;
    }
    if (waitingFor) {
        return waitingForConnection(*waitingFor);
    }
    if (retryIn && state.which() == Case::downloading) {
        return tryingAgainIn(*retryIn);
    }
    return std::nullopt;
}

std::string ordinal(std::int64_t number) {
    return System::Formatters::ordinal(number);
}

std::string stateName(const RillvaneCore::DownloadState& state) {
    switch (state.which()) {
    case Case::queued:
        return "queued";
    case Case::starting:
        return "starting";
    case Case::downloading:
        return "downloading";
    case Case::paused:
        return "paused";
    case Case::verifying:
        return "verifying";
    case Case::finishing:
        return "finishing";
    case Case::finished:
        return "finished";
    case Case::failed:
        return "failed";
    case Case::waiting:
        switch (*state.waitReason()) {
        case Wait::offline:
            return "offline";
        case Wait::retrying:
            return "retrying";
        case Wait::linkExpired:
            return "link-expired";
        case Wait::limitedNetwork:
            return "limited-network";
        }
    }
    return "";
}

std::string hexLines(std::string_view hex) {
    std::string text;
    std::size_t inLine = 0;
    for (std::string_view character : System::Unicode::graphemes(hex)) {
        if (inLine == 32) {
            text += '\n';
            inLine = 0;
        }
        text += character;
        ++inLine;
    }
    return text;
}

} // namespace RillvaneText::Format
