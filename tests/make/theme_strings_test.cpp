// The theme's words in each language: the default theme's strings files
// complete and keeping every word the pages fill in, counts in each
// language's plural forms, dates and numbers as each language writes them,
// and a missing string falling back to English with a warning.
#include "make/theme_strings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "check/text_file.h"
#include "common/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Tests the theme's words at three levels: the strings parser on short texts, the reader that
// merges a language with English, and the functions that turn loaded strings into counts, dates,
// numbers, quotes and filled pages. Two helpers feed the checks on the real theme in the source
// tree: one goes through the reader with its fallback, the other parses a single file raw, so that
// a gap stays visible. Fallback and parse errors are tested on files and texts made up in the test
// itself, because the shipped theme is expected to load without a warning. Expected texts are
// written out as UTF-8, so a reworded translation may need its line here changed too.
const fs::path sourceTheme = fs::path(GALLERY_SOURCE_DIR) / "theme/default";

// Uses EXPECT rather than ASSERT because a function that returns a value cannot hold a fatal
// assertion. After a failed read the caller therefore still gets a ThemeStrings, and its own
// checks may fail as well.
ThemeStrings loaded(std::string_view language) {
    ThemeStrings strings;
    std::vector<std::string> warnings;
    const std::string problem = readThemeStrings(sourceTheme, language, &strings, &warnings);
    EXPECT_EQ(problem, "") << language;
    EXPECT_TRUE(warnings.empty()) << language << ": " << (warnings.empty() ? "" : warnings.front());
    return strings;
}

// Parses one language's file alone, without the English fallback, so a key missing from a
// translation is missing from the map too. An unreadable file fails the test and then counts as
// empty text.
std::map<std::string, std::string, std::less<>> fileTexts(std::string_view language) {
    std::map<std::string, std::string, std::less<>> texts;
    const fs::path file = sourceTheme / stringsFolderName / (std::string(language) + ".txt");
    const std::optional<std::string> bytes = readWholeFile(file);
    EXPECT_TRUE(bytes.has_value()) << file;
    EXPECT_EQ(parseStrings(bytes.value_or(""), file.string(), &texts), "");
    return texts;
}

// The words a text leaves to be filled in: the tool's @word@ and gallery.cgi's {tag}.
std::multiset<std::string> filledWords(const std::string& text) {
    // The class between the @ signs has no colon, dot or blank, so "@n+1@" is a word but
    // "@text:trail.up@" is not. For "Fotos {first}–{last} von {count}" the result is {count},
    // {first} and {last}. A multiset lets a translation reorder its words, yet still notices one
    // that is dropped or used twice.
    static const std::regex word(R"(@[a-z0-9+-]+@|\{[a-z]+\})");
    std::multiset<std::string> words;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
        words.insert(it->str());
    return words;
}

TEST(ThemeStrings, EveryLanguageHasEveryKeyEnglishHasAndItsWords) {
    const auto english = fileTexts("en");
    // Stops the test if the English file came back empty or cut short; the loops below run over
    // its keys and would otherwise pass without comparing anything.
    for (const char* key : {"photos.heading", "trail.up", "count.photos.other", "month.12", "quote.open"})
        ASSERT_EQ(english.count(key), 1U) << key;
    for (const std::string_view language : themeLanguages) {
        const auto own = fileTexts(language);
        for (const auto& [key, text] : english) {
            const auto found = own.find(key);
            if (found == own.end()) {
                // Records the gap and goes on, so one run names every missing key; the continue
                // also keeps the end iterator from being dereferenced below.
                ADD_FAILURE() << language << " has no " << key;
                continue;
            }
            // A translation that loses {count} or @title@ would break its pages.
            EXPECT_EQ(filledWords(found->second), filledWords(text)) << language << " " << key;
        }
        // Loaded, nothing falls back and nothing is left over.
        const ThemeStrings strings = loaded(language);
        EXPECT_EQ(strings.language, language);
    }
}

