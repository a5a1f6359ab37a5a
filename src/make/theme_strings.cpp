/*
 * Reads the strings files of a theme into one map of texts, then uses that map to fill templates
 * and to write counts, numbers and dates. readThemeStrings must run first: it merges the
 * language's file with the English one and completes the plural forms, so the later lookups seldom
 * need a fallback. The writing functions build on each other: a pattern is looked up by key, its
 * @NAME@ words are filled by fillWords, and counts get their digits from numberText. Nothing is
 * kept between calls; what they share is the ThemeStrings passed in.
 */
#include "make/theme_strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "check/text_file.h"
#include "make/utf8_text.h"

namespace fs = std::filesystem;

namespace {

using Texts = std::map<std::string, std::string, std::less<>>;

// A strings file is small; anything past this is no strings file.
constexpr std::uintmax_t stringsFileLimit = 1 << 20;

constexpr std::string_view countPrefix = "count.";

// Carriage returns count as blanks, so a file with CRLF line ends reads the same as one with LF.
std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Shared by parseStrings and fillThemeTexts, so that a key a strings file may hold is also one a
// template can name.
bool isKeyCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// The value with its escapes read; nothing for a bad escape.
std::optional<std::string> unescaped(std::string_view value) {
    // Two characters at least, so that a lone quotation mark stays text instead of serving as both
    // ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out.push_back(value[i]);
            continue;
        }
        if (i + 1 < value.size() && value[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
            continue;
        }
        // An escape of this kind is six characters long, backslash, u and four digits; the length
        // is tested first so that value[i + 1] is not read past the end.
        if (i + 6 > value.size() || value[i + 1] != 'u')
            return std::nullopt;
        const std::string hex(value.substr(i + 2, 4));
        char* end = nullptr;
        const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
        // Half of a surrogate pair has no UTF-8 form of its own and is refused, so a character
        // above U+FFFF has to stand in the file as itself.
        if (hex.size() != 4 || end != hex.c_str() + 4 || (code >= 0xd800 && code <= 0xdfff))
            return std::nullopt;
        appendUtf8(static_cast<std::uint32_t>(code), &out);
        i += 5;
    }
    return out;
}

// The noun and form of a plural key, "count.photos.one"; false for any other key.
bool pluralKey(std::string_view key, std::string_view* noun, std::string_view* form) {
    if (!key.starts_with(countPrefix))
        return false;
    const std::string_view rest = key.substr(countPrefix.size());
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    *noun = rest.substr(0, dot);
    *form = rest.substr(dot + 1);
    return *form == "one" || *form == "many" || *form == "other";
}

// Each language's rule for its plural forms; a language not listed counts as English does.
struct PluralRule {
    std::string_view language;
    bool zeroIsOne;        // "0 photo"
    bool manyForMillions;  // "1 000 000 de photos"
};
constexpr PluralRule pluralRules[] = {
    {"en", false, false}, {"de", false, false}, {"fr", true, true},
    {"es", false, true},  {"it", false, true},  {"nl", false, false},
};
static_assert(std::size(pluralRules) == std::size(themeLanguages), "a rule for every language of the theme");

PluralRule ruleOf(std::string_view language) {
    for (const PluralRule& rule : pluralRules)
        if (rule.language == language)
            return rule;
    // English has to stay the first row, as it is the rule for a language not found.
    return pluralRules[0];
}

// The forms a language's rule can choose.
std::vector<PluralForm> formsOf(std::string_view language) {
    // Must agree with what pluralForm can return, because readThemeStrings makes sure of a text
    // for just these forms.
    if (ruleOf(language).manyForMillions)
        return {PluralForm::one, PluralForm::many, PluralForm::other};
    return {PluralForm::one, PluralForm::other};
}

std::string textOr(const ThemeStrings& strings, std::string_view key, std::string_view fallback) {
    const auto found = strings.texts.find(key);
    return found != strings.texts.end() ? found->second : std::string(fallback);
}

// The digits of a whole number with the language's groups of three.
std::string groupedDigits(std::string digits, const ThemeStrings& strings) {
    const std::string group = textOr(strings, "number.group", ",");
    // atoi gives 0 for a text that is no number, and the max below turns anything under 4 into 4.
    // With "5", 1234 stays whole and 12345 is grouped.
    const int from = std::atoi(textOr(strings, "number.group-digits", "4").c_str());
    if (static_cast<int>(digits.size()) < std::max(from, 4))
        return digits;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits still to come, so groups line up from the right: 1234567 gets a sign
        // before index 1 and index 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += group;
        out.push_back(digits[i]);
    }
    return out;
}

