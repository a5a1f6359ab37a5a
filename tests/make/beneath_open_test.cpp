// Files of a photo folder that a stranger filled: links out of it are never
// followed, and nothing published is a link, to a photo or to anything else.
#include "make/beneath_open.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "make_fixture.h"

namespace maketest {
namespace {

// Opening beneath the folder, by each way the kernel may offer: openat2
// keeps a link that stays inside; the walk without it follows none. Either
// refuses a link out, "..", a FIFO (without waiting on it) and a folder.
TEST(OpenBeneath, FollowsNoLinkOutOfTheFolderAndOpensOnlyRegularFiles) {
    ScratchDir scratch;
    scratch.write("outside/secret.txt", "secret");
    scratch.write("photos/deep/real.txt", "real");
    const std::string folder = scratch.path("photos");
    fs::create_symlink("deep/real.txt", scratch.path("photos/inside.txt"));
    fs::create_symlink("../outside/secret.txt", scratch.path("photos/out.txt"));
    fs::create_symlink(scratch.path("outside/secret.txt"), scratch.path("photos/absolute.txt"));
    fs::create_symlink("../outside", scratch.path("photos/outfolder"));
    fs::create_symlink("/proc/self/cwd/" + scratch.path("outside/secret.txt"), scratch.path("photos/magic.txt"));
    ASSERT_EQ(::mkfifo(scratch.path("photos/fifo.jpg").c_str(), 0600), 0);
    const struct {
        const char* relative;
        const char* best;     // what openat2 reads; nullptr: refused
        const char* noLinks;  // what the walk without links reads
    } cases[] = {
        {"deep/real.txt", "real", "real"},
        {"inside.txt", "real", nullptr},
        {"out.txt", nullptr, nullptr},
        {"absolute.txt", nullptr, nullptr},
        {"outfolder/secret.txt", nullptr, nullptr},
        {"magic.txt", nullptr, nullptr},
        {"deep/../../outside/secret.txt", nullptr, nullptr},
        {"fifo.jpg", nullptr, nullptr},
        {"deep", nullptr, nullptr},
        {"missing.txt", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        for (const auto& [mode, expected] :
             {std::pair{BeneathMode::Best, c.best}, {BeneathMode::NoLinks, c.noLinks}}) {
            std::string failure;
            const std::optional<FileDescriptor> file = openBeneath(folder, c.relative, &failure, mode);
            if (expected == nullptr) {
                EXPECT_FALSE(file) << "mode " << static_cast<int>(mode);
                EXPECT_NE(failure, "");
            } else {
                ASSERT_TRUE(file) << failure;
                EXPECT_EQ(readDescriptor(file->get(), 100), std::optional<std::string>(expected));
            }
        }
    }
    // As a run opens a photo: its real path, links resolved, must lie inside.
    std::string failure;
    const std::optional<FileDescriptor> inside = openInPhotoFolder(folder, "inside.txt", &failure);
    ASSERT_TRUE(inside) << failure;
    EXPECT_EQ(readDescriptor(inside->get(), 100), std::optional<std::string>("real"));
    EXPECT_EQ(readDescriptor(inside->get(), 2), std::optional<std::string>("re")) << "a bound, not a size";
    for (const char* out : {"out.txt", "absolute.txt", "outfolder/secret.txt"}) {
        EXPECT_FALSE(openInPhotoFolder(folder, out, &failure)) << out;
        EXPECT_NE(failure.find("link that leads out of the photo folder"), std::string::npos) << failure;
    }
}

// Every file under a folder, as lstat sees it.
std::vector<std::pair<std::string, struct stat>> everyEntry(const std::string& folder) {
    std::vector<std::pair<std::string, struct stat>> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) == 0)
            entries.emplace_back(entry.path().string(), status);
    }
    return entries;
}

