/*
 * Formats one crash as two lines of JSON, and works out the UTC date that goes into the report's
 * time stamp and file name. The time is first split into calendar fields, and both the stamp and
 * the name are built from those same fields, so the two agree. The report itself is streamed key
 * by key from a filled-in crash, the identity object first, then exception, messages, thread and
 * images. No state is kept between calls; text goes to the caller's writer or buffer, or to small
 * fixed buffers on the stack.
 */
#include "MarblethCore/CrashReportLayout.h"

#include "MarblethCore/CrashReportKeys.h"
#include "MarblethCore/SignalNames.h"

namespace MarblethCore::CrashReportLayout {
namespace {

namespace Keys = CrashReportKeys;

// Years before 0 become 0, since a negative value would wrap to a huge unsigned number.
std::uint64_t yearNumber(std::int64_t year) {
    return year < 0 ? 0 : static_cast<std::uint64_t>(year);
}

// The result points into `path`, which must not be null. "/usr/lib/libm.so" gives "libm.so"; a
// path without a slash comes back whole.
std::string_view baseName(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/') {
            name = c + 1;
        }
    }
    return name;
}

void writeException(SignalSafeWriter& out, const Crash& crash) {
    const SignalNames::Signal* names = SignalNames::signal(crash.signal);
    out.key(Keys::exception);
    out.beginObject();
    out.key(Keys::type);
    out.string(names ? names->description : "Fatal signal");
    out.key(Keys::signal);
    if (names) {
        out.string(names->name);
    } else {
        FixedText<32> number;
        number.append("signal ");
        number.appendInteger(crash.signal);
        out.string(number.view());
    }
    // Without a code there is no subtype key at all, so a missing code can't be mistaken for code
    // 0.
    if (crash.code) {
        FixedText<64> subtype;
        if (const char* code = SignalNames::code(crash.signal, *crash.code)) {
            subtype.append(code);
        } else {
            subtype.append("code ");
            subtype.appendInteger(*crash.code);
        }
        // The caller fills faultAddress whenever signal information exists, but for some codes
        // those bytes hold other data, so the code decides whether it is printed.
        if (SignalNames::carriesFaultAddress(crash.signal, *crash.code)) {
            subtype.append(" at ");
            subtype.appendHex(crash.faultAddress);
        }
        out.key(Keys::subtype);
        out.string(subtype.view());
    }
    out.endObject();
}

void writeMessages(SignalSafeWriter& out, const Crash& crash) {
    if (crash.message.empty()) {
        return;
    }
    out.key(Keys::messages);
    out.beginObject();
    out.key(crash.appName);
    out.beginArray();
    out.string(crash.message);
    out.endArray();
    out.endObject();
}

void writeFrame(SignalSafeWriter& out, const Crash& crash, const Frame& frame) {
    const bool known = frame.image >= 0 && static_cast<std::size_t>(frame.image) < crash.images.size();
    out.beginObject();
    if (known) {
        out.key(Keys::imageIndex);
        out.integer(frame.image);
        out.key(Keys::imageOffset);
        out.unsignedInteger(frame.address - crash.images[static_cast<std::size_t>(frame.image)].base);
    } else {
        // With no image to subtract, the offset is the absolute address; the absent imageIndex
        // tells a reader which of the two it has.
        out.key(Keys::imageOffset);
        out.unsignedInteger(frame.address);
    }
    if (known && frame.symbol != nullptr) {
        out.key(Keys::symbol);
        out.string(frame.symbol);
        out.key(Keys::symbolLocation);
        out.unsignedInteger(frame.address - frame.symbolAddress);
    }
    out.endObject();
}