std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::string dayNumber(const ThemeStrings& strings, const CalendarDay& day) {
    // Some languages write the first of a month as an ordinal: 1er, 1º.
    return day.day == 1 ? textOr(strings, "date.day-1", "1") : std::to_string(day.day);
}

// The month goes into the key without a leading zero, "month.5" for May; a month without a text
// shows as its key.
std::string monthName(const ThemeStrings& strings, const CalendarDay& day) {
    const std::string key = "month." + std::to_string(day.month);
    return themeText(strings, key);
}

}  // namespace

// Stops at the first faulty line, and the entries read before it stay in texts. readThemeStrings
// therefore parses into maps of its own and drops them on failure.
std::string parseStrings(std::string_view text, const std::string& fileName, Texts* texts) {
    if (!isUtf8(text))
        return fileName + ": not UTF-8 text";
    const std::vector<std::string_view> lines = splitLines(text);
    for (std::size_t number = 1; number <= lines.size(); ++number) {
        const std::string_view line = trimmedView(lines[number - 1]);
        const std::string where = fileName + ":" + std::to_string(number) + ": ";
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first equals sign divides the line, so a text may hold more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return where + "no \"=\" between a key and its text";
        const std::string_view key = trimmedView(line.substr(0, equals));
        if (key.empty() || !std::all_of(key.begin(), key.end(), isKeyCharacter))
            return where + "a key is made of a-z, 0-9, \".\" and \"-\"";
        // Blanks are trimmed before the quotation marks come off, which is how blanks inside the
        // quotes survive.
        const std::optional<std::string> value = unescaped(trimmedView(line.substr(equals + 1)));
        if (!value)
            return where + "a \"\\\" stands before \"\\\" or before \"u\" and four hexadecimal digits";
        // emplace keeps the first text and reports the second, which would otherwise be lost
        // without a word.
        if (!texts->emplace(std::string(key), *value).second)
            return where + "\"" + std::string(key) + "\" is given twice";
    }
    return "";
}

// Both files are read before anything is merged. Three passes follow: the English keys, with the
// language's text where it has one; the language's extra keys, kept only if they are plural forms
// it needs; and the plural forms still missing, copied from "other".
std::string readThemeStrings(const fs::path& theme, std::string_view language, ThemeStrings* strings,
                             std::vector<std::string>* warnings) {
    const auto readFile = [&](std::string_view name, Texts* texts) -> std::string {
        const fs::path file = theme / stringsFolderName / (std::string(name) + ".txt");
        const std::optional<std::string> bytes = readWholeFile(file, stringsFileLimit);
        if (!bytes)
            return "cannot read " + file.string();
        return parseStrings(*bytes, file.string(), texts);
    };
    Texts english;
    if (std::string problem = readFile(fallbackLanguage, &english); !problem.empty())
        return problem;
    Texts own;
    if (language != fallbackLanguage) {
        if (std::string problem = readFile(language, &own); !problem.empty())
            return problem;
    } else {
        // With the same texts on both sides, the first two passes find nothing to warn about.
        own = english;
    }
    const std::string file = (theme / stringsFolderName / (std::string(language) + ".txt")).string();

    // strings is changed only from here on, so a failed read leaves it as it was. warnings is
    // added to and not cleared.
    strings->language = std::string(language);
    strings->texts.clear();
    for (const auto& [key, text] : english) {
        const auto found = own.find(key);
        if (found != own.end()) {
            strings->texts.emplace(key, found->second);
        } else {
            strings->texts.emplace(key, text);
            warnings->push_back(file + ": no \"" + key + "\"; the English text is used");
        }
    }
    // The plural forms this language needs beyond English's, and keys English does not know.
    for (const auto& [key, text] : own) {
        if (english.count(key) > 0)
            continue;
        std::string_view noun;
        std::string_view form;
        const bool plural = pluralKey(key, &noun, &form);
        const std::vector<PluralForm> forms = formsOf(language);
        // An extra plural key needs a noun that English counts and a form the language's rule can
        // choose. If English lacks "count.photos.many" but has "count.photos.other", the French
        // file may add the first; in the German file it is left out with a warning.
        const bool needed =
            plural && english.count("count." + std::string(noun) + ".other") > 0 &&
            std::any_of(forms.begin(), forms.end(), [&](PluralForm f) { return pluralFormName(f) == form; });
        if (needed)
            strings->texts.emplace(key, text);
        else
            warnings->push_back(file + ": \"" + key + "\" is not a key of the theme's; it is left out");
    }
    for (const auto& [key, text] : english) {
        std::string_view noun;
        std::string_view form;
        if (!pluralKey(key, &noun, &form) || form != "other")
            continue;
        // Spanish with only "one" and "other" for a noun gets "many" here as a copy of its
        // "other". The at() below finds its key because the first pass put every English key into
        // the map.
        for (const PluralForm needed : formsOf(language)) {
            const std::string formKey = "count." + std::string(noun) + "." + std::string(pluralFormName(needed));
            if (strings->texts.count(formKey) == 0) {
                strings->texts.emplace(formKey, strings->texts.at(key));
                warnings->push_back(file + ": no \"" + formKey + "\"; the \"other\" form is used");
            }
        }
    }
    return "";
}

