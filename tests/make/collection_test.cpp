// A collection of folders made into a tree of galleries and album indexes,
// and served through gallery.cgi.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cgi/cgi_harness.h"
#include "make/album_writer.h"
#include "make/control_writer.h"
#include "make_fixture.h"

namespace maketest {
namespace {

const std::string awkward = "{count} <b>&\"x\"";
// Forty bytes of UTF-8 a level: its references run long at once.
const std::string longName = [] {
    std::string name;
    for (int i = 0; i < 20; ++i)
        name += "\xc3\xa9";
    return name;
}();

class CollectionTest : public MakeTest {
protected:
    void dated(const std::string& name, const char* taken) {
        drawPhoto(photo(name), 80, 60);
        writeMetadata(photo(name), Metadata{.exif = {{"Exif.Photo.DateTimeOriginal", taken}}});
    }

    void SetUp() override {
        MakeTest::SetUp();
        dated("top.jpg", "2023:01:01 10:00:00");
        dated("2024/a.jpg", "2024:02:01 10:00:00");
        dated("2024/Harbour/h1.jpg", "2024:05:01 10:00:00");
        dated("2024/Harbour/h2.jpg", "2024:06:03 10:00:00");
        scratch.write("photos/2024/Harbour/album.txt", "Harbour at dawn\nBoats & nets.\ncover: h2.jpg\n");
        dated("2024/Lake & flowers #1/l.jpg", "2024:07:01 10:00:00");
        drawPhoto(photo(awkward + "/c.jpg"), 80, 60);
        fs::create_directories(photo("empty/nothing here"));
        scratch.write("photos/notes/readme.txt", "not a photo");
        std::string deep = "deep";
        for (int level = 0; level < 5; ++level)
            deep += "/" + longName;
        drawPhoto(photo(deep + "/d.jpg"), 80, 60);
    }

    // The control files under the output folder, as control names.
    std::set<std::string> controlNames() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(site()))
            if (entry.path().extension() == ".ctl")
                names.insert(entry.path().lexically_relative(site()).generic_string());
        return names;
    }

    cgi::CgiResponse page(const std::string& reference) const {
        return cgi::runCgi(site(), cgi::getRequest(reference.substr(1)));
    }
};

