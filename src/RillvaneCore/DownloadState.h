#pragma once

#include "System/Json.h"

#include <optional>
#include <string>
#include <string_view>

namespace RillvaneCore {

// Where a download stands. A tagged value: the case, with a reason for `waiting` and a message for `failed`.
class DownloadState {
public:
    enum class Case { queued, starting, downloading, paused, waiting, verifying, finishing, finished, failed };

    // Why a download waits; stored as the case name.
    class Wait {
    public:
        enum Value { offline, retrying, linkExpired, limitedNetwork };

        constexpr Wait(Value value) : value_(value) {}
        constexpr operator Value() const { return value_; }

        // The reason whose stored string is exactly `rawValue`; absent for any other text.
        static std::optional<Wait> fromRawValue(std::string_view rawValue);
        std::string_view rawValue() const;

        System::Json::Value toJson() const;
        // Throws System::DecodingError for anything but one of the four stored strings.
        static Wait fromJson(const System::Json::Value& value);

    private:
        Value value_;
    };

    // A new download's state.
    DownloadState() = default;

    static DownloadState queued() { return DownloadState(Case::queued); }
    static DownloadState starting() { return DownloadState(Case::starting); }
    static DownloadState downloading() { return DownloadState(Case::downloading); }
    static DownloadState paused() { return DownloadState(Case::paused); }
    static DownloadState waiting(Wait reason);
    static DownloadState verifying() { return DownloadState(Case::verifying); }
    static DownloadState finishing() { return DownloadState(Case::finishing); }
    static DownloadState finished() { return DownloadState(Case::finished); }
    static DownloadState failed(std::string message);
    // The state of that case: waiting for `reason` (offline when absent), failed with no message.
    static DownloadState of(Case which, std::optional<Wait> reason);

    Case which() const { return case_; }
    // The reason while waiting, else absent.
    std::optional<Wait> waitReason() const;
    // The message for the user when failed, else null.
    const std::string* failureMessage() const;

    // Its transfers run now: starting or downloading.
    bool isRunning() const { return case_ == Case::starting || case_ == Case::downloading; }
    // Holds one of the simultaneous-download slots, and so keeps the computer awake: running, verifying,
    // finishing, or waiting to retry. Neither the same as running nor as unfinished (not done).
    bool isActive() const;
    bool usesNetwork() const;
    // Finished or failed.
    bool isDone() const;
    // Keeps its name in its folder from every other download (or, before its probe names it, the name its link
    // suggests): until it is done.
    bool holdsName() const { return !isDone(); }
    // Counts what it has still to write against the free space of its volume: downloading, waiting to retry, or
    // starting once its own free space was checked (`spaceChecked`).
    bool claimsSpace(bool spaceChecked) const;

    // The case name, as used for the JSON key.
    static std::string_view name(Case which);

    friend bool operator==(const DownloadState&, const DownloadState&) = default;

    // {"<case>": {}}, {"waiting": {"_0": reason}} or {"failed": {"_0": message}}.
    System::Json::Value toJson() const;
    // Unknown keys are ignored; throws System::DecodingError, with "Invalid number of keys found, expected one."
    // unless exactly one case name is present.
    static DownloadState fromJson(const System::Json::Value& value);

private:
    explicit DownloadState(Case which) : case_(which) {}

    // The payload fields hold their defaults outside their own case, so the defaulted equality is the case's.
    Case case_ = Case::queued;
    Wait wait_ = Wait::offline;
    std::string message_;
};

} // namespace RillvaneCore
