#include "RillvaneShell/SettingsCommands.h"

#include "MarblethCore/AppIdentity.h"
#include "MarblethCore/SettingsFile.h"
#include "RillvaneShell/Reason.h"
#include "RillvaneText/Format.h"
#include "System/Date.h"
#include "System/Numbers.h"
#include "System/Url.h"

#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <utility>

namespace RillvaneShell {
namespace {

using Reply = CommandCenter::Reply;

std::string asciiLower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lowered;
}

// "<lead>: <why>.", so that a sentence of the system ("No such file or directory") reads on after the file it is
// about.
Reply failure(const std::string& lead, const std::exception& error) {
    return Reply::refused(lead + ": " + afterColon(Marbleth::SettingsTransferSupport::description(error)));
}

Reply limitAnswer(const std::optional<std::int64_t>& limit) {
    return Reply::done(limit ? "Up to " + RillvaneText::Format::speed(static_cast<double>(*limit)) : "No limit");
}

} // namespace

std::optional<std::variant<SettingsCommands::NoLimit, std::int64_t>>
SettingsCommands::limitAsked(std::string_view argument) {
    std::string text = asciiLower(argument);
    if (text == "off" || text == "none" || text == "0") {
        return NoLimit{};
    }
    for (char& c : text) {
        if (c == ',') {
            c = '.';
        }
    }
    // strtod would skip leading white space; the command does not.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    const std::optional<double> number = System::Numbers::parseDouble(text);
    if (!number || !(*number > 0)) {
        return std::nullopt;
    }
    const double bytes = *number * 1'000'000.0;
    // Above what the engine takes it is refused, never stored cut down to a limit the user didn't ask for.
    if (!std::isfinite(bytes) || bytes > static_cast<double>(RillvaneEngine::Config::maximumSpeedLimit)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(bytes);
}

SettingsCommands::SettingsCommands(RillvaneSettings::Settings& settings, Marbleth::Updates& updates,
                                   System::MainQueue& main)
    : settings_(settings), updates_(updates), main_(main) {}

CommandCenter::Handlers SettingsCommands::handlers() {
    CommandCenter::Handlers handlers;
    handlers.emplace(
        "limit", [this](const Arguments& arguments, const Completion& completion) { completion(limit(arguments)); });
    handlers.emplace("export", [this](const Arguments& arguments, const Completion& completion) {
        completion(exportSettings(arguments));
    });
    handlers.emplace("import", [this](const Arguments& arguments, const Completion& completion) {
        importSettings(arguments, completion);
    });
    handlers.emplace("update", [this](const Arguments&, const Completion& completion) { completion(update()); });
    return handlers;
}

CommandCenter::Reply SettingsCommands::currentLimit() const {
    return limitAnswer(settings_.config().speedLimit);
}

CommandCenter::Reply SettingsCommands::limit(const Arguments& arguments) {
    if (arguments.empty()) {
        return currentLimit();
    }
    const auto asked = limitAsked(arguments.front());
    if (!asked) {
        return Reply::refused(std::string(limitRefusal));
    }
    RillvaneEngine::Config config = settings_.config();
    if (std::holds_alternative<NoLimit>(*asked)) {
        config.speedLimit = std::nullopt;
    } else {
        config.speedLimit = std::get<std::int64_t>(*asked);
        // Bounded before it is assigned, so the engine never sees a limit below the one it supports.
        config.clamp();
    }
    settings_.setConfig(std::move(config));
    return currentLimit();
}

CommandCenter::Reply SettingsCommands::exportSettings(const Arguments& arguments) {
    try {
        // "-" is standard output, as for most tools: the answer is printed there.
        if (arguments.empty() || arguments.front() == "-") {
            MarblethCore::SettingsFile<RillvaneEngine::Config> file(
                settings_.config(), MarblethCore::AppIdentity::current().version(), System::Dates::now());
            return Reply::done(file.encoded());
        }
        settings_.transfer().exportTo(System::Url::file(std::filesystem::path(arguments.front())));
    } catch (const std::exception& error) {
        return failure(arguments.empty() || arguments.front() == "-"
                           ? std::string("Couldn't write the settings")
                           : "Couldn't export the settings to " + arguments.front(),
                       error);
    }
    return Reply::done("Exported settings to " + arguments.front());
}

void SettingsCommands::importSettings(const Arguments& arguments, Completion completion) {
    if (arguments.empty()) {
        completion(Reply::refused(std::string(importRefusal)));
        return;
    }
    // The transfer reads and checks without the settings; only making them current needs the main thread.
    reader_.async([transfer = settings_.transfer(), file = arguments.front(), &main = main_,
                   completion = std::move(completion)]() mutable {
        std::optional<RillvaneEngine::Config> imported;
        std::optional<Reply> refusal;
        try {
            imported = transfer.checked(System::Url::file(std::filesystem::path(file)));
        } catch (const std::exception& error) {
            refusal = failure("Couldn't import the settings in " + file, error);
        }
        main.post([transfer = std::move(transfer), file = std::move(file), completion = std::move(completion),
                   imported = std::move(imported), refusal = std::move(refusal)]() mutable {
            if (refusal) {
                completion(std::move(*refusal));
                return;
            }
            transfer.apply(std::move(*imported));
            completion(Reply::done("Imported settings from " + file));
        });
    });
}

CommandCenter::Reply SettingsCommands::update() {
    // No check to make is no failure: the sentence says so, and the command succeeds.
    if (!Marbleth::Updates::isConfigured()) {
        return Reply::done(Marbleth::Updates::notConfiguredNote);
    }
    updates_.checkNow();
    return Reply::done();
}

} // namespace RillvaneShell
