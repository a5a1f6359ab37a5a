// Streams a template into the response (support/request_channel) behind its
// header, putting each recognised brace tag's value in its place.
#pragma once

// `failureStatus` is the status of an error page ("404 Not Found", ...), or
// nullptr for a page that succeeds; the header carries it as a "Status"
// line. A template that cannot be opened gives the fallback page, with the
// failure's status or, for a page meant to succeed, 500.
// Without `retry` the template is opened once: the server's own, which no
// request writes, need not hold a request for the retries when it is missing.
void renderTemplate(const char* templatePath, const char* resultText, const char* failureStatus = nullptr,
                    bool retry = true);