TEST(ThemeStrings, CountsTakeEachLanguagesPluralForms) {
    // Chosen for where the languages part: 0 takes the singular in French but the plural in
    // English, 21 ends in 1 yet is plural, and a million has a form of its own in French, Spanish
    // and Italian.
    const std::int64_t counts[] = {0, 1, 2, 5, 21, 1000000};
    const struct {
        const char* language;
        // Runs parallel to counts, so a count added there needs a text added here in each
        // language. The French million is split into several literals because a hex escape takes
        // in every hex digit that follows: "\xaf000" would be read as one escape.
        std::vector<std::string> photos;  // for each count
    } cases[] = {
        {"en", {"0 photos", "1 photo", "2 photos", "5 photos", "21 photos", "1,000,000 photos"}},
        {"de", {"0 Fotos", "1 Foto", "2 Fotos", "5 Fotos", "21 Fotos", "1.000.000 Fotos"}},
        {"fr",
         {"0 photo", "1 photo", "2 photos", "5 photos", "21 photos",
          "1\xe2\x80\xaf"
          "000\xe2\x80\xaf"
          "000 de photos"}},
        {"es", {"0 fotos", "1 foto", "2 fotos", "5 fotos", "21 fotos", "1.000.000 de fotos"}},
        {"it", {"0 foto", "1 foto", "2 foto", "5 foto", "21 foto", "1.000.000 di foto"}},
        {"nl", {"0 foto’s", "1 foto", "2 foto’s", "5 foto’s", "21 foto’s", "1.000.000 foto’s"}},
    };
    for (const auto& c : cases) {
        const ThemeStrings strings = loaded(c.language);
        for (std::size_t i = 0; i < std::size(counts); ++i)
            EXPECT_EQ(countText(strings, "photos", counts[i]), c.photos[i]) << c.language << " " << counts[i];
    }
    // Forms asked for directly, without any strings file. The sign is ignored for -1 in English,
    // and "many" is for whole millions only: 2000000 in French has it, 1000001 in Spanish does
    // not.
    const struct {
        const char* language;
        std::int64_t count;
        PluralForm form;
    } forms[] = {
        {"en", 0, PluralForm::other},       {"en", 1, PluralForm::one},         {"en", -1, PluralForm::one},
        {"fr", 0, PluralForm::one},         {"fr", 2, PluralForm::other},       {"fr", 2000000, PluralForm::many},
        {"es", 0, PluralForm::other},       {"es", 1000001, PluralForm::other}, {"it", 3000000, PluralForm::many},
        {"de", 1000000, PluralForm::other}, {"nl", 21, PluralForm::other},
    };
    for (const auto& f : forms)
        EXPECT_EQ(pluralForm(f.language, f.count), f.form) << f.language << " " << f.count;

    // What an album holds, in the words of each.
    const struct {
        const char* language;
        const char* both;
        const char* clip;
    } holdings[] = {
        {"en", "2 photos and 1 clip", "1 clip"},  {"de", "2 Fotos und 1 Video", "1 Video"},
        {"fr", "2 photos et 1 vidéo", "1 vidéo"}, {"es", "2 fotos y 1 vídeo", "1 vídeo"},
        {"it", "2 foto e 1 video", "1 video"},    {"nl", "2 foto’s en 1 video", "1 video"},
    };
    for (const auto& h : holdings) {
        const ThemeStrings strings = loaded(h.language);
        EXPECT_EQ(mediaCountText(strings, 2, 1), h.both) << h.language;
        // With no photos the photo half and the joining "and" both go, leaving "1 clip" rather
        // than "0 photos and 1 clip"; the next line checks the same for no clips.
        EXPECT_EQ(mediaCountText(strings, 0, 1), h.clip) << h.language;
        EXPECT_EQ(mediaCountText(strings, 3, 0), countText(strings, "photos", 3)) << h.language;
    }
}

