// Dates written in the user's locale, read from LC_ALL, LC_TIME and LANG in that order: German month names and a
// 24-hour clock for de_DE, the hand-written English form for the C and POSIX locales and US English; HTTP and ISO
// dates stay as they are whatever the locale.

#include "System/Date.h"
#include "System/Formatters.h"
#include "System/LocalTime.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace {

// Sets the locale variables and TZ for one test and puts the previous values back afterwards.
class LocaleTest : public testing::Test {
protected:
    // Saves all four variables before changing TZ, so that TearDown can restore what the process
    // started with. The values are copied because a pointer from getenv may no longer hold after a
    // later setenv.
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_TIME", "LANG", "TZ"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as absent, not as empty text, so that it is removed again
            // afterwards.
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        set("TZ", "UTC0");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            set(name.c_str(), value ? value->c_str() : nullptr);
        }
    }
    // A null value removes the variable, which is a different case from setting it to empty text.
    // The tzset call makes the C library read TZ again; for the other names it changes nothing.
    static void set(const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
        ::tzset();
    }
    // Sets or removes all three variables together, so that no value from the machine running the
    // tests can decide the outcome.
    static void locale(const char* all, const char* time, const char* lang) {
        set("LC_ALL", all);
        set("LC_TIME", time);
        set("LANG", lang);
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// December is written differently in English, German and French, and an hour past noon tells a
// 24-hour clock from a 12-hour one.
const System::Date afternoon = *System::Dates::parseIso8601("2026-12-19T14:54:44Z");

TEST_F(LocaleTest, AGermanLocaleGivesGermanMonthNamesAndA24HourClock) {
    locale(nullptr, nullptr, "de_DE.UTF-8");
    // As ICU's German data (CLDR) writes it.
    EXPECT_EQ(System::Formatters::dateAndTime(afternoon), "19. Dez. 2026, 14:54");
    EXPECT_EQ(System::LocalTime::abbreviatedDateTime(afternoon), "19. Dez. 2026, 14:54:44");
}

TEST_F(LocaleTest, TheVariablesCountInPosixOrder) {
    struct Case {
        const char* all;
        const char* time;
        const char* lang;
        bool german;
    };
    // LC_ALL goes before LC_TIME and LC_TIME before LANG: in the third row "C" hides two German
    // values. An empty LC_TIME counts as unset, so de_AT in LANG decides there. With nothing set,
    // the English form is used.
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", true},    {nullptr, "de_DE.UTF-8", "C.UTF-8", true},
        {"C", "de_DE.UTF-8", "de_DE.UTF-8", false}, {"de_DE@euro", nullptr, "C", true},
        {nullptr, "", "de_AT.UTF-8", true},         {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "POSIX", false},         {nullptr, nullptr, "en_US.UTF-8", false},
    };
    for (const Case& c : cases) {
        locale(c.all, c.time, c.lang);
        const std::string written = System::Formatters::dateAndTime(afternoon);
        // Looking for the month alone lets rows with different German locales share one check,
        // whatever the rest of their form is.
        EXPECT_EQ(written.find("Dez") != std::string::npos, c.german)
            << (c.all ? c.all : "-") << " " << (c.time ? c.time : "-") << " " << (c.lang ? c.lang : "-") << ": "
            << written;
        if (!c.german) {
            EXPECT_EQ(written, "Dec 19, 2026 at 2:54 PM");
        }
    }
}

TEST_F(LocaleTest, OtherLocalesWriteTheirOwnForm) {
    locale(nullptr, nullptr, "fr_FR.UTF-8");
    const std::string french = System::Formatters::dateAndTime(afternoon);
    // Only the parts that matter are looked for, so the punctuation and the words between them may
    // differ.
    EXPECT_NE(french.find("déc"), std::string::npos) << french;
    EXPECT_NE(french.find("14:54"), std::string::npos) << french;
    locale(nullptr, nullptr, "en_GB.UTF-8");
    const std::string british = System::Formatters::dateAndTime(afternoon);
    // The day comes first although the language is English, so en_GB must not be given the
    // hand-written US form.
    EXPECT_NE(british.find("19 Dec 2026"), std::string::npos) << british;
    EXPECT_NE(british.find("14:54"), std::string::npos) << british;
}

TEST_F(LocaleTest, TheLocalZoneStillCounts) {
    locale(nullptr, nullptr, "de_DE.UTF-8");
    set("TZ", "EST5EDT,M3.2.0,M11.1.0");
    const std::string written = System::Formatters::dateAndTime(afternoon);
    // In December this zone is five hours behind UTC, so 14:54 becomes 09:54; the locale changes
    // the form and not the zone.
    EXPECT_NE(written.find("09:54"), std::string::npos) << written;
}

TEST_F(LocaleTest, HttpAndIsoDatesDoNotFollowTheLocale) {
    locale(nullptr, nullptr, "de_DE.UTF-8");
    // These forms are read by programs, so a German "Dez" in them would break whoever parses them.
    EXPECT_EQ(System::Dates::httpDate(afternoon), "Sat, 19 Dec 2026 14:54:44 GMT");
    EXPECT_EQ(System::Dates::parseHttpDate("Sat, 19 Dec 2026 14:54:44 GMT"), afternoon);
    EXPECT_EQ(System::Dates::iso8601(afternoon), "2026-12-19T14:54:44Z");
    EXPECT_EQ(System::LocalTime::clock(afternoon), "14:54:44.000");
}

} // namespace
