// The documents lead where they say: every relative link and anchor in
// README.md, CONTRIBUTING.md and doc/*.md names a file of the tree and, for a
// markdown file, one of its headings; the README's map names every document;
// the tag table names exactly the tags the template processor knows, and the
// theme's table of download slots those that its templates show.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const fs::path sourceDir{GALLERY_SOURCE_DIR};

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a markdown text outside fenced code blocks, with code spans
// blanked out, so that a `[x](y)` shown as code is no link.
std::vector<std::string> proseLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            lines.emplace_back();
            continue;
        }
        if (fenced) {
            lines.emplace_back();
            continue;
        }
        bool inCode = false;
        for (char& c : line) {
            if (c == '`') {
                inCode = !inCode;
                continue;
            }
            if (inCode)
                c = ' ';
        }
        lines.push_back(line);
    }
    return lines;
}

// A heading's anchor as the markdown renderers of code hosts make it: lower
// case, letters, digits, '-' and '_' kept, spaces made '-', the rest dropped.
std::string anchorOf(const std::string& heading) {
    std::string anchor;
    for (const char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_')
            anchor += static_cast<char>(std::tolower(u));
        else if (c == ' ')
            anchor += '-';
        else if (u >= 0x80)
            anchor += c;  // letters beyond ASCII stay as they are
    }
    return anchor;
}

// The anchors of a markdown text's headings; a repeated one gets "-1", "-2".
std::set<std::string> anchorsOf(const std::string& text) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    std::istringstream in(text);
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0)
            fenced = !fenced;
        if (fenced || line.empty() || line[0] != '#')
            continue;
        const std::size_t start = line.find_first_not_of('#');
        if (start == std::string::npos || line[start] != ' ')
            continue;
        std::string anchor = anchorOf(line.substr(start + 1));
        const int repeat = seen[anchor]++;
        if (repeat > 0) {
            anchor += '-';
            anchor += std::to_string(repeat);
        }
        anchors.insert(anchor);
    }
    return anchors;
}

struct Link {
    int line;
    std::string target;
};

std::vector<Link> linksOf(const std::string& text) {
    std::vector<Link> links;
    const std::regex link(R"(\]\(([^)\s]+)(?:\s+"[^"]*")?\))");
    const std::vector<std::string> lines = proseLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), link), end; it != end; ++it)
            links.push_back(Link{static_cast<int>(i) + 1, (*it)[1]});
    return links;
}

// What is wrong with the link `target` of the document `from` (a path inside
// `root`), or "" when it leads somewhere.
std::string linkProblem(const fs::path& root, const fs::path& from, const std::string& target,
                        const std::string& fromText) {
    if (std::regex_search(target, std::regex("^[a-z][a-z0-9+.-]*:")))
        return "";  // a URL of another site, not checked here
    const std::size_t hash = target.find('#');
    const std::string file = target.substr(0, hash);
    const std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
    if (!file.empty() && file[0] == '/')
        return "an absolute path, which leads nowhere in a checkout";
    const fs::path resolved = file.empty() ? root / from : (root / from).parent_path() / file;
    std::error_code error;
    if (!fs::exists(resolved, error))
        return "no such file: " + fs::relative(resolved, root, error).string();
    const fs::path inside = fs::weakly_canonical(resolved, error);
    const fs::path top = fs::weakly_canonical(root, error);
    const auto [topEnd, insideAt] = std::mismatch(top.begin(), top.end(), inside.begin(), inside.end());
    if (topEnd != top.end())
        return "a file outside the source tree";
    if (anchor.empty())
        return "";
    if (resolved.extension() != ".md")
        return "an anchor in a file that is not markdown";
    const std::string text = file.empty() ? fromText : readFile(resolved);
    if (anchorsOf(text).count(anchor) == 0)
        return "no heading with the anchor #" + anchor;
    return "";
}

std::vector<fs::path> documents() {
    std::vector<fs::path> docs{"README.md", "CONTRIBUTING.md"};
    for (const auto& entry : fs::directory_iterator(sourceDir / "doc"))
        if (entry.is_regular_file() && entry.path().extension() == ".md")
            docs.push_back(fs::path("doc") / entry.path().filename());
    std::sort(docs.begin(), docs.end());
    return docs;
}

// A scratch tree for the checker's own cases.
struct ScratchTree {
    fs::path root = fs::temp_directory_path() / ("doc_links_test." + std::to_string(::getpid()));
    ScratchTree() {
        fs::create_directories(root / "doc");
        std::ofstream(root / "README.md") << "# Top\n\n## Two words: here\n\n## Again\n\n## Again\n";
        std::ofstream(root / "doc" / "a.md") << "# A page\n\n```\n# not a heading\n```\n\n## Größe der Bilder\n";
        std::ofstream(root / "doc" / "shot.png") << "png";
    }
    ~ScratchTree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

}  // namespace

