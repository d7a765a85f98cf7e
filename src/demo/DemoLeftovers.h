#pragma once

#include <string>

namespace kerrova::demo {

// Every demo folder is /tmp/kerrova-demo-XXXXXX with this file in it: the pid of the
// program that made it and that process's start time (so a pid used again by another
// process is not taken for the maker).
constexpr const char* kFolderPrefix = "kerrova-demo-";
constexpr const char* kOwnerFile = "kerrova-demo.pid";

// Writes the owner file of the current process into folder; false when it cannot.
bool markFolderAsOurs(const std::string& folder);

// Removes the demo folders under tempFolder that a killed demo left behind: only
// folders of this user, named as demo folders, holding an owner file whose process
// no longer runs. Only their plain files go; a folder holding anything else stays.
// Returns how many were removed.
int removeLeftoverFolders(const std::string& tempFolder);

}  // namespace kerrova::demo
