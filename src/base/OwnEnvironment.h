#pragma once

#include <string>
#include <vector>

namespace kerrova {

// Settings this process makes for the libraries it runs (a session bus put out of
// reach, say) are its own: the programs it starts get the environment the user gave
// it.

// Sets NAME=VALUE in this process's environment, keeping the user's value (or that
// there was none) for the programs it starts. False when it cannot be set.
bool setForThisProcessOnly(const std::string& name, const std::string& value);

// This process's environment as "NAME=VALUE" entries, with the user's values back in
// place of what setForThisProcessOnly set: the environment for a program it starts.
std::vector<std::string> environmentForChildren();

}  // namespace kerrova
