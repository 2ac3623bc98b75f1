#pragma once

#include "MarblethCore/SettingsModel.h"
#include "MarblethCore/Subscription.h"
#include "System/Defaults.h"
#include "System/Json.h"
#include "System/ThreadChecker.h"

#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Marbleth {

namespace SettingsStorage {

// The stored form of a settings value: compact JSON text.
std::string encode(const System::Json::Value& json);
// Writes the entry; a failure is logged and dropped, since the value in memory stays authoritative.
void write(System::Defaults& defaults, std::string_view key, std::string_view bytes);

} // namespace SettingsStorage

// An application's settings as one observable value, loaded from the defaults file when the store is made and
// written back, under its key, each time it changes. The store never reads the defaults again after creation.
//
// Observers hear of every assignment, synchronously on the assigning thread: first the will-change subscribers,
// then the value subscribers with the new value, and only then does the store hold it. Every assignment is
// published, also one equal to the value before; only a different value is written. Single-threaded: the store
// takes no lock, and everything that reads or changes it runs on the thread that made it (debug builds check).
template <MarblethCore::SettingsModel S>
requires std::equality_comparable<S>
class SettingsStore {
public:
    // Loads the value under `key`: a readable entry is rewritten once in the current form; a missing entry, one
    // that is not data or one that does not decode gives the defaults and stays untouched.
    SettingsStore(std::string key, System::Defaults& defaults) : key_(std::move(key)), defaults_(defaults) { load(); }
    virtual ~SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::string& key() const { return key_; }

    // A copy of the current value.
    S config() const {
        thread_.check();
        return config_;
    }

    // Replaces the value: observers are told first, then the value is held, then written when it differs.
    void setConfig(S value) {
        thread_.check();
        S old = config_;
        willChange_.send();
        published_.send(value);
        config_ = std::move(value);
        if (config_ == old) {
            return;
        }
        store(config_);
    }

    // Lets `edit` change a copy of the value, then assigns the copy: one notification, at most one write.
    template <std::invocable<S&> Edit> void change(Edit&& edit) {
        thread_.check();
        S copy = config_;
        std::invoke(std::forward<Edit>(edit), copy);
        setConfig(std::move(copy));
    }

    // The value stream: `receive` is called at once with the current value, then with each assigned value before
    // the store holds it (so it must use the value it is given).
    [[nodiscard]] MarblethCore::Subscription subscribe(std::function<void(const S&)> receive) {
        thread_.check();
        receive(config_);
        return published_.add(std::move(receive));
    }

    // Called before each assignment; views use it to redraw.
    [[nodiscard]] MarblethCore::Subscription onWillChange(std::function<void()> notify) {
        thread_.check();
        return willChange_.add(std::move(notify));
    }

private:
    void load() {
        std::optional<std::string> bytes = defaults_.data(key_);
        if (!bytes) {
            return;
        }
        try {
            config_ = S::fromJson(System::Json::parse(*bytes));
        } catch (const std::exception&) {
            return;
        }
        store(config_);
    }

    void store(const S& value) {
        std::string bytes;
        try {
            bytes = SettingsStorage::encode(System::Json::Value(value.toJson()));
        } catch (const std::exception&) {
            return;
        }
        SettingsStorage::write(defaults_, key_, bytes);
    }

    std::string key_;
    System::Defaults& defaults_;
    S config_{};
    MarblethCore::Subscribers<> willChange_;
    MarblethCore::Subscribers<S> published_;
    System::ThreadChecker thread_;
};

} // namespace Marbleth
