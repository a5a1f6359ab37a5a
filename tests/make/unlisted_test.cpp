// Unlisted albums: kept off every listed page, under a name no visitor
// guesses, the same from one run to the next and back under their own name
// once listed again; what the check says when a listed name reaches one;
// and the pages of albums that are gone, removed as the manifest lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cgi/cgi_harness.h"
#include "make/album_writer.h"
#include "make/manifest.h"
#include "make_fixture.h"

namespace maketest {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The control files and templates of the output folder, as paths inside it.
std::vector<std::string> pagesIn(const std::string& out) {
    std::vector<std::string> pages;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        const std::string relative = entry.path().lexically_relative(out).generic_string();
        if (entry.is_regular_file() && (entry.path().extension() == ".ctl" || entry.path().extension() == ".html"))
            pages.push_back(relative);
    }
    return pages;
}

void appendTo(const std::string& file, const std::string& text) {
    std::FILE* stream = std::fopen(file.c_str(), "ab");
    ASSERT_NE(stream, nullptr) << file;
    std::fputs(text.c_str(), stream);
    std::fclose(stream);
}

// An album's record reads back whatever its folder holds, the top's among
// them; a manifest of the version before album records reads as well.
TEST(ManifestAlbums, ReadBackAsWrittenBesideAVersionOneManifest) {
    const AlbumRecords albums = {
        {"", {"", "", {"gallery.ctl", "index.html"}}},
        {"2024/Fam\tily %1", {"2024/Fam\tily %1", std::string(32, 'a'), {"~albums/aaaa/gallery.ctl"}}},
    };
    const ManifestEntry photo{"a.jpg", "2024-01-01T00:00:00Z", {"thumbs/a.jpg"}, {}, {}, {}, {}};
    const std::string text = manifestText(Manifest{{"a.jpg", photo}}, albums);
    EXPECT_TRUE(text.starts_with(std::string(manifestHeader) + "\n")) << text;
    Manifest read;
    AlbumRecords readAlbums;
    ASSERT_EQ(readManifest(text, &read, &readAlbums), "");
    EXPECT_EQ(readAlbums, albums);
    EXPECT_EQ(read.size(), 1U) << "an album is no source";

    // A name no run draws would lead out of the folder: it is not taken.
    ASSERT_EQ(readManifest(std::string(manifestHeader) + "\nalbum\t/Fam\tsecret=../../etc\tpage=x.ctl\n", &read,
                           &readAlbums),
              "");
    ASSERT_EQ(readAlbums.size(), 1U);
    EXPECT_EQ(readAlbums.begin()->second.secret, "");

    ASSERT_EQ(readManifest(std::string(firstManifestHeader) + "\n" + sourceRecord(photo) +
                               "album\tno slash\tpage=x.ctl\n",
                           &read, &readAlbums),
              "");
    EXPECT_EQ(read.size(), 1U);
    EXPECT_TRUE(readAlbums.empty());
}

// What the journal takes before the pages are written: an album's pages
// before and after, so that a run that dies between the two leaves none
// unknown, and nothing at all when nothing changed.
TEST(ManifestAlbums, TheJournalTakesTheOldPagesAndTheNewBeforeTheyAreWritten) {
    ManifestStart start;
    start.out = "/site";
    start.found = true;
    start.albums["Family"] = AlbumRecord{"Family", "", {"Family/gallery.ctl", "Family/master.html"}};
    start.albums["Trips"] = AlbumRecord{"Trips", "", {"Trips/gallery.ctl"}};
    const std::string secret(32, 'b');
    PagePlan pages;
    pages.pages = {PlannedPage{"/site/~albums/" + secret + "/gallery.ctl", "c", "bytes"},
                   PlannedPage{"/site/Trips/gallery.ctl", "c", "bytes"}};
    pages.pages[0].album = "Family";
    pages.pages[1].album = "Trips";
    pages.unlisted = {UnlistedAlbum{"Family", secret, "?control=x", true}};
    const std::vector<AlbumRecord> journal = journalAlbums(start, pages);
    ASSERT_EQ(journal.size(), 1U) << "Trips is as it was";
    EXPECT_EQ(journal[0],
              (AlbumRecord{"Family",
                           secret,
                           {"Family/gallery.ctl", "Family/master.html", "~albums/" + secret + "/gallery.ctl"}}));
    start.albums["Family"] = journal[0];
    EXPECT_TRUE(journalAlbums(start, pages).empty());
}

