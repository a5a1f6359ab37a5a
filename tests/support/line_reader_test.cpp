#include "support/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "support/platform.h"

namespace {

// One line as the reader gives it: its text, whether a line feed of the
// file ended it (what a template page writes after the text), and what the
// read met on the way.
struct Line {
    std::string text;
    bool fed;
    std::int64_t physicalLength;
    bool runsOn;
    bool carriageReturn;
    bool endOfText;
    bool zeroByte;
    bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* out) {
    *out << testing::PrintToString(line.text) << (line.fed ? " fed" : "") << " physical " << line.physicalLength
         << (line.runsOn ? " runs-on" : "") << (line.carriageReturn ? " CR" : "") << (line.endOfText ? " 0x1A" : "")
         << (line.zeroByte ? " NUL" : "");
}

// The text-mode read one character at a time, as the rules state it: at most
// 1023 characters, carriage returns dropped before they count, a line feed
// kept and ending the read, a 0x1A ending it and dropped. The reads go on
// until one meets the end of the file, then once more past it; each is cut
// at a zero byte, as the line's text ends there. `takers` is the number of
// reads up to the last that took a byte of the text.
std::vector<Line> textModeLines(const std::string& bytes, std::size_t* takers = nullptr) {
    std::vector<Line> lines;
    std::size_t at = 0;
    bool ended = false;
    std::int64_t lineSoFar = 0;
    std::size_t lastTaker = 0;
    auto readOnce = [&] {
        Line line{};
        std::string read;
        bool returnPassed = false;
        const std::size_t from = at;
        while (static_cast<int>(read.size()) < lineTextMax) {
            if (at == bytes.size()) {
                ended = true;
                break;
            }
            const char c = bytes[at++];
            if (c == 0x1A) {
                line.endOfText = true;
                break;
            }
            if (c == '\r') {
                returnPassed = true;
                continue;
            }
            read += c;
            if (c == '\n')
                break;
            line.carriageReturn = line.carriageReturn || returnPassed;
        }
        line.fed = !read.empty() && read.back() == '\n';
        if (line.fed)
            read.pop_back();
        line.runsOn = !line.fed && !line.endOfText && static_cast<int>(read.size()) == lineTextMax;
        line.physicalLength = lineSoFar + static_cast<std::int64_t>(read.size());
        lineSoFar = line.runsOn ? line.physicalLength : 0;
        const std::size_t zero = read.find('\0');
        if (zero != std::string::npos) {
            read.resize(zero);
            line.zeroByte = true;
            line.fed = false;
        }
        line.text = read;
        lines.push_back(line);
        if (at > from)
            lastTaker = lines.size();
    };
    while (!ended)
        readOnce();
    readOnce();
    if (takers != nullptr)
        *takers = lastTaker;
    return lines;
}

// `count` lines of a started reader. `doneAfter` gets the number of lines
// after which the reader first said it was done.
std::vector<Line> readerLines(LineReader* reader, std::size_t count, std::size_t* doneAfter) {
    std::vector<Line> lines;
    *doneAfter = lineReaderDone(reader) ? 0 : count + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text(readLine(reader));
        const LineNotes& notes = reader->notes;
        lines.push_back({text, reader->lineFed, notes.physicalLength, notes.runsOn, notes.carriageReturn,
                         notes.endOfText, notes.zeroByte});
        EXPECT_EQ(reader->lineNumber, static_cast<std::int32_t>(i + 1));
        if (*doneAfter > count && lineReaderDone(reader))
            *doneAfter = i + 1;
    }
    // The model's last read is past the end, and so is the reader's.
    EXPECT_TRUE(lineReaderDone(reader));
    return lines;
}

// The lines the reader gives from a file, told the file's size or left to
// find its end.
std::vector<Line> blockLines(const ScratchDir& dir, const std::string& bytes, int blockSize, std::size_t count,
                             bool sized, std::size_t* doneAfter) {
    const std::string path = dir.write("lines.txt", bytes);
    std::int64_t size = -1;
    const int descriptor = platformOpenForReading(path.c_str(), &size);
    EXPECT_GE(descriptor, 0);
    EXPECT_EQ(size, static_cast<std::int64_t>(bytes.size()));
    auto reader = std::make_unique<LineReader>();
    startLineReader(reader.get(), descriptor, blockSize, sized ? size : -1);
    std::vector<Line> lines = readerLines(reader.get(), count, doneAfter);
    platformClose(descriptor);
    return lines;
}

