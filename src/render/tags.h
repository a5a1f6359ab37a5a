// The tag vocabulary shared by master and error templates.
#pragma once

enum class MatchKind { Whole, Prefix };

// Writes a tag's value into the response (support/request_channel). `argumentText` is the tag text
// after the name and its one separator character (prefix tags only; "" else).
using TagWriter = void (*)(const char* resultText, const char* argumentText);

struct TagEntry {
    const char* name;
    MatchKind kind;
    TagWriter write;
};

constexpr int tagCount = 20;
extern const TagEntry tagVocabulary[tagCount];

// The first entry, in vocabulary order, that matches the terminated tag text,
// or nullptr. For a prefix entry `*argumentText` is set to its argument text.
const TagEntry* matchTag(const char* tagText, const char** argumentText);

// Writes at most `bound` bytes of `text` into the response with the five
// characters that could start markup or end an attribute as entities.
void writeEscapedText(const char* text, int bound);
