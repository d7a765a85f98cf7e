// What the process sets for itself alone stays out of the environment its programs get.
#include "base/OwnEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace kerrova {
namespace {

bool has(const std::vector<std::string>& environment, const std::string& entry) {
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
}

size_t named(const std::vector<std::string>& environment, const std::string& name) {
    return static_cast<size_t>(
        std::count_if(environment.begin(), environment.end(),
                      [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; }));
}

TEST(OwnEnvironment, ProgramsGetTheUsersValueOrNone) {
    ::setenv("KERROVA_OWN_SET_BY_USER", "users value", 1);
    ::unsetenv("KERROVA_OWN_UNSET_BY_USER");
    ::setenv("KERROVA_OWN_UNTOUCHED", "kept", 1);
    ASSERT_TRUE(setForThisProcessOnly("KERROVA_OWN_SET_BY_USER", "disabled:"));
    ASSERT_TRUE(setForThisProcessOnly("KERROVA_OWN_UNSET_BY_USER", "disabled:"));
    // Set again: the first value was still the user's.
    ASSERT_TRUE(setForThisProcessOnly("KERROVA_OWN_SET_BY_USER", "other"));

    // This process sees its own settings...
    EXPECT_STREQ(std::getenv("KERROVA_OWN_SET_BY_USER"), "other");
    EXPECT_STREQ(std::getenv("KERROVA_OWN_UNSET_BY_USER"), "disabled:");
    // ...its programs the user's, once each, and the rest as it is.
    const std::vector<std::string> forChildren = environmentForChildren();
    EXPECT_TRUE(has(forChildren, "KERROVA_OWN_SET_BY_USER=users value"));
    EXPECT_EQ(named(forChildren, "KERROVA_OWN_SET_BY_USER"), 1u);
    EXPECT_EQ(named(forChildren, "KERROVA_OWN_UNSET_BY_USER"), 0u);
    EXPECT_TRUE(has(forChildren, "KERROVA_OWN_UNTOUCHED=kept"));
    ::setenv("KERROVA_OWN_LATER", "also", 1);
    EXPECT_TRUE(has(environmentForChildren(), "KERROVA_OWN_LATER=also"));
}

}  // namespace
}  // namespace kerrova
