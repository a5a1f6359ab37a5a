// A fresh temporary directory for a test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

class ScratchDir {
public:
    // mkdtemp replaces the six X's inside the buffer, so afterwards pattern holds the real path.
    // On failure root_ stays empty and the test is marked as failed but goes on.
    ScratchDir() {
        std::string pattern = testing::TempDir() + "gallery-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "cannot create a scratch directory from " << pattern;
        else
            root_ = pattern;
    }
    // The check for an empty root_ skips removal when no directory was made. The error_code
    // overload keeps remove_all from reporting errors by exception, which must not leave a
    // destructor.
    ~ScratchDir() {
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    // Two copies would own one directory, and the first to go would remove it under the other.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return root_; }
    std::string path(const std::string& name) const { return root_ + "/" + name; }

    // Writes the bytes exactly; missing parent directories are created.
    // Returns the file's full path.
    std::string write(const std::string& name, std::string_view bytes) const {
        const std::filesystem::path file = path(name);
        std::error_code ignored;
        // An error here needs no check of its own: without the directory the file cannot be
        // opened, and the stream test below reports that.
        std::filesystem::create_directories(file.parent_path(), ignored);
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!stream)
            ADD_FAILURE() << "cannot write " << file;
        return file.string();
    }

    // The file's bytes, or nothing when it cannot be read.
    std::optional<std::string> read(const std::string& name) const {
        std::ifstream stream(path(name), std::ios::binary);
        if (!stream)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }

    bool exists(const std::string& name) const {
        std::error_code ignored;
        return std::filesystem::exists(path(name), ignored);
    }

private:
    std::string root_;
};
