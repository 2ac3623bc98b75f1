#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace System {

// The defaults file: small named values in one JSON file. Each entry is tagged as data (bytes, kept as
// base64) or as a string, so reading a value of the other kind gives absent. Every change is written through to the
// file atomically (temporary file, fsync, rename, folder fsync) before the call returns, so a process killed right
// after a set leaves it on disk. Safe to use from any thread. A file that can't be read as such a store is set aside
// (renamed with a ".corrupt" suffix, numbered "-2.corrupt" and on when an earlier one is there, never over it) and the
// store starts empty.
class Defaults {
public:
    explicit Defaults(std::filesystem::path file);
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The process's store at $XDG_CONFIG_HOME/Rillvane/defaults.json (~/.config when unset), opened on first use.
    static Defaults& standard();

    std::optional<std::string> data(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    void setData(std::string_view key, std::string_view bytes);
    void setString(std::string_view key, std::string_view value);
    void remove(std::string_view key);

    const std::filesystem::path& file() const { return file_; }

private:
    void load();
    void set(std::string_view key, nlohmann::json entry);
    void write() const; // caller holds mutex_

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json entries_;
};

} // namespace System