TEST(ThemeStrings, DatesNumbersAndQuotesAsEachLanguageWritesThem) {
    // The first of a month is written specially in some languages ("1er", "1º"). The fifth shares
    // its month, so a range between the two names month and year once; the third date lies in
    // another month, so both ends are written in full, even within one year.
    const CalendarDay first{2024, 5, 1};
    const CalendarDay fifth{2024, 5, 5};
    const CalendarDay later{2024, 12, 21};
    // Blanks that must not break are spelled as bytes: \xc2\xa0 is the no-break space and
    // \xe2\x80\xaf the narrow one. A literal is closed after such an escape when the next
    // character is a hex digit, as the "d" of "décembre" is.
    const struct {
        const char* language;
        const char* day;
        const char* firstDay;
        const char* days;
        const char* range;
        const char* dayTime;
        const char* number;
        const char* quoted;
    } cases[] = {
        {"en", "December 21, 2024", "May 1, 2024", "May 1–5, 2024", "May 5, 2024 – December 21, 2024",
         "December 21, 2024, 09:05", "12,345.7", "“Harbour”"},
        {"de", "21. Dezember 2024", "1. Mai 2024", "1.–5. Mai 2024", "5. Mai 2024 – 21. Dezember 2024",
         "21. Dezember 2024, 09:05", "12.345,7", "„Harbour“"},
        {"fr",
         "21\xc2\xa0"
         "décembre 2024",
         "1er\xc2\xa0mai 2024", "du 1er au 5\xc2\xa0mai 2024",
         "du 5\xc2\xa0mai 2024 au 21\xc2\xa0"
         "décembre 2024",
         "21\xc2\xa0"
         "décembre 2024 à 09\xc2\xa0h\xc2\xa0"
         "05",
         "12\xe2\x80\xaf"
         "345,7",
         "«\xe2\x80\xaf"
         "Harbour\xe2\x80\xaf»"},
        {"es", "21 de diciembre de 2024", "1 de mayo de 2024", "del 1 al 5 de mayo de 2024",
         "del 5 de mayo de 2024 al 21 de diciembre de 2024", "21 de diciembre de 2024, 09:05", "12.345,7",
         "«Harbour»"},
        {"it", "21 dicembre 2024", "1º maggio 2024", "dal 1º al 5 maggio 2024",
         "dal 5 maggio 2024 al 21 dicembre 2024", "21 dicembre 2024, 09:05", "12.345,7", "«Harbour»"},
        {"nl", "21 december 2024", "1 mei 2024", "1–5 mei 2024", "5 mei 2024 – 21 december 2024",
         "21 december 2024 om 09:05", "12.345,7", "“Harbour”"},
    };
    for (const auto& c : cases) {
        const ThemeStrings strings = loaded(c.language);
        EXPECT_EQ(dayText(strings, later), c.day) << c.language;
        EXPECT_EQ(dayText(strings, first), c.firstDay) << c.language;
        EXPECT_EQ(dayRangeText(strings, first, fifth), c.days) << c.language;
        EXPECT_EQ(dayRangeText(strings, fifth, later), c.range) << c.language;
        // A range that starts and ends on the same day reads as that day alone, with no dash or
        // "du … au".
        EXPECT_EQ(dayRangeText(strings, later, later), c.day) << c.language;
        EXPECT_EQ(dayTimeText(strings, later, 9, 5), c.dayTime) << c.language;
        // Rounds and groups in one go: 12345.66 to one decimal is 12345.7, written "12,345.7" in
        // English and "12.345,7" in German.
        EXPECT_EQ(numberText(strings, 12345.66, 1), c.number) << c.language;
        EXPECT_EQ(quotedText(strings, "Harbour"), c.quoted) << c.language;
    }

    // Four digits are grouped in English alone; nothing rounds to "-0".
    const ThemeStrings english = loaded("en");
    const ThemeStrings german = loaded("de");
    EXPECT_EQ(numberText(english, 1234, 0), "1,234");
    // German groups from five digits on: 1234 stays whole here, while 12345.66 above became
    // "12.345,7".
    EXPECT_EQ(numberText(german, 1234, 0), "1234");
    EXPECT_EQ(numberText(german, 1.5, 1), "1,5");
    // -0.04 to one decimal rounds to zero, and the minus sign has to go with it.
    EXPECT_EQ(numberText(english, -0.04, 1), "0.0");
    EXPECT_EQ(numberText(english, -1234567.891, 2), "-1,234,567.89");
    EXPECT_EQ(numberText(english, 999, 0), "999");

    // The day of an EXIF date, and dates that hold none.
    CalendarDay day;
    // Colons or dashes may part the date, and the time may be absent. The assertion is fatal
    // because day is read on the next line.
    ASSERT_TRUE(exifDay("2024:05:01 10:02:31", &day));
    EXPECT_EQ(dayText(english, day), "May 1, 2024");
    ASSERT_TRUE(exifDay("2023-11-30", &day));
    EXPECT_EQ(dayText(english, day), "November 30, 2023");
    // In turn: empty, all zeros, a thirteenth month, no day, two different separators, and a
    // letter among the digits.
    for (const char* none : {"", "0000:00:00 00:00:00", "2024:13:01", "2024:05", "2024:05-01", "20x4:05:01"})
        EXPECT_FALSE(exifDay(none, &day)) << none;
}