// One row per way a link in the photo folder leads out of it, and a photo
// edited in place after the run: nothing published links to a source or is
// a link, nothing published holds the sentinel's bytes, and a published
// original stays as the run wrote it.
TEST_F(MakeTest, NothingPublishedIsALinkOrLeadsOutOfThePhotoFolder) {
    // The sentinel: a folder beside the photos that nothing published may
    // hold or lead to.
    const std::string sentinelText = "SENTINEL-PRIVATE-BYTES";
    drawPhoto(scratch.path("elsewhere/private.jpg"), 50, 40, {0, 250, 0}, {0, 250, 0});
    writeMetadata(scratch.path("elsewhere/private.jpg"),
                  Metadata{.exif = {{"Exif.Image.ImageDescription", sentinelText}}});
    scratch.write("elsewhere/secret.txt", sentinelText);
    // What the site holds beside its pages, which a link published as a
    // link would serve.
    scratch.write("site/access.log", "SITE-ACCESS-LOG-SENTINEL\n");

    drawPhoto(photo("real.jpg"), 60, 40);
    drawPhoto(photo("access.jpg"), 30, 20);  // a photo by its contents, not by the name it is given
    fs::rename(photo("access.jpg"), photo("access.log"));
    const struct {
        const char* what;
        const char* link;    // inside the photo folder
        std::string target;  // as the link holds it
        bool taken;          // a photo of the gallery
    } rows[] = {
        {"an absolute link to a file outside", "link.jpg", scratch.path("elsewhere/private.jpg"), false},
        {"a relative link to a file outside", "rel.jpg", "../elsewhere/private.jpg", false},
        {"a link to a file outside, reached through a folder link inside", "deep/er/b/far.jpg",
         "../../../../elsewhere/private.jpg", false},
        {"a relative link that leads elsewhere once published", "deep/er/b/x.jpg", "../../../access.log", true},
        {"a link to a photo inside", "in.jpg", "real.jpg", true},
        {"a sidecar that links to a file outside", "real.txt", "../elsewhere/secret.txt", false},
        {"an album's text that links to a file outside", "sub/album.txt", "../../elsewhere/secret.txt", false},
    };
    drawPhoto(photo("sub/s.jpg"), 20, 20);
    fs::create_directories(photo("deep/er/b"));
    fs::create_symlink("deep/er", photo("a"));
    for (const auto& row : rows)
        fs::create_symlink(row.target, photo(row.link));

    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = control();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (fs::path(row.link).extension() != ".jpg")
            continue;
        const std::string name = fs::path(row.link).filename().string();
        if (row.taken) {
            EXPECT_NE(text.find("/" + name), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find(name), std::string::npos) << text;
            EXPECT_NE(run.err.find(name + ": a link to a file outside the photo folder; not taken"), std::string::npos)
                << run.err;
        }
    }
    // Through the folder link and the folder itself: the same photo twice,
    // each of them the access.log inside the photo folder, as a copy.
    for (const char* original : {"originals/a/b/x.jpg", "originals/deep/er/b/x.jpg"}) {
        SCOPED_TRACE(original);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(site(original)))) << run.err;
        EXPECT_EQ(vips::VImage::new_from_file(site(original).c_str()).width(), 30);
    }
    EXPECT_NE(run.err.find("real.txt"), std::string::npos) << "the unread sidecar is named\n" << run.err;

    // Nothing published is a link, or another name of a source, or holds
    // the sentinel's bytes or the site's log.
    std::set<std::pair<dev_t, ino_t>> sources;
    for (const std::string& folder : {scratch.path("photos"), scratch.path("elsewhere")})
        for (const auto& [file, status] : everyEntry(folder))
            sources.insert({status.st_dev, status.st_ino});
    const auto published = everyEntry(site());
    ASSERT_FALSE(published.empty());
    for (const auto& [file, status] : published) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(S_ISLNK(status.st_mode));
        if (!S_ISREG(status.st_mode))
            continue;
        EXPECT_FALSE(sources.contains({status.st_dev, status.st_ino}));
        EXPECT_EQ(status.st_nlink, 1u);
        if (file == site("access.log"))
            continue;
        const std::string bytes = readText(file);
        EXPECT_EQ(bytes.find(sentinelText), std::string::npos);
        EXPECT_EQ(bytes.find("SITE-ACCESS-LOG-SENTINEL"), std::string::npos);
    }

    // The photo geotagged in place after the run (the metadata library keeps
    // the file): what was published stays as it was until the next run,
    // which publishes it without the location.
    const std::string before = readText(site("originals/real.jpg"));
    struct stat sourceBefore {};
    ASSERT_EQ(::stat(photo("real.jpg").c_str(), &sourceBefore), 0);
    writeMetadata(photo("real.jpg"), Metadata{.exif = {{"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                                       {"Exif.GPSInfo.GPSLatitude", "47/1 23/1 4211/100"},
                                                       {"Exif.GPSInfo.GPSMapDatum", "EDITED-LATER-SENTINEL"}}});
    struct stat sourceAfter {};
    ASSERT_EQ(::stat(photo("real.jpg").c_str(), &sourceAfter), 0);
    ASSERT_EQ(sourceAfter.st_ino, sourceBefore.st_ino) << "edited in place";
    EXPECT_EQ(readText(site("originals/real.jpg")), before);
    EXPECT_EQ(readText(site("originals/in.jpg")).find("EDITED-LATER-SENTINEL"), std::string::npos);
    const ToolRun again = make();
    ASSERT_EQ(again.status, 0) << again.err;
    for (const char* original : {"originals/real.jpg", "originals/in.jpg"})
        EXPECT_EQ(readText(site(original)).find("EDITED-LATER-SENTINEL"), std::string::npos) << original;

    // With --link-originals a photo with nothing off the list is linked, and
    // one that now holds a location is still a copy.
    drawPhoto(photo("bare.jpg"), 20, 20);
    ASSERT_EQ(make({"--link-originals"}).status, 0);
    EXPECT_TRUE(fs::equivalent(photo("bare.jpg"), site("originals/bare.jpg")));
    EXPECT_FALSE(fs::equivalent(photo("real.jpg"), site("originals/real.jpg")));
    EXPECT_EQ(readText(site("originals/real.jpg")).find("EDITED-LATER-SENTINEL"), std::string::npos);
}

}  // namespace
}  // namespace maketest
