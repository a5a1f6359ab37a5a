// The man pages and the programs' own help name the same options: a man
// page section lists exactly the options that the help of its command
// prints, so that neither can drift from the other.
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_wait.h"


namespace {

using Options = std::set<std::string>;

std::string readSource(const std::string& relative) {
    std::ifstream in(std::string(GALLERY_SOURCE_DIR) + "/" + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The long options a help text names at the start of its lines
// ("  -h,--help ...", "  --out TEXT ...").
Options helpOptions(const std::string& help) {
    Options options;
    const std::regex option(R"(^  (?:-[A-Za-z],)?(--[a-z][a-z-]*))");
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, option))
            options.insert(match[1]);
    }
    return options;
}

// The long options of the man page's section `heading`: the first words of
// its tagged paragraphs (".TP" then ".B \-\-name" or the like).
Options manOptions(const std::string& page, const std::vector<std::string>& headings) {
    Options options;
    std::istringstream lines(page);
    bool inSection = false;
    bool tagNext = false;
    const std::regex tag(R"(^\.(?:B|BR|BI|IR)\s+(?:\\-[A-Za-z]\s*"?,\s*"?\s*)?(\\-\\-[a-z\\-]+))");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            inSection = false;
            for (const std::string& heading : headings)
                inSection = inSection || line == ".SH " + heading;
            continue;
        }
        if (!inSection)
            continue;
        if (line == ".TP") {
            tagNext = true;
            continue;
        }
        std::smatch match;
        if (tagNext && std::regex_search(line, match, tag)) {
            std::string name = match[1];
            std::string plain;
            for (std::size_t i = 0; i < name.size(); ++i)
                if (name[i] != '\\')
                    plain += name[i];
            options.insert(plain);
        }
        tagNext = false;
    }
    return options;
}

// What `program arguments...` prints (the words hold no quotes).
std::string helpOf(const std::string& program, const std::vector<std::string>& arguments) {
    std::string command = "'" + program + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    std::string text;
    FILE* pipe = ::popen((boundedCommand(60) + command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, got);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return text;
}

TEST(ManPages, ListTheOptionsThatTheHelpPrints) {
    const std::string tool = readSource("doc/man/gallery.1");
    const std::string cgi = readSource("doc/man/gallery.cgi.8");
    ASSERT_FALSE(tool.empty());
    ASSERT_FALSE(cgi.empty());
    const Options common = helpOptions(helpOf(GALLERY_TOOL_PATH, {"--help"}));
    ASSERT_TRUE(common.count("--help"));
    // A subcommand's help repeats the program's own options, which the
    // page gives once.
    auto own = [&](Options options) {
        for (const std::string& name : common)
            options.erase(name);
        return options;
    };
    const struct {
        const char* what;
        Options fromHelp;
        Options fromPage;
    } cases[] = {
        {"gallery", common, manOptions(tool, {"OPTIONS"})},
        {"gallery make", own(helpOptions(helpOf(GALLERY_TOOL_PATH, {"make", "--help"}))),
         manOptions(tool, {"GALLERY MAKE"})},
        {"gallery check", own(helpOptions(helpOf(GALLERY_TOOL_PATH, {"check", "--help"}))),
         manOptions(tool, {"GALLERY CHECK"})},
        {"gallery.cgi", helpOptions(helpOf(GALLERY_CGI_PATH, {"--help"})),
         manOptions(cgi, {"OPTIONS", "RESIDENT WORKERS"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.fromHelp.empty());
        EXPECT_EQ(c.fromPage, c.fromHelp);
    }
}

// The documents that describe the tool name its options in their prose (the
// man page lists them all); each one named there must be an option that the
// help of `gallery make` or `gallery check` prints, so that a renamed or
// dropped option cannot linger in the text. Code blocks are left out: they
// hold the commands of other programs too, and an HTML comment (`<!--og-->`)
// is no option.
TEST(ManPages, TheDocumentsNameOnlyOptionsThatTheHelpPrints) {
    Options known = helpOptions(helpOf(GALLERY_TOOL_PATH, {"make", "--help"}));
    for (const std::string& option : helpOptions(helpOf(GALLERY_TOOL_PATH, {"check", "--help"})))
        known.insert(option);
    ASSERT_TRUE(known.count("--out"));
    const std::regex option(R"((^|[^A-Za-z0-9!-])(--[a-z][a-z-]*))");
    for (const char* document : {"doc/make-and-check.md", "doc/theme.md"}) {
        SCOPED_TRACE(document);
        const std::string text = readSource(document);
        ASSERT_FALSE(text.empty());
        std::istringstream lines(text);
        bool fenced = false;
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            if (line.rfind("```", 0) == 0)
                fenced = !fenced;
            if (fenced)
                continue;
            for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
                EXPECT_TRUE(known.count((*it)[2])) << document << ":" << number << ": " << (*it)[2];
        }
    }
}

}  // namespace
