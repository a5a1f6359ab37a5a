// The walk over a photo folder in-process: what album.txt says, which
// folders are albums, which links are followed, and names no shell or page
// would like.
#include "make/collection_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "make/make_tree.h"
#include "make/source_stamp.h"

namespace {

namespace fs = std::filesystem;

TEST(ParseAlbumText, TakesTheTitleTheCoverAndTheDescription) {
    const struct {
        const char* what;
        std::string text;
        AlbumText album;
    } cases[] = {
        {"nothing", "", {}},
        {"a title alone", "Harbour at dawn", {"Harbour at dawn", "", ""}},
        {"every part, trimmed, in Windows lines",
         "  Harbour at dawn \r\nBoats & nets.\r\ncover: h2.jpg\r\n\r\n\tAt low tide. \r\n",
         {"Harbour at dawn", "Boats & nets. At low tide.", "h2.jpg"}},
        {"a cover without a space after the colon", "T\ncover:x.jpg\n", {"T", "", "x.jpg"}},
        {"a cover with spaces around its name", "T\ncover:   sub/y z.jpg  \n", {"T", "", "sub/y z.jpg"}},
        {"the last cover line counts", "T\ncover: a.jpg\ncover: b.jpg", {"T", "", "b.jpg"}},
        {"an empty cover names none", "T\ncover: \nwords", {"T", "words", ""}},
        {"line 1 is the title whatever it says", "cover: a.jpg\nmore", {"cover: a.jpg", "more", ""}},
        {"no title: the folder's name", "\nJust a description", {"", "Just a description", ""}},
        {"blank lines join nothing", "T\n\n\n  \nOne\n\nTwo\n", {"T", "One Two", ""}},
        {"unlisted after the title", "T\nunlisted\nwords\n", {"T", "words", "", true}},
        {"unlisted first: the next line is the title", "  Unlisted \nT\nwords", {"T", "words", "", true}},
        {"a line that only begins with the word is description", "T\nunlisted photos", {"T", "unlisted photos", ""}},
    };
    for (const auto& c : cases) {
        const AlbumText album = parseAlbumText(c.text);
        EXPECT_EQ(album.title, c.album.title) << c.what;
        EXPECT_EQ(album.description, c.album.description) << c.what;
        EXPECT_EQ(album.cover, c.album.cover) << c.what;
        EXPECT_EQ(album.unlisted, c.album.unlisted) << c.what;
    }
}

// An unlisted album hands its state down to every album inside it; the
// top cannot be unlisted, and says so.
TEST(WalkCollection, AnUnlistedAlbumsAlbumsAreUnlistedToo) {
    ScratchDir scratch;
    for (const char* name : {"top.jpg", "Family/f.jpg", "Family/Kids/k.jpg", "Family/Kids/Small/s.jpg", "Open/o.jpg"})
        scratch.write(std::string("photos/") + name, "not decoded by the walk");
    scratch.write("photos/album.txt", "Everything\nunlisted\n");
    scratch.write("photos/Family/album.txt", "Family days\nunlisted\n");
    std::vector<AlbumFolder> folders;
    std::vector<std::string> notes;
    ASSERT_EQ(walkCollection(scratch.path("photos"), &folders, &notes), "");
    std::map<std::string, bool> unlisted;
    for (const AlbumFolder& folder : folders)
        unlisted[folder.path] = folder.unlisted;
    EXPECT_EQ(
        unlisted,
        (std::map<std::string, bool>{
            {"", false}, {"Family", true}, {"Family/Kids", true}, {"Family/Kids/Small", true}, {"Open", false}}));
    EXPECT_FALSE(folders[0].text.unlisted);
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_NE(notes[0].find("top album.txt"), std::string::npos) << notes[0];
    for (const auto& [name, inside] : std::vector<std::pair<std::string, bool>>{{"top.jpg", false},
                                                                                {"Family/f.jpg", true},
                                                                                {"Family/Kids/Small/s.jpg", true},
                                                                                {"Open/o.jpg", false},
                                                                                {"Familyx/f.jpg", false}})
        EXPECT_EQ(isInUnlistedAlbum(folders, name), inside) << name;
}

// A tree of folders, as a photo folder of someone's is: albums inside
// albums, folders without photos, hidden ones, links inside and out, and
// names with quotes, braces, a newline and bytes that are not UTF-8.
class WalkTest : public testing::Test {
protected:
    void SetUp() override {
        for (const std::string& name : std::vector<std::string>{
                 "top.jpg", "A/a1.jpg", "A/clip.mp4", "A/deep/er/d.jpg", "B/b.JPG", "B/IMG_1.HEIC", "B/IMG_1.MOV",
                 hostile + "/w.jpg", notUtf8 + "/f.png", ".cache/x.jpg", ".hidden.jpg", "A/.part/y.jpg"})
            scratch.write("photos/" + name, "not decoded by the walk");
        scratch.write("photos/notes.txt", "not a photo");
        scratch.write("photos/album.txt", "Everything\n");
        scratch.write("photos/B/album.txt", "Bees\ncover:b.JPG\nIn the garden.\n");
        scratch.write("photos/B/only text/readme.txt", "no photo here");
        fs::create_directories(scratch.path("photos/B/empty/emptier"));
        scratch.write("outside/o.jpg", "outside the photo folder");
        fs::create_directory_symlink("A", scratch.path("photos/link-in"));
        fs::create_directory_symlink("../../outside", scratch.path("photos/B/link-out"));
        fs::create_directory_symlink("../..", scratch.path("photos/A/deep/up"));
        fs::create_directory_symlink("nowhere", scratch.path("photos/dangling"));
        fs::create_symlink("../top.jpg", scratch.path("photos/B/linked.jpg"));
    }