// The lines the reader gives from the bytes in memory, which it must leave
// as they are; they sit in a block of their own size, so that the
// sanitizers see any read past their end.
std::vector<Line> viewLines(const std::string& bytes, std::size_t count, std::size_t* doneAfter) {
    std::unique_ptr<char[]> copy(new char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    auto reader = std::make_unique<LineReader>();
    startLineReader(reader.get(), std::string_view(copy.get(), bytes.size()));
    std::vector<Line> lines = readerLines(reader.get(), count, doneAfter);
    EXPECT_EQ(std::string(copy.get(), bytes.size()), bytes);
    return lines;
}

// Both sources against the model: every block size of a file, sized or not,
// and the bytes in memory. A text or a sized file is done right after its
// last read that took bytes; a file of unknown size may need one more.
void expectTheModelsLines(const ScratchDir& dir, const std::string& text, const std::vector<int>& sizes,
                          bool bothSizings) {
    std::size_t takers = 0;
    const std::vector<Line> expected = textModeLines(text, &takers);
    std::size_t doneAfter = 0;
    EXPECT_EQ(viewLines(text, expected.size(), &doneAfter), expected) << "from memory";
    EXPECT_EQ(doneAfter, takers) << "from memory";
    for (int blockSize : sizes) {
        SCOPED_TRACE(testing::Message() << "blocks of " << blockSize);
        EXPECT_EQ(blockLines(dir, text, blockSize, expected.size(), true, &doneAfter), expected);
        EXPECT_EQ(doneAfter, takers);
        if (bothSizings) {
            EXPECT_EQ(blockLines(dir, text, blockSize, expected.size(), false, &doneAfter), expected);
            EXPECT_LE(doneAfter, takers + 1);
        }
    }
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
        // Carriage returns beside the other bytes and at the 1023rd character.
        "\r",
        "a\n\r",
        "a\r\x1A"
        "b\r",
        std::string("a\r\0b\r\n", 7),
        repeated('x', 1021) + "\r\n" + "after",
        repeated('x', 1023) + "\ry\r\n",
        repeated('x', 1023),
        repeated('x', 3069) + "\r\n",
        // Dropped carriage returns carry the line past a read's length, onto
        // bytes its line-end search never reached.
        std::string("a").append(repeated('\r', 1100)).append("b\0c\n", 4),
        std::string("a").append(repeated('\r', 1100)).append("b").append(1, endOfTextByte).append("c\n"),
    };
    ScratchDir dir;
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::Message() << "text of " << text.size() << " bytes from \"" << text.substr(0, 12)
                                        << "\"");
        expectTheModelsLines(dir, text, std::vector<int>(std::begin(blockSizes), std::end(blockSizes)), true);
    }
}

// What a validator is told, case by case, apart from the model: a line end's
// carriage return is no news, any other is; a long line's last piece holds
// its whole length.
TEST(LineReader, NotesWhatEachReadMet) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Line> lines;  // up to the last read that takes bytes
    };
    // clang-format off
    const Case cases[] = {
        {"CR LF ends", "ab\r\ncd\r\n",
         {{"ab", true, 2, false, false, false, false}, {"cd", true, 2, false, false, false, false}}},
        {"a carriage return inside", "a\rb\n", {{"ab", true, 2, false, true, false, false}}},
        {"carriage returns before the feed", "ab\r\r\n", {{"ab", true, 2, false, false, false, false}}},
        {"a 0x1A inside", "ab\x1A" "cd\n",
         {{"ab", false, 2, false, false, true, false}, {"cd", true, 2, false, false, false, false}}},
        {"a zero byte", std::string("ab\0cd\n", 6), {{"ab", false, 5, false, false, false, true}}},
        {"a line in three pieces", repeated('x', 2500) + "\n",
         {{repeated('x', 1023), false, 1023, true, false, false, false},
          {repeated('x', 1023), false, 2046, true, false, false, false},
          {repeated('x', 454), true, 2500, false, false, false, false}}},
        {"a line of exactly one read", repeated('x', 1023) + "\nb",
         {{repeated('x', 1023), false, 1023, true, false, false, false}, {"", true, 1023, false, false, false, false},
          {"b", false, 1, false, false, false, false}}},
    };
    // clang-format on
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t doneAfter = 0;
        EXPECT_EQ(viewLines(c.text, c.lines.size(), &doneAfter), c.lines);
        EXPECT_EQ(doneAfter, c.lines.size());
        EXPECT_EQ(blockLines(dir, c.text, 3, c.lines.size(), true, &doneAfter), c.lines);
        EXPECT_EQ(doneAfter, c.lines.size());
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
        SCOPED_TRACE(testing::Message() << "round " << round);
        expectTheModelsLines(dir, text, {1, 5, 1023, readBlockSize}, round % 2 == 0);
    }
}

// The line-end search looks at a line's bytes a vector at a time and notes
// the bytes that change a read as it passes them: each such byte, and the
// low bytes that change nothing (tab, 0x19), at every lane of a vector and in
// the tail, first met after many plain lines and past the first block.
TEST(LineReader, MeetsTheBytesThatChangeAReadWhereverTheyStand) {
    const char bytes[] = {'\0', '\x1A', '\r', '\t', '\x19', '\x1B', '\x0B'};
    const std::string plain = repeated('p', 300) + "\n";
    std::string lead;
    while (lead.size() < 5000)
        lead += plain;
    ScratchDir dir;
    for (const char c : bytes) {
        for (int at = 0; at < 70; ++at) {
            std::string line = repeated('x', 70);
            line[static_cast<std::size_t>(at)] = c;
            const std::string text =
                lead + line + "\n" + plain + line.substr(0, static_cast<std::size_t>(at) + 1) + "\n";
            SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(c) << " at " << at);
            expectTheModelsLines(dir, text, {1000, 4096}, false);
        }
    }
}

}  // namespace
