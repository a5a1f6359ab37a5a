// The pages in each language of the default theme: the built gallery run
// with --lang on drawn photos, its pages read back for English left over,
// its index entries for their plural forms and date ranges, and a theme
// whose strings lack a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "make/album_writer.h"
#include "make_fixture.h"

namespace maketest {
namespace {

using Texts = std::map<std::string, std::string, std::less<>>;

Texts stringsFile(std::string_view language) {
    Texts texts;
    const fs::path file = defaultThemeFolder() / stringsFolderName / (std::string(language) + ".txt");
    EXPECT_EQ(parseStrings(readText(file.string()), file.string(), &texts), "");
    return texts;
}

bool holdsWord(const std::string& text, const std::string& word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
        const bool startsWord = at == 0 || !letter(text[at - 1]);
        const bool endsWord = at + word.size() == text.size() || !letter(text[at + word.size()]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// The English texts a page in `language` must not hold: the pieces of each
// English text between the words filled in later (@title@, {count}), with
// letters in them, that none of the language's own texts uses ("Photos" is
// French too).
std::set<std::string> englishLeftovers(std::string_view language) {
    static const std::regex filled(R"(@[a-z0-9+-]+@|\{[a-z]+\})");
    const Texts own = stringsFile(language);
    std::set<std::string> pieces;
    for (const auto& [key, text] : stringsFile("en")) {
        for (std::sregex_token_iterator it(text.begin(), text.end(), filled, -1), end; it != end; ++it) {
            std::string piece = it->str();
            piece.erase(0, piece.find_first_not_of(" ,()–←→"));
            piece.erase(piece.find_last_not_of(" ,()–←→") + 1);
            if (std::count_if(piece.begin(), piece.end(), [](char c) { return std::isalpha(c); }) < 2)
                continue;
            if (std::none_of(own.begin(), own.end(), [&](const auto& t) { return holdsWord(t.second, piece); }))
                pieces.insert(piece);
        }
    }
    return pieces;
}

// What a visitor reads of a template: its text and the attributes that are
// read out or shown (title, aria-label, alt, the script's button words),
// without its style.
std::string readableText(std::string page) {
    page = std::regex_replace(page, std::regex(R"(<style>[^]*?</style>)"), "\n");
    static const std::regex attribute(
        R"re(\b(title|aria-label|alt|data-play|data-stop|data-full|data-leave)="([^"]*)")re");
    std::string readable;
    for (std::size_t at = 0; at < page.size();) {
        const std::size_t open = page.find('<', at);
        readable += page.substr(at, open - at);
        if (open == std::string::npos)
            break;
        const std::size_t close = page.find('>', open);
        const std::string tag = page.substr(open, close - open + 1);
        for (std::sregex_iterator it(tag.begin(), tag.end(), attribute), end; it != end; ++it) {
            readable += '\n';
            readable += (*it)[2].str();
            readable += '\n';
        }
        readable += "\n";
        at = close == std::string::npos ? page.size() : close + 1;
    }
    return readable;
}

// A control file's texts: its download labels, titles and descriptions, without its references.
std::string controlTexts(const std::string& control) {
    std::string texts;
    for (const std::vector<std::string>& line : photoLines(control))
        for (std::size_t i = 2; i < line.size(); ++i)
            // References, relative or under an absolute --url, are no text.
            if (!line[i].starts_with('/') && !line[i].starts_with('?') && !line[i].starts_with("https://"))
                texts += line[i] + "\n";
    return texts;
}

class LanguagesTest : public MakeTest {
protected:
    void SetUp() override {
        MakeTest::SetUp();
        const auto dated = [&](const std::string& name, const char* taken) {
            drawPhoto(photo(name), 40, 30);
            writeMetadata(photo(name), Metadata{.exif = {{"Exif.Photo.DateTimeOriginal", taken}}});
        };
        // Names that no language's words hold.
        dated("top.jpg", "2023:12:24 10:00:00");
        dated("Hafen/h1.jpg", "2024:03:01 10:00:00");
        dated("Hafen/h2.jpg", "2024:03:05 18:00:00");
        dated("Lago/l1.jpg", "2024:04:30 10:00:00");
        dated("Lago/l2.jpg", "2024:05:02 10:00:00");
        // One photo a page: more pages than are linked by number, and a pages index.
        for (int n = 0; n < 16; ++n)
            drawPhoto(photo("Lang/" + std::to_string(100 + n) + ".jpg"), 40, 30);
    }

    ToolRun makeIn(const std::string& language, const std::string& out, std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments{"make",       scratch.path("photos"),
                                           "--out",      scratch.path(out),
                                           "--jobs",     "2",
                                           "--per-page", "1",
                                           "--title",    "Sammlung",
                                           "--lang",     language};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runGallery(scratch, arguments);
    }

    // Every template's readable text and every control file's texts under `out`.
    std::vector<std::pair<std::string, std::string>> pagesOf(const std::string& out) const {
        std::vector<std::pair<std::string, std::string>> pages;
        for (const auto& entry : fs::recursive_directory_iterator(scratch.path(out))) {
            const std::string name = entry.path().lexically_relative(scratch.path(out)).string();
            if (name.starts_with("photos/") || name.starts_with("thumbs/") || name.starts_with("originals/"))
                continue;
            if (name.ends_with(".html"))
                pages.emplace_back(name, readableText(readText(entry.path().string())));
            else if (name.ends_with(".ctl"))
                pages.emplace_back(name, controlTexts(readText(entry.path().string())));
        }
        return pages;
    }
};

// Each language's gallery pages, indexes, pages index and error pages, as a
// real run writes them, hold no English text their language does not use,
// and the script holds no words: the same bytes in every language.
TEST_F(LanguagesTest, EachLanguagesPagesHoldNoEnglishAndTheScriptNoWords) {
    std::string englishScript;
    for (const std::string_view language : themeLanguages) {
        const std::string lang(language);
        SCOPED_TRACE(lang);
        const std::string out = "site-" + lang;
        // With the album zips and the feed, whose words are on the pages too.
        const ToolRun run = makeIn(lang, out, {"--album-zip", "--url", "https://example.org/"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("English text"), std::string::npos) << run.err;
        const std::string script = readText(scratch.path(out + "/photos/viewer.js"));
        ASSERT_FALSE(script.empty());
        if (language == fallbackLanguage)
            englishScript = script;
        EXPECT_EQ(script, englishScript) << "the script is the same in every language";
        const auto pages = pagesOf(out);
        const std::set<std::string> kinds = [&] {
            std::set<std::string> names;
            for (const auto& [name, text] : pages)
                names.insert(name);
            return names;
        }();
        for (const char* name : {"gallery.ctl", "index.html", "error.html", "photos.html", "Hafen/master.html",
                                 "Lang/gallery-pages.html", "Lang/gallery-pages.ctl", "Lang/error.html"})
            EXPECT_TRUE(kinds.contains(name)) << name;
        for (const auto& entry : fs::recursive_directory_iterator(scratch.path(out))) {
            if (entry.path().extension() != ".html")
                continue;
            const std::string page = readText(entry.path().string());
            EXPECT_TRUE(page.find("<html lang=" + lang + ">") != std::string::npos ||
                        page.find("<html lang=\"" + lang + "\">") != std::string::npos)
                << entry.path();
        }
        if (language == fallbackLanguage)
            continue;
        const std::set<std::string> leftovers = englishLeftovers(language);
        ASSERT_GT(leftovers.size(), 40u);
        for (const auto& [name, text] : pages)
            for (const std::string& english : leftovers)
                EXPECT_FALSE(holdsWord(text, english)) << name << " holds \"" << english << "\"";
    }

    // The same check finds the English pages' words: it can fail.
    const std::set<std::string> germanLeftovers = englishLeftovers("de");
    std::set<std::string> found;
    for (const auto& [name, text] : pagesOf("site-en"))
        for (const std::string& english : germanLeftovers)
            if (holdsWord(text, english))
                found.insert(english);
    for (const char* english : {"Home", "Up to", "First page", "Last page", "Previous", "Next", "Slideshow",
                                "Full screen", "Web size", "Full size", "photos", "March", "Go to the home page",
                                "All", "pages", "Page", "made with gallery.cgi", "Download all"})
        EXPECT_TRUE(found.contains(english)) << english;
}

// What an index says of each album, in each language: the photos counted
// in the language's plural forms, the days within one month and across two
// as the language writes them, with the month names of its file.
TEST_F(LanguagesTest, IndexEntriesCountAndDateTheAlbumsInEachLanguage) {
    const struct {
        const char* language;
        std::vector<std::string> entries;  // the top's own photos, then Hafen, Lago and Lang
    } cases[] = {
        {"en",
         {"Photos", "1 photo, December 24, 2023", "2 photos, March 1–5, 2024",
          "2 photos, April 30, 2024 – May 2, 2024", "16 photos"}},
        {"de",
         {"Fotos", "1 Foto, 24. Dezember 2023", "2 Fotos, 1.–5. März 2024", "2 Fotos, 30. April 2024 – 2. Mai 2024",
          "16 Fotos"}},
        {"fr",
         {"Photos", "1 photo, 24\u00a0décembre 2023", "2 photos, du 1er au 5\u00a0mars 2024",
          "2 photos, du 30\u00a0avril 2024 au 2\u00a0mai 2024", "16 photos"}},
        {"es",
         {"Fotos", "1 foto, 24 de diciembre de 2023", "2 fotos, del 1 al 5 de marzo de 2024",
          "2 fotos, del 30 de abril de 2024 al 2 de mayo de 2024", "16 fotos"}},
        {"it",
         {"Foto", "1 foto, 24 dicembre 2023", "2 foto, dal 1º al 5 marzo 2024",
          "2 foto, dal 30 aprile 2024 al 2 maggio 2024", "16 foto"}},
        {"nl",
         {"Foto’s", "1 foto, 24 december 2023", "2 foto’s, 1–5 maart 2024", "2 foto’s, 30 april 2024 – 2 mei 2024",
          "16 foto’s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const std::string out = std::string("site-") + c.language;
        const ToolRun run = makeIn(c.language, out, {"--album-order", "name"});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = photoLines(readText(scratch.path(out + "/gallery.ctl")));
        ASSERT_EQ(lines.size(), 4u);
        std::vector<std::string> entries{lines[0][3]};
        for (const auto& line : lines)
            entries.push_back(line.at(5));
        EXPECT_EQ(entries, c.entries);
    }
}

// A text the language's file lacks is the English one, and the run says so
// and still succeeds; a theme without strings speaks the default theme's
// words; a language without a file stops the run; a second run in the same
// language writes nothing.
TEST_F(LanguagesTest, AMissingTextFallsBackToEnglishWithAWarning) {
    const fs::path theme = scratch.path("theme");
    fs::copy(defaultThemeFolder(), theme, fs::copy_options::recursive);
    const fs::path german = theme / stringsFolderName / "de.txt";
    const std::string full = readText(german.string());
    std::string lacking = std::regex_replace(full, std::regex("\ntrail\\.home = [^\n]*"), "");
    ASSERT_NE(lacking, full);
    scratch.write("theme/strings/de.txt", lacking);

    const ToolRun run = makeIn("de", "site", {"--theme", theme.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("gallery make: " + german.string() + ": no \"trail.home\"; the English text is used"),
              std::string::npos)
        << run.err;
    const std::string index = readText(site("index.html"));
    EXPECT_NE(index.find("aria-current=\"page\">Home</li>"), std::string::npos) << "the English text";
    EXPECT_NE(index.find("aria-label=\"Alben\""), std::string::npos) << "the rest stays German";

    const ToolRun again = makeIn("de", "site", {"--theme", theme.string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("; 0 of "), std::string::npos) << again.err;

    fs::remove_all(theme / stringsFolderName);
    const ToolRun without = makeIn("de", "site", {"--theme", theme.string()});
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(without.err.find("English text"), std::string::npos) << without.err;
    EXPECT_NE(readText(site("index.html")).find("aria-current=\"page\">Start</li>"), std::string::npos);

    for (const char* language : {"pt", "../de", ""}) {
        const ToolRun refused = makeIn(language, "refused");
        EXPECT_EQ(refused.status, 2) << language;
        EXPECT_FALSE(fs::exists(scratch.path("refused/gallery.ctl"))) << language;
    }
}

// The album of albums by keyword is named in the pages' language; the
// keywords' albums keep the owner's words.
TEST_F(LanguagesTest, TheAlbumOfKeywordsIsNamedInThePagesLanguage) {
    writeKeywords(photo("Hafen/h1.jpg"), {.subject = {"Boote"}});
    const ToolRun run = makeIn("de", "site", {"--tags", "--album-order", "name"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> titles;
    for (const auto& line : photoLines(control()))
        titles.push_back(line.at(3));
    EXPECT_EQ(titles, (std::vector<std::string>{"Fotos", "Hafen", "Lago", "Lang", "Schlagwörter"}));
    EXPECT_NE(readText(site("Tags/index.html")).find("<h1>Schlagwörter</h1>"), std::string::npos);
    ASSERT_EQ(photoLines(readText(site("Tags/gallery.ctl"))).size(), 1u);
    EXPECT_EQ(photoLines(readText(site("Tags/gallery.ctl")))[0].at(3), "Boote");
}

}  // namespace
}  // namespace maketest
