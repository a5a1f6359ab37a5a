// Streams a template to standard output behind the response header, putting
// each recognised brace tag's value in its place.
#pragma once

void renderTemplate(const char* templatePath, const char* resultText);
