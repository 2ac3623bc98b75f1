#pragma once

#include <filesystem>
#include <string>

// The saved list's own file handling, shared by the store's files: its modes, reading a file whole, its log lines.
namespace RillvaneLinux::ListFiles {

// 0 or the error number; the whole file in `text`.
int readFile(const std::filesystem::path& path, std::string& text);

// The database's file, made private before SQLite opens it (SQLite makes its files with the umask's mode, and its
// log and index files take the database's); throws std::filesystem::filesystem_error.
void makePrivate(const std::filesystem::path& file);

// A list kept aside made private where it lies, never through a link: a list that is a link to a file of the
// user's leaves that file's mode as it was.
void makePrivateInPlace(const std::filesystem::path& file);

// An error line of the engine's files category: what went wrong, then the problem's words.
void logProblem(const std::string& what, const std::string& problem);

} // namespace RillvaneLinux::ListFiles