class UnlistedTest : public MakeTest {
protected:
    void dated(const std::string& name, const char* taken, std::vector<double> left = {200, 30, 30}) {
        drawPhoto(photo(name), 80, 60, std::move(left));
        writeMetadata(photo(name), Metadata{.exif = {{"Exif.Photo.DateTimeOriginal", taken}}});
    }

    // The family's photos are the newest, so that they would be the top's
    // latest dates and its cover were they listed.
    void SetUp() override {
        MakeTest::SetUp();
        dated("top.jpg", "2023:01:01 10:00:00");
        dated("Trips/trip.jpg", "2023:06:01 10:00:00");
        dated("Family/reunion.jpg", "2025:03:01 10:00:00");
        dated("Family/Kids/kite.jpg", "2025:04:01 10:00:00", {30, 200, 30});
        scratch.write("photos/Family/album.txt", "Granny's birthday\nunlisted\nFor the family.\n");
    }

    // The unguessable folder of the album the summary gives the link of.
    static std::string secretIn(const std::string& err) {
        std::smatch match;
        const std::regex link(
            "unlisted album Family: (\\S*)\\?control=(~albums/[0-9a-f]{32})/gallery\\.ctl&base=0&length=20\n");
        return std::regex_search(err, match, link) ? match[2].str() : "";
    }

    // No control file or template outside the album's unguessable folder
    // names it, its title or its pictures; only its own templates say noindex.
    void expectOnNoListedPage(const std::string& secret) const {
        for (const std::string& page : pagesIn(site())) {
            const std::string text = readText(site(page));
            const bool inside = page.starts_with(secret + "/");
            if (page.ends_with(".html")) {
                EXPECT_EQ(contains(text, noindexMeta), inside) << page;
            }
            if (inside)
                continue;
            for (const char* word : {"Family", "Granny", "birthday", "reunion", "Kids", "kite"})
                EXPECT_FALSE(contains(text, word)) << word << " in " << page;
            EXPECT_FALSE(contains(text, secret)) << page;
        }
        for (const char* folder : {"thumbs", "thumbs/~200", "photos", "originals"})
            EXPECT_FALSE(fs::exists(site(std::string(folder) + "/Family"))) << folder;
    }
};

