// What the tag tests compare the tags' output with; nothing outside the
// render layer reads it.
#pragma once

// The text {copyright} writes.
extern const char copyrightNotice[];
