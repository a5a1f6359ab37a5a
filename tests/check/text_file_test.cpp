// The tool's whole-file reader and line splitter.
#include "check/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/scratch_dir.h"

namespace {

// A newline ends a line rather than separating two: "one" and "one\n" both give one line, "" gives
// none and "\n" gives one empty line, while a '\r' stays in its line.
TEST(SplitLines, GivesEveryLineWithoutItsNewline) {
    using Lines = std::vector<std::string_view>;
    const struct {
        std::string_view text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\n\ntwo\n\n", {"one", "", "two", ""}},
        {"cr\r\nkept\r", {"cr\r", "kept\r"}},
        {std::string_view("nul\0inside\n", 11), {std::string_view("nul\0inside", 10)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitLines(c.text), c.lines) << c.text;
}

TEST(ReadWholeFile, ReadsEveryByteUpToTheLimit) {
    ScratchDir dir;
    // Larger than one piece of the reader, with bytes text mode would change.
    std::string bytes(200000, 'x');
    bytes[0] = '\0';
    bytes[70000] = '\r';
    bytes[150000] = '\x1a';
    dir.write("big", bytes);
    EXPECT_EQ(readWholeFile(dir.path("big")), bytes);
    // The limit counts bytes, so 70001 keeps indexes 0 to 70000 and the '\r' set above is the last
    // byte returned.
    EXPECT_EQ(readWholeFile(dir.path("big"), 70001), bytes.substr(0, 70001));
    EXPECT_EQ(readWholeFile(dir.path("big"), 0), "");
    dir.write("empty", "");
    EXPECT_EQ(readWholeFile(dir.path("empty")), "");
    // A missing file gives no value at all, which keeps it distinct from the empty string of an
    // empty file or a zero limit.
    EXPECT_EQ(readWholeFile(dir.path("missing")), std::nullopt);
}

}  // namespace
