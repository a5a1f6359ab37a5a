// A count of the process's open files for catching descriptor leaks, and
// checks on a captured page; control files and templates go in a ScratchDir.
#pragma once

#include <gtest/gtest.h>

#include "common/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline int openFileCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

inline testing::AssertionResult pageContains(const std::string& page, const std::string& text) {
    if (page.find(text) != std::string::npos)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the page\n" << page << "\nlacks\n" << text;
}

inline testing::AssertionResult pageStartsWith(const std::string& page, const std::string& text) {
    if (page.compare(0, text.size(), text) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the page\n" << page << "\ndoes not begin with\n" << text;
}
