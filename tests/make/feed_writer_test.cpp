// A collection's feed as a feed reader takes it: parsed by Python's
// feedparser (its strict XML parser sets bozo on any fault), its required
// elements, ids, links and the 50 most recent photos; and its texts escaped.
#include "make/feed_writer.h"

#include <gtest/gtest.h>

#include "common/command_run.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "common/scratch_dir.h"
#include "common/time_zone.h"
#include "make/json_value.h"

namespace {

// The tm structure counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
// timegm reads the parts as UTC; mktime would shift them by the machine's zone.
std::int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&parts));
}

// What feedparser makes of a feed, as JSON.
JsonValue parsedFeed(const ScratchDir& dir, const std::string& feed) {
    // Each call writes to the same feed.xml, so a feed has to be parsed before the next one is
    // written; the callers do this one after the other.
    const std::string file = dir.write("feed.xml", feed);
    // The shell gets this script between single quotes, so the script itself must not contain one.
    // Missing fields are printed as empty strings or lists, so the tests can compare them without
    // checking first that they exist.
    const std::string script = R"(
import json, sys, feedparser
d = feedparser.parse(sys.argv[1])
def links(x): return [{"rel": l.get("rel", ""), "type": l.get("type", ""), "href": l.get("href", "")} for l in x.get("links", [])]
print(json.dumps({
    "bozo": bool(d.bozo), "problem": str(d.get("bozo_exception", "")), "version": d.version,
    "id": d.feed.get("id", ""), "title": d.feed.get("title", ""), "updated": d.feed.get("updated", ""),
    "author": d.feed.get("author", ""), "language": d.feed.get("language", ""), "links": links(d.feed),
    "entries": [{"id": e.get("id", ""), "title": e.get("title", ""), "published": e.get("published", ""),
                 "updated": e.get("updated", ""), "link": e.get("link", ""), "summary": e.get("summary", ""),
                 "links": links(e), "thumbnail": [t.get("url", "") for t in e.get("media_thumbnail", [])],
                 "content": [c.get("value", "") for c in e.get("content", [])]} for e in d.entries]}))
)";
    const std::string out = runCommand("/usr/bin/python3 -c '" + script + "' " + file).out;
    const std::optional<JsonValue> parsed = parseJson(out);
    // If Python or feedparser fails, no JSON comes out. The failure is recorded with what was
    // printed, and an empty value is returned so that the caller can go on to its own checks.
    if (!parsed)
        ADD_FAILURE() << "feedparser printed: " << out;
    return parsed.value_or(JsonValue{});
}

// The head's own time, 2020, is older than every entry used with it, so it shows in a feed only
// when there are no entries.
FeedHead collectionHead() {
    return FeedHead{"tag:photos.example.org,2020-01-01:/",
                    "Harbour photos",
                    "Ann Owner",
                    "https://photos.example.org/feed.atom",
                    "https://photos.example.org/",
                    "en",
                    utc(2020, 1, 1, 0, 0, 0)};
}

// Title, id and addresses all come from the path, so a test can tell from any one of them which
// photo it got. The page address is the same for every entry and holds ampersands, which the feed
// has to escape.
FeedEntry photoEntry(const std::string& path, std::int64_t published, std::int64_t updated) {
    const std::string base = "https://photos.example.org/";
    return FeedEntry{feedEntryId("photos.example.org", path, published),
                     path,
                     published,
                     updated,
                     "About " + path,
                     base + "thumbs/" + path,
                     base + "photos/" + path,
                     "image/jpeg",
                     base + "?control=gallery.ctl&base=0&length=20&selected=1"};
}

