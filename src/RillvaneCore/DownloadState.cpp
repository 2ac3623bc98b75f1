/*
 * Holds a download's state as a case plus the detail some cases carry: a reason for waiting, a
 * message for failed. The accessors give a detail out only in its own case, so callers can test it
 * without looking at the case first. The predicates group the cases by what a download occupies,
 * and the name tables supply the JSON keys and words for both saving and loading.
 */
#include "RillvaneCore/DownloadState.h"

#include <array>
#include <utility>

namespace RillvaneCore {

namespace {

// Indexed by the numeric value of Wait and searched to get that value back, so the order must
// follow the enumeration. The words are saved in records.
constexpr std::array<std::string_view, 4> waitNames{"offline", "retrying", "linkExpired", "limitedNetwork"};

// The same holds for Case: entry i names the case with value i, and these names are the keys of
// saved states.
constexpr std::array<std::string_view, 9> caseNames{"queued",    "starting",  "downloading", "paused", "waiting",
                                                    "verifying", "finishing", "finished",    "failed"};

} // namespace

// ---- Wait ----

std::optional<DownloadState::Wait> DownloadState::Wait::fromRawValue(std::string_view rawValue) {
    for (std::size_t i = 0; i < waitNames.size(); ++i) {
        if (waitNames[i] == rawValue) {
            return Wait(static_cast<Value>(i));
        }
    }
    return std::nullopt;
}

std::string_view DownloadState::Wait::rawValue() const {
    return waitNames[value_];
}

System::Json::Value DownloadState::Wait::toJson() const {
    return std::string(rawValue());
}

DownloadState::Wait DownloadState::Wait::fromJson(const System::Json::Value& value) {
    if (auto reason = fromRawValue(System::Json::asString(value, "wait reason"))) {
        return *reason;
    }
    throw System::DecodingError("Cannot initialize Wait from invalid String value.");
}

// ---- State ----

DownloadState DownloadState::waiting(Wait reason) {
    DownloadState state(Case::waiting);
    state.wait_ = reason;
    return state;
}

DownloadState DownloadState::failed(std::string message) {
    DownloadState state(Case::failed);
    state.message_ = std::move(message);
    return state;
}

// A reason given for any case but waiting is ignored, and waiting without one becomes offline. The
// message of a failed state cannot be given here; use failed for that.
DownloadState DownloadState::of(Case which, std::optional<Wait> reason) {
    if (which == Case::waiting) {
        return waiting(reason.value_or(Wait::offline));
    }
    return DownloadState(which);
}

// `wait_` exists in every state, so the case decides whether it means anything.
std::optional<DownloadState::Wait> DownloadState::waitReason() const {
    return case_ == Case::waiting ? std::optional<Wait>(wait_) : std::nullopt;
}

// The pointer leads into this object, so it must not be kept after the state is replaced or
// destroyed.
const std::string* DownloadState::failureMessage() const {
    return case_ == Case::failed ? &message_ : nullptr;
}

// Verifying and finishing count here but not in usesNetwork: they still work on the download after
// the transfer. Of the waits, retrying alone counts in both.
bool DownloadState::isActive() const {
    switch (case_) {
    case Case::starting:
    case Case::downloading:
    case Case::verifying:
    case Case::finishing:
        return true;
    case Case::waiting:
        return wait_ == Wait::retrying;
    default:
        return false;
    }
}

bool DownloadState::usesNetwork() const {
    switch (case_) {
    case Case::starting:
    case Case::downloading:
        return true;
    case Case::waiting:
        return wait_ == Wait::retrying;
    default:
        return false;
    }
}

// A starting download claims space only once the caller says its space was checked:
// claimsSpace(false) is false for starting but true for downloading. Verifying and finishing claim
// none.
bool DownloadState::claimsSpace(bool spaceChecked) const {
    switch (case_) {
    case Case::downloading:
        return true;
    case Case::starting:
        return spaceChecked;
    case Case::waiting:
        return wait_ == Wait::retrying;
    default:
        return false;
    }
}

bool DownloadState::isDone() const {
    return case_ == Case::finished || case_ == Case::failed;
}

std::string_view DownloadState::name(Case which) {
    return caseNames[static_cast<std::size_t>(which)];
}

System::Json::Value DownloadState::toJson() const {
    // Cases without a detail keep this empty object, as in {"paused": {}}; a wait becomes
    // {"waiting": {"_0": "offline"}}.
    System::Json::Value payload = System::Json::Value::object();
    if (case_ == Case::waiting) {
        payload["_0"] = wait_.toJson();
    } else if (case_ == Case::failed) {
        payload["_0"] = message_;
    }
    System::Json::Value object = System::Json::Value::object();
    object[std::string(name(case_))] = std::move(payload);
    return object;
}

DownloadState DownloadState::fromJson(const System::Json::Value& value) {
    namespace Json = System::Json;
    const Json::Value& object = Json::asObject(value, "state");
    std::optional<Case> found;
    const Json::Value* payload = nullptr;
    // Runs through all the names instead of stopping at the first hit, so that a second state key
    // is noticed. Keys that name no state are not counted: {"paused": {}, "x": 1} reads as paused.
    for (std::size_t i = 0; i < caseNames.size(); ++i) {
        auto member = object.find(caseNames[i]);
        if (member == object.end()) {
            continue;
        }
        if (found) {
            throw System::DecodingError("Invalid number of keys found, expected one.");
        }
        found = static_cast<Case>(i);
        // Points into `value`, which the caller keeps alive during this call, so nothing is
        // copied.
        payload = &*member;
    }
    if (!found) {
        throw System::DecodingError("Invalid number of keys found, expected one.");
    }
    // Checked even for cases that read nothing from it, so {"paused": 1} is refused.
    const Json::Value& content = Json::asObject(*payload, name(*found));
    switch (*found) {
    case Case::waiting:
        return waiting(Wait::fromJson(Json::require(content, "_0")));
    case Case::failed:
        return failed(Json::requireString(content, "_0"));
    default:
        return DownloadState(*found);
    }
}

} // namespace RillvaneCore
