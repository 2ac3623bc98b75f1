#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The application's folders, each honouring its XDG variable so tests can run in temporary folders.
namespace System::Paths {

// $HOME, else the password database's home folder.
std::filesystem::path home();
// $XDG_CONFIG_HOME/Rillvane (default ~/.config/Rillvane).
std::filesystem::path config();
// $XDG_DATA_HOME/Rillvane (default ~/.local/share/Rillvane): the XDG data folder.
std::filesystem::path data();
// $XDG_CACHE_HOME/Rillvane (default ~/.cache/Rillvane).
std::filesystem::path caches();
// $XDG_STATE_HOME/Rillvane (default ~/.local/state/Rillvane).
std::filesystem::path state();
// $XDG_RUNTIME_DIR/Rillvane when XDG_RUNTIME_DIR is set, else data().
std::filesystem::path runtime();

// A path as people type it: "~" alone or before "/" stands for home(), "~name" for that user's home folder in the
// password database. Absent when it names no known user (or no home folder can be found): such a path is no folder,
// and taking it as a relative one would put files wherever the program happens to run. Any path not starting with
// "~" is returned as it is.
std::optional<std::filesystem::path> expandTilde(std::string_view path);
// The path as people read it: `home`, or a path inside it, becomes "~" or "~/…"; any other path is returned as it
// is. Either way without a trailing "/". A home of "/" or a relative one abbreviates nothing.
std::string abbreviateTilde(const std::filesystem::path& path, const std::filesystem::path& home);
// The same against home(); without a home folder the path is returned as it is.
std::string abbreviateTilde(const std::filesystem::path& path);

// Creates the folder and its missing parents with mode 0700; throws std::filesystem::filesystem_error on failure.
void ensureFolder(const std::filesystem::path& folder);

} // namespace System::Paths
