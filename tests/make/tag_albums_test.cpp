// gallery make --tags on drawn photos with keywords: the Tags album and its
// albums by keyword, their control files beside the folder albums', and
// their pages served through gallery.cgi.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cgi/cgi_harness.h"
#include "make/control_writer.h"
#include "make_fixture.h"

namespace maketest {
namespace {

using Line = std::vector<std::string>;
const std::string zurich = "Z\xc3\xbcrich";
const std::string dash = " \xe2\x80\x93 ";

class TagAlbums : public MakeTest {
protected:
    void tagged(const std::string& name, const char* taken, const Keywords& keywords) {
        drawPhoto(photo(name), 40, 30);
        writeMetadata(photo(name), Metadata{.exif = {{"Exif.Photo.DateTimeOriginal", taken}}});
        writeKeywords(photo(name), keywords);
    }

    void SetUp() override {
        MakeTest::SetUp();
        tagged("2023/a.jpg", "2023:01:01 10:00:00", {.subject = {"Boats"}, .hierarchical = {"People|Annabelle"}});
        tagged("2023/none.jpg", "2023:02:01 10:00:00", {});
        // Editors write a hierarchy's steps flat beside it; those add nothing.
        tagged("2024/Harbour/h1.jpg", "2024:05:01 10:00:00",
               {.subject = {"Animals", "Birds", "Heron", "Fish & Chips"},
                .iptc = {zurich},
                .hierarchical = {"Animals|Birds|Heron"}});
        // A flat keyword that is a leaf of a hierarchy joins it; letter case merges.
        tagged("2024/Harbour/h2.jpg", "2024:06:03 10:00:00",
               {.subject = {"heron", "fish & chips", "BOATS"}, .digiKam = {"Places/Norwaystead/Bergenfjord"}});
        // A photo folder named as the keyword albums' album, and a keyword no folder can be named.
        tagged("Tags/t.jpg", "2022:01:01 10:00:00", {.subject = {"AC/DC"}});
    }

    // Every control file and template under the output folder, by name.
    std::map<std::string, std::string> pages() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(site())) {
            const std::string name = entry.path().lexically_relative(site()).generic_string();
            if (entry.path().extension() == ".ctl" || entry.path().extension() == ".html")
                found[name] = readText(entry.path().string());
        }
        return found;
    }

    // The files under thumbs/, photos/ and originals/ of an output folder.
    static std::set<std::string> pictures(const std::string& out) {
        std::set<std::string> found;
        for (const char* folder : {"thumbs", "photos", "originals"})
            for (const auto& entry : fs::recursive_directory_iterator(out + "/" + folder))
                if (!entry.is_directory())
                    found.insert(entry.path().lexically_relative(out).generic_string());
        return found;
    }

    std::vector<Line> lines(const std::string& control) const { return photoLines(readText(site(control))); }
};

