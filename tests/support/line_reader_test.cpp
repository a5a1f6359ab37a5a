#include "support/line_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "support/platform.h"

namespace {

// One line as the reader gives it: its text, and whether a line feed of the
// file ended it (what a template page writes after the text).
struct Line {
    std::string text;
    bool fed;
    bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* out) {
    *out << testing::PrintToString(line.text) << (line.fed ? " fed" : "");
}

// The text-mode read one character at a time, as the rules state it: at most
// 1023 characters, carriage returns dropped before they count, a line feed
// kept and ending the read, a 0x1A ending it and dropped. The reads go on
// until one meets the end of the file, then once more past it; each is cut
// at a zero byte, as the line's text ends there.
std::vector<Line> textModeLines(const std::string& bytes) {
    std::vector<Line> lines;
    std::size_t at = 0;
    bool ended = false;
    while (!ended) {
        std::string read;
        while (static_cast<int>(read.size()) < lineTextMax) {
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
        read = read.substr(0, read.find('\0'));
        const bool fed = !read.empty() && read.back() == '\n';
        if (fed)
            read.pop_back();
        lines.push_back({read, fed});
    }
    lines.push_back({"", false});
    return lines;
}

// The lines the reader gives, told the file's size or left to find its end.
std::vector<Line> blockLines(const ScratchDir& dir, const std::string& bytes, int blockSize, std::size_t count,
                             bool sized) {
    const std::string path = dir.write("lines.txt", bytes);
    std::int64_t size = -1;
    const int descriptor = platformOpenForReading(path.c_str(), &size);
    EXPECT_GE(descriptor, 0);
    EXPECT_EQ(size, static_cast<std::int64_t>(bytes.size()));
    auto reader = std::make_unique<LineReader>();
    startLineReader(reader.get(), descriptor, blockSize, sized ? size : -1);
    std::vector<Line> lines;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text(readLine(reader.get()));
        lines.push_back({text, reader->lineFed});
        EXPECT_EQ(reader->lineNumber, static_cast<std::int32_t>(i + 1));
    }
    // The model's last read is past the end, and so is the reader's.
    EXPECT_TRUE(lineReaderDone(reader.get()));
    platformClose(descriptor);
    return lines;
}

std::string repeated(char c, int count) { return std::string(static_cast<std::size_t>(count), c); }

// Every block size splits the texts somewhere else: inside a CR LF, between
// a line and its feed, in the middle of a long line.
const int blockSizes[] = {1, 2, 3, 7, 64, 1000, 1023, 1024, 4096, readBlockSize};

TEST(LineReader, GivesTheLinesOfATextModeReadForEveryBlockSize) {
    const std::string texts[] = {
        "",
        "one line without a feed",
        "a\nb\n",
        "a\r\nb\r\n\r\nc",
        "\r\r\ra\r\rb\r\n",
        "a\x1A"
        "b\n\x1A\x1A\nc\x1A",
        "\x1A",
        std::string("zero\0byte\nnext\n", 15),
        repeated('x', 1022) + "\n" + "after\n",
        repeated('x', 1023) + "\n" + "after\n",
        repeated('x', 1023) + "\r\n" + "after\n",
        repeated('x', 1022) + "\r\n" + "after",
        repeated('x', 1024) + "\n",
        repeated('x', 2046) + "\n" + repeated('y', 2047),
        repeated('x', 1022) + "\x1A" + "after",
        repeated('x', 1023) + "\x1A" + "after",
        repeated('\r', 3000) + "a\n" + repeated('x', 500) + repeated('\r', 600) + repeated('x', 600) + "\n",
        std::string("a\0", 2) + repeated('x', 1030) + "\nb",
    };
    ScratchDir dir;
    for (const std::string& text : texts) {
        const std::vector<Line> expected = textModeLines(text);
        for (int blockSize : blockSizes) {
            SCOPED_TRACE(testing::Message() << "text of " << text.size() << " bytes from \"" << text.substr(0, 12)
                                            << "\", blocks of " << blockSize);
            EXPECT_EQ(blockLines(dir, text, blockSize, expected.size(), false), expected);
            EXPECT_EQ(blockLines(dir, text, blockSize, expected.size(), true), expected);
        }
    }
}

TEST(LineReader, AgreesWithATextModeReadOnMixedBytes) {
    // Runs of the bytes that matter to the reader, in a fixed pseudo-random mix.
    const char alphabet[] = {'a', 'b', ' ', '\n', '\r', 0x1A, '\0', '"'};
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    ScratchDir dir;
    for (int round = 0; round < 60; ++round) {
        std::string text;
        const int runs = static_cast<int>(next() % 40);
        for (int r = 0; r < runs; ++r)
            text += repeated(alphabet[next() % sizeof alphabet], next() % 5 == 0 ? static_cast<int>(next() % 1500) + 1
                                                                                 : static_cast<int>(next() % 4) + 1);
        const std::vector<Line> expected = textModeLines(text);
        for (int blockSize : {1, 5, 1023, readBlockSize}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", blocks of " << blockSize);
            EXPECT_EQ(blockLines(dir, text, blockSize, expected.size(), round % 2 == 0), expected);
        }
    }
}

}  // namespace
