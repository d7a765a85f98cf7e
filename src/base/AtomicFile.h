#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace kerrova {

// Replaces the file at `path` with `contents` so that a crash or power cut at any
// moment leaves either the old file or the new one, never a part of either: the
// text goes to a temporary file beside it, which is flushed to disk and then
// renamed over the old one. `beforeRename` (for tests) may stop the write just
// before the rename by returning false. Returns true when the new file is in place.
//
// The new file keeps the old one's permission bits (without set-user-ID, set-group-ID
// and sticky), and its owner and group where this process may set them; a new file
// gets the mode of any new file (0666 narrowed by the umask).
//
// Only a regular file is ever replaced: when `path` names (or links to) a directory,
// a device, a FIFO or a socket, nothing is changed and the result is false, with
// errno EISDIR for a directory and EINVAL otherwise; a link to nothing is refused
// too (ENOENT). `specialFileKind` says which.
bool writeFileAtomically(const std::string& path, const std::string& contents,
                         const std::function<bool()>& beforeRename = {});

// Gives the file open at `fd`, which replaces `old`, the old file's permission bits
// without set-user-ID, set-group-ID and sticky, and its owner and group where this
// process may set them (as root; a non-root process keeps at least the group when it
// is one of its own).
void giveModeAndOwnerOf(int fd, const struct stat& old);

// What stands at `path` (links followed) when it exists and is not a regular file:
// "a directory", "a FIFO", "a character device", "a block device", "a socket",
// "a special file", or "a symbolic link to nothing" for a dangling link;
// null for a regular file or nothing at all.
const char* specialFileKind(const std::string& path);

// Why a write of `path` failed with `error`, for a message: what the path names when
// that is no regular file, otherwise the system's text for the error.
std::string writeFailureText(const std::string& path, int error);

}  // namespace kerrova