    const std::string hostile = "we\"ird {count} &<b>\n'name' $HOME";
    const std::string notUtf8 = "\xff\xfe caf\xe9";
    ScratchDir scratch;
};

std::vector<std::string> photosOf(const AlbumFolder& folder) {
    std::vector<std::string> names;
    for (const MediaFile& photo : folder.media)
        names.push_back(photo.relative);
    return names;
}

TEST_F(WalkTest, FindsEveryAlbumWithItsPhotosAndFollowsOnlyTheLinksThatEnd) {
    std::vector<AlbumFolder> folders;
    std::vector<std::string> notes;
    ASSERT_EQ(walkCollection(scratch.path("photos"), &folders, &notes), "");

    using Names = std::vector<std::string>;
    const struct {
        std::string path;
        Names photos;
        std::optional<std::size_t> parent;
        std::vector<std::size_t> children;
    } expected[] = {
        {"", {"top.jpg"}, std::nullopt, {1, 4, 5, 8, 9}},
        {"A", {"A/a1.jpg", "A/clip.mp4"}, 0, {2}},
        {"A/deep", {}, 1, {3}},
        {"A/deep/er", {"A/deep/er/d.jpg"}, 2, {}},
        {"B", {"B/IMG_1.HEIC", "B/IMG_1.MOV", "B/b.JPG", "B/linked.jpg"}, 0, {}},
        // A link to a folder inside is an album of its own, of the same photos.
        {"link-in", {"link-in/a1.jpg", "link-in/clip.mp4"}, 0, {6}},
        {"link-in/deep", {}, 5, {7}},
        {"link-in/deep/er", {"link-in/deep/er/d.jpg"}, 6, {}},
        {hostile, {hostile + "/w.jpg"}, 0, {}},
        {notUtf8, {notUtf8 + "/f.png"}, 0, {}},
    };
    ASSERT_EQ(folders.size(), std::size(expected));
    for (std::size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(folders[i].path, expected[i].path);
        EXPECT_EQ(photosOf(folders[i]), expected[i].photos);
        EXPECT_EQ(folders[i].parent, expected[i].parent);
        EXPECT_EQ(folders[i].children, expected[i].children);
    }
    EXPECT_EQ(folders[0].name, "photos");
    EXPECT_EQ(folders[3].name, "er");
    EXPECT_EQ(folders[8].name, hostile);

    // album.txt is the album's text and no photo; a clip is a clip, and the
    // one beside a photo of its name is marked for the live photo it may be.
    EXPECT_EQ(folders[0].text.title, "Everything");
    EXPECT_EQ(folders[4].text.title, "Bees");
    EXPECT_EQ(folders[4].text.cover, "b.JPG");
    EXPECT_EQ(folders[4].text.description, "In the garden.");
    EXPECT_EQ(folders[1].text.title, "");
    EXPECT_TRUE(folders[1].media[1].kind == MediaKind::Clip);
    EXPECT_FALSE(folders[1].media[0].kind == MediaKind::Clip);
    EXPECT_TRUE(folders[4].media[1].kind == MediaKind::Clip);
    EXPECT_TRUE(folders[4].media[1].photoBeside);
    EXPECT_FALSE(folders[1].media[1].photoBeside);
    EXPECT_EQ(folders[8].media[0].file, fs::path(scratch.path("photos/" + hostile + "/w.jpg")));

    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (Names{"A/deep/up: a link back to a folder it lies in; not followed",
                            "B/link-out: a link to a folder outside the photo folder; not followed",
                            "link-in/deep/up: a link back to a folder it lies in; not followed"}));
}