TEST_F(CollectionTest, EveryFolderOfPhotosIsAGalleryAndEveryFolderOfAlbumsAnIndex) {
    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::set<std::string> names = controlNames();
    for (const std::string& expected :
         {std::string("gallery.ctl"), std::string("photos.ctl"), std::string("2024/gallery.ctl"),
          std::string("2024/photos.ctl"), std::string("2024/Harbour/gallery.ctl"),
          std::string("2024/Lake & flowers #1/gallery.ctl"), awkward + "/gallery.ctl",
          std::string("deep/gallery.ctl")})
        EXPECT_TRUE(names.contains(expected)) << expected;
    for (const std::string& name : names) {
        EXPECT_FALSE(name.starts_with("empty") || name.starts_with("notes")) << name;
        EXPECT_EQ(name.find("photos.ctl/"), std::string::npos) << name;
    }

    // Every index entry leads to a control file that is there, in a reference of at most 255 bytes.
    std::set<std::string> reached;
    for (const std::string& name : names) {
        for (const auto& tokens : photoLines(readText(site(name)))) {
            if (tokens.size() < 5 || !tokens[4].starts_with("?control="))
                continue;
            const std::string& target = tokens[4];
            EXPECT_LE(target.size(), 255u) << target;
            const std::string control = target.substr(9, target.find('&') - 9);
            std::string decoded;
            for (std::size_t i = 0; i < control.size(); ++i) {
                if (control[i] == '%') {
                    decoded += static_cast<char>(std::stoi(control.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    decoded += control[i];
                }
            }
            EXPECT_TRUE(names.contains(decoded)) << target;
            EXPECT_TRUE(target.ends_with("&base=0&length=20")) << target;
            reached.insert(decoded);
        }
    }
    // Every album is reachable from the top, the deepest (on a short name) too.
    EXPECT_EQ(reached.size() + 1, names.size());
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.starts_with(std::string(shortAlbumsFolder));
    }));

    // The top lists its own photos first, then the albums, the latest first.
    const auto top = photoLines(readText(site("gallery.ctl")));
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0][4], "?control=photos.ctl&base=0&length=20");
    EXPECT_EQ(top[1][3], "2024");
    EXPECT_EQ(top[1][5], "4 photos, February 1, 2024 \xe2\x80\x93 July 1, 2024");

    // An index entry: its cover as album.txt names it, its title, count and dates.
    const auto year = photoLines(readText(site("2024/gallery.ctl")));
    ASSERT_EQ(year.size(), 3u);
    EXPECT_EQ(year[0][4], "?control=2024/photos.ctl&base=0&length=20");
    EXPECT_EQ(year[1][4], "?control=2024/Lake%20%26%20flowers%20%231/gallery.ctl&base=0&length=20");
    EXPECT_EQ(year[1][3], "Lake &amp; flowers #1");
    const std::vector<std::string> harbour = {"/thumbs/2024/Harbour/h2.jpg",
                                              "/photos/2024/Harbour/h2.jpg",
                                              "1",
                                              "Harbour at dawn",
                                              "?control=2024/Harbour/gallery.ctl&base=0&length=20",
                                              "2 photos, May 1, 2024 \xe2\x80\x93 June 3, 2024"};
    EXPECT_EQ(year[2], harbour);

    // Each page says where it is: title, heading, description and the trail with the link up.
    const cgi::CgiResponse album = page(harbour[4]);
    ASSERT_TRUE(cgi::isCleanResponse(album));
    for (const char* text :
         {"<title>Harbour at dawn \xe2\x80\x93 photos 1\xe2\x80\x93"
          "2 of 2</title>",
          "<h1>Harbour at dawn</h1>", "<p class=\"about\">Boats &amp; nets.</p>",
          "<li><a href=\"?control=gallery.ctl&amp;base=0&amp;length=20\">Home</a></li><li><a "
          "href=\"?control=2024/gallery.ctl&amp;base=0&amp;length=20\">2024</a></li><li aria-current=\"page\">Harbour "
          "at dawn</li>",
          "<a class=\"up\" rel=\"up\" href=\"?control=2024/gallery.ctl&amp;base=0&amp;length=20\">Up to 2024</a>"})
        EXPECT_NE(album.out.find(text), std::string::npos) << text << "\n" << album.out;
    const cgi::CgiResponse index = page("?control=2024/gallery.ctl&base=0&length=20");
    ASSERT_TRUE(cgi::isCleanResponse(index));
    EXPECT_NE(index.out.find("<a href=\"?control=2024/Harbour/gallery.ctl&base=0&length=20\"><img "
                             "src=\"/thumbs/2024/Harbour/h2.jpg\""),
              std::string::npos)
        << index.out;

    // A folder named like tags and markup stays text on every page.
    const cgi::CgiResponse named = page("?control=" + std::string("%7Bcount%7D%20%3Cb%3E%26%22x%22/gallery.ctl"));
    ASSERT_TRUE(cgi::isCleanResponse(named));
    EXPECT_NE(named.out.find("<h1>&#123;count} &lt;b&gt;&amp;&quot;x&quot;</h1>"), std::string::npos) << named.out;

    // What was made checks clean, gallery by gallery.
    for (const std::string& name : names) {
        const ToolRun check = runGallery(scratch, {"check", name, "--dir", site(), "--user", currentUser()});
        EXPECT_EQ(check.status, 0) << name << "\n" << check.out;
    }
    // A sub-album that is gone is a broken link of its index.
    fs::remove(site("2024/Harbour/gallery.ctl"));
    const ToolRun broken =
        runGallery(scratch, {"check", "2024/gallery.ctl", "--dir", site(), "--user", currentUser()});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("leads to the control file \"2024/Harbour/gallery.ctl\", which is not there"),
              std::string::npos)
        << broken.out;
}

