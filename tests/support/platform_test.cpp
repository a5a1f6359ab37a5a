#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/platform.h"
#include "common/scratch_dir.h"

namespace {

// Every read of a file with the given line buffer size, in order, up to the
// read that meets the end.
std::vector<std::string> readAll(const std::string& path, int size) {
    std::vector<std::string> reads;
    std::FILE* file = platformOpenText(path.c_str(), "rt");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return reads;
    }
    char buffer[64];
    for (int guard = 0; guard < 50; ++guard) {
        const int stored = readTextLine(file, buffer, size);
        EXPECT_EQ(stored, static_cast<int>(std::string(buffer).size()));
        reads.emplace_back(buffer);
        if (textFileEnded(file))
            break;
    }
    std::fclose(file);
    return reads;
}

using Reads = std::vector<std::string>;

struct LineCase {
    const char* label;
    std::string bytes;
    int size;
    Reads reads;
};

const LineCase lineCases[] = {
    {"lines keep their line feed", "one\ntwo\n", 64, {"one\n", "two\n", ""}},
    {"a last line without line feed", "one\ntwo", 64, {"one\n", "two"}},
    {"carriage returns are dropped", "a\r\nb\r\r\nc\rd\n", 64, {"a\n", "b\n", "cd\n", ""}},
    {"dropped carriage returns do not count", "\r\r\r\rabc\n", 4, {"abc", "\n", ""}},
    {"a long line is continued by the next read", "abcdefgh\n", 4, {"abc", "def", "gh\n", ""}},
    {"0x1A ends the read and the next goes on after it", "ab\x1A" "cd\n", 64, {"ab", "cd\n", ""}},
    {"0x1A first gives an empty read", "\x1A" "x\n", 64, {"", "x\n", ""}},
    {"0x1A after the last line changes nothing", "last\n\x1A", 64, {"last\n", "", ""}},
    {"an empty file", "", 64, {""}},
    {"a buffer of one byte holds only the terminator", "ab", 1, {""}},
};

TEST(ReadTextLine, ReadsTextModeLines) {
    ScratchDir dir;
    for (const LineCase& c : lineCases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.write("lines.txt", c.bytes);
        if (c.size == 1) {
            // Nothing can be stored, so the reads would never reach the end.
            std::FILE* file = platformOpenText(path.c_str(), "rt");
            ASSERT_NE(file, nullptr);
            char buffer[4] = {'#', '#', '#', '#'};
            EXPECT_EQ(readTextLine(file, buffer, 1), 0);
            EXPECT_EQ(buffer[0], 0);
            EXPECT_EQ(buffer[1], '#');
            std::fclose(file);
            continue;
        }
        EXPECT_EQ(readAll(path, c.size), c.reads);
    }
}

// The text-mode read one character at a time, as the rules state it: the
// model the line reader must agree with on any bytes.
std::vector<std::string> modelReads(const std::string& bytes, int size) {
    std::vector<std::string> reads;
    std::size_t at = 0;
    bool ended = false;
    while (!ended) {
        std::string read;
        while (static_cast<int>(read.size()) < size - 1) {
            if (at == bytes.size()) {
                ended = true;
                break;
            }
            const char c = bytes[at++];
            if (c == 0x1A)
                break;
            if (c == '\r')
                continue;
            read += c;
            if (c == '\n')
                break;
        }
        reads.push_back(read);
    }
    return reads;
}

TEST(ReadTextLine, AgreesWithReadingOneCharacterAtATime) {
    ScratchDir dir;
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const char alphabet[] = {'a', 'b', ' ', '\n', '\r', 0x1A, '\0', '{', '}'};
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const int length = static_cast<int>(next() % 200);
        for (int i = 0; i < length; ++i)
            bytes += alphabet[next() % sizeof alphabet];
        const int size = 2 + static_cast<int>(next() % 40);
        SCOPED_TRACE(testing::Message() << "round " << round << ", size " << size);
        const std::string path = dir.write("random.txt", bytes);
        std::FILE* file = platformOpenText(path.c_str(), "rt");
        ASSERT_NE(file, nullptr);
        std::vector<std::string> reads;
        char buffer[64];
        while (true) {
            const int stored = readTextLine(file, buffer, size);
            reads.emplace_back(buffer, static_cast<std::size_t>(stored));
            if (textFileEnded(file))
                break;
        }
        std::fclose(file);
        // The model reads until one read meets the end; so does the stream.
        const std::vector<std::string> model = modelReads(bytes, size);
        ASSERT_EQ(reads, model);
    }
}

TEST(PlatformOpenText, OpensOnlyWithTheKnownModes) {
    ScratchDir dir;
    const std::string existing = dir.write("a.txt", "x");
    const struct {
        std::string name;
        const char* mode;
        bool opens;
    } cases[] = {
        {existing, "rt", true},          {existing, "at", true},
        {dir.path("missing"), "rt", false}, {dir.path("created.log"), "at", true},
        {"", "rt", false},               {"", "at", false},
        {existing, "xt", false},         {existing, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.mode);
        std::FILE* file = platformOpenText(c.name.c_str(), c.mode);
        EXPECT_EQ(file != nullptr, c.opens);
        if (file != nullptr)
            std::fclose(file);
    }
    EXPECT_EQ(platformOpenText(nullptr, "rt"), nullptr);
    EXPECT_EQ(platformOpenText(existing.c_str(), nullptr), nullptr);
}

TEST(PlatformWriteWhole, AppendsAfterWhatTheStreamHolds) {
    ScratchDir dir;
    const std::string path = dir.write("access.log", "old\n");
    std::FILE* file = platformOpenText(path.c_str(), "at");
    ASSERT_NE(file, nullptr);
    std::fputs("buffered ", file);  // still in the stream's buffer
    EXPECT_EQ(platformWriteWhole(file, "line\n", 5), 0);
    EXPECT_EQ(platformWriteWhole(file, "", 0), 0);
    std::fclose(file);
    EXPECT_EQ(dir.read("access.log"), "old\nbuffered line\n");
}

TEST(PlatformClock, CountsHundredthsAndSleeps) {
    const std::int64_t before = platformCentisecondsSinceStart();
    platformSleep(50);
    const std::int64_t after = platformCentisecondsSinceStart();
    EXPECT_GE(before, 0);
    EXPECT_GE(after - before, 5);
    EXPECT_LT(after - before, 50);
    platformSleep(0);
    platformSleep(-5);  // nothing to wait for

    PlatformDateTime now{};
    ASSERT_EQ(platformLocalDateTime(&now), 0);
    EXPECT_GE(now.hundredths, 0);
    EXPECT_LE(now.hundredths, 99);
    EXPECT_EQ(platformLocalDateTime(nullptr), -1);
}

}  // namespace