std::string themeText(const ThemeStrings& strings, std::string_view key) { return textOr(strings, key, key); }

// Goes through the text once from left to right and does not search a replacement again, so an @
// in a filled-in title or number cannot start another word.
std::string fillWords(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& words) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('@', at);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = text.find('@', open + 1);
        if (close == std::string_view::npos)
            break;
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const auto word = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.first == name; });
        // In "@title@ @n@" with only n known, "@title" is copied and the search resumes at its
        // closing @. That one opens the unknown name " ", which is copied too, and then @n@ is
        // found and replaced.
        if (word == words.end()) {
            // Not ours: kept, and its closing "@" may open the next word.
            out.append(text.substr(at, close - at));
            at = close;
            continue;
        }
        out.append(text.substr(at, open - at));
        out += word->second;
        at = close + 1;
    }
    // Takes the rest after the last word, including an @ that has no partner.
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

PluralForm pluralForm(std::string_view language, std::int64_t count) {
    const PluralRule rule = ruleOf(language);
    // The sign is dropped in unsigned arithmetic, since negating the smallest 64-bit value as a
    // signed number would overflow.
    const std::uint64_t n = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    if (n == 1 || (n == 0 && rule.zeroIsOne))
        return PluralForm::one;
    // Zero divides evenly too and has to be kept out. In Spanish 2000000 is "many", while 0 and
    // 1500000 are "other".
    if (rule.manyForMillions && n != 0 && n % 1000000 == 0)
        return PluralForm::many;
    return PluralForm::other;
}

// Copies the template in one pass, replacing the nearer of the two kinds of word each time.
// Inserted texts are not searched again, so an @lang@ within a strings file's text stays as it is.
std::string fillThemeTexts(std::string_view theme, const ThemeStrings& strings, TextPlace place) {
    constexpr std::string_view textWord = "@text:";
    // Applied to the language code as well as to the texts, so whatever is inserted follows the
    // same rule for its place.
    const auto placed = [&](const std::string& text) {
        if (place == TextPlace::html)
            return text;
        std::string escaped;
        for (const char c : text) {
            if (c == '\\' || c == '\'' || c == '"') {
                escaped.push_back('\\');
                escaped.push_back(c);
            } else if (c == '<') {
                escaped += "\\x3c";  // so that no text can end the script element
            } else {
                escaped.push_back(c);
            }
        }
        return escaped;
    };
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t lang = theme.find("@lang@", at);
        const std::size_t text = theme.find(textWord, at);
        // npos is the largest value, so min gives the nearer word when one or both are found, and
        // npos only when neither is left.
        const std::size_t next = std::min(lang, text);
        if (next == std::string_view::npos)
            break;
        out.append(theme.substr(at, next - at));
        if (next == lang) {
            out += placed(strings.language);
            // Six is the length of "@lang@".
            at = next + 6;
            continue;
        }
        const std::size_t close = theme.find('@', next + textWord.size());
        const std::string_view key = close == std::string_view::npos
                                         ? std::string_view()
                                         : theme.substr(next + textWord.size(), close - next - textWord.size());
        // An empty key also stands for a missing closing @. Only "@text:" is copied then, so that
        // a proper word starting soon after it is still found.
        if (key.empty() || !std::all_of(key.begin(), key.end(), isKeyCharacter)) {
            out.append(textWord);  // no key follows: not a word of ours
            at = next + textWord.size();
            continue;
        }
        out += placed(themeText(strings, key));
        at = close + 1;
    }
    out.append(theme.substr(at));
    return out;
}

std::string_view pluralFormName(PluralForm form) {
    switch (form) {
    case PluralForm::one: return "one";
    case PluralForm::many: return "many";
    case PluralForm::other: break;
    }
    return "other";
}

