#include "support/request_channel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* processVariable(void*, const char* name) { return std::getenv(name); }
int processReadByte(void*) { return std::getc(stdin); }
void processUnreadByte(void*, int byte) { std::ungetc(byte, stdin); }
void processWrite(void*, const char* bytes, std::size_t length) { std::fwrite(bytes, 1, length, stdout); }

const RequestChannel processChannel{processVariable, processReadByte, processUnreadByte, processWrite, nullptr};

const RequestChannel* current = &processChannel;

}  // namespace

void useRequestChannel(const RequestChannel* channel) { current = channel != nullptr ? channel : &processChannel; }

const char* requestVariable(const char* name) { return current->variable(current->context, name); }

int readRequestByte() { return current->readByte(current->context); }

void unreadRequestByte(int byte) { current->unreadByte(current->context, byte); }

void writeResponse(const char* bytes, std::size_t length) {
    if (length > 0)
        current->write(current->context, bytes, length);
}

void writeResponseText(const char* text) { writeResponse(text, std::strlen(text)); }
