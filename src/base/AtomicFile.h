#pragma once

#include <functional>
#include <string>

namespace kerrova {

// Replaces the file at `path` with `contents` so that a crash or power cut at any
// moment leaves either the old file or the new one, never a part of either: the
// text goes to a temporary file beside it, which is flushed to disk and then
// renamed over the old one. `beforeRename` (for tests) may stop the write just
// before the rename by returning false. Returns true when the new file is in place.
//
// Only a regular file is ever replaced: when `path` names (or links to) a directory,
// a device, a FIFO or a socket, nothing is changed and the result is false, with
// errno EISDIR for a directory and EINVAL otherwise; `specialFileKind` says which.
bool writeFileAtomically(const std::string& path, const std::string& contents,
                         const std::function<bool()>& beforeRename = {});

// What stands at `path` (links followed) when it exists and is not a regular file:
// "a directory", "a FIFO", "a character device", "a block device", "a socket",
// "a special file";
// null for a regular file or nothing at all.
const char* specialFileKind(const std::string& path);

// Why a write of `path` failed with `error`, for a message: what the path names when
// that is no regular file, otherwise the system's text for the error.
std::string writeFailureText(const std::string& path, int error);

}  // namespace kerrova
