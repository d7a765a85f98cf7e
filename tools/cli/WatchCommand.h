#pragma once

#include <string>
#include <vector>

namespace kerrova::cli {

// kerrova-cli watch: the new events of every probe, as they come.
int runWatch(const std::vector<std::string>& args, bool celsius);

extern const char* const kWatchHelp;

}  // namespace kerrova::cli
