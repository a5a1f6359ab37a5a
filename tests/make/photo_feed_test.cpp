// The collection's feed as a feed reader takes it: parsed by Python's
// feedparser, the photos first published last at its head, their ids and
// times kept from run to run, and a rerun that writes nothing.
#include <gtest/gtest.h>

#include "common/command_run.h"

#include <cstdio>
#include <chrono>

#include "make/json_value.h"
#include "make/photo_feed.h"
#include "make_fixture.h"

namespace maketest {
namespace {

constexpr char siteUrl[] = "https://photos.example.org/";

// What feedparser makes of the feed, as JSON.
JsonValue parsedFeed(const std::string& file) {
    const std::string script = R"(
import json, sys, feedparser
d = feedparser.parse(sys.argv[1])
def links(x): return {l.get("rel", ""): l.get("href", "") for l in x.get("links", [])}
print(json.dumps({"bozo": bool(d.bozo), "problem": str(d.get("bozo_exception", "")), "links": links(d.feed),
    "entries": [{"id": e.get("id", ""), "title": e.get("title", ""), "published": e.get("published", ""),
                 "updated": e.get("updated", ""), "summary": e.get("summary", ""), "links": links(e),
                 "thumbnail": [t.get("url", "") for t in e.get("media_thumbnail", [])]} for e in d.entries]}))
)";
    const std::string out = runCommand("/usr/bin/python3 -c " + shellQuoted(script) + " " + shellQuoted(file)).out;
    const std::optional<JsonValue> parsed = parseJson(out);
    if (!parsed)
        ADD_FAILURE() << "feedparser printed: " << out;
    return parsed.value_or(JsonValue{});
}

std::vector<std::string> entryField(const JsonValue& feed, const char* name) {
    std::vector<std::string> values;
    for (const JsonValue& entry : feed["entries"].items)
        values.push_back(entry[name].str());
    return values;
}

class PhotoFeedTest : public MakeTest {
protected:
    ToolRun makeFeed(std::vector<std::string> extra = {}) const {
        extra.insert(extra.begin(), {"--url", siteUrl});
        return make(extra);
    }
    std::string feedFile() const { return site("photos/feed.xml"); }

    // The manifest as if each photo had been first published on the day
    // given, and its feed entry last changed then, long before this run
    // (the runs of a test share a second or two).
    void publishedOn(const std::map<std::string, std::string>& days) const {
        std::string text = readText(site(".gallery-manifest"));
        for (const auto& [source, day] : days) {
            const std::string field = "source\t" + source + "\tpublished=";
            const std::size_t at = text.find(field);
            ASSERT_NE(at, std::string::npos) << source;
            const std::string stamp = day + "T08:00:00Z";
            text.replace(at + field.size(), stamp.size(), stamp);
            // Its entry unchanged since, so that a change shows whatever second the runs take.
            const std::size_t updated = text.find("\tupdated=", at);
            if (updated != std::string::npos && updated < text.find('\n', at))
                text.replace(updated + 9, stamp.size(), stamp);
        }
        scratch.write("site/.gallery-manifest", text);
    }
};

TEST_F(PhotoFeedTest, TheNewestFirstWithStableIdsAndLinksToTheirPages) {
    for (const char* name : {"a.jpg", "b.jpg", "trip/c.jpg"})
        drawPhoto(photo(name), 64, 48);
    scratch.write("photos/trip/c.txt", "Boats & <nets>");
    ASSERT_EQ(makeFeed().status, 0);
    publishedOn({{"a.jpg", "2024-05-01"}, {"b.jpg", "2024-05-03"}, {"trip/c.jpg", "2024-05-02"}});
    // An old scan added today is the newest in the feed, whatever its own dates.
    drawPhoto(photo("trip/scan.jpg"), 64, 48);
    writeMetadata(photo("trip/scan.jpg"), Metadata{.exif = {{"Exif.Photo.DateTimeOriginal", "1987:06:01 12:00:00"}}});
    const std::chrono::sys_seconds scanned{std::chrono::sys_days{std::chrono::year{1987} / std::chrono::June / 1}};
    fs::last_write_time(photo("trip/scan.jpg"), std::chrono::file_clock::from_sys(scanned));
    ToolRun run = makeFeed();
    ASSERT_EQ(run.status, 0) << run.err;

    const JsonValue feed = parsedFeed(feedFile());
    EXPECT_EQ(feed["bozo"].text, "false") << feed["problem"].str();
    EXPECT_EQ(feed["links"]["self"].str(), std::string(siteUrl) + "photos/feed.xml");
    EXPECT_EQ(feed["links"]["alternate"].str(),
              std::string(siteUrl) + "cgi-bin/gallery.cgi?control=gallery.ctl&base=0&length=20");
    EXPECT_EQ(entryField(feed, "title"), (std::vector<std::string>{"scan.jpg", "b.jpg", "c.jpg", "a.jpg"}));
    const std::vector<std::string> ids = entryField(feed, "id");
    EXPECT_EQ(ids.at(1), "tag:photos.example.org,2024-05-03:/b.jpg");
    EXPECT_EQ(ids.at(2), "tag:photos.example.org,2024-05-02:/trip/c.jpg");
    EXPECT_EQ(entryField(feed, "published").at(3), "2024-05-01T08:00:00Z");
    const JsonValue& c = feed["entries"].items.at(2);
    EXPECT_EQ(c["summary"].str(), "Boats & <nets>");
    EXPECT_EQ(c["thumbnail"].items.at(0).str(), std::string(siteUrl) + "thumbs/trip/c.jpg");
    EXPECT_EQ(c["links"]["enclosure"].str(), std::string(siteUrl) + "photos/trip/c.jpg");
    // The page of its gallery with it selected: c.jpg stands after the 1987 scan.
    EXPECT_EQ(c["links"]["alternate"].str(),
              std::string(siteUrl) + "cgi-bin/gallery.cgi?control=trip/gallery.ctl&base=0&length=20&selected=1");

    // Every page links the feed from its head.
    for (const char* page : {"index.html", "photos.html", "error.html", "trip/master.html", "trip/error.html"})
        EXPECT_NE(
            readText(site(page)).find("application/atom+xml\" href=\"" + std::string(siteUrl) + "photos/feed.xml\""),
            std::string::npos)
            << page;

    // Nothing changed: the same bytes, so nothing is written.
    const auto times = fileTimes(site());
    run = makeFeed();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileTimes(site()), times);

