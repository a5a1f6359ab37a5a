// The three seams of a request: its variables (the CGI environment), its
// body and its response. One process serving one request uses its own
// environment, standard input and standard output; a resident worker points
// them at the connection of the request in hand. The request flow never
// knows which it serves.
#pragma once

#include <cstddef>

struct RequestChannel {
    const char* (*variable)(void* context, const char* name);  // nullptr when not set
    int (*readByte)(void* context);                            // 0..255, or -1 at the end
    void (*unreadByte)(void* context, int byte);               // the next read yields it again
    void (*write)(void* context, const char* bytes, std::size_t length);
    void* context;
};

// Serves the following requests through `channel`; nullptr goes back to the
// process's own environment, standard input and standard output.
void useRequestChannel(const RequestChannel* channel);

const char* requestVariable(const char* name);
int readRequestByte();
void unreadRequestByte(int byte);
// The response is buffered; it reaches the channel when the buffer fills,
// when the channel changes, and at finishResponse, which every complete
// reply ends with.
void writeResponse(const char* bytes, std::size_t length);
void writeResponseText(const char* text);
void finishResponse();