TEST(Feed, HoldsWhatAtomRequiresAndReadersShow) {
    ScratchDir dir;
    // The May photo is given before the June one, so the order expected below can only come from
    // sorting.
    const std::vector<FeedEntry> entries{
        photoEntry("2024/harbour/a.jpg", utc(2024, 5, 1, 10, 0, 0), utc(2024, 5, 1, 10, 0, 0)),
        photoEntry("2024/harbour/b.jpg", utc(2024, 6, 1, 9, 30, 0), utc(2024, 6, 1, 9, 30, 0)),
        // Published first, changed since: the feed's time is its change.
        photoEntry("2023/old.jpg", utc(2023, 1, 5, 8, 0, 0), utc(2024, 7, 2, 12, 0, 0)),
    };
    const std::string feed = atomFeed(collectionHead(), entries);
    const JsonValue parsed = parsedFeed(dir, feed);
    // Well-formedness is checked first, with the parser's complaint and the whole feed in the
    // message, since a broken feed would make the later failures hard to read.
    EXPECT_EQ(parsed["bozo"].text, "false") << parsed["problem"].str() << "\n" << feed;
    EXPECT_EQ(parsed["version"].str(), "atom10");
    EXPECT_EQ(parsed["id"].str(), "tag:photos.example.org,2020-01-01:/");
    EXPECT_EQ(parsed["title"].str(), "Harbour photos");
    EXPECT_EQ(parsed["author"].str(), "Ann Owner");
    EXPECT_EQ(parsed["language"].str(), "en");
    EXPECT_EQ(parsed["updated"].str(), "2024-07-02T12:00:00Z");
    // The number of links is asserted before they are read by index; the feed's own address comes
    // first and the site's page second.
    ASSERT_EQ(parsed["links"].items.size(), 2U);
    EXPECT_EQ(parsed["links"].items[0]["rel"].str(), "self");
    EXPECT_EQ(parsed["links"].items[0]["href"].str(), "https://photos.example.org/feed.atom");
    EXPECT_EQ(parsed["links"].items[1]["rel"].str(), "alternate");

    // Newest first publication first.
    const std::vector<JsonValue>& got = parsed["entries"].items;
    ASSERT_EQ(got.size(), 3U);
    // The order follows publication, not change: old.jpg changed last, in July 2024, but was
    // published in 2023 and stays at the end.
    const char* order[] = {"2024/harbour/b.jpg", "2024/harbour/a.jpg", "2023/old.jpg"};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(got[i]["title"].str(), order[i]);
    const JsonValue& b = got[0];
    // The day in the id is that of publication. An id made from the time of change would move with
    // each edit, and readers would show the photo as new.
    EXPECT_EQ(b["id"].str(), "tag:photos.example.org,2024-06-01:/2024/harbour/b.jpg");
    EXPECT_EQ(b["published"].str(), "2024-06-01T09:30:00Z");
    EXPECT_EQ(b["updated"].str(), "2024-06-01T09:30:00Z");
    EXPECT_EQ(b["link"].str(), "https://photos.example.org/?control=gallery.ctl&base=0&length=20&selected=1");
    EXPECT_EQ(b["summary"].str(), "About 2024/harbour/b.jpg");
    // The first link is the photo's page; the second, an enclosure, is the web copy with its media
    // type.
    ASSERT_EQ(b["links"].items.size(), 2U);
    EXPECT_EQ(b["links"].items[1]["rel"].str(), "enclosure");
    EXPECT_EQ(b["links"].items[1]["type"].str(), "image/jpeg");
    EXPECT_EQ(b["links"].items[1]["href"].str(), "https://photos.example.org/photos/2024/harbour/b.jpg");
    ASSERT_EQ(b["thumbnail"].items.size(), 1U);
    EXPECT_EQ(b["thumbnail"].items[0].str(), "https://photos.example.org/thumbs/2024/harbour/b.jpg");
    ASSERT_EQ(b["content"].items.size(), 1U);
    // The parser has undone the XML escaping by now, so the content is plain HTML and the
    // thumbnail's address can be looked for as an attribute.
    EXPECT_NE(b["content"].items[0].str().find("src=\"https://photos.example.org/thumbs/2024/harbour/b.jpg\""),
              std::string::npos)
        << b["content"].items[0].str();
    EXPECT_EQ(got[2]["updated"].str(), "2024-07-02T12:00:00Z");

    // A photo without a summary, thumbnail or web copy still makes a whole entry.
    FeedEntry bare = photoEntry("c.jpg", utc(2024, 8, 1, 0, 0, 0), 0);
    // Without a web copy there is no enclosure, so only the page link remains of the usual two.
    // The entry's time of change is 0, earlier than its publication, and the publication time is
    // expected in its place.
    bare.summary = bare.thumbnailUrl = bare.webUrl = "";
    const JsonValue alone = parsedFeed(dir, atomFeed(collectionHead(), {bare}));
    EXPECT_EQ(alone["bozo"].text, "false") << alone["problem"].str();
    ASSERT_EQ(alone["entries"].items.size(), 1U);
    EXPECT_EQ(alone["entries"].items[0]["updated"].str(), "2024-08-01T00:00:00Z") << "never before its publication";
    EXPECT_EQ(alone["entries"].items[0]["links"].items.size(), 1U);
}

