/*
 * Builds an Atom feed as one string in memory. atomFeed sorts and cuts its entries, works out the
 * feed's time, then has the helpers append the head and the entries in turn to that string.
 * Caller-supplied text goes through xmlText on its way into the markup, while element names and
 * rel values are written as they are. feedEntryId is not called from here: an entry's id has to be
 * filled in before atomFeed runs, which also sorts by it. Nothing is kept between calls.
 */
#include "make/feed_writer.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "make/utf8_text.h"

namespace {

constexpr char replacementCharacter[] = "\xef\xbf\xbd";  // U+FFFD

// The gap from 0xd800 to 0xdfff is the surrogates, which are no characters of their own.
bool xmlAllows(std::uint32_t code) {
    return code == 0x9 || code == 0xa || code == 0xd || (code >= 0x20 && code <= 0xd7ff) ||
           (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff);
}

// '/' passes, so a path keeps its folders; '%' does not, so a name that already holds "%20"
// becomes "%2520" and cannot share an id with one that holds a space.
bool isUriPathByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
    return allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string dayOf(std::int64_t moment) {
    const std::time_t time = static_cast<std::time_t>(moment);
    // Zeroed so that the fields read below have values even if gmtime_r fails.
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

void element(std::string* out, const char* name, std::string_view text) {
    *out += "<";
    *out += name;
    *out += ">";
    *out += xmlText(text);
    *out += "</";
    *out += name;
    *out += ">\n";
}

void link(std::string* out, const char* rel, std::string_view type, std::string_view href) {
    *out += "<link rel=\"";
    *out += rel;
    *out += "\"";
    if (!type.empty())
        *out += " type=\"" + xmlText(type) + "\"";
    *out += " href=\"" + xmlText(href) + "\"/>\n";
}

void writeEntry(std::string* out, const FeedEntry& entry) {
    *out += "<entry>\n";
    element(out, "id", entry.id);
    *out += "<title type=\"text\">" + xmlText(entry.title) + "</title>\n";
    element(out, "published", rfc3339(entry.published));
    // Keeps an entry's update from preceding its publication: with `updated` left at 0, the
    // publication time is written.
    element(out, "updated", rfc3339(std::max(entry.updated, entry.published)));
    link(out, "alternate", "text/html", entry.pageUrl);
    if (!entry.webUrl.empty())
        link(out, "enclosure", entry.webType, entry.webUrl);
    if (!entry.summary.empty())
        *out += "<summary type=\"text\">" + xmlText(entry.summary) + "</summary>\n";
    // The markup is escaped twice: each value for the HTML, then the whole for the XML that
    // carries it. A title "A & B" is "A &amp; B" in `html` and "A &amp;amp; B" in the feed; a
    // reader's XML parser takes one layer off and its HTML parser the other.
    if (!entry.thumbnailUrl.empty()) {
        // The thumbnail linked to the photo's page, as HTML a reader shows.
        std::string html = "<a href=\"" + xmlText(entry.pageUrl) + "\"><img src=\"" + xmlText(entry.thumbnailUrl) +
                           "\" alt=\"" + xmlText(entry.title) + "\"></a>";
        if (!entry.summary.empty())
            html += "<p>" + xmlText(entry.summary) + "</p>";
        *out += "<content type=\"html\">" + xmlText(html) + "</content>\n";
        *out += "<media:thumbnail url=\"" + xmlText(entry.thumbnailUrl) + "\"/>\n";
    }
    *out += "</entry>\n";
}

}  // namespace

std::string xmlText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        std::uint32_t code = 0;
        const std::size_t length = decodeUtf8(raw, at, &code);
        if (length == 0) {
            out += replacementCharacter;
            // One byte only, so the loop moves on and decoding resumes at the next byte; two stray
            // bytes give two replacement characters.
            ++at;
            continue;
        }
        if (xmlAllows(code)) {
            switch (code) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // As references, so that no parser turns them into spaces in a value.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out.append(raw.substr(at, length));
            }
        }
        // Also reached for a character XML forbids, which is thus passed over whole with nothing
        // written.
        at += length;
    }
    return out;
}

// For "Example.org:8080", "a b.jpg" and 0 the result is "tag:example.org,1970-01-01:/a%20b.jpg".
std::string feedEntryId(std::string_view host, std::string_view photoPath, std::int64_t firstPublished) {
    std::string id = "tag:";
    // A DNS name alone: no port, no letter case.
    for (const char c : host.substr(0, host.find(':')))
        id.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    id.push_back(',');
    id += dayOf(firstPublished);
    id.push_back(':');
    if (!photoPath.starts_with('/'))
        id.push_back('/');
    for (const char c : photoPath) {
        // Unsigned, since a negative char would widen to something like FFFFFFC3 and overrun the
        // two digits `escaped` has room for.
        const auto byte = static_cast<unsigned char>(c);
        if (isUriPathByte(byte)) {
            id.push_back(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            id += escaped;
        }
    }
    return id;
}

std::string rfc3339(std::int64_t moment) {
    const std::time_t time = static_cast<std::time_t>(moment);
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::string atomFeed(const FeedHead& head, std::vector<FeedEntry> entries) {
    // Must come before the cut, so that the oldest entries are the ones dropped. The id makes the
    // order of photos published in the same second independent of the input's.
    std::sort(entries.begin(), entries.end(), [](const FeedEntry& a, const FeedEntry& b) {
        return a.published != b.published ? a.published > b.published : a.id < b.id;
    });
    if (entries.size() > feedEntryLimit)
        entries.resize(feedEntryLimit);
    std::int64_t updated = head.updated;
    if (!entries.empty()) {
        // Replaces the head's time even where that is later. The loop looks at every kept entry
        // because an older photo may have changed last: entries (published 200, updated 200) and
        // (100, 300) give 300.
        updated = entries.front().published;
        for (const FeedEntry& entry : entries)
            updated = std::max({updated, entry.updated, entry.published});
    }

    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\"";
    if (!head.language.empty())
        out += " xml:lang=\"" + xmlText(head.language) + "\"";
    out += ">\n";
    element(&out, "id", head.id);
    out += "<title type=\"text\">" + xmlText(head.title) + "</title>\n";
    element(&out, "updated", rfc3339(updated));
    out += "<author><name>" + xmlText(head.author) + "</name></author>\n";
    link(&out, "self", "application/atom+xml", head.selfUrl);
    if (!head.pageUrl.empty())
        link(&out, "alternate", "text/html", head.pageUrl);
    for (const FeedEntry& entry : entries)
        writeEntry(&out, entry);
    out += "</feed>\n";
    return out;
}
