// The album writer in-process: the block language of the theme's templates,
// the trail with its link up, and where each album's files go.
#include "make/album_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/scratch_dir.h"

namespace {

const ThemeStrings& stringsOf(std::string_view language) {
    static std::map<std::string, ThemeStrings, std::less<>> loaded;
    if (!loaded.contains(language)) {
        std::vector<std::string> warnings;
        EXPECT_EQ(readThemeStrings(defaultThemeFolder(), language, &loaded[std::string(language)], &warnings), "");
    }
    return loaded.find(language)->second;
}

// What a run in `language` gives every page.
PageWords wordsOf(int length, std::string_view language = "en") {
    PageWords words;
    words.length = length;
    words.strings = &stringsOf(language);
    words.entries = themeText(*words.strings, "index.albums");
    return words;
}

std::string filled(std::string_view theme, const PageWords& words) {
    return fillTemplate(theme, "gallery.ctl", "T", "", {}, words);
}

std::size_t occurrencesOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST(FillTemplate, WritesEachBlockOncePerPhotoOfAPage) {
    const struct {
        const char* what;
        const char* theme;
        int length;
        std::string expected;
    } cases[] = {
        {"a photo's numbers", "<!--each-->[@n@ @n-1@ @n+1@]<!--/each-->", 3, "[0 -1 1][1 0 2][2 1 3]"},
        {"text around the block stays", "a<!--each-->@n@<!--/each-->b<!--each-->-<!--/each-->c", 2, "a01b--c"},
        {"the neighbours' queries cross the page's ends", "<!--each-->@prev@ @next@\n<!--/each-->", 3,
         "base={prev}&length=3&selected=2 base={base}&length=3&selected=1\n"
         "base={base}&length=3&selected=0 base={base}&length=3&selected=2\n"
         "base={base}&length=3&selected=1 base={next}&length=3&selected=0\n"},
        {"a page of one is its own neighbour on both pages around it", "<!--each-->@prev@ @next@<!--/each-->", 1,
         "base={prev}&length=1&selected=0 base={next}&length=1&selected=0"},
        {"the last block in the last photo's alone", "<!--each-->@n@<!--last-->L@n@<!--/last-->;<!--/each-->", 3,
         "0;1;2L2;"},
        {"the near block in the first photo's alone, once a base",
         "<!--each-->@n@<!--near-->(@b@ @b-1@)<!--/near-->;<!--/each-->", 3, "0(1 0)(2 1);1;2;"},
        {"no near block on a page of one", "<!--each-->@n@<!--near-->(@b@)<!--/near--><!--/each-->", 1, "0"},
        {"@length@ outside the blocks", "<!--each-->@n@<!--/each-->/@length@", 2, "01/2"},
        {"an unclosed block stays as it is", "<!--each-->@n@", 2, "<!--each-->@n@"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filled(c.theme, wordsOf(c.length)), c.expected) << c.what;
}

TEST(FillTemplate, KeepsLinkPreviewsAndPlayersOnlyWhereTheyApply) {
    const char* theme = "a<!--og-->[og]<!--/og-->b<!--clip-->[clip]<!--/clip-->c";
    const struct {
        bool linkPreviews;
        bool clips;
        const char* expected;
    } cases[] = {
        {false, false, "abc"},
        {true, false, "a[og]bc"},
        {false, true, "ab[clip]c"},
        {true, true, "a[og]b[clip]c"},
    };
    for (const auto& c : cases) {
        PageWords words;
        words.linkPreviews = c.linkPreviews;
        words.clips = c.clips;
        EXPECT_EQ(filled(theme, words), c.expected) << c.linkPreviews << c.clips;
    }
}

// The links between a gallery's pages: kept only where there is more than
// one page, each page's by its number up to pageNumbersMax, past it the
// pages index beside the control file; the last page's base is the last
// whole multiple of the length below the count.
TEST(FillTemplate, LinksAGallerysPagesByNumberOrByItsPagesIndex) {
    const char* theme = "<!--paged-->[@pages@|@lastbase@]<!--/paged-->";
    const auto number = [](int base, int shown) {
        return "<a href=\"?control=2024/a%20%26%20b/gallery.ctl&base=" + std::to_string(base) + "&length=5\">" +
               std::to_string(shown) + "</a>\n";
    };
    const struct {
        const char* what;
        int photos;
        std::string expected;
    } cases[] = {
        {"one page: no links at all", 5, ""},
        {"no photos", 0, ""},
        {"two pages, the last one short", 7, "[" + number(0, 1) + number(5, 2) + "|5]"},
        {"fifteen pages, each by its number", 75,
         "[" +
             [&] {
                 std::string all;
                 for (int page = 0; page < 15; ++page)
                     all += number(page * 5, page + 1);
                 return all;
             }() +
             "|70]"},
        {"sixteen pages: the pages index", 76,
         "[<a class=all href=\"?control=2024/a%20%26%20b/gallery-pages.ctl&amp;base=0&amp;length=5\">All 16 pages</a>|75]"},
        {"nineteen pages of 95", 95,
         "[<a class=all href=\"?control=2024/a%20%26%20b/gallery-pages.ctl&amp;base=0&amp;length=5\">All 19 pages</a>|90]"},
    };
    for (const auto& c : cases) {
        PageWords words = wordsOf(5);
        words.photos = c.photos;
        EXPECT_EQ(fillTemplate(theme, "2024/a & b/gallery.ctl", "T", "", {}, words), c.expected) << c.what;
    }
    EXPECT_EQ(pagesIndexName("photos.ctl"), "photos-pages.ctl");
    EXPECT_EQ(pagesIndexName("a b/gallery.ctl"), "a b/gallery-pages.ctl");
}

// @home@ leads to the top's first page from every page, a lone gallery's
// its own; @entries@ names what an index lists.
TEST(FillTemplate, LeadsHomeAndNamesAnIndexsEntries) {
    PageWords words = wordsOf(12);
    EXPECT_EQ(fillTemplate("@home@ @entries@", "2024/a & b/gallery.ctl", "T", "", {}, words),
              "?control=2024/a%20%26%20b/gallery.ctl&amp;base=0&amp;length=12 Albums");
    words.entries = "Pages";
    EXPECT_EQ(fillTemplate("@home@ @entries@", "2024/gallery.ctl", "T", "",
                           {{"Top", "top.ctl"}, {"2024", "2024/gallery.ctl"}}, words),
              "?control=top.ctl&amp;base=0&amp;length=12 Pages");
}

// What the owner names (titles, footer, description) is text on the page,
// never a tag nor a word the writer fills in.
TEST(FillTemplate, FillsTheWordsOnceAsEscapedText) {
    PageWords words;
    words.footer = "(c) <me> {count}";
    words.script = "/photos/viewer.js?a&b";
    EXPECT_EQ(
        fillTemplate("@title@|@description@|@footer@|@script@|@length@", "gallery.ctl", "@length@ {thumb 0} & <b>",
                     "Boats & {nets}", {}, words),
        "@length@ &#123;thumb 0} &amp; &lt;b&gt;|<p class=\"about\">Boats &amp; &#123;nets}</p>|<p>(c) &lt;me&gt; "
        "&#123;count}</p>|/photos/viewer.js?a&amp;b|20");
    EXPECT_EQ(fillTemplate("[@description@][@footer@]", "gallery.ctl", "T", "", {}, PageWords{}), "[][]");
}

// Only where a word begins is anything replaced: an '@' of no word, a word
// cut short by the end and a word that begins inside a failed one stay
// text, and the text around them is kept byte for byte.
TEST(FillTemplate, ReplacesWordsOnlyWhereTheyStand) {
    const struct {
        const char* theme;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"no words here", "no words here"},
        {"@", "@"},
        {"mail@example.org", "mail@example.org"},
        {"@title@", "T"},
        {"@@title@@", "@T@"},
        {"@tit@title@", "@titT"},
        {"a @title@ b @length@ c", "a T b 20 c"},
        {"ends in @titl", "ends in @titl"},
        {"@title@@length@", "T20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fillTemplate(c.theme, "gallery.ctl", "T", "", {}, PageWords{}), c.expected) << c.theme;
}

TEST(FillTemplate, TheTrailLeadsHomeAndOneLevelUp) {
    const Crumb home{"My photos", "gallery.ctl"};
    const Crumb year{"2024 & <more>", "2024/gallery.ctl"};
    const Crumb harbour{"Harbour", "2024/Harbour/gallery.ctl"};
    const std::string homeLink = "<li><a href=\"?control=gallery.ctl&amp;base=0&amp;length=20\">Home</a></li>";
    const struct {
        const char* what;
        std::vector<Crumb> trail;
        std::string nav;
    } cases[] = {
        {"a lone gallery has none", {}, ""},
        {"the top is Home, whatever its title",
         {home},
         "<nav class=\"trail\" aria-label=\"Albums\"><ol><li aria-current=\"page\">Home</li></ol></nav>"},
        {"a first-level album goes up to Home",
         {home, year},
         "<nav class=\"trail\" aria-label=\"Albums\"><ol>" + homeLink +
             "<li aria-current=\"page\">2024 &amp; &lt;more&gt;</li></ol><a class=\"up\" rel=\"up\" "
             "href=\"?control=gallery.ctl&amp;base=0&amp;length=20\">Up to Home</a></nav>"},
        {"a deeper album goes up to its parent by its title",
         {home, year, harbour},
         "<nav class=\"trail\" aria-label=\"Albums\"><ol>" + homeLink +
             "<li><a href=\"?control=2024/gallery.ctl&amp;base=0&amp;length=20\">2024 &amp; &lt;more&gt;</a></li>"
             "<li aria-current=\"page\">Harbour</li></ol><a class=\"up\" rel=\"up\" "
             "href=\"?control=2024/gallery.ctl&amp;base=0&amp;length=20\">Up to 2024 &amp; &lt;more&gt;</a></nav>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fillTemplate("@trail@", "gallery.ctl", "T", "", c.trail, wordsOf(20)), c.nav) << c.what;

    // In another language the trail's words are its own, the titles as they are.
    EXPECT_EQ(
        fillTemplate("@trail@", "gallery.ctl", "T", "", {home, year, harbour}, wordsOf(20, "de")),
        "<nav class=\"trail\" aria-label=\"Alben\"><ol><li><a "
        "href=\"?control=gallery.ctl&amp;base=0&amp;length=20\">Start</a></li>"
        "<li><a href=\"?control=2024/gallery.ctl&amp;base=0&amp;length=20\">2024 &amp; &lt;more&gt;</a></li>"
        "<li aria-current=\"page\">Harbour</li></ol><a class=\"up\" rel=\"up\" "
        "href=\"?control=2024/gallery.ctl&amp;base=0&amp;length=20\">Zurück zu 2024 &amp; &lt;more&gt;</a></nav>");

    // The links ask for the run's page length.
    EXPECT_NE(fillTemplate("@trail@", "gallery.ctl", "T", "", {home, year}, wordsOf(12))
                  .find("href=\"?control=gallery.ctl&amp;base=0&amp;length=12\">Up to Home</a>"),
              std::string::npos);
}

// The rules the theme's pages share stand in each page's own <style> where
// its template says @common@, without their notes; a theme without them
// (an owner's, made before them) still reads, its pages with their own rules.
TEST(ReadTheme, WritesTheSharedRulesWhereEachPageAsksForThem) {
    const std::string page = "<style>\n@common@\nh1{margin:0}\n</style>\n";
    const struct {
        const char* what;
        std::optional<std::string> shared;  // common.css, if the theme has one
        std::string page;
        std::string expected;
    } cases[] = {
        {"the shared rules without their notes, before the page's own",
         "/* The palette. */\n:root{--fg:#000}\n  /* and links */  \na{color:var(--fg)}\n", page,
         "<style>\n:root{--fg:#000}\na{color:var(--fg)}\nh1{margin:0}\n</style>\n"},
        {"a file without an end of line", ":root{--fg:#000}", page,
         "<style>\n:root{--fg:#000}\nh1{margin:0}\n</style>\n"},
        {"every place that asks", "a{}\n", "@common@|@common@\n", "a{}|a{}\n"},
        {"no file: the page's own rules alone", std::nullopt, page, "<style>\n\nh1{margin:0}\n</style>\n"},
        {"an empty file", "", page, "<style>\n\nh1{margin:0}\n</style>\n"},
        {"a page that does not ask keeps its own rules alone", ":root{--fg:#000}\n", "<style>h1{margin:0}</style>\n",
         "<style>h1{margin:0}</style>\n"},
        {"what the shared rules hold is not read as the word again", "/*x*/a{content:\"@common@\"}\n", page,
         "<style>\n/*x*/a{content:\"@common@\"}\nh1{margin:0}\n</style>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir scratch;
        for (const char* name : {"master.html", "error.html", "index.html"})
            scratch.write(name, c.page);
        if (c.shared)
            scratch.write("common.css", *c.shared);
        Theme theme;
        ASSERT_EQ(readTheme(scratch.path(), &theme), "");
        EXPECT_EQ(theme.master, c.expected);
        EXPECT_EQ(theme.error, c.expected);
        EXPECT_EQ(theme.index, c.expected);
    }
}

// The script as every page fetches it: without its comment lines, its
// indentation and the spaces between no two words, a line that ends a
// statement or opens a block joined to the next; quoted text and a line
// that may hold a regular expression stay as they are.
TEST(ReadTheme, WritesTheScriptCompactly) {
    const struct {
        const char* what;
        std::string script;
        std::string expected;
    } cases[] = {
        {"spaces that part no two words", "  const a = b + c;\n  // a note\n  f(a);\n", "const a=b+c;f(a);"},
        {"words keep their space", "let x\nreturn typeof y\n", "let x\nreturn typeof y\n"},
        {"quoted text keeps its spaces", "s = 'a b' + \"c d\" + `e ${f + g}`\n", "s='a b'+\"c d\"+`e ${f + g}`\n"},
        {"two pluses or two minuses keep theirs", "a = b + +c - -d\n", "a=b+ +c- -d\n"},
        {"a slash: the line as it is", "  x = y / 2 ;\nz = 1;\n", "x = y / 2 ;\nz=1;"},
        {"a backslash: the line as it is", "q = 'it\\'s' ;\n", "q = 'it\\'s' ;\n"},
        {"a block and a list run on", "f(a,\n  b) {\n  g();\n}\n", "f(a,b){g();}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir scratch;
        for (const char* name : {"master.html", "error.html", "index.html"})
            scratch.write(name, "x\n");
        scratch.write("viewer.js", c.script);
        Theme theme;
        ASSERT_EQ(readTheme(scratch.path(), &theme), "");
        EXPECT_EQ(theme.script, c.expected);
    }
}

// The theme's own three pages take their palette, body, links, focus ring
// and trail from the shared rules alone, so that they cannot drift apart.
TEST(ReadTheme, TheThemesPagesShareOnePalette) {
    Theme theme;
    ASSERT_EQ(readTheme(defaultThemeFolder(), &theme), "");
    for (const auto& [name, text] : {std::pair{"master.html", &theme.master}, std::pair{"error.html", &theme.error},
                                     std::pair{"index.html", &theme.index}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text->find("@common@"), std::string::npos);
        // Each colour once for the light scheme and once for the dark.
        for (const char* colour : {"--fg:", "--bg:", "--box:", "--link:", "--dim:"})
            EXPECT_EQ(occurrencesOf(*text, colour), 2u) << colour;
        // Each shared rule once, at the start of a line: a page may add to one
        // (the error page's narrower trail) but not write it again.
        for (const char* rule : {"\nbody{", "\na{color:", "\n:focus-visible{", "\n.trail{", "\n.trail ol{",
                                 "\n.trail li+li:before{", "font:"})
            EXPECT_EQ(occurrencesOf(*text, rule), 1u) << rule;
    }
}

// A name's "&", "#", "+", "%" or "?" would end or change the link's value.
TEST(FillTemplate, TheThemesLinksCarryTheControlNameEncoded) {
    Theme theme;
    ASSERT_EQ(readTheme(defaultThemeFolder(), &theme), "");
    const std::string control = "Rock & Roll/C# notes/1+1 = 100% a?b=c/gallery.ctl";
    const std::string encoded = "Rock%20%26%20Roll/C%23%20notes/1%2B1%20%3D%20100%25%20a%3Fb%3Dc/gallery.ctl";
    for (const std::string* page : {&theme.master, &theme.index, &theme.error}) {
        const std::string text = fillTemplate(*page, control, "T", "", {}, wordsOf(20));
        EXPECT_EQ(text.find("control={control}"), std::string::npos);
        EXPECT_EQ(text.find("@control-url@"), std::string::npos);
        EXPECT_NE(text.find("?control=" + encoded + "&"), std::string::npos);
    }
}

TEST(AlbumReference, EncodesTheControlName) {
    EXPECT_EQ(albumReference("2024/Lake & flowers #1/gallery.ctl", 20),
              "?control=2024/Lake%20%26%20flowers%20%231/gallery.ctl&base=0&length=20");
}

bool isShortFolder(const std::string& folder) {
    const std::string prefix = std::string(shortAlbumsFolder) + "/";
    if (!folder.starts_with(prefix) || folder.size() != prefix.size() + 16)
        return false;
    return folder.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// Where an album's files go: its own path, unless a name the tool writes
// beside it, at its level or at the top, or a reference too long for a
// control file sends it to a short name.
TEST(PlaceAlbum, KeepsTheAlbumsPathUnlessItsNameIsTakenOrTooLong) {
    const std::string room(148, 'r');  // "/originals/" + it + "/" fills the room a picture's folder has
    const struct {
        std::string path;
        std::string topControl;
        bool shortName;
    } cases[] = {
        {"2024/Harbour", "gallery.ctl", false},
        {"Lake & flowers #1", "gallery.ctl", false},
        // The pictures' folders, the log and the other widths are taken at the top only.
        {"photos", "gallery.ctl", true},
        {"thumbs", "gallery.ctl", true},
        {"originals", "gallery.ctl", true},
        {"access.log", "gallery.ctl", true},
        {"~albums", "gallery.ctl", true},
        {"~800", "gallery.ctl", true},
        {"~2400", "gallery.ctl", true},
        {"~200", "gallery.ctl", true},
        {"Tags", "gallery.ctl", true},
        {"Tags/Boats", "gallery.ctl", true},
        {"A/Tags", "gallery.ctl", false},
        {"main.ctl", "main.ctl", true},
        {"A/photos", "gallery.ctl", false},
        {"A/thumbs", "gallery.ctl", false},
        {"A/originals", "gallery.ctl", false},
        {"A/access.log", "gallery.ctl", false},
        {"A/~800", "gallery.ctl", false},
        {"A/main.ctl", "main.ctl", false},
        // The files of an album are taken at every level.
        {"gallery.ctl", "main.ctl", true},
        {"A/gallery.ctl", "gallery.ctl", true},
        {"A/photos.ctl", "gallery.ctl", true},
        {"A/master.html", "gallery.ctl", true},
        {"A/error.html", "gallery.ctl", true},
        {"A/index.html", "gallery.ctl", true},
        {"A/photos.html", "gallery.ctl", true},
        // Below a folder that is taken, its albums go to short names too.
        {"photos/2024", "gallery.ctl", true},
        {"A/gallery.ctl/B", "gallery.ctl", true},
        {room, "gallery.ctl", false},
        {room + "r", "gallery.ctl", true},
        {"A/" + std::string(146, 'r'), "gallery.ctl", false},
        {std::string(50, ' '), "gallery.ctl", true},  // as long as 150 bytes encoded
    };
    for (const auto& c : cases) {
        const AlbumPlace place = placeAlbum(c.path, true, false, c.topControl, "/");
        EXPECT_EQ(place.shortName, c.shortName) << c.path;
        if (c.shortName) {
            EXPECT_TRUE(isShortFolder(place.folder)) << c.path << ": " << place.folder;
        } else {
            EXPECT_EQ(place.folder, c.path);
        }
        EXPECT_EQ(place.pictures, place.folder) << c.path;
        EXPECT_EQ(place.control, place.folder + "/gallery.ctl") << c.path;
        EXPECT_EQ(place.ownControl, "") << c.path;
    }
}

TEST(PlaceAlbum, NamesTheTopItsGalleryBesideItsAlbumsAndAShortNameTheSameEveryRun) {
    const AlbumPlace top = placeAlbum("", true, true, "main.ctl", "/");
    EXPECT_EQ(top.folder, "");
    EXPECT_EQ(top.pictures, "");
    EXPECT_EQ(top.control, "main.ctl");
    EXPECT_EQ(top.ownControl, "photos.ctl");
    EXPECT_FALSE(top.shortName);

    EXPECT_EQ(placeAlbum("", true, false, "gallery.ctl", "/").ownControl, "");
    EXPECT_EQ(placeAlbum("A", false, true, "gallery.ctl", "/").ownControl, "");
    const AlbumPlace both = placeAlbum("2024", true, true, "gallery.ctl", "/");
    EXPECT_EQ(both.control, "2024/gallery.ctl");
    EXPECT_EQ(both.ownControl, "2024/photos.ctl");

    const AlbumPlace taken = placeAlbum("photos", true, true, "gallery.ctl", "/");
    EXPECT_EQ(taken.ownControl, taken.folder + "/photos.ctl");
    EXPECT_EQ(placeAlbum("photos", false, true, "gallery.ctl", "/").folder, taken.folder);
    EXPECT_NE(placeAlbum("thumbs", true, true, "gallery.ctl", "/").folder, taken.folder);

    // A long site prefix leaves less room for the album's path.
    EXPECT_FALSE(placeAlbum("A", true, false, "gallery.ctl", "/").shortName);
    EXPECT_TRUE(placeAlbum("A", true, false, "gallery.ctl", "/" + std::string(150, 's') + "/").shortName);
}

// An album by keyword lies under Tags/ by its keywords, or on a short name
// of its own, never a folder album's.
TEST(PlaceKeywordAlbum, KeepsAKeywordThatCanNameAFolderAndShortNamesTheRest) {
    const struct {
        std::vector<std::string> steps;
        const char* folder;  // nullptr: a short name
    } cases[] = {
        {{}, "Tags"},
        {{"Animals", "Birds"}, "Tags/Animals/Birds"},
        {{"Fish & Chips"}, "Tags/Fish & Chips"},
        {{"Z\xc3\xbcrich"}, "Tags/Z\xc3\xbcrich"},
        {{"thumbs"}, "Tags/thumbs"},  // reserved at the top alone
        {{"AC/DC"}, nullptr},
        {{"."}, nullptr},
        {{".."}, nullptr},
        {{".hidden"}, nullptr},
        {{"gallery.ctl"}, nullptr},
        {{"Animals", "photos.ctl"}, nullptr},
        {{"two\nlines"}, nullptr},
        {{std::string(230, 'k')}, nullptr},
    };
    std::set<std::string> shortFolders;
    for (const auto& c : cases) {
        const AlbumPlace place = placeKeywordAlbum(c.steps, true, false, "gallery.ctl", "/");
        const std::string shown = c.steps.empty() ? "(Tags)" : c.steps.back();
        EXPECT_EQ(place.shortName, c.folder == nullptr) << shown;
        if (c.folder != nullptr) {
            EXPECT_EQ(place.folder, c.folder);
        } else {
            EXPECT_TRUE(isShortFolder(place.folder)) << shown << ": " << place.folder;
            shortFolders.insert(place.folder);
        }
        EXPECT_EQ(place.control, place.folder + "/gallery.ctl") << shown;
    }
    EXPECT_EQ(shortFolders.size(), 8U) << "each keyword a short name of its own";
    // "AC/DC" and "AC" with "DC" below it are two albums; neither takes a folder album's short name.
    EXPECT_NE(placeKeywordAlbum({"AC/DC"}, true, false, "gallery.ctl", "/").folder,
              placeKeywordAlbum({"AC", "DC/"}, true, false, "gallery.ctl", "/").folder);
    EXPECT_NE(placeKeywordAlbum({"AC/DC"}, true, false, "gallery.ctl", "/").folder,
              placeAlbum("Tags/AC/DC", true, false, "gallery.ctl", "/").folder);
    EXPECT_EQ(placeKeywordAlbum({"Boats"}, true, true, "gallery.ctl", "/").ownControl, "Tags/Boats/photos.ctl");
}

}  // namespace