TEST_F(TagAlbums, EveryKeywordIsAnAlbumOfThePhotosThatCarryIt) {
    const ToolRun run = make({"--tags"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("gallery make: 5 photos in "), std::string::npos) << "each photo counted once\n"
                                                                             << run.err;

    // The top: the folder albums by their latest photo, the photo folder
    // named Tags on a short name, then the albums by keyword.
    const std::string tagsFolder = "~albums/" + checksumText("Tags");
    const std::vector<Line> top = lines("gallery.ctl");
    ASSERT_EQ(top.size(), 4U);
    EXPECT_EQ(top[0][3], "2024");
    EXPECT_EQ(top[1][3], "2023");
    EXPECT_EQ(top[2][4], "?control=" + tagsFolder + "/gallery.ctl&base=0&length=20");
    EXPECT_EQ(top[2][0], "/thumbs/" + tagsFolder + "/t.jpg");
    // Four photos carry a keyword; each is counted once, however many albums it is in.
    EXPECT_EQ(top[3], (Line{"/thumbs/2024/Harbour/h1.jpg", "/photos/2024/Harbour/h1.jpg", "1", "Tags",
                            "?control=Tags/gallery.ctl&base=0&length=20",
                            "4 photos, January 1, 2022" + dash + "June 3, 2024"}));

    // The albums by keyword, latest first, then by name, each with its cover, count and dates.
    const std::string acdc = "~albums/" + checksumText("/Tags/AC%2FDC");
    const std::vector<Line> tags = lines("Tags/gallery.ctl");
    std::vector<Line> expected{
        {"/thumbs/2024/Harbour/h1.jpg", "/photos/2024/Harbour/h1.jpg", "1", "Animals",
         "?control=Tags/Animals/gallery.ctl&base=0&length=20", "2 photos, May 1, 2024" + dash + "June 3, 2024"},
        {"/thumbs/2023/a.jpg", "/photos/2023/a.jpg", "1", "Boats", "?control=Tags/Boats/gallery.ctl&base=0&length=20",
         "2 photos, January 1, 2023" + dash + "June 3, 2024"},
        {"/thumbs/2024/Harbour/h1.jpg", "/photos/2024/Harbour/h1.jpg", "1", "Fish &amp; Chips",
         "?control=Tags/Fish%20%26%20Chips/gallery.ctl&base=0&length=20",
         "2 photos, May 1, 2024" + dash + "June 3, 2024"},
        {"/thumbs/2024/Harbour/h1.jpg", "/photos/2024/Harbour/h1.jpg", "1", zurich,
         "?control=Tags/Z%C3%BCrich/gallery.ctl&base=0&length=20", "1 photo, May 1, 2024"},
        {"/thumbs/" + tagsFolder + "/t.jpg", "/photos/" + tagsFolder + "/t.jpg", "1", "AC/DC",
         "?control=" + acdc + "/gallery.ctl&base=0&length=20", "1 photo, January 1, 2022"},
    };
    EXPECT_EQ(tags, expected);
    ASSERT_EQ(lines("Tags/Animals/gallery.ctl").size(), 1U);
    EXPECT_EQ(lines("Tags/Animals/gallery.ctl")[0][3], "Birds");

    // A keyword album's photo line is its folder album's, the same pictures referenced.
    const std::vector<Line> harbour = lines("2024/Harbour/gallery.ctl");
    const std::vector<Line> first = lines("2023/gallery.ctl");
    ASSERT_EQ(harbour.size(), 2U);
    ASSERT_EQ(first.size(), 2U);
    EXPECT_EQ(lines("Tags/Animals/Birds/Heron/gallery.ctl"), harbour);
    EXPECT_EQ(lines("Tags/Fish & Chips/gallery.ctl"), harbour);
    EXPECT_EQ(lines("Tags/Boats/gallery.ctl"), (std::vector<Line>{first[0], harbour[1]}));
    EXPECT_EQ(lines("Tags/" + zurich + "/gallery.ctl"), (std::vector<Line>{harbour[0]}));
    EXPECT_EQ(lines(acdc + "/gallery.ctl"), lines(tagsFolder + "/gallery.ctl"));

    // Places and people are on no page, and a photo without keywords in no album by keyword.
    for (const auto& [name, text] : pages()) {
        for (const char* kept : {"Bergenfjord", "Norwaystead", "Annabelle", "Places", "People"})
            EXPECT_EQ(text.find(kept), std::string::npos) << kept << " in " << name;
        if (name.starts_with("Tags/") || name.starts_with(acdc)) {
            EXPECT_EQ(text.find("none.jpg"), std::string::npos) << name;
        }
    }

    // The pages answer through gallery.cgi, each keyword shown as text with its trail.
    const cgi::CgiResponse heron =
        cgi::runCgi(site(), cgi::getRequest("control=Tags/Animals/Birds/Heron/gallery.ctl&base=0&length=20"));
    ASSERT_TRUE(cgi::isCleanResponse(heron)) << heron.out;
    for (const char* text :
         {"<h1>Heron</h1>", "srcset=\"/thumbs/2024/Harbour/h1.jpg 2x\"", "href=\"/photos/2024/Harbour/h2.jpg\"",
          "href=\"?control=Tags/gallery.ctl&amp;base=0&amp;length=20\">Tags</a>",
          "href=\"?control=Tags/Animals/Birds/gallery.ctl&amp;base=0&amp;length=20\">Up to Birds</a>"})
        EXPECT_NE(heron.out.find(text), std::string::npos) << text << "\n" << heron.out;
    const cgi::CgiResponse fish =
        cgi::runCgi(site(), cgi::getRequest("control=Tags/Fish%20%26%20Chips/gallery.ctl&base=0&length=20"));
    ASSERT_TRUE(cgi::isCleanResponse(fish)) << fish.out;
    EXPECT_NE(fish.out.find("<h1>Fish &amp; Chips</h1>"), std::string::npos) << fish.out;
    const cgi::CgiResponse slash = cgi::runCgi(site(), cgi::getRequest("control=" + acdc + "/gallery.ctl"));
    ASSERT_TRUE(cgi::isCleanResponse(slash)) << slash.out;
    EXPECT_NE(slash.out.find("<h1>AC/DC</h1>"), std::string::npos) << slash.out;
    const cgi::CgiResponse index = cgi::runCgi(site(), cgi::getRequest("control=Tags/gallery.ctl&base=0&length=20"));
    ASSERT_TRUE(cgi::isCleanResponse(index)) << index.out;
    EXPECT_NE(index.out.find("<a href=\"?control=Tags/Animals/gallery.ctl&base=0&length=20\"><img "
                             "src=\"/thumbs/2024/Harbour/h1.jpg\""),
              std::string::npos)
        << index.out;

    // The whole collection checks clean, every album by keyword reached from the top.
    const ToolRun check = runGallery(scratch, {"check", site(), "--user", currentUser()});
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(TagAlbums, CopyNoPictureAndARerunWritesNothing) {
    const ToolRun plain = runGallery(scratch, {"make", scratch.path("photos"), "--out", scratch.path("plain")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const ToolRun run = make({"--tags"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(pictures(site()), pictures(scratch.path("plain")));
    // Without --tags the photo folder named Tags is on its short name all the same.
    EXPECT_TRUE(fs::exists(scratch.path("plain/~albums/" + checksumText("Tags") + "/gallery.ctl")));
    EXPECT_FALSE(fs::exists(scratch.path("plain/Tags")));

    // The rerun knows the keywords from the manifest, without opening a photo.
    EXPECT_NE(readText(site(".gallery-manifest"))
                  .find("\tkeywords=Animals,Birds,Heron,Fish & Chips," + zurich + ",Animals|Birds|Heron\t"),
              std::string::npos);
    const std::map<std::string, long long> before = fileTimes(site());
    const ToolRun again = make({"--tags"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("0 made, 5 up to date"), std::string::npos) << again.err;
    EXPECT_EQ(fileTimes(site()), before);

    // A keyword album's control file edited by hand is the owner's, as a folder album's is.
    std::string edited = readText(site("Tags/Boats/gallery.ctl"));
    edited.insert(edited.find('\n', edited.find('\n') + 1), 1, '0');
    scratch.write("site/Tags/Boats/gallery.ctl", edited);
    const ToolRun stopped = make({"--tags"});
    EXPECT_EQ(stopped.status, 2);
    EXPECT_NE(stopped.err.find("Tags/Boats/gallery.ctl was edited by hand"), std::string::npos) << stopped.err;
    EXPECT_EQ(readText(site("Tags/Boats/gallery.ctl")), edited);
}

TEST_F(TagAlbums, TheOwnersPatternsReplaceTheTreesLeftOut) {
    // Repeated and comma-separated, in any letter case: places are shown now, animals and boats not.
    ToolRun run = make({"--tags", "--tags-exclude", "animals|*", "--tags-exclude", "Boats,Z*"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> titles;
    for (const Line& line : lines("Tags/gallery.ctl"))
        titles.push_back(line[3]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Fish &amp; Chips", "Places", "People", "AC/DC"}));
    EXPECT_EQ(lines("Tags/Places/Norwaystead/Bergenfjord/gallery.ctl").size(), 1U);
    EXPECT_FALSE(fs::exists(site("Tags/Animals")));

    // An empty pattern leaves nothing out.
    run = make({"--tags", "--tags-exclude", ""});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines("Tags/gallery.ctl").size(), 7U);
    EXPECT_EQ(lines("Tags/People/Annabelle/gallery.ctl").size(), 1U);

    // Nothing left: no Tags album, and the top as without --tags.
    const ToolRun plain = runGallery(scratch, {"make", scratch.path("photos"), "--out", scratch.path("plain")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    run = make({"--tags", "--tags-exclude", "*", "--prune"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(control(), readText(scratch.path("plain/gallery.ctl")));
    EXPECT_FALSE(fs::exists(site("Tags/gallery.ctl")));
}

// A keyword of a photo in an unlisted album makes no album, and its photo
// stands in none: the Tags pages are listed.
TEST_F(TagAlbums, AnUnlistedAlbumsPhotosStayOutOfTags) {
    tagged("Family/f.jpg", "2024:07:01 10:00:00", {.subject = {"Boats", "Grandmother's birthday"}});
    scratch.write("photos/Family/album.txt", "Family\nunlisted\n");
    const ToolRun run = make({"--tags"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [name, text] : pages()) {
        if (!name.starts_with("Tags/"))
            continue;
        EXPECT_EQ(text.find("birthday"), std::string::npos) << name;
        EXPECT_EQ(text.find("f.jpg"), std::string::npos) << name;
    }
    EXPECT_EQ(lines("Tags/Boats/gallery.ctl").size(), 2U) << "a.jpg and h2.jpg alone";
}

TEST_F(TagAlbums, TopPhotosAloneBecomeTheFirstEntryBesideTags) {
    fs::remove_all(photo(""));
    tagged("a.jpg", "2024:01:01 10:00:00", {.subject = {"Boats"}});
    tagged("b.jpg", "2024:01:02 10:00:00", {});
    const ToolRun run = make({"--tags"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Line> top = lines("gallery.ctl");
    ASSERT_EQ(top.size(), 2U);
    EXPECT_EQ(top[0][3], "Photos");
    EXPECT_EQ(top[0][5],
              "2 photos, January 1\xe2\x80\x93"
              "2, 2024");
    EXPECT_EQ(top[1][3], "Tags");
    EXPECT_EQ(lines("photos.ctl").size(), 2U);
    EXPECT_EQ(lines("Tags/Boats/gallery.ctl"), (std::vector<Line>{lines("photos.ctl")[0]}));
    EXPECT_EQ(make({"--tags", "--flat"}).status, 2) << "--flat has no albums to add Tags to";
}

}  // namespace
}  // namespace maketest
