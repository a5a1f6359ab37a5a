// The request flow, from form fields to rendered page.
#pragma once

#include "request/form.h"

// Runs the whole request through the current request channel; returns the
// exit status: 1 for a rejected method or content type, 0 on every other
// path. Everything the request allocated is released when it returns, but
// for the photo table.
[[nodiscard]] int runRequest();

// Reads the request's form fields with the bounds of a request: 64 pairs,
// names of 25 characters, values of 1024. Null for a rejected request, whose
// short rejection reply has then been written.
[[nodiscard]] FormParameters* readRequestForm(FormParameters* form);
