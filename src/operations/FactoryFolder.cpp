/*
 * Finds the factory bench folder through an environment variable and tests what it holds. Nothing
 * is cached, so each call reads the variable again.
 */
#include "operations/FactoryFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kerrova {

std::optional<std::string> factoryFolder() {
    const char* value = std::getenv(kFactoryFolderVariable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

bool factoryFolderExists() {
    auto folder = factoryFolder();
    // With an error code passed, is_directory gives false for a path it cannot examine instead of
    // throwing.
    std::error_code ignored;
    return folder && std::filesystem::is_directory(*folder, ignored);
}

std::optional<std::string> factorySerialNumberPath() {
    auto folder = factoryFolder();
    if (!folder) return std::nullopt;
    return *folder + "/" + kFactorySerialNumberFile;
}

bool factoryModeActive() {
    auto path = factorySerialNumberPath();
    return path && std::ifstream(*path).is_open();
}

}  // namespace kerrova