TEST(ThemeStrings, AMissingStringFallsBackToEnglishAndWarns) {
    ScratchDir dir;
    dir.write("strings/en.txt",
              "# the English words\n"
              "trail.home = Home\n"
              "trail.up = Up to @album@\n"
              "quote.open = \"  “\"\n"
              "count.photos.one = @n@ photo\n"
              "count.photos.other = @n@ photos\n");
    // Windows line ends, three keys missing and one misspelt. "Start" is compared exactly below,
    // so a carriage return left on the value would fail.
    dir.write("strings/de.txt", "trail.home = Start\r\ncount.photos.other = @n@ Fotos\r\ntrail.hom = Start\r\n");
    dir.write("strings/fr.txt",
              "trail.home = Accueil\ntrail.up = Remonter à @album@\nquote.open = «\\u202F\n"
              "count.photos.one = @n@ photo\ncount.photos.other = @n@ photos\n");

    ThemeStrings strings;
    std::vector<std::string> warnings;
    ASSERT_EQ(readThemeStrings(dir.path(), "de", &strings, &warnings), "");
    EXPECT_EQ(themeText(strings, "trail.home"), "Start");
    EXPECT_EQ(themeText(strings, "trail.up"), "Up to @album@");
    EXPECT_EQ(themeText(strings, "quote.open"), "  “") << "quotes keep the blanks inside";
    // One photo needs the "one" form, which German lacks here and English has, so the English text
    // is used although a German "other" exists.
    EXPECT_EQ(countText(strings, "photos", 1), "1 photo");
    EXPECT_EQ(countText(strings, "photos", 2), "2 Fotos");
    // An unknown key comes back as its own name, so it shows on the page instead of leaving a
    // blank.
    EXPECT_EQ(themeText(strings, "trail.hom"), "trail.hom") << "a key English lacks is left out";
    const std::string de = (fs::path(dir.path()) / "strings/de.txt").string();
    // Compared as a whole, so order counts: the missing keys first, in sorted order, then the keys
    // English does not have.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            de + ": no \"count.photos.one\"; the English text is used",
                            de + ": no \"quote.open\"; the English text is used",
                            de + ": no \"trail.up\"; the English text is used",
                            de + ": \"trail.hom\" is not a key of the theme's; it is left out",
                        }));

    // French needs a form English lacks: without it, the French "other" form.
    warnings.clear();
    ASSERT_EQ(readThemeStrings(dir.path(), "fr", &strings, &warnings), "");
    // Grouped with commas although the language is French: these small files give no separators,
    // whereas the real French theme groups with narrow blanks.
    EXPECT_EQ(countText(strings, "photos", 3000000), "3,000,000 photos");
    EXPECT_EQ(themeText(strings, "quote.open"), "«\xe2\x80\xaf");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("no \"count.photos.many\"; the \"other\" form is used"), std::string::npos);

    // No file for the language, or none for English: the run cannot say its words.
    EXPECT_NE(readThemeStrings(dir.path(), "it", &strings, &warnings).find("strings/it.txt"), std::string::npos);
    // English has nothing to fall back on, so its missing file is an error that names the path,
    // not a warning.
    EXPECT_NE(readThemeStrings(dir.path() + "/none", "en", &strings, &warnings).find("strings/en.txt"),
              std::string::npos);
}