TEST_F(WalkTest, AFolderThatCannotBeReadStopsTheWalk) {
    std::vector<AlbumFolder> folders;
    std::vector<std::string> notes;
    const std::string missing = scratch.path("no such folder");
    EXPECT_EQ(walkCollection(missing, &folders, &notes), "cannot read " + missing + ": No such file or directory");
    EXPECT_EQ(walkCollection(scratch.path("photos/top.jpg"), &folders, &notes),
              "cannot read " + scratch.path("photos/top.jpg") + ": Not a directory");
}

// The top is an album even without a photo of its own, and a photo folder
// with nothing in it is one album with nothing.
TEST(Walk, TheTopIsAlwaysThere) {
    ScratchDir scratch;
    fs::create_directories(scratch.path("photos/empty"));
    std::vector<AlbumFolder> folders;
    std::vector<std::string> notes;
    ASSERT_EQ(walkCollection(scratch.path("photos"), &folders, &notes), "");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].path, "");
    EXPECT_TRUE(folders[0].media.empty());
    EXPECT_TRUE(folders[0].children.empty());
    EXPECT_EQ(notes, std::vector<std::string>{});
}

// The walk finds each photo's sidecar in the folder it listed and takes
// the photo's stamp and time from its one stat: the HTML sidecar before the
// text one, a link to a file as the file, and a folder or a dangling link
// under a sidecar's name as none.
TEST(Walk, FindsSidecarsInItsListingAndStampsEachPhotoOnce) {
    ScratchDir scratch;
    for (const char* name :
         {"both.jpg", "both.html", "both.txt", "text.jpg", "text.txt", "none.jpg", "linked.jpg", "caption.txt",
          "folder.jpg", "folder.txt/inside.jpg", "dangling.jpg", "clip.mp4", "clip.txt", "upper.JPG", "upper.html"})
        scratch.write(std::string("photos/") + name, "not decoded by the walk");
    fs::create_symlink("caption.txt", scratch.path("photos/linked.txt"));
    fs::create_symlink("nowhere.txt", scratch.path("photos/dangling.txt"));
    std::vector<AlbumFolder> folders;
    std::vector<std::string> notes;
    ASSERT_EQ(walkCollection(scratch.path("photos"), &folders, &notes), "");
    std::map<std::string, const MediaFile*> byName;
    for (const AlbumFolder& folder : folders)
        for (const MediaFile& media : folder.media)
            byName[media.relative] = &media;
    const struct {
        const char* photo;
        const char* sidecar;  // "" for none
        bool html;
    } cases[] = {
        {"both.jpg", "both.html", true},     {"text.jpg", "text.txt", false},   {"none.jpg", "", false},
        {"linked.jpg", "linked.txt", false}, {"folder.jpg", "", false},         {"dangling.jpg", "", false},
        {"clip.mp4", "clip.txt", false},     {"upper.JPG", "upper.html", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photo);
        ASSERT_TRUE(byName.contains(c.photo));
        const MediaFile& media = *byName[c.photo];
        EXPECT_EQ(media.sidecar,
                  *c.sidecar ? fs::path(scratch.path(std::string("photos/") + c.sidecar)) : fs::path());
        EXPECT_EQ(media.sidecarIsHtml, c.html);
    }
    EXPECT_TRUE(byName.contains("folder.txt/inside.jpg"));
}

// The tree, in albums or flat, holds each photo's stamp and time from one
// stat: what the manifest's record is compared with, and the outputs' times.
TEST(ReadTree, StampsEveryPhotoAndClip) {
    ScratchDir scratch;
    for (const char* name : {"top.jpg", "a/one.jpg", "a/b/two.png", "c/clip.mp4"})
        scratch.write(std::string("photos/") + name, "not decoded by the walk");
    fs::last_write_time(scratch.path("photos/a/one.jpg"), fs::file_time_type{} + std::chrono::hours(500000));
    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "albums");
        MakeOptions options;
        options.photos = scratch.path("photos");
        options.flat = flat;
        options.jobs = 3;
        MakeTree tree;
        ASSERT_EQ(readTree(options, fs::canonical(options.photos), &tree), "");
        ASSERT_EQ(tree.media.size(), 4U);
        for (const TreeMedia& media : tree.media) {
            SCOPED_TRACE(media.file->relative);
            EXPECT_TRUE(media.file->stamp.known);
            EXPECT_EQ(media.file->stamp, stampOf(media.file->file));
            EXPECT_EQ(media.file->modified, fs::last_write_time(media.file->file));
        }
    }
}

}  // namespace
