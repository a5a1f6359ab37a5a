// A scratch directory for the file tests, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = testing::TempDir() + "gallery-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot create a scratch directory from " << pattern;
        else
            root_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path(const std::string& name) const { return root_ + "/" + name; }

    // Writes the bytes exactly as given.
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

    std::string read(const std::string& name) const {
        std::string bytes;
        std::FILE* file = std::fopen(path(name).c_str(), "rb");
        if (file == nullptr)
            return bytes;
        for (int c; (c = std::fgetc(file)) != EOF;)
            bytes += static_cast<char>(c);
        std::fclose(file);
        return bytes;
    }

private:
    std::string root_;
};