TEST(ThemeStrings, TemplatesNameTheirWords) {
    const ThemeStrings german = loaded("de");
    // Only @lang@ and @text:key@ are replaced. @title@ stays for a later step, and so does the
    // @album@ that arrives inside a German text. An unknown key gives its own name, and "@text: "
    // with a blank in place of a key is left as it stands.
    EXPECT_EQ(fillThemeTexts("<html lang=@lang@><title>@title@ – @text:photos.title@</title>\n"
                             "<a>@text:trail.up@</a> <b title=\"@text:photo.title@\">@text:no.such@</b> @text: @n@",
                             german, TextPlace::html),
              "<html lang=de><title>@title@ – Fotos {first}–{last} von {count}</title>\n"
              "<a>Zurück zu @album@</a> <b title=\"Foto @n+1@\">no.such</b> @text: @n@");

    // In a script's quoted string nothing a text holds can end the string or the script.
    ThemeStrings strings;
    strings.language = "en";
    // Holds each character that matters in a script: both quotes and the backslash get a backslash
    // before them, and "<" becomes \x3c, so the page's HTML parser does not see a closing script
    // tag.
    strings.texts["viewer.full-screen"] = "It's \"full\" </script> \\";
    EXPECT_EQ(fillThemeTexts("b.textContent = on ? '@text:viewer.full-screen@' : 'x';", strings, TextPlace::script),
              "b.textContent = on ? 'It\\'s \\\"full\\\" \\x3c/script> \\\\' : 'x';");
}

TEST(ThemeStrings, LinesNotUnderstoodAreNamedWithTheirNumber) {
    const struct {
        const char* text;
        // The start of the expected message, with file and line number. Text that is not UTF-8 is
        // reported for the file, without a line.
        const char* problem;  // "" when the text is read
    } cases[] = {
        {"a = b\n\n   # a comment\nc.d-2 =   e f  \n", ""},
        {"a = b\nno equals sign\n", "f.txt:2: no \"=\""},
        {"Trail.Home = x\n", "f.txt:1: a key is made of"},
        {" = x\n", "f.txt:1: a key is made of"},
        {"a = x\na = y\n", "f.txt:2: \"a\" is given twice"},
        {"a = back\\slash\n", "f.txt:1: a \"\\\""},
        {"a = \\u12\n", "f.txt:1: a \"\\\""},
        {"a = \\uD800\n", "f.txt:1: a \"\\\""},
        {"a = caf\xe9\n", "f.txt: not UTF-8"},
    };
    for (const auto& c : cases) {
        // A new map for each case: nearly all of them set "a", which could otherwise count as
        // given twice.
        std::map<std::string, std::string, std::less<>> texts;
        const std::string problem = parseStrings(c.text, "f.txt", &texts);
        // The empty case needs an exact comparison, since every string starts with "" and
        // starts_with would accept any problem.
        if (std::string_view(c.problem).empty())
            EXPECT_EQ(problem, "") << c.text;
        else
            EXPECT_TRUE(problem.starts_with(c.problem)) << c.text << " gave: " << problem;
    }
    std::map<std::string, std::string, std::less<>> texts;
    ASSERT_EQ(parseStrings("a = x \\\\ y \\u00e9\nb=\"\"\n", "f.txt", &texts), "");
    EXPECT_EQ(texts["a"], "x \\ y \xc3\xa9");
    EXPECT_EQ(texts["b"], "");

    // Words the tool fills in, beside the ones it leaves to others.
    EXPECT_EQ(fillWords("@title@ – @n@ of @count@, mail me@example.org @n@@n+1@", {{"n", "5"}, {"count", "9"}}),
              "@title@ – 5 of 9, mail me@example.org 5@n+1@");
    // A single @ is ordinary text. Likewise in the text above, the @ of the mail address does not
    // pair with the next one, so the @n@ after it is still filled; @n+1@ is a name of its own, not
    // a sum, and stays because no value was given for it.
    EXPECT_EQ(fillWords("no words @ here", {{"n", "5"}}), "no words @ here");
}

}  // namespace