TEST_F(UnlistedTest, AnUnlistedAlbumIsOnNoListedPageAndKeepsItsLinkUntilListedAgain) {
    const ToolRun first = make({"--url", "https://example.org/"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string secret = secretIn(first.err);
    ASSERT_FALSE(secret.empty()) << first.err;
    EXPECT_TRUE(contains(first.err, "unlisted album Family: https://example.org/?control=" + secret)) << first.err;
    EXPECT_FALSE(contains(first.err, "unlisted album Family/Kids")) << "reached from its album's own index";

    // Every page outside its folder is silent about it: no name, title or
    // picture of it, and neither the counts nor the dates of the top say it.
    expectOnNoListedPage(secret);
    // Nor does the feed of new photos, which every follower reads.
    const std::string feed = readText(site("photos/feed.xml"));
    EXPECT_TRUE(contains(feed, "<entry>")) << feed;
    for (const std::string& trace : {secret, std::string("reunion"), std::string("kite"), std::string("birthday")})
        EXPECT_FALSE(contains(feed, trace)) << trace;
    const std::vector<std::vector<std::string>> top = photoLines(control());
    ASSERT_EQ(top.size(), 2U) << "its own photos and Trips";
    EXPECT_EQ(top[0][5], "1 photo, January 1, 2023");
    EXPECT_EQ(top[1][5], "1 photo, June 1, 2023");
    for (const char* folder : {"thumbs", "photos", "originals"}) {
        EXPECT_TRUE(fs::exists(site(std::string(folder) + "/" + secret + "/reunion.jpg"))) << folder;
        EXPECT_TRUE(fs::exists(site(std::string(folder) + "/" + secret + "/Kids/kite.jpg"))) << folder;
    }
    // Its sub-album is unlisted with it, and listed in its own index.
    EXPECT_TRUE(contains(readText(site(secret + "/Kids/master.html")), noindexMeta));
    EXPECT_TRUE(contains(readText(site(secret + "/gallery.ctl")), "control=" + secret + "/Kids/gallery.ctl"));

    // Its link serves its page, and the check takes it for reached.
    const cgi::CgiResponse album =
        cgi::runCgi(site(), cgi::getRequest("control=" + secret + "/gallery.ctl&base=0&length=20"));
    EXPECT_TRUE(cgi::isCleanResponse(album)) << album.out;
    EXPECT_TRUE(contains(album.out, "Granny&#39;s birthday") || contains(album.out, "Granny's birthday"))
        << album.out;
    const ToolRun check = runGallery(scratch, {"check", site(), "--user", currentUser()});
    EXPECT_EQ(check.status, 0) << check.out;

    // A second run keeps the link and writes nothing.
    const ToolRun second = make({"--url", "https://example.org/"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(secretIn(second.err), secret) << second.err;
    EXPECT_TRUE(contains(second.err, "0 made, 4 up to date")) << second.err;
    EXPECT_TRUE(contains(second.err, "0 of 18 control files and templates written")) << second.err;

    // Without --url the link is the query alone.
    const ToolRun query = make();
    EXPECT_TRUE(contains(query.err, "unlisted album Family: ?control=" + secret + "/gallery.ctl")) << query.err;

    // Listed again: under its own name, and the unguessable copy is gone.
    scratch.write("photos/Family/album.txt", "Granny's birthday\nFor the family.\n");
    const ToolRun listed = make();
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_FALSE(contains(listed.err, "unlisted album")) << listed.err;
    EXPECT_FALSE(fs::exists(site(secret)));
    EXPECT_FALSE(fs::exists(site("~albums")));
    for (const char* folder : {"thumbs", "photos", "originals"}) {
        EXPECT_FALSE(fs::exists(site(std::string(folder) + "/~albums"))) << folder;
        EXPECT_TRUE(fs::exists(site(std::string(folder) + "/Family/Kids/kite.jpg"))) << folder;
    }
    EXPECT_TRUE(contains(control(), "Granny")) << control();
    EXPECT_FALSE(contains(readText(site("Family/master.html")), noindexMeta));
    const ToolRun clean = runGallery(scratch, {"check", site(), "--user", currentUser()});
    EXPECT_EQ(clean.status, 0) << clean.out;
}

// An album listed before and unlisted now leaves nothing under its old
// name: its pages and pictures go as the manifest lists them, and so do
// its pages as the tool wrote them when the manifest is one of version 1.
TEST_F(UnlistedTest, AnAlbumUnlistedLaterLeavesNothingUnderItsOldName) {
    for (const bool firstVersion : {false, true}) {
        SCOPED_TRACE(firstVersion ? "a version 1 manifest" : "a manifest with album records");
        fs::remove_all(site());
        scratch.write("photos/Family/album.txt", "Granny's birthday\n");
        ASSERT_EQ(make().status, 0);
        ASSERT_TRUE(fs::exists(site("Family/gallery.ctl")));
        if (firstVersion) {
            std::string old = std::string(firstManifestHeader) + "\n";
            for (const std::string& line : cgi::splitLines(readText(site(".gallery-manifest"))))
                if (line.starts_with("source\t"))
                    old += line + "\n";
            scratch.write("site/.gallery-manifest", old);
        }
        scratch.write("photos/Family/album.txt", "Granny's birthday\nunlisted\n");
        const ToolRun run = make();
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string secret = secretIn(run.err);
        ASSERT_FALSE(secret.empty()) << run.err;
        EXPECT_FALSE(fs::exists(site("Family")));
        expectOnNoListedPage(secret);
        const ToolRun check = runGallery(scratch, {"check", site(), "--user", currentUser()});
        EXPECT_EQ(check.status, 0) << check.out;
    }
}

// An album unlisted inside an unlisted one has a link of its own and is in
// neither index.
TEST_F(UnlistedTest, AnUnlistedAlbumInsideAnotherIsInNeitherIndex) {
    scratch.write("photos/Family/Kids/album.txt", "unlisted\n");
    // A name too long for its own outputs gets a short one, inside its album's folder.
    drawPhoto(photo("Family/Kids/" + std::string(240, 'k') + ".jpg"), 40, 30);
    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string secret = secretIn(run.err);
    ASSERT_FALSE(secret.empty()) << run.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.err, match,
                                  std::regex("unlisted album Family/Kids: \\?control=(~albums/[0-9a-f]{32})/")))
        << run.err;
    const std::string kids = match[1].str();
    EXPECT_NE(kids, secret);
    EXPECT_FALSE(contains(readText(site(secret + "/gallery.ctl")), "Kids"))
        << "in no index, an unlisted one's neither";
    EXPECT_TRUE(contains(readText(site(kids + "/gallery.ctl")), "kite.jpg"));
    EXPECT_TRUE(contains(readText(site(kids + "/master.html")), noindexMeta));
    int hidden = 0;
    for (const auto& entry : fs::recursive_directory_iterator(site("thumbs"))) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "top.jpg" || name == "trip.jpg")
            continue;
        const std::string path = entry.path().generic_string();
        EXPECT_TRUE(contains(path, "/" + secret + "/") || contains(path, "/" + kids + "/")) << path;
        ++hidden;
    }
    EXPECT_EQ(hidden, 6) << "three photos, two sizes of thumbnail each";
}

