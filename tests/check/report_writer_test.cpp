// The findings as both reports write them, byte for byte: the compilers'
// lines and the JSON that scripts read, with every byte a finding may carry.
#include "check/report_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/collection_check.h"

namespace {

TEST(JsonString, EscapesQuotesBackslashesAndControlBytesOnly) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {std::string("\n\t\r\x01\x1f", 5), "\"\\u000a\\u0009\\u000d\\u0001\\u001f\""},
        {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
        // DEL, UTF-8 and a stray byte above 0x7f pass as they are.
        {"\x7f \xc3\xa9 \xff", "\"\x7f \xc3\xa9 \xff\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

const std::vector<Finding> findings = {
    {"g.ctl", 2, Severity::Error, "(0) a \"quoted\" word"},
    {"dir/master.html", 14, Severity::Warning, "a tab\there and a \\"},
};

TEST(ReportWriter, WritesOneLineAFindingOrTheCleanLine) {
    EXPECT_EQ(findingLine(findings[0]), "g.ctl:2: error: (0) a \"quoted\" word\n");
    EXPECT_EQ(textReport(findings, "never written\n"),
              "g.ctl:2: error: (0) a \"quoted\" word\n"
              "dir/master.html:14: warning: a tab\there and a \\\n");
    EXPECT_EQ(textReport({}, "g.ctl: clean\n"), "g.ctl: clean\n");
}

TEST(ReportWriter, WritesOneJsonObjectWithTheHeadFirst) {
    EXPECT_EQ(jsonReport("\"control\":\"g.ctl\"", 1, 1, findings),
              "{\"control\":\"g.ctl\",\"errors\":1,\"warnings\":1,\"findings\":["
              "{\"file\":\"g.ctl\",\"line\":2,\"severity\":\"error\",\"text\":\"(0) a \\\"quoted\\\" word\"},"
              "{\"file\":\"dir/master.html\",\"line\":14,\"severity\":\"warning\",\"text\":\"a tab\\u0009here and a "
              "\\\\\"}]}\n");
    EXPECT_EQ(jsonReport("\"photos\":0", 0, 0, {}), "{\"photos\":0,\"errors\":0,\"warnings\":0,\"findings\":[]}\n");
}

// A collection's report names its folder, its top and its control files in
// the JSON's head, and says the same of a clean collection in one line.
TEST(ReportWriter, WritesACollectionsReport) {
    CheckOptions options;
    options.dir = "site \"A\"";
    options.top = "top.ctl";
    CollectionReport report;
    report.controls = {"top.ctl", "2024/gallery.ctl"};
    report.photoCount = 1;
    EXPECT_EQ(formatCollectionReport(options, report),
              "site \"A\": 2 control files, 1 photo; every gallery checks clean and every album is reached from "
              "top.ctl\n");
    report.findings = {findings[1]};
    report.warnings = 1;
    EXPECT_EQ(formatCollectionReport(options, report), "dir/master.html:14: warning: a tab\there and a \\\n");
    options.json = true;
    EXPECT_EQ(formatCollectionReport(options, report),
              "{\"collection\":\"site \\\"A\\\"\",\"top\":\"top.ctl\",\"controls\":[\"top.ctl\",\"2024/gallery.ctl\"],"
              "\"photos\":1,\"errors\":0,\"warnings\":1,\"findings\":[{\"file\":\"dir/master.html\",\"line\":14,"
              "\"severity\":\"warning\",\"text\":\"a tab\\u0009here and a \\\\\"}]}\n");
}

}  // namespace
