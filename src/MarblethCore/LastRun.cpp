/*
 * Keeps two JSON values in a defaults store: the record of the current run and a short list of
 * finished hangs. begin() copies the previous run's record into memory, then overwrites it with
 * one marked not clean; end() flips the mark, so a run that dies in between is found unclean by
 * the next begin(). hangBegan() puts a hang into the record, and hangEnded() moves it to the list.
 * lock_ guards this run's record and updates of the list, previousLock_ the earlier record. The
 * free functions at the end forward to one shared Tracker.
 */
#include "MarblethCore/LastRun.h"

#include "MarblethCore/AppIdentity.h"
#include "System/Json.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace MarblethCore::LastRun {
namespace {

using System::Json::Value;

constexpr const char* recordKey = "lastRun";
constexpr const char* hangsKey = "recentHangs";
constexpr std::size_t keptHangs = 5;

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC, with a fraction.
constexpr std::chrono::milliseconds referenceDate{978'307'200'000};
// Far beyond any real date, and small enough that milliseconds never overflow.
constexpr double latestSeconds = 1e12;

Value encodeDate(System::Date date) {
    return static_cast<double>((date.time_since_epoch() - referenceDate).count()) / 1000.0;
}

System::Date decodeDate(const Value& value, std::string_view what) {
    double seconds = System::Json::asDouble(value, what);
    // Checked before the conversion, because llround has no defined result for NaN, infinity or a
    // value too large for its type.
    if (!std::isfinite(seconds) || std::fabs(seconds) > latestSeconds) {
        throw System::DecodingError("Date for " + std::string(what) + " is out of range.");
    }
    // 1.5 becomes 1500 ms after the reference date, and -1.5 the same distance before it.
    // Rounding, not truncation, restores a millisecond that the fraction holds only approximately.
    return System::Date(referenceDate + std::chrono::milliseconds(std::llround(seconds * 1000.0)));
}

Value encodeHang(const Hang& hang) {
    Value object = Value::object();
    object["since"] = encodeDate(hang.since);
    // A hang still in progress is stored without this key, as when hangBegan() saves the record.
    if (hang.seconds) {
        // JSON has no form for these; writing null instead would make the value unreadable.
        if (!std::isfinite(*hang.seconds)) {
            throw std::invalid_argument("The hang's length is not a finite number.");
        }
        object["seconds"] = *hang.seconds;
    }
    object["stack"] = hang.stack;
    return object;
}

Hang decodeHang(const Value& value) {
    System::Json::asObject(value, "hang");
    Hang hang;
    hang.since = decodeDate(System::Json::require(value, "since"), "since");
    hang.seconds = System::Json::optionalDouble(value, "seconds");
    for (const Value& line : System::Json::requireArray(value, "stack")) {
        hang.stack.push_back(System::Json::asString(line, "stack"));
    }
    return hang;
}

Value encodeRecord(const Record& record) {
    Value object = Value::object();
    object["version"] = record.version;
    object["started"] = encodeDate(record.started);
    object["clean"] = record.clean;
    if (record.hang) {
        object["hang"] = encodeHang(*record.hang);
    }
    return object;
}

Record decodeRecord(const Value& value) {
    System::Json::asObject(value, "record");
    Record record;
    record.version = System::Json::requireString(value, "version");
    record.started = decodeDate(System::Json::require(value, "started"), "started");
    record.clean = System::Json::requireBool(value, "clean");
    if (const Value* hang = System::Json::member(value, "hang")) {
        record.hang = decodeHang(*hang);
    }
    return record;
}

// Stores the encoded value; a value that can't be encoded, or a store that can't be written, leaves the stored
// value as it was.
template <typename Encode> void save(System::Defaults& defaults, const char* key, Encode encode) {
    try {
        // encode() runs inside the try and before setData(), so an exception while building the
        // value leaves the store untouched.
        defaults.setData(key, System::Json::dump(encode()));
    } catch (const std::exception&) {
    }
}

std::optional<Record> storedRecord(const System::Defaults& defaults) {
    auto bytes = defaults.data(recordKey);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return decodeRecord(System::Json::parse(*bytes));
    } catch (const System::DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

Tracker::Tracker(System::Defaults& defaults, Clock clock, std::string version)
    : defaults_(defaults), clock_(std::move(clock)), version_(std::move(version)) {}

void Tracker::saveRecord() {
    // Before begin() there is no record of this run, and the previous run's stays as it is.
    if (record_) {
        save(defaults_, recordKey, [&] { return encodeRecord(*record_); });
    }
}

void Tracker::begin() {
    // Must come before saveRecord(), which writes under the same key and would destroy the
    // previous run's record. For the same reason a second begin() in one run would take this run's
    // own record for the previous one.
    auto found = storedRecord(defaults_);
    {
        std::lock_guard guard(previousLock_);
        previous_ = std::move(found);
    }
    std::lock_guard guard(lock_);
    // Stored as not clean from the start, so a run that dies at any later point needs no further
    // write to be recognised.
    record_ = Record{version_, clock_(), false, std::nullopt};
    saveRecord();
}

void Tracker::end() {
    std::lock_guard guard(lock_);
    if (record_) {
        // A hang in progress stays in the record, so a clean run can still show one.
        record_->clean = true;
    }
    saveRecord();
}

bool Tracker::endedBadly() const {
    std::lock_guard guard(previousLock_);
    // With no readable previous record, as on a first run, the answer is false.
    return previous_ && !previous_->clean;
}

std::optional<Record> Tracker::previous() const {
    std::lock_guard guard(previousLock_);
    return previous_;
}

void Tracker::hangBegan(System::Date since, std::vector<std::string> stack) {
    std::lock_guard guard(lock_);
    if (record_) {
        // Saved while the hang lasts, since the process may be killed before it ends. An
        // unfinished hang already there is replaced and never reaches the recent list.
        record_->hang = Hang{since, std::nullopt, std::move(stack)};
    }
    saveRecord();
}

void Tracker::hangEnded(double seconds) {
    std::optional<Hang> finished;
    {
        std::lock_guard guard(lock_);
        if (record_) {
            finished = std::move(record_->hang);
            // A moved-from optional still counts as holding a value, so without the reset the
            // record would keep an emptied hang.
            record_->hang.reset();
        }
        saveRecord();
    }
    // Without a hang in progress, or before begin(), the list stays as it is.
    if (!finished) {
        return;
    }
    finished->seconds = seconds;

    // Held from reading the list to writing it back, so that two updates can't overwrite each
    // other.
    std::lock_guard guard(lock_);
    std::vector<Hang> hangs = recentHangs();
    hangs.insert(hangs.begin(), std::move(*finished));
    // With five hangs stored, the insertion makes six and the resize drops the last, which is the
    // oldest.
    if (hangs.size() > keptHangs) {
        hangs.resize(keptHangs);
    }
    save(defaults_, hangsKey, [&] {
        Value list = Value::array();
        for (const Hang& hang : hangs) {
            list.push_back(encodeHang(hang));
        }
        return list;
    });
}

std::vector<Hang> Tracker::recentHangs() const {
    auto bytes = defaults_.data(hangsKey);
    if (!bytes) {
        return {};
    }
    try {
        Value list = System::Json::parse(*bytes);
        std::vector<Hang> hangs;
        for (const Value& hang : System::Json::asArray(list, "recentHangs")) {
            hangs.push_back(decodeHang(hang));
        }
        return hangs;
    } catch (const System::DecodingError&) {
        // One entry that can't be decoded empties the whole result, and the next hangEnded() then
        // stores a list of just its own hang.
        return {};
    }
}

Tracker& standard() {
    // Built on the first call, which fixes the version for the process, so the application's
    // identity must be set before then.
    static Tracker tracker(System::Defaults::standard(), System::Dates::now, AppIdentity::current().version());
    return tracker;
}

void begin() {
    standard().begin();
}
void end() {
    standard().end();
}
bool endedBadly() {
    return standard().endedBadly();
}
std::optional<Record> previous() {
    return standard().previous();
}
void hangBegan(System::Date since, std::vector<std::string> stack) {
    standard().hangBegan(since, std::move(stack));
}
void hangEnded(double seconds) {
    standard().hangEnded(seconds);
}
std::vector<Hang> recentHangs() {
    return standard().recentHangs();
}

} // namespace MarblethCore::LastRun