TEST(Feed, KeepsTheFiftyFirstPublishedLast) {
    ScratchDir dir;
    std::vector<FeedEntry> entries;
    // The photos are an hour apart: p0 is published at midnight on 1 January and p59 59 hours
    // later, at 11:00 on 3 January, which is the time the feed should carry.
    for (int i = 0; i < 60; ++i) {
        const std::int64_t published = utc(2024, 1, 1, 0, 0, 0) + i * 3600;
        entries.push_back(photoEntry(std::string("p").append(std::to_string(i)).append(".jpg"), published,
                                     published));
    }
    // The oldest was changed last; it is left out all the same, and so is its time.
    entries[0].updated = utc(2025, 1, 1, 0, 0, 0);
    // The shuffle has to follow the change to entries[0], which is p0 only while the list is in
    // order. The fixed seed gives the same order each time the test runs with the same library.
    std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
    const JsonValue parsed = parsedFeed(dir, atomFeed(collectionHead(), entries));
    EXPECT_EQ(parsed["bozo"].text, "false") << parsed["problem"].str();
    const std::vector<JsonValue>& got = parsed["entries"].items;
    ASSERT_EQ(got.size(), feedEntryLimit);
    // Counts down from p59 at index 0 to p10 at index 49, so p0 to p9 are the ten left out.
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i]["title"].str(), "p" + std::to_string(59 - i) + ".jpg");
    EXPECT_EQ(parsed["updated"].str(), "2024-01-03T11:00:00Z");  // p59's

    // No photos: the head's time, and a feed still whole.
    const JsonValue empty = parsedFeed(dir, atomFeed(collectionHead(), {}));
    EXPECT_EQ(empty["bozo"].text, "false") << empty["problem"].str();
    // With no entries there is no newest change to take, so the time falls back to the head's.
    EXPECT_EQ(empty["updated"].str(), "2020-01-01T00:00:00Z");
    EXPECT_TRUE(empty["entries"].items.empty());
}

TEST(Feed, EscapesEveryTextAndDropsWhatXmlCannotHold) {
    ScratchDir dir;
    FeedEntry entry = photoEntry("Rock & Roll/<live>.jpg", utc(2024, 3, 3, 3, 3, 3), 0);
    // The bytes 0x01 and 0x1F are valid UTF-8 but not allowed in XML, so they are dropped. 0xFF
    // never occurs in UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD in the title
    // expected below.
    entry.title = std::string("Rock & Roll <live> \"Zürich\" – 東京\x01\x1f\xff end");
    entry.summary = "Fish & chips\nat 5 < 6";
    // The address is already percent-encoded. Only its ampersands may be escaped for XML, so the
    // parser must give back exactly this string.
    entry.pageUrl = "https://photos.example.org/?control=Rock%20%26%20Roll.ctl&base=0&length=20";
    FeedHead head = collectionHead();
    head.title = "Ann's <photos> & clips";
    head.author = "Zoë \x07O'Neil";
    const std::string feed = atomFeed(head, {entry});
    // Looked for in the raw feed, as a parser might hide or replace such bytes before the checks
    // on its result.
    EXPECT_EQ(feed.find('\x01'), std::string::npos);
    EXPECT_EQ(feed.find('\x07'), std::string::npos);
    EXPECT_EQ(feed.find('\xff'), std::string::npos);

    const JsonValue parsed = parsedFeed(dir, feed);
    EXPECT_EQ(parsed["bozo"].text, "false") << parsed["problem"].str() << "\n" << feed;
    EXPECT_EQ(parsed["title"].str(), "Ann's <photos> & clips");
    EXPECT_EQ(parsed["author"].str(), "Zoë O'Neil");
    ASSERT_EQ(parsed["entries"].items.size(), 1U);
    const JsonValue& got = parsed["entries"].items[0];
    EXPECT_EQ(got["title"].str(), "Rock & Roll <live> \"Zürich\" – 東京\xef\xbf\xbd end");
    EXPECT_EQ(got["summary"].str(), "Fish & chips\nat 5 < 6");
    EXPECT_EQ(got["link"].str(), entry.pageUrl);
    // In an id the ampersand stays as it is while the space and the angle brackets are
    // percent-encoded. The slash between folder and file is kept.
    EXPECT_EQ(got["id"].str(), "tag:photos.example.org,2024-03-03:/Rock%20&%20Roll/%3Clive%3E.jpg");
}