// What the check says where a listed name reaches an unlisted album: a copy
// of its pictures under the album's own folder, and a listed page linking it.
TEST_F(UnlistedTest, TheCheckWarnsWhereAListedNameReachesAnUnlistedAlbum) {
    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string secret = secretIn(run.err);
    ASSERT_FALSE(secret.empty()) << run.err;
    fs::create_directories(site("photos/Family"));
    fs::copy_file(site("photos/" + secret + "/reunion.jpg"), site("photos/Family/reunion.jpg"));
    appendTo(site("index.html"), "<a href=\"?control=" + secret + "/gallery.ctl&amp;base=0&amp;length=20\">x</a>\n");
    // A photo of the same name that is another picture is no copy.
    fs::copy_file(site("photos/Trips/trip.jpg"), site("photos/Family/kite.jpg"));

    const ToolRun check = runGallery(scratch, {"check", site(), "--user", currentUser()});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_TRUE(contains(check.out, site("photos/Family/reunion.jpg") + ":1: warning: a copy of the unlisted album's"))
        << check.out;
    EXPECT_TRUE(contains(check.out, site("index.html") + ":")) << check.out;
    EXPECT_TRUE(contains(check.out, "names the unlisted album \"" + secret + "\"")) << check.out;
    EXPECT_FALSE(contains(check.out, "kite.jpg")) << check.out;
}

// The pages a run wrote for an album that is gone, removed as the manifest
// lists them, under the guards that keep the outputs of gone photos.
TEST_F(MakeTest, ThePagesOfAlbumsThatAreGoneAreRemovedAsTheManifestListsThem) {
    const auto start = [&] {
        fs::remove_all(photo(""));
        fs::remove_all(site());
        for (const char* name : {"a.jpg", "b.jpg", "Lake/l1.jpg", "Lake/l2.jpg", "Sea/s.jpg"})
            drawPhoto(photo(name), 40, 30);
        const ToolRun first = make();
        ASSERT_EQ(first.status, 0) << first.err;
    };
    const auto renameLake = [&] { fs::rename(photo("Lake"), photo("Pond")); };
    const std::vector<std::string> lakePages = {"Lake/gallery.ctl", "Lake/master.html", "Lake/error.html"};
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> options;
        int status;
        bool removed;                   // the old album's pages go
        std::vector<std::string> kept;  // files that stay whatever becomes of the pages
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a renamed album: the old one's pages go", renameLake, {}, 0, true, {}, "1 gone album's pages removed"},
        {"--keep-removed keeps them", renameLake, {"--keep-removed"}, 0, false, {}, "0 skipped; "},
        {"the owner's own file in the album's folder stays, and so does one edited by hand",
         [&] {
             renameLake();
             scratch.write("site/Lake/notes.txt", "the owner's");
             appendTo(site("Lake/error.html"), "<!-- mine -->\n");
         },
         {},
         0,
         true,
         {"Lake/notes.txt", "Lake/error.html"},
         "1 gone album's pages removed"},
        {"a first run without a manifest removes nothing",
         [&] {
             renameLake();
             fs::remove(site(".gallery-manifest"));
         },
         {},
         0,
         false,
         {},
         "0 skipped; "},
        {"fewer than half the photos left: nothing removed",
         [&] {
             renameLake();
             fs::remove(photo("a.jpg"));
             fs::remove(photo("b.jpg"));
         },
         {},
         1,
         false,
         {},
         "nothing is removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        c.change();
        const ToolRun run = make(c.options);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        for (const std::string& page : lakePages) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), page) != c.kept.end();
            EXPECT_EQ(fs::exists(site(page)), kept || !c.removed) << page;
        }
        for (const std::string& file : c.kept)
            EXPECT_TRUE(fs::exists(site(file))) << file;
        EXPECT_EQ(fs::exists(site("Lake")), !c.removed || !c.kept.empty());
        EXPECT_TRUE(fs::exists(site("Pond/gallery.ctl")));
        EXPECT_TRUE(fs::exists(site("Sea/gallery.ctl"))) << "an album still there keeps its pages";
    }
}

}  // namespace
}  // namespace maketest
