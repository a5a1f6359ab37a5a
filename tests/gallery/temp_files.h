// A scratch directory for control files and templates, removed afterwards;
// a count of the process's open files for catching descriptor leaks; and
// checks on a captured page.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class TempFiles {
public:
    TempFiles() {
        std::string pattern = testing::TempDir() + "gallery-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data()) == nullptr)
            ADD_FAILURE() << "cannot create a scratch directory from " << pattern;
        else
            root_ = name.data();
    }
    ~TempFiles() {
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    std::string path(const std::string& name) const { return root_ + "/" + name; }

    // Writes the bytes exactly as given (no line-end translation).
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string full = path(name);
        std::FILE* file = std::fopen(full.c_str(), "wb");
        if (file == nullptr) {
            ADD_FAILURE() << "cannot write " << full;
            return full;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return full;
    }

private:
    std::string root_;
};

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
