#include "render/template.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/expected_texts.h"
#include "common/scratch_dir.h"
#include "render/sample_gallery.h"
#include "support/memory.h"

namespace {

const std::string header(expected::header);

class RenderTemplate : public SampleGalleryTest {
protected:
    void SetUp() override {
        SampleGalleryTest::SetUp();
        // The last page of the sample: 20 to 24, asked for with length 10.
        setPaging(20, 5, 10, 0);
    }

    std::string templatePath() const { return directory.path("page.html"); }

    void writeTemplate(const std::string& content) { directory.write("page.html", content); }

    std::string render(const std::string& path, const char* resultText = "") {
        testing::internal::CaptureStdout();
        renderTemplate(path.c_str(), resultText);
        return testing::internal::GetCapturedStdout();
    }

    std::string renderText(const std::string& content, const char* resultText = "") {
        writeTemplate(content);
        return render(templatePath(), resultText);
    }

    ScratchDir directory;
};

struct TemplateCase {
    const char* content;
    const char* body;
};

const TemplateCase templateCases[] = {
    {"", ""},
    {"a{base}b\n", "a20b\n"},
    {"{first}{last}", "2125"},
    {"{base}{unknown}{next}{prev}\n", "20{unknown}2010\n"},
    {"{Base} {BASE} { base } {base 1} {}\n", "20 20 { base } {base 1} {}\n"},
    // The tag text runs from the first "{" to the first "}" after it.
    {"{{base}\n", "{{base}\n"},
    {"a{b{base}c{base}\n", "a{b{base}c20\n"},
    {"}{base}}\n", "}20}\n"},
    // A "{" whose "}" is on a later line is text, with all after it.
    {"x{\n}y{base}\n", "x{\n}y20\n"},
    {"x{base\n}y{base}\n", "x{base\n}y20\n"},
    {"end {", "end {"},
    {"<style>p {color: red} a{base}</style>\n", "<style>p {color: red} a20</style>\n"},
    // Percent signs are text, never a format.
    {"100% {50%} %s%n%d {base}%\n", "100% {50%} %s%n%d 20%\n"},
    // A tag that writes nothing leaves nothing, not even its braces.
    {"[{thumb 99}]\n", "[]\n"},
    {"{thumb -1} {THUMBIMG 1} {control}\n", "t19 <img src=\"t21\"> sample.ctl\n"},
    {"one\n\n  two {count}\nno final newline {count}", "one\n\n  two 25\nno final newline 25"},
};

TEST_F(RenderTemplate, CopiesTextAndReplacesTags) {
    for (const TemplateCase& c : templateCases) {
        SCOPED_TRACE(std::string("template \"") + c.content + "\"");
        EXPECT_EQ(renderText(c.content), header + c.body);
    }
}

TEST_F(RenderTemplate, ResultTextReachesOnlyTheResultTag) {
    EXPECT_EQ(renderText("<p>{result}</p>\n", "(745) Bad parameter."), header + "<p>(745) Bad parameter.</p>\n");
    EXPECT_EQ(renderText("<p>{result}</p>\n", ""), header + "<p></p>\n");
}

// Long lines arrive in pieces of 1023 characters, and a tag never spans two.
TEST_F(RenderTemplate, LongLinesAreScannedPieceByPiece) {
    const std::string x1013(1013, 'x');
    const struct {
        const char* label;
        std::string content;
        std::string body;
    } cases[] = {
        {"tag cut at the end of the first piece", "{first}" + x1013 + "{ba" + "se}{last}\n",
         "21" + x1013 + "{ba" + "se}" + "25\n"},
        {"1023 characters with the newline: one piece", std::string(1016, 'x') + "{base}\n",
         std::string(1016, 'x') + "20\n"},
        {"tag ends the first piece, newline the second", std::string(1017, 'x') + "{base}\n",
         std::string(1017, 'x') + "20\n"},
        {"closing brace opens the second piece", std::string(1018, 'x') + "{base}\n",
         std::string(1018, 'x') + "{base}\n"},
        {"a tag inside each of three pieces",
         std::string(1000, 'x') + "{count}" + std::string(1023, 'y') + "{base}" + std::string(1017, 'z') +
             "{first}\n",
         std::string(1000, 'x') + "25" + std::string(1023, 'y') + "20" + std::string(1017, 'z') + "21\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(renderText(c.content), header + c.body);
    }
}

// The template is read as text: carriage returns count for nothing, a 0x1A
// ends the read that meets it (and is not written), and a zero byte ends the
// text of its read. Blocks of the file never show.
TEST_F(RenderTemplate, ReadsTheFileAsText) {
    std::string blocks;
    std::string blocksBody;
    for (int line = 0; line < 80; ++line) {  // 80 lines of 1,000 bytes cross a 64 KiB block
        blocks += std::string(990, static_cast<char>('a' + line % 26)) + "{base}\r\n";
        blocksBody += std::string(990, static_cast<char>('a' + line % 26)) + "20\n";
    }
    const struct {
        const char* label;
        std::string content;
        std::string body;
    } cases[] = {
        {"CR LF lines", "a{base}\r\nb\r\n", "a20\nb\n"},
        {"a carriage return inside a tag", "{ba\rse}\r\r\n", "20\n"},
        {"0x1A ends its read and the next goes on", "a\x1A{base}\n", "a20\n"},
        {"0x1A inside a tag", "{ba\x1Ase}\n", "{base}\n"},
        {"0x1A as the last byte", "{base}\n\x1A", "20\n"},
        {"a zero byte ends the text of its read", std::string("ab\0cd{base}\n{count}\n", 20), "ab25\n"},
        {"lines across blocks", blocks, blocksBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(renderText(c.content), header + c.body);
    }
}

TEST_F(RenderTemplate, DirectoryAsTemplateGivesTheFallbackPage) {
    // Only a regular file is a template; a directory is tried like a missing
    // file, for the whole retry period.
    EXPECT_EQ(render(directory.path()), expected::fallbackPage(directory.path(), ""));
}

std::int32_t heapRequests = 0;

void* countingRequest(std::size_t size) {
    ++heapRequests;
    return std::malloc(size);
}

TEST_F(RenderTemplate, AllocatesNoMemory) {
    writeTemplate("{base} {thumbimg 1} {downloadlink 0 0} {control} {unknown}\n" + std::string(3000, 'x') + "\n");
    const std::string path = templatePath();
    testing::internal::CaptureStdout();
    heapRequests = 0;
    setHeapFunctions(countingRequest, nullptr);
    renderTemplate(path.c_str(), "");
    setHeapFunctions(nullptr, nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(heapRequests, 0);
    EXPECT_EQ(output, header + "20 <img src=\"t21\">  sample.ctl {unknown}\n" + std::string(3000, 'x') + "\n");
}

TEST_F(RenderTemplate, MissingTemplateGivesTheFallbackPage) {
    // Takes the whole retry period of about five seconds.
    const std::string missing = directory.path("missing.html");
    EXPECT_EQ(render(missing, "(9) Unable to access log. 100%d"),
              expected::fallbackPage(missing, "(9) Unable to access log. 100%d"));
}

}  // namespace