TEST(DocLinks, TheCheckerFindsWhatIsBrokenAndPassesWhatIsNot) {
    const ScratchTree tree;
    const std::string readme = readFile(tree.root / "README.md");
    const struct {
        const char* target;
        bool leads;
    } cases[] = {
        {"doc/a.md", true},
        {"doc/a.md#a-page", true},
        {"doc/a.md#größe-der-bilder", true},
        {"doc/a.md#not-a-heading", false},  // a line of a code block
        {"doc/b.md", false},
        {"doc/a.md#a_page", false},
        {"#two-words-here", true},
        {"#again-1", true},
        {"#again-2", false},
        {"#top", true},
        {"#bottom", false},
        {"doc/shot.png", true},
        {"doc/shot.png#x", false},
        {"doc/", true},
        {"/doc/a.md", false},
        {"../outside.md", false},
        {"https://example.org/x#y", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string problem = linkProblem(tree.root, "README.md", c.target, readme);
        EXPECT_EQ(problem.empty(), c.leads) << problem;
    }
}

TEST(DocLinks, LinksInCodeAreNotLinks) {
    const std::vector<Link> links = linksOf("[a](x.md) `[b](y.md)`\n```\n[c](z.md)\n```\n[d](w.md#h \"title\")\n");
    ASSERT_EQ(links.size(), 2U);
    EXPECT_EQ(links[0].target, "x.md");
    EXPECT_EQ(links[0].line, 1);
    EXPECT_EQ(links[1].target, "w.md#h");
    EXPECT_EQ(links[1].line, 5);
}

TEST(DocLinks, EveryLinkOfTheDocumentsLeadsSomewhere) {
    for (const fs::path& doc : documents()) {
        SCOPED_TRACE(doc.string());
        const std::string text = readFile(sourceDir / doc);
        ASSERT_FALSE(text.empty());
        for (const Link& link : linksOf(text)) {
            const std::string problem = linkProblem(sourceDir, doc, link.target, text);
            EXPECT_EQ(problem, "") << doc.string() << ":" << link.line << ": (" << link.target << ")";
        }
    }
}

TEST(DocLinks, TheReadmeLinksEveryDocumentAndBothManPages) {
    std::set<std::string> linked;
    for (const Link& link : linksOf(readFile(sourceDir / "README.md")))
        linked.insert(link.target.substr(0, link.target.find('#')));
    std::vector<std::string> wanted{"CONTRIBUTING.md", "doc/man/gallery.1", "doc/man/gallery.cgi.8"};
    for (const fs::path& doc : documents())
        if (doc != "README.md" && doc != "CONTRIBUTING.md")
            wanted.push_back(doc.string());
    for (const std::string& doc : wanted)
        EXPECT_TRUE(linked.count(doc)) << "README.md does not link " << doc;
}

// doc/tags.md's table and the template processor's vocabulary name the same
// tags: a tag added to one without the other shows here.
TEST(DocLinks, TheTagTableNamesTheTagsOfTheTemplateProcessor) {
    std::set<std::string> inSource;
    const std::string source = readFile(sourceDir / "src/render/tags.cpp");
    const std::regex entry(R"re(\{"([a-z]+)", MatchKind::)re");
    for (std::sregex_iterator it(source.begin(), source.end(), entry), end; it != end; ++it)
        inSource.insert((*it)[1]);
    ASSERT_FALSE(inSource.empty());

    std::set<std::string> inTable;
    std::istringstream lines(readFile(sourceDir / "doc/tags.md"));
    const std::regex tag(R"(`\{([a-z]+)[^`]*\}`)");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| `{", 0) != 0)
            continue;
        const std::string first = line.substr(0, line.find(" | ", 2));
        for (std::sregex_iterator it(first.begin(), first.end(), tag), end; it != end; ++it)
            inTable.insert((*it)[1]);
    }
    EXPECT_EQ(inTable, inSource);
}

// doc/theme.md's table says which download slots each template of the theme
// shows; the templates of theme/default/ must reach the same slots.
TEST(DocLinks, TheSlotTableNamesTheSlotsTheThemeShows) {
    std::istringstream lines(readFile(sourceDir / "doc/theme.md"));
    const std::regex row(R"(^\| `([a-z]+\.html)`[^|]*\| ([^|]*) \|)");
    std::map<std::string, std::set<int>> inTable;
    bool inSlotTable = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| template | slots shown |", 0) == 0)
            inSlotTable = true;
        else if (line.empty())
            inSlotTable = false;
        std::smatch match;
        if (!inSlotTable || !std::regex_search(line, match, row))
            continue;
        std::set<int>& slots = inTable[match[1]];
        for (const char c : std::string(match[2]))
            if (c >= '0' && c <= '9')
                slots.insert(c - '0');
    }
    ASSERT_EQ(inTable.size(), 3U) << "the rows of master.html, index.html and error.html";
    const std::regex reach(R"(\{download(?:link|photo|desc) (?:[0-9]+|@[a-z0-9+-]+@) ([0-9])\})", std::regex::icase);
    for (const auto& [name, slots] : inTable) {
        SCOPED_TRACE(name);
        const std::string page = readFile(sourceDir / "theme/default" / name);
        ASSERT_FALSE(page.empty());
        std::set<int> shown;
        for (std::sregex_iterator it(page.begin(), page.end(), reach), end; it != end; ++it)
            shown.insert(std::string((*it)[1])[0] - '0');
        EXPECT_EQ(shown, slots);
    }
}
