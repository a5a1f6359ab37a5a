// The request flow, from form fields to rendered page.
#pragma once

// Runs the whole request; returns the exit status (0 on every path that gets
// past the form fields).
int runRequest();