TEST_F(CollectionTest, FlatKeepsOneGalleryOfEveryPhoto) {
    const ToolRun run = make({"--flat"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(controlNames(), std::set<std::string>{"gallery.ctl"});
    const auto lines = photoLines(control());
    EXPECT_EQ(lines.size(), 7u);
    // No reference holds the deepest photo's path: it goes to a short name of its own.
    std::string deep = "deep";
    for (int level = 0; level < 5; ++level)
        deep += "/" + longName;
    const std::string shortName = "/thumbs/~albums/" + checksumText(deep + "/d.jpg") + ".jpg";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& tokens) { return tokens[0] == shortName; }))
        << control();
}

TEST_F(CollectionTest, AFlatGalleryBecomesAlbumsOnlyWhenForced) {
    ASSERT_EQ(make({"--flat"}).status, 0);
    const std::string flat = control();
    ASSERT_EQ(photoLines(flat).size(), 7u);

    // Without --flat the top would turn from photos into albums: nothing is written, a dry run included.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--dry-run"}, {"--prune"}}) {
        const ToolRun again = make(extra);
        EXPECT_EQ(again.status, 2) << again.err;
        EXPECT_NE(again.err.find("gallery.ctl is a gallery made with --flat of photos in subfolders"),
                  std::string::npos)
            << again.err;
        EXPECT_EQ(control(), flat);
        EXPECT_FALSE(fs::exists(site("2024/gallery.ctl")));
    }
    // Made flat again it stays as it is.
    EXPECT_EQ(make({"--flat"}).status, 0);
    EXPECT_EQ(control(), flat);

    const ToolRun forced = make({"--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(photoLines(control())[0][4], "?control=photos.ctl&base=0&length=20");
    EXPECT_TRUE(fs::exists(site("2024/gallery.ctl")));
    // Once albums, a run without --force goes on as usual.
    EXPECT_EQ(make().status, 0);
}

TEST_F(CollectionTest, AFlatGalleryOfTopPhotosAloneIsTheSameAsItsAlbum) {
    fs::remove_all(scratch.path("photos"));
    dated("a.jpg", "2024:01:01 10:00:00");
    dated("b.jpg", "2024:01:02 10:00:00");
    ASSERT_EQ(make({"--flat"}).status, 0);
    const std::string flat = control();
    // No photo lies in a subfolder, so no bookmark changes.
    const ToolRun again = make();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(control(), flat);
}

// Removes every line of `file` that holds `text`.
void dropLines(const std::string& file, const std::string& text) {
    const std::string before = readText(file);
    std::string after;
    for (std::size_t start = 0; start < before.size();) {
        std::size_t end = before.find('\n', start);
        end = end == std::string::npos ? before.size() : end + 1;
        const std::string line = before.substr(start, end - start);
        if (line.find(text) == std::string::npos)
            after += line;
        start = end;
    }
    ASSERT_NE(after, before) << file;
    std::FILE* stream = std::fopen(file.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    std::fwrite(after.data(), 1, after.size(), stream);
    std::fclose(stream);
}

TEST_F(CollectionTest, TheCheckOfAFolderChecksTheCollectionAndTheLinksBetweenItsAlbums) {
    ASSERT_EQ(make().status, 0);
    const ToolRun clean = runGallery(scratch, {"check", site(), "--user", currentUser()});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_NE(clean.out.find(": " + std::to_string(controlNames().size()) +
                             " control files, 7 photos; every gallery checks clean and every album is reached from "
                             "gallery.ctl"),
              std::string::npos)
        << clean.out;

    const std::string lake = "2024/Lake & flowers #1/";
    const struct {
        const char* what;
        std::function<void(const std::string& dir)> damage;
        int status;
        std::string finding;  // FILE:LINE: SEVERITY: TEXT, FILE inside the copy
    } cases[] = {
        {"an index entry's album is gone",
         [](const std::string& dir) { fs::remove(dir + "/2024/Harbour/gallery.ctl"); }, 1,
         "2024/gallery.ctl:8: warning: the download link \"?control=2024/Harbour/gallery.ctl&base=0&length=20\" leads "
         "to the control file \"2024/Harbour/gallery.ctl\", which is not there"},
        {"a trail leads to an album that is not there",
         [&](const std::string& dir) {
             const std::string master = dir + "/" + lake + "master.html";
             std::string text = readText(master);
             const std::string up = "?control=2024/gallery.ctl&amp;";
             for (std::size_t at; (at = text.find(up)) != std::string::npos;)
                 text.replace(at, up.size(), "?control=2023/gallery.ctl&amp;");
             std::FILE* stream = std::fopen(master.c_str(), "wb");
             std::fwrite(text.data(), 1, text.size(), stream);
             std::fclose(stream);
         },
         1,
         lake +
             "master.html:57: warning: the link \"?control=2023/gallery.ctl&base=0&length=20\" leads to the control "
             "file \"2023/gallery.ctl\", which is not there"},
        {"no index leads to an album",
         [](const std::string& dir) { dropLines(dir + "/2024/gallery.ctl", "Harbour/gallery.ctl"); }, 1,
         "2024/Harbour/gallery.ctl:1: warning: no link leads here from the top, \"gallery.ctl\": no visitor reaches "
         "this gallery by the pages"},
        {"an album's gallery fails",
         [&](const std::string& dir) { dropLines(dir + "/" + lake + "gallery.ctl", "l.jpg"); }, 2,
         lake + "gallery.ctl:6: error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = scratch.path("damaged");
        fs::remove_all(dir);
        fs::copy(site(), dir, fs::copy_options::recursive);
        c.damage(dir);
        const ToolRun check = runGallery(scratch, {"check", dir, "--user", currentUser()});
        EXPECT_EQ(check.status, c.status) << check.out;
        EXPECT_NE(check.out.find(dir + "/" + c.finding), std::string::npos) << check.out;
    }
}

// The regular files under a folder with their modification times.
std::map<std::string, long long> regularFileTimes(const std::string& folder) {
    std::map<std::string, long long> times = fileTimes(folder);
    std::erase_if(times, [](const auto& entry) { return !fs::is_regular_file(entry.first); });
    return times;
}

// Line 5 of a control file: the log it names.
std::string logLine(const std::string& controlText) {
    std::size_t start = 0;
    for (int line = 1; line < 5; ++line)
        start = controlText.find('\n', start) + 1;
    return controlText.substr(start, controlText.find('\n', start) - start);
}

// A new collection keeps its log in log/, which a top album cannot take; one
// made before the log folder keeps the access.log it has, run after run.
TEST_F(CollectionTest, EveryAlbumNamesTheCollectionsOneLogAndARerunNeverMovesIt) {
    dated("log/l1.jpg", "2022:01:01 10:00:00");
    struct Case {
        const char* what;
        bool logAtTop;    // an access.log beside gallery.ctl before the run
        const char* log;  // what every control file names
    };
    const Case cases[] = {
        {"a new collection", false, "log/access.log"},
        {"a collection made before the log folder", true, "access.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(site());
        if (c.logAtTop)
            scratch.write("site/access.log", "192.0.2.1 2020-01-01 00:00:00 /gallery.cgi?control=gallery.ctl\n");
        for (int run = 0; run < 2; ++run) {
            const ToolRun made = make();
            ASSERT_EQ(made.status, 0) << made.err;
            const std::set<std::string> names = controlNames();
            for (const std::string& name : names) {
                EXPECT_EQ(logLine(readText(site(name))), c.log) << name << ", run " << run;
                EXPECT_FALSE(name.starts_with("log/")) << name;
            }
            EXPECT_EQ(fs::is_directory(site("log")), !c.logAtTop) << "run " << run;
            EXPECT_EQ(fs::exists(site("access.log")), c.logAtTop) << "run " << run;
            // The album named log is on a short name, reached from the top.
            const auto top = photoLines(control());
            EXPECT_TRUE(std::any_of(top.begin(), top.end(), [](const std::vector<std::string>& entry) {
                return entry.size() > 4 && entry[3] == "log" &&
                       entry[4].starts_with("?control=" + std::string(shortAlbumsFolder));
            }));
        }
        if (!c.logAtTop) {
            EXPECT_EQ(fs::status(site("log")).permissions() & fs::perms::all,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        }

        // A request of any album logs into that one file.
        const cgi::CgiResponse album = page("?control=2024/Harbour/gallery.ctl&base=0&length=20");
        ASSERT_TRUE(cgi::isCleanResponse(album)) << album.out;
        const std::vector<std::string> lines = cgi::splitLines(readText(site(c.log)));
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("control=2024/Harbour/gallery.ctl"), std::string::npos) << lines.back();
    }
}

TEST_F(CollectionTest, ARerunWritesOnlyWhatAPhotoChangesAndRemovesTheAlbumsThatAreGone) {
    ASSERT_EQ(make().status, 0);
    const auto before = regularFileTimes(site());
    // A rerun with nothing new writes nothing.
    ASSERT_EQ(make().status, 0);
    EXPECT_EQ(regularFileTimes(site()), before);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dated("2024/Harbour/h3.jpg", "2024:08:01 10:00:00");
    const ToolRun added = make();
    ASSERT_EQ(added.status, 0) << added.err;
    std::set<std::string> written;
    for (const auto& [file, time] : regularFileTimes(site())) {
        const auto was = before.find(file);
        if (was == before.end() || was->second != time)
            written.insert(fs::path(file).lexically_relative(site()).generic_string());
    }
    // The photo's pictures (no wider ones: it is smaller than every width),
    // its album's gallery, the index entries above it and the manifest's
    // record of it.
    EXPECT_EQ(written, (std::set<std::string>{".gallery-manifest", "thumbs/2024/Harbour/h3.jpg",
                                              "thumbs/~200/2024/Harbour/h3.jpg", "photos/2024/Harbour/h3.jpg",
                                              "originals/2024/Harbour/h3.jpg", "2024/Harbour/gallery.ctl",
                                              "2024/gallery.ctl", "gallery.ctl"}));
    EXPECT_EQ(photoLines(readText(site("2024/Harbour/gallery.ctl"))).size(), 3u);
    EXPECT_EQ(photoLines(readText(site("2024/gallery.ctl")))[1][5],
              "3 photos, May 1, 2024 \xe2\x80\x93 August 1, 2024");
    EXPECT_EQ(photoLines(control())[1][5], "5 photos, February 1, 2024 \xe2\x80\x93 August 1, 2024");

    // A renamed folder is a new album; the pages the run wrote for the old one go.
    const std::string old = "2024/Lake & flowers #1";
    fs::rename(photo(old), photo("2024/Lake"));
    const ToolRun renamed = make();
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_NE(renamed.err.find("1 gone album's pages removed"), std::string::npos) << renamed.err;
    EXPECT_TRUE(fs::exists(site("2024/Lake/gallery.ctl")));
    EXPECT_FALSE(fs::exists(site(old)));
    const ToolRun reached = runGallery(scratch, {"check", site(), "--user", currentUser()});
    EXPECT_EQ(reached.status, 0) << reached.out;

    // A page no manifest lists (an earlier version's) goes with --prune
    // alone; a template edited by hand is the owner's, and keeps its folder.
    fs::create_directories(site("2022"));
    fs::copy_file(site("2024/Lake/error.html"), site("2022/error.html"));
    ASSERT_EQ(make().status, 0);
    EXPECT_TRUE(fs::exists(site("2022/error.html")));
    const std::string kept = site("2023/master.html");
    fs::create_directories(site("2023"));
    fs::copy_file(site("2024/Lake/master.html"), kept);
    {
        std::FILE* stream = std::fopen(kept.c_str(), "ab");
        std::fputs("<!-- mine -->\n", stream);
        std::fclose(stream);
    }
    const ToolRun pruned = make({"--prune"});
    EXPECT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_FALSE(fs::exists(site("2022")));
    EXPECT_FALSE(fs::exists(site("thumbs/" + old)));
    EXPECT_TRUE(fs::exists(kept));
    const ToolRun check = runGallery(scratch, {"check", site(), "--user", currentUser()});
    EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
}  // namespace maketest
