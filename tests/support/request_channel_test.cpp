#include "support/request_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A channel that keeps every write it is handed, as one text each.
struct Recorder {
    std::vector<std::string> writes;
    std::string all() const {
        std::string text;
        for (const std::string& w : writes)
            text += w;
        return text;
    }
};

const char* noVariable(void*, const char*) { return nullptr; }
int noByte(void*) { return -1; }
void noUnread(void*, int) {}
void record(void* context, const char* bytes, std::size_t length) {
    static_cast<Recorder*>(context)->writes.emplace_back(bytes, length);
}

RequestChannel recordingChannel(Recorder* recorder) { return {noVariable, noByte, noUnread, record, recorder}; }

std::string pattern(std::size_t length, char first) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(first + i % 23);
    return text;
}

TEST(ResponseBuffer, HandsOnEveryByteInOrder) {
    // Pieces around the buffer's size: many small ones, one that just fits
    // what is left, one that does not, and ones larger than the buffer.
    const std::vector<std::size_t> pieceSets[] = {
        {1, 2, 3},  std::vector<std::size_t>(3000, 7), {8191, 1, 1}, {8192}, {100, 8192, 100}, {5000, 5000, 5000},
        {70000, 3},
    };
    for (const auto& pieces : pieceSets) {
        SCOPED_TRACE(testing::Message() << pieces.size() << " pieces from " << pieces.front() << " bytes");
        Recorder recorder;
        const RequestChannel channel = recordingChannel(&recorder);
        useRequestChannel(&channel);
        std::string expected;
        char first = 'a';
        for (std::size_t length : pieces) {
            const std::string piece = pattern(length, first++);
            expected += piece;
            writeResponse(piece.data(), piece.size());
        }
        finishResponse();
        EXPECT_EQ(recorder.all(), expected);
        // Small pieces are gathered, not passed on one by one.
        EXPECT_LE(recorder.writes.size(), pieces.size());
        useRequestChannel(nullptr);
    }
}

TEST(ResponseBuffer, WaitsForTheEndOfTheReplyAndStaysWithItsChannel) {
    Recorder first;
    Recorder second;
    const RequestChannel one = recordingChannel(&first);
    const RequestChannel two = recordingChannel(&second);
    useRequestChannel(&one);
    writeResponseText("Content-type: text/html\n\n");
    writeResponseText("<p>one</p>");
    EXPECT_TRUE(first.writes.empty());
    // The next request's channel never sees what the last one wrote.
    useRequestChannel(&two);
    EXPECT_EQ(first.all(), "Content-type: text/html\n\n<p>one</p>");
    writeResponseText("<p>two</p>");
    writeResponse("", 0);
    finishResponse();
    finishResponse();  // nothing more to hand on
    EXPECT_EQ(second.writes, std::vector<std::string>{"<p>two</p>"});
    useRequestChannel(nullptr);
}

}  // namespace
