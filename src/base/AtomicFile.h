#pragma once

#include <functional>
#include <string>

namespace kerrova {

// Replaces the file at `path` with `contents` so that a crash or power cut at any
// moment leaves either the old file or the new one, never a part of either: the
// text goes to a temporary file beside it, which is flushed to disk and then
// renamed over the old one. `beforeRename` (for tests) may stop the write just
// before the rename by returning false. Returns true when the new file is in place.
bool writeFileAtomically(const std::string& path, const std::string& contents,
                         const std::function<bool()>& beforeRename = {});

}  // namespace kerrova
