// The disk's answers to the planner: what a folder holds at any depth, as
// the planner's searches for parts and for what --prune removes read it.
#include "make/file_view.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "make/part_file.h"

namespace {

namespace fs = std::filesystem;

// Everything at any depth, links to folders listed and not entered, the
// folders passed over at the top alone left out, and each folder before
// what it holds.
TEST(DiskView, ListsAFolderAtAnyDepthAsTheWalkWould) {
    ScratchDir scratch;
    for (const char* name : {"top.jpg", "a/b/c/deep.jpg", "a/one.jpg", "skip/hidden.jpg", "log/visits",
                             "a/skip/kept.jpg", ".part-x", "empty/.keep"})
        scratch.write(std::string("out/") + name, "bytes");
    fs::create_directory_symlink("a/b", scratch.path("out/to-b"));
    fs::create_symlink("top.jpg", scratch.path("out/to-top.jpg"));
    fs::create_symlink("nowhere", scratch.path("out/a/dangling"));
    ASSERT_EQ(::mkfifo(scratch.path("out/a/fifo").c_str(), 0600), 0);

    const std::vector<ListedFile> listed = diskView().list(scratch.path("out"), {"skip", "log"}, {});
    std::map<std::string, FileKind> kinds;
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string name = listed[i].path.lexically_relative(scratch.path("out")).generic_string();
        EXPECT_TRUE(kinds.emplace(name, listed[i].kind).second) << name << " listed twice";
        at[name] = i;
    }
    const std::map<std::string, FileKind> expected{
        {"top.jpg", FileKind::Regular},
        {"a", FileKind::Folder},
        {"a/b", FileKind::Folder},
        {"a/b/c", FileKind::Folder},
        {"a/b/c/deep.jpg", FileKind::Regular},
        {"a/one.jpg", FileKind::Regular},
        {"a/skip", FileKind::Folder},
        {"a/skip/kept.jpg", FileKind::Regular},
        {"a/dangling", FileKind::Other},
        {"a/fifo", FileKind::Other},
        {".part-x", FileKind::Regular},
        {"empty", FileKind::Folder},
        {"empty/.keep", FileKind::Regular},
        {"to-b", FileKind::Folder},
        {"to-top.jpg", FileKind::Regular},
    };
    EXPECT_EQ(kinds, expected);
    for (const auto& [name, index] : at)
        for (fs::path up = fs::path(name).parent_path(); !up.empty(); up = up.parent_path())
            EXPECT_LT(at[up.generic_string()], index) << up << " before " << name;
}

// A search for a few names lists the folders and those files alone.
TEST(DiskView, ListsOnlyTheFilesWantedAndEveryFolder) {
    ScratchDir scratch;
    for (const char* name : {"a.jpg", ".a.jpg.part", "x/y/b.jpg", "x/y/.b.jpg.part", "x/.part"})
        scratch.write(std::string("out/") + name, "bytes");
    std::vector<std::string> names;
    for (const ListedFile& file : diskView().list(scratch.path("out"), {}, isPartFileName))
        names.push_back(file.path.lexically_relative(scratch.path("out")).generic_string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".a.jpg.part", "x", "x/y", "x/y/.b.jpg.part"}));
}

TEST(DiskView, ListsNothingOfAFolderThatIsNotThere) {
    ScratchDir scratch;
    scratch.write("file", "bytes");
    EXPECT_TRUE(diskView().list(scratch.path("missing"), {}, {}).empty());
    EXPECT_TRUE(diskView().list(scratch.path("file"), {}, {}).empty());
}

}  // namespace
