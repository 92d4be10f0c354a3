#pragma once

#include <string>

// Claims a name: creates an empty file at `path` unless something is there
// already. False when the name is taken; std::system_error for any other
// failure (a missing or read-only directory, a full disk).
bool claimNewFile(const std::string& path);

// Gives the file at `from` the name `to`, in one step, unless something
// exists at `to`: false then, and `from` is left as it was. A file system
// that cannot do this in one step gets a hard link and an unlink, and one
// without hard links a check and a rename. std::system_error for any other
// failure.
bool renameWithoutReplacing(const std::string& from, const std::string& to);

// What keeps the folder at `path` ("" is the current one) from receiving
// a new file, in plain words ("the output folder /x does not exist"); empty
// when nothing does.
std::string outputFolderProblem(const std::string& path);
