// Outputs are written under a hidden name beside their own and renamed into
// place, so that no reader (nor a later run) takes a half-written file.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path partName(const std::filesystem::path& target) {
    std::string name = ".";
    name += target.filename().string();
    name += ".part";
    return target.parent_path() / name;
}
