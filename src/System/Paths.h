#pragma once

#include <filesystem>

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

// Creates the folder and its missing parents with mode 0700; throws std::filesystem::filesystem_error on failure.
void ensureFolder(const std::filesystem::path& folder);

} // namespace System::Paths