    // A new caption moves that entry's time alone; its id and publication stay.
    scratch.write("photos/a.txt", "The first one");
    EXPECT_NE(makeFeed({"--dry-run"}).out.find("would write " + feedFile() + "\n"), std::string::npos);
    ASSERT_EQ(makeFeed().status, 0);
    const JsonValue after = parsedFeed(feedFile());
    EXPECT_EQ(entryField(after, "id"), ids);
    EXPECT_EQ(entryField(after, "published"), entryField(feed, "published"));
    const std::vector<std::string> before = entryField(feed, "updated");
    const std::vector<std::string> now = entryField(after, "updated");
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + 3),
              std::vector<std::string>(before.begin(), before.begin() + 3));
    EXPECT_NE(now.at(3), before.at(3));
    EXPECT_EQ(after["entries"].items.at(3)["summary"].str(), "The first one");
}

TEST_F(PhotoFeedTest, FiftyAtMostAndNoneWithoutAnAbsoluteUrl) {
    std::map<std::string, std::string> days;
    for (int i = 0; i < 55; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.jpg", i);
        drawPhoto(photo(name), 16, 12);
        char day[16];
        std::snprintf(day, sizeof day, "2024-%02d-%02d", 1 + i / 28, 1 + i % 28);
        days[name] = day;
    }
    ASSERT_EQ(makeFeed().status, 0);
    publishedOn(days);
    ASSERT_EQ(makeFeed().status, 0);
    const JsonValue feed = parsedFeed(feedFile());
    EXPECT_EQ(feed["bozo"].text, "false") << feed["problem"].str();
    const std::vector<std::string> titles = entryField(feed, "title");
    ASSERT_EQ(titles.size(), 50u);
    EXPECT_EQ(titles.front(), "p54.jpg");
    EXPECT_EQ(titles.back(), "p05.jpg");
    // The page of the 26th photo of its gallery is the second of 20.
    for (const JsonValue& entry : feed["entries"].items) {
        if (entry["title"].str() == "p25.jpg") {
            EXPECT_EQ(entry["links"]["alternate"].str(),
                      std::string(siteUrl) + "cgi-bin/gallery.cgi?control=gallery.ctl&base=20&length=20&selected=5");
        }
    }

    // Without an absolute --url there is no feed to link.
    ASSERT_EQ(make().status, 0);
    EXPECT_EQ(readText(site("master.html")).find("application/atom+xml"), std::string::npos);
}

TEST(PhotoFeed, PageUrlsAndStamps) {
    const struct {
        std::size_t at;
        int length;
        std::string query;
    } pages[] = {{0, 20, "base=0&length=20&selected=0"},
                 {19, 20, "base=0&length=20&selected=19"},
                 {20, 20, "base=20&length=20&selected=0"},
                 {7, 5, "base=5&length=5&selected=2"}};
    for (const auto& page : pages)
        EXPECT_EQ(photoPageUrl("https://x.org/g.cgi", "a b/gallery.ctl", page.at, page.length),
                  "https://x.org/g.cgi?control=a%20b/gallery.ctl&" + page.query);
    EXPECT_EQ(parseUtcStamp("2024-05-01T10:00:00Z"), 1714557600);
    EXPECT_EQ(parseUtcStamp("2024-05-01 10:00:00"), std::nullopt);
    EXPECT_EQ(parseUtcStamp(""), std::nullopt);
}

}  // namespace
}  // namespace maketest
