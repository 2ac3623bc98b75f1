#pragma once

#include "RillvaneCore/Checksum.h"
#include "RillvaneShell/CommandCenter.h"
#include "RillvaneShell/DownloadActions.h"
#include "RillvaneShell/Links.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace RillvaneShell {

// The command words that act on downloads: add, list, pause, resume, remove, next, prioritize, link and checksum.
// Each reads its arguments and hands the download actions what they name; the actions check and answer. All but
// list answer once the saved list holds what they changed. Every check that can refuse a command comes before its
// first change. Main thread only.
class DownloadCommands {
public:
    using Arguments = CommandCenter::Arguments;
    using Reply = CommandCenter::Reply;

    // What add's arguments ask for.
    struct Adding {
        std::optional<System::Url> destination;
        std::optional<RillvaneCore::Checksum> expected;
        std::vector<System::Url> links;
        std::vector<Links::CutSeries> cut; // the series that stood for more links than were taken
        std::int64_t repeats = 0;          // links left out as the same as one given before in their argument
    };
    // add's arguments read (spread: "--to=<folder>" is "--to <folder>"), with every check that needs no engine:
    // a checksum Rillvane knows, at least one link (a name of no file is told so), one link for a checksum, a folder
    // that takes files. What they ask for, or the refusal. The tool reads them too
    // before it starts the application, so that an add it would refuse starts nothing.
    static std::variant<Adding, Reply> readAdd(const Arguments& arguments);

    // `actions` outlives the commands.
    explicit DownloadCommands(DownloadActions& actions);

    // The nine words' handlers for the command center; they use this object, which must outlive them.
    CommandCenter::Handlers handlers();

    // Each given the arguments after the word.
    Reply add(const Arguments& arguments);
    Reply list() const;
    Reply pause(const Arguments& arguments);
    Reply resume(const Arguments& arguments);
    Reply remove(const Arguments& arguments);
    Reply next(const Arguments& arguments);
    Reply prioritize(const Arguments& arguments);
    Reply link(const Arguments& arguments);
    Reply checksum(const Arguments& arguments);

private:
    // The id of the download the argument names; absent when it names none.
    std::optional<std::int64_t> named(const std::string& argument) const;
    // The word's checks of the download its first argument names (one given, one there), then `act` on its id.
    Reply onNamed(std::string_view word, const Arguments& arguments,
                  const std::function<Reply(std::int64_t id)>& act) const;
    // pause, resume and remove share their checks and their sentences.
    Reply onOne(const std::string& word, const Arguments& arguments);
    // pause all and resume all, which say so when no download is one they act on.
    Reply onAll(const std::string& word);

    DownloadActions& actions_;
};

} // namespace RillvaneShell
