/*
 * Overrides go straight into the process environment, while a list kept beside it remembers what
 * each overridden name held before its first override. Building a child's environment leaves out
 * the listed names and appends their remembered values at the end. One mutex guards the list in
 * both functions.
 */
#include "base/OwnEnvironment.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

extern char** environ;

namespace kerrova {

namespace {

struct Kept {
    std::string name;
    std::optional<std::string> usersValue;  // none: the user set none
};

std::mutex keptLock;
std::vector<Kept> kept;

}  // namespace

bool setForThisProcessOnly(const std::string& name, const std::string& value) {
    std::lock_guard guard(keptLock);
    bool known = false;
    for (const Kept& k : kept) known = known || k.name == name;
    if (!known) {
        // The first value is the user's: a second setting keeps it.
        const char* users = std::getenv(name.c_str());
        kept.push_back({name, users != nullptr ? std::optional<std::string>(users) : std::nullopt});
    }
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::vector<std::string> environmentForChildren() {
    std::lock_guard guard(keptLock);
    std::vector<std::string> result;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool ours = false;
        for (const Kept& k : kept) ours = ours || k.name == name;
        if (!ours) result.push_back(entry);
    }
    // A name the user never set has no value here and stays absent; one set to empty text comes
    // back as "NAME=".
    for (const Kept& k : kept)
        if (k.usersValue) result.push_back(k.name + "=" + *k.usersValue);
    return result;
}

}  // namespace kerrova