TEST(Feed, TextsAndIdsByTheirRules) {
    // Tabs and line ends become numeric references, because an XML parser would otherwise turn
    // them into spaces in attributes or merge CR LF into one line feed. Characters XML forbids
    // vanish, while bytes that are not valid UTF-8 each become one U+FFFD: the three bytes of a
    // surrogate give three.
    const struct {
        const char* raw;
        const char* xml;
    } texts[] = {
        {"a & b", "a &amp; b"},
        {"<b>\"x\"</b> 'y'", "&lt;b&gt;&quot;x&quot;&lt;/b&gt; &#39;y&#39;"},
        {"tab\there\r\nline", "tab&#9;here&#13;&#10;line"},
        {"bell\x07 \x1b[0m", "bell [0m"},
        {"\xef\xbf\xbe\xef\xbf\xbf.", "."},                              // U+FFFE and U+FFFF
        {"stray \xff and \xc3", "stray \xef\xbf\xbd and \xef\xbf\xbd"},  // no UTF-8, and a sequence cut short
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                        // an overlong "/"
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},        // a surrogate
        {"Zürich 東京 \xf0\x9f\x93\xb7", "Zürich 東京 \xf0\x9f\x93\xb7"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(xmlText(t.raw), t.xml) << t.raw;
    // The length is given because a plain C string would end at the zero byte, and the test would
    // see only "a".
    EXPECT_EQ(xmlText(std::string_view("a\0b", 3)), "ab");

    // Half an hour before midnight UTC, so any zone at least half an hour ahead is already on the
    // next day.
    const std::int64_t lateEvening = utc(2024, 5, 1, 23, 30, 0);
    // The host is lower-cased and loses its port, and a path gives the same id with or without its
    // leading slash. A percent sign in a file name is encoded too, so "100%" becomes "100%25".
    const struct {
        const char* host;
        const char* path;
        const char* id;
    } ids[] = {
        {"photos.example.org", "2024/a.jpg", "tag:photos.example.org,2024-05-01:/2024/a.jpg"},
        {"Photos.Example.ORG:8080", "/2024/a.jpg", "tag:photos.example.org,2024-05-01:/2024/a.jpg"},
        {"example.org", "Rock & Roll/a b#1?.jpg", "tag:example.org,2024-05-01:/Rock%20&%20Roll/a%20b%231%3F.jpg"},
        {"example.org", "Zürich/100%.jpg", "tag:example.org,2024-05-01:/Z%C3%BCrich/100%25.jpg"},
    };
    for (const auto& i : ids)
        EXPECT_EQ(feedEntryId(i.host, i.path, lateEvening), i.id) << i.path;
    // The day is the UTC one, whatever the machine's zone.
    const LocalTimeZone ahead("XST-12");
    // In POSIX zone strings the sign counts westward, so XST-12 is twelve hours ahead and 23:30 on
    // 1 May is 11:30 on 2 May there. This is asserted first: if the zone had not taken effect, the
    // id below would have the right day in any case and prove nothing.
    ASSERT_EQ(LocalTimeZone::hoursAhead(lateEvening), 12) << "the local day is the next one";
    EXPECT_EQ(feedEntryId("example.org", "a.jpg", lateEvening), "tag:example.org,2024-05-01:/a.jpg");
    EXPECT_EQ(rfc3339(lateEvening), "2024-05-01T23:30:00Z");
}

}  // namespace