// The crashed thread, the only one a report holds, and the images its frames lie in.
void writeThread(SignalSafeWriter& out, const Crash& crash) {
    out.key(Keys::faultingThread);
    // An index into the threads array below, not a thread ID.
    out.integer(0);
    out.key(Keys::threads);
    out.beginArray();
    out.beginObject();
    out.key(Keys::triggered);
    out.boolean(true);
    out.key(Keys::threadID);
    out.integer(crash.threadID);
    out.key(Keys::queue);
    out.string(crash.threadName);
    out.key(Keys::frames);
    out.beginArray();
    for (const Frame& frame : crash.frames) {
        writeFrame(out, crash, frame);
    }
    out.endArray();
    out.endObject();
    out.endArray();

    out.key(Keys::usedImages);
    out.beginArray();
    // Order matters: each frame's imageIndex is a position in this array, so no image may be
    // skipped or moved.
    for (const Image& image : crash.images) {
        out.beginObject();
        out.key(Keys::imageName);
        out.string(baseName(image.path));
        out.key(Keys::imagePath);
        out.string(image.path);
        out.key(Keys::imageBase);
        out.unsignedInteger(image.base);
        out.endObject();
    }
    out.endArray();
}

} // namespace

UtcTime utcTime(const timespec& time) {
    std::int64_t seconds = time.tv_sec;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 second becomes day -1
    // with 86399 seconds left, 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a proleptic Gregorian date.
    std::int64_t z = days + 719468;
    // Days now count from 0000-03-01, in eras of 400 years or 146097 days. The subtraction rounds
    // negative values down: z = -1 gives era -1, not 0.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing. The last term keeps the era's final day, 146096, in
    // year 399: 145999 / 365.
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March, which puts the leap day at the year's end. Day 306 gives month 10,
    // hence January 1.
    unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    UtcTime result{};
    result.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    result.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February belong to the year that began the previous March, so they need one
    // more.
    result.year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (result.month <= 2 ? 1 : 0);
    result.hour = static_cast<unsigned>(rest / 3600);
    result.minute = static_cast<unsigned>(rest / 60 % 60);
    result.second = static_cast<unsigned>(rest % 60);
    result.centisecond = static_cast<unsigned>(time.tv_nsec / 10'000'000);
    return result;
}

bool formatTimestamp(BoundedText& text, const UtcTime& time) {
    text.clear();
    return text.appendNumber(yearNumber(time.year), 4) && text.append("-") && text.appendNumber(time.month, 2) &&
           text.append("-") && text.appendNumber(time.day, 2) && text.append(" ") && text.appendNumber(time.hour, 2) &&
           text.append(":") && text.appendNumber(time.minute, 2) && text.append(":") &&
           text.appendNumber(time.second, 2) && text.append(".") && text.appendNumber(time.centisecond, 2) &&
           text.append(" +0000");
}

bool formatFileName(BoundedText& text, std::string_view prefix, const UtcTime& time, unsigned attempt) {
    text.clear();
    bool fits = text.append(prefix) && text.appendNumber(yearNumber(time.year), 4) && text.append("-") &&
                text.appendNumber(time.month, 2) && text.append("-") && text.appendNumber(time.day, 2) &&
                text.append("-") && text.appendNumber(time.hour, 2) && text.appendNumber(time.minute, 2) &&
                text.appendNumber(time.second, 2);
    // Attempt 0 has no number; attempt 1 ends in "-1.ips".
    if (fits && attempt > 0) {
        fits = text.append("-") && text.appendNumber(attempt);
    }
    return fits && text.append(".ips");
}

void write(SignalSafeWriter& out, const Crash& crash) {
    out.beginObject();
    out.key(Keys::appName);
    out.string(crash.appName);
    out.key(Keys::appVersion);
    out.string(crash.appVersion);
    out.key(Keys::buildVersion);
    out.string(crash.buildVersion);
    out.key(Keys::bundleID);
    out.string(crash.bundleID);
    out.key(Keys::osVersion);
    out.string(crash.osVersion);
    out.key(Keys::timestamp);
    out.string(crash.timestamp);
    out.key(Keys::processID);
    out.integer(crash.processID);
    out.endObject();
    // The line feed separates the two objects; neither is complete JSON together with the other.
    out.newline();

    out.beginObject();
    writeException(out, crash);
    writeMessages(out, crash);
    writeThread(out, crash);
    out.endObject();
    out.newline();
    // The caller closes the descriptor right after this returns, so everything must be written out
    // by now.
    out.flush();
}

} // namespace MarblethCore::CrashReportLayout
