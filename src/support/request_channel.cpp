#include "support/request_channel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

const char* processVariable(void*, const char* name) { return std::getenv(name); }
int processReadByte(void*) { return std::getc(stdin); }
void processUnreadByte(void*, int byte) { std::ungetc(byte, stdin); }

// Straight to the descriptor: the response has a buffer of its own. A
// reader that went away takes the rest with it.
void processWrite(void*, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(1, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

const RequestChannel processChannel{processVariable, processReadByte, processUnreadByte, processWrite, nullptr};

const RequestChannel* current = &processChannel;

// A page is written in many small pieces; they are gathered here and handed
// to the channel a buffer at a time.
constexpr std::size_t responseBufferSize = 8192;
char responseBuffer[responseBufferSize];
std::size_t buffered = 0;

void drainResponse() {
    if (buffered > 0)
        current->write(current->context, responseBuffer, buffered);
    buffered = 0;
}

}  // namespace

void useRequestChannel(const RequestChannel* channel) {
    drainResponse();  // what was written belongs to the channel it was written to
    current = channel != nullptr ? channel : &processChannel;
}

const char* requestVariable(const char* name) { return current->variable(current->context, name); }

int readRequestByte() { return current->readByte(current->context); }

void unreadRequestByte(int byte) { current->unreadByte(current->context, byte); }

void writeResponse(const char* bytes, std::size_t length) {
    if (length > responseBufferSize - buffered) {
        drainResponse();
        if (length >= responseBufferSize) {
            current->write(current->context, bytes, length);
            return;
        }
    }
    std::memcpy(responseBuffer + buffered, bytes, length);
    buffered += length;
}

void writeResponseText(const char* text) { writeResponse(text, std::strlen(text)); }

void finishResponse() { drainResponse(); }
