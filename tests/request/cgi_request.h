// A request as the web server hands it over: the CGI variables, a body on
// standard input, and the form read from them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "request/form.h"
#include "support/memory.h"

// A decoded text, or nullopt for none.
using Text = std::optional<std::string>;
using Pairs = std::vector<std::pair<Text, Text>>;

inline Text textOf(const char* text) { return text ? Text(text) : std::nullopt; }

inline Pairs pairsOf(const FormParameters& form) {
    Pairs pairs;
    for (int i = 0; i < form.pairCount; ++i)
        pairs.emplace_back(textOf(form.pairs[i].name), textOf(form.pairs[i].value));
    return pairs;
}

inline void clearCgiVariables() {
    for (const char* name :
         {"REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH", "QUERY_STRING", "REMOTE_ADDR", "SCRIPT_NAME"})
        unsetenv(name);
}

// Puts `body` on standard input, as the server does with a request body.
inline void putOnStandardInput(const std::string& body) {
    const std::string path = testing::TempDir() + "request_body_" + std::to_string(getpid());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(body.data(), 1, body.size(), file), body.size());
    std::fclose(file);
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    std::remove(path.c_str());  // stays readable through the open stream
}

// What is still unread on standard input.
inline std::string unreadInput() {
    std::string rest;
    for (int c; (c = std::getc(stdin)) != EOF;)
        rest += static_cast<char>(c);
    return rest;
}

class CgiRequestTest : public testing::Test {
protected:
    void SetUp() override { clearCgiVariables(); }

    void TearDown() override {
        releaseForm();
        clearCgiVariables();
        std::freopen("/dev/null", "rb", stdin);
    }

    // Everything readFormParameters obtained: the texts come from malloc,
    // the table and lastName are blocks.
    void releaseForm() {
        for (int i = 0; i < form.pairCount; ++i) {
            std::free(form.pairs[i].name);
            std::free(form.pairs[i].value);
        }
        freeBlock(form.pairs);
        freeBlock(form.lastName);
        form = FormParameters{};
    }

    void readGet(const char* query) {
        releaseForm();
        setenv("REQUEST_METHOD", "GET", 1);
        if (query != nullptr)
            setenv("QUERY_STRING", query, 1);
        else
            unsetenv("QUERY_STRING");
        readFormParameters(&form, 64, 25, 1024);
    }

    // A null contentLength leaves CONTENT_LENGTH out.
    void readPost(const std::string& body, const char* contentLength) {
        releaseForm();
        putOnStandardInput(body);
        setenv("REQUEST_METHOD", "POST", 1);
        setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
        if (contentLength != nullptr)
            setenv("CONTENT_LENGTH", contentLength, 1);
        else
            unsetenv("CONTENT_LENGTH");
        readFormParameters(&form, 64, 25, 1024);
    }

    FormParameters form{};
};
