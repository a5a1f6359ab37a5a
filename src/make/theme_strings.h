// The theme's words in the visitor's language: one strings file a language
// under the theme's strings/ folder, English the one every other falls back
// to, and the counts, dates and numbers written as each language writes
// them (from the files alone: a minimal system has no locale data).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The languages the default theme speaks; English holds every key.
constexpr std::string_view themeLanguages[] = {"en", "de", "fr", "es", "it", "nl"};
constexpr char fallbackLanguage[] = "en";
constexpr char stringsFolderName[] = "strings";

struct ThemeStrings {
    std::string language;
    // Every key English has, from the language's file or else from English.
    std::map<std::string, std::string, std::less<>> texts;
};

// Reads one strings file's text: `key = value` lines, "#" comment lines and
// blank lines; a value in double quotes keeps its blanks at the ends, and
// \uXXXX and \\ stand for a character and a backslash. "" or what went
// wrong, as "FILE:LINE: ...".
[[nodiscard]] std::string parseStrings(std::string_view text, const std::string& fileName,
                                       std::map<std::string, std::string, std::less<>>* texts);

// The strings of `language` from the theme folder: strings/en.txt, then
// strings/LANGUAGE.txt over it. A key English has that the language lacks
// keeps the English text and adds a warning, as does a key English does
// not have (a misspelt key would otherwise never show); a plural form the
// language needs and lacks takes its own "other" form. "" or what went
// wrong: no English file, no file for the language, a line not understood.
[[nodiscard]] std::string readThemeStrings(const std::filesystem::path& theme, std::string_view language,
                                           ThemeStrings* strings, std::vector<std::string>* warnings);

// The text of `key`; the key itself for one that not even English has, so
// that the mistake shows on the page.
std::string themeText(const ThemeStrings& strings, std::string_view key);

// `text` with each @NAME@ of `words` replaced; any other @...@ (a word the
// templates fill in later, @title@, @n+1@) left as it is.
std::string fillWords(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& words);

// Where a template writes a text: as it stands in HTML (a strings file is
// the theme's own, as its templates are), or inside a script's quoted
// string, where quotes, backslashes and "<" are escaped.
enum class TextPlace : std::int8_t { html, script };

// A theme file with each @text:KEY@ replaced by the language's text of KEY
// and @lang@ by the language's code, so that the templates name their words
// instead of holding them in English. Run before fillTemplate, which then
// fills the words the texts hold (@title@, @n+1@); {tags} are left to
// gallery.cgi.
std::string fillThemeTexts(std::string_view theme, const ThemeStrings& strings, TextPlace place);

// The grammatical number a count takes, by each language's rule: English,
// German and Dutch "one" for 1; French "one" for 0 and 1; Spanish, Italian
// "one" for 1; French, Spanish and Italian "many" for whole millions
// ("1 000 000 de photos"); "other" for the rest.
enum class PluralForm : std::int8_t { one, many, other };
PluralForm pluralForm(std::string_view language, std::int64_t count);
std::string_view pluralFormName(PluralForm form);

// "@n@ photos" from the key count.NOUN.FORM, the number written as the
// language writes numbers.
std::string countText(const ThemeStrings& strings, std::string_view noun, std::int64_t count);
// What an album holds: "2 photos and 1 clip", "3 photos", "1 clip".
std::string mediaCountText(const ThemeStrings& strings, std::int64_t photos, std::int64_t clips);

// A number with `decimals` decimals, the language's decimal sign and its
// digit groups (from number.group-digits digits on).
std::string numberText(const ThemeStrings& strings, double value, int decimals);

struct CalendarDay {
    std::int32_t year = 0;
    std::int32_t month = 0;  // 1..12
    std::int32_t day = 0;    // 1..31
};
// The day of an EXIF date, "YYYY:MM:DD HH:MM:SS" (or "YYYY-MM-DD..."); false when it holds none.
[[nodiscard]] bool exifDay(std::string_view date, CalendarDay* day);

// "May 1, 2024", "1. Mai 2024", "1er mai 2024".
std::string dayText(const ThemeStrings& strings, const CalendarDay& day);
// "May 1–5, 2024" within a month, else the two days with the language's
// range; one day alone when they are the same.
std::string dayRangeText(const ThemeStrings& strings, const CalendarDay& first, const CalendarDay& last);
// The day and a time of it: "May 1, 2024, 10:02".
std::string dayTimeText(const ThemeStrings& strings, const CalendarDay& day, int hour, int minute);

// A text in the language's quotation marks: “…”, „…“, « … ».
std::string quotedText(const ThemeStrings& strings, std::string_view text);