// Picks the form by the language of strings: a count of 0 looks up "count.photos.one" in French
// and "count.photos.other" in English. A missing form falls back to "other", and if that is
// missing too its key is shown.
std::string countText(const ThemeStrings& strings, std::string_view noun, std::int64_t count) {
    const std::string base = std::string(countPrefix) + std::string(noun) + ".";
    const std::string key = base + std::string(pluralFormName(pluralForm(strings.language, count)));
    const std::string pattern = textOr(strings, key, themeText(strings, base + "other"));
    // A double holds whole numbers up to 2^53 exactly, so counts up to there are written without
    // loss.
    return fillWords(pattern, {{"n", numberText(strings, static_cast<double>(count), 0)}});
}

std::string mediaCountText(const ThemeStrings& strings, std::int64_t photos, std::int64_t clips) {
    // Clips are tested first, so an album with neither reads as zero photos.
    if (clips == 0)
        return countText(strings, "photos", photos);
    if (photos == 0)
        return countText(strings, "clips", clips);
    return fillWords(themeText(strings, "count.and"), {{"first", countText(strings, "photos", photos)},
                                                       {"second", countText(strings, "clips", clips)}});
}

// Rounds the bare magnitude first, then puts sign, grouped digits and fraction together. With ","
// for groups and "." for decimals, -1234.56 at one decimal becomes "1234.6" and then "-1,234.6".
std::string numberText(const ThemeStrings& strings, double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 9), std::fabs(value));
    std::string digits = text;
    std::string fraction;
    // With no decimals there is no point in the text, and fraction stays empty.
    if (const std::size_t point = digits.find('.'); point != std::string::npos) {
        fraction = textOr(strings, "number.decimal", ".") + digits.substr(point + 1);
        digits.resize(point);
    }
    // A value that rounds to zero is written without a sign.
    const bool negative = value < 0 && std::strtod(text, nullptr) != 0;
    std::string out = negative ? "-" : "";
    out += groupedDigits(digits, strings);
    out += fraction;
    return out;
}

bool exifDay(std::string_view date, CalendarDay* day) {
    // Ten characters cover the whole date, which keeps the fixed positions read below within
    // range. Both separators must be the same, and what follows the date is not looked at.
    if (date.size() < 10 || (date[4] != ':' && date[4] != '-') || date[7] != date[4])
        return false;
    const auto number = [&](std::size_t at, std::size_t length, std::int32_t* value) {
        std::int32_t result = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (date[i] < '0' || date[i] > '9')
                return false;
            result = result * 10 + (date[i] - '0');
        }
        *value = result;
        return true;
    };
    // Read into a local first, so that *day changes only when the whole date is accepted:
    // "2024:05:01 10:02:00" gives 2024, 5 and 1.
    CalendarDay read;
    if (!number(0, 4, &read.year) || !number(5, 2, &read.month) || !number(8, 2, &read.day))
        return false;
    if (read.year == 0 || read.month < 1 || read.month > 12 || read.day < 1 || read.day > 31)
        return false;  // cameras write 0000:00:00 for a date they never had
    *day = read;
    return true;
}

// The order of day, month and year comes from the language's own pattern; this only supplies the
// words it may name.
std::string dayText(const ThemeStrings& strings, const CalendarDay& day) {
    return fillWords(themeText(strings, "date.day"), {{"d", dayNumber(strings, day)},
                                                      {"month", monthName(strings, day)},
                                                      {"yyyy", std::to_string(day.year)}});
}

std::string dayRangeText(const ThemeStrings& strings, const CalendarDay& first, const CalendarDay& last) {
    // Within one month, month and year are written once around the two day numbers; across months
    // or years two full dates are joined. The days are used in the order given, so first should be
    // the earlier.
    if (first.year == last.year && first.month == last.month) {
        if (first.day == last.day)
            return dayText(strings, first);
        return fillWords(themeText(strings, "date.days"), {{"first-d", dayNumber(strings, first)},
                                                           {"last-d", dayNumber(strings, last)},
                                                           {"month", monthName(strings, first)},
                                                           {"yyyy", std::to_string(first.year)}});
    }
    return fillWords(themeText(strings, "date.range"),
                     {{"first", dayText(strings, first)}, {"last", dayText(strings, last)}});
}

// Hour and minute are padded to two digits, so 9 and 5 give "09" and "05"; whether a colon stands
// between them is up to the pattern.
std::string dayTimeText(const ThemeStrings& strings, const CalendarDay& day, int hour, int minute) {
    return fillWords(themeText(strings, "date.day-time"),
                     {{"day", dayText(strings, day)}, {"hh", twoDigits(hour)}, {"mi", twoDigits(minute)}});
}

// The text goes in as it stands, neither escaped nor searched for @NAME@ words.
std::string quotedText(const ThemeStrings& strings, std::string_view text) {
    return themeText(strings, "quote.open") + std::string(text) + themeText(strings, "quote.close");
}
