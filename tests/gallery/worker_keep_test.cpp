#include "gallery/worker_keep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>

#include "gallery/gallery_state.h"
#include "temp_files.h"

namespace {

bool isOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

// The control files this process holds open, by name: those of the kept
// galleries, and of the request in hand.
std::multiset<std::string> openControlFiles() {
    std::multiset<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;  // the iterator's own descriptor is closed by the time it is read
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), gone);
        if (!gone && target.extension() == ".ctl")
            names.insert(target.filename().string());
    }
    return names;
}

// Each test starts and ends with nothing kept, as a process does.
class WorkerKeepTest : public testing::Test {
protected:
    void SetUp() override {
        previousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(files.path());
        files.write("gallery.ctl",
                    "gallery.ctl\n10\nmaster.html\nerror.html\naccess.log\na.jpg i.jpg 0\nb.jpg j.jpg 0\n");
        galleryState = GalleryState{};
    }
    void TearDown() override {
        keepBetweenRequests(false);
        releasePhotoTable(&galleryState);
        galleryState = GalleryState{};
        std::filesystem::current_path(previousDirectory);
    }

    // Marks the table where no load would write it: the first photo's line
    // is read again from one byte further on, so its thumbnail reads
    // ".jpg". A request that takes the kept gallery reads the table as it
    // stands, a load writes it anew.
    static void markTable() {
        ASSERT_FALSE(galleryState.photos.wideStarts);
        static_cast<std::uint32_t*>(galleryState.photos.lineStarts)[0] += 1;
    }

    // As the request flow leaves the state before it loads the gallery.
    static void startRequest(const char* controlFile = "gallery.ctl") {
        GalleryFiles& files = galleryState;
        files = GalleryFiles{};
        galleryState.photoCount = 0;
        std::snprintf(galleryState.controlFile, fieldSize, "%s", controlFile);
    }

    // One request of a worker, from the load to the written page.
    static int serve(const char* controlFile, LoadFailure* failure) {
        startRequest(controlFile);
        const int result = loadGallery(failure);
        finishGallery();
        return result;
    }

    // Over the file in place, keeping its inode: what copying over it does.
    static void writeInPlace(const std::string& text) {
        std::FILE* file = std::fopen("gallery.ctl", "r+");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
        ASSERT_EQ(std::fclose(file), 0);
        std::filesystem::resize_file("gallery.ctl", text.size());
    }

    ScratchDir files;
    std::filesystem::path previousDirectory;
};

TEST_F(WorkerKeepTest, AKeptGalleryIsTakenOnlyWhileKeeping) {
    keepBetweenRequests(true);
    startRequest();
    LoadFailure failure{};
    ASSERT_EQ(loadGallery(&failure), 0);
    ASSERT_EQ(galleryState.photoCount, 2);

    markTable();
    startRequest();
    ASSERT_EQ(loadGallery(&failure), 0);
    EXPECT_EQ(galleryState.photoCount, 2);  // what the request reset comes back
    EXPECT_STREQ(galleryState.masterTemplate, "master.html");
    EXPECT_STREQ(galleryState.errorTemplate, "error.html");
    EXPECT_STREQ(galleryState.logFile, "access.log");
    EXPECT_TRUE(galleryState.opened.controlSeen);
    EXPECT_EQ(photoThumbnail(galleryState, 0), ".jpg");  // kept, not loaded again

    // Turning keeping off forgets the gallery: every request loads it, the
    // mark the one before left notwithstanding.
    keepBetweenRequests(false);
    EXPECT_EQ(keptGalleryCount(), 0);
    for (int request = 0; request < 2; ++request) {
        SCOPED_TRACE(request);
        startRequest();
        ASSERT_EQ(loadGallery(&failure), 0);
        EXPECT_EQ(galleryState.photoCount, 2);
        EXPECT_EQ(photoThumbnail(galleryState, 0), "a.jpg");
        markTable();
    }
    // Nor does keeping again bring back the gallery kept before.
    keepBetweenRequests(true);
    EXPECT_EQ(keptGalleryCount(), 0);
    startRequest();
    ASSERT_EQ(loadGallery(&failure), 0);
    EXPECT_EQ(photoThumbnail(galleryState, 0), "a.jpg");
    EXPECT_EQ(keptGalleryCount(), 1);
}

TEST_F(WorkerKeepTest, KeptDescriptorsStayOpenUntilKeepingStops) {
    const std::string log = files.path("access.log");
    const std::string master = files.write("master.html", "page");
    const std::string error = files.write("error.html", "error");
    EXPECT_EQ(keptLogFile(), nullptr);  // a process that serves one request keeps nothing
    EXPECT_EQ(keptTemplateFile(master.c_str()), nullptr);

    keepBetweenRequests(true);
    struct Kept {
        KeptFile* slot;
        int descriptor;
    };
    const auto open = [](KeptFile* slot, const std::string& name, const char* mode) {
        const int descriptor = openKeptWithRetry(slot, name.c_str(), mode);
        doneWithFile(slot, descriptor);
        return Kept{slot, descriptor};
    };
    const Kept logKept = open(keptLogFile(), log, "at");
    const Kept masterKept = open(keptTemplateFile(master.c_str()), master, "rt");
    const Kept errorKept = open(keptTemplateFile(error.c_str()), error, "rt");
    for (const Kept& kept : {logKept, masterKept, errorKept}) {
        ASSERT_NE(kept.slot, nullptr);
        ASSERT_GE(kept.descriptor, 0);
        EXPECT_TRUE(isOpen(kept.descriptor));
    }
    // Each template in a slot of its own, found again by its name.
    EXPECT_NE(masterKept.slot, errorKept.slot);
    EXPECT_EQ(keptTemplateFile(master.c_str()), masterKept.slot);
    EXPECT_EQ(keptTemplateFile(error.c_str()), errorKept.slot);
    EXPECT_EQ(openKeptWithRetry(masterKept.slot, master.c_str(), "rt"), masterKept.descriptor);

    keepBetweenRequests(false);
    for (const Kept& kept : {logKept, masterKept, errorKept}) {
        EXPECT_FALSE(isOpen(kept.descriptor));
        EXPECT_EQ(kept.slot->descriptor, -1);
    }
    EXPECT_EQ(keptLogFile(), nullptr);
    EXPECT_EQ(keptTemplateFile(master.c_str()), nullptr);
}

// The control file changes after the load has checked it and before the
// tags read its lines: copied over in place, the lines that still read as
// they did at their places show what they now say and the others nothing,
// and then the worker drops the gallery; a file renamed into place is not
// read at all, the page is made from the file that was checked. Either way
// the next request sees the file as it now is.
TEST_F(WorkerKeepTest, LinesReadAfterTheFileChangedAreTheCheckedOnesOrNothing) {
    const std::string header = "gallery.ctl\n10\nmaster.html\nerror.html\naccess.log\n";
    const std::string original = header + "a.jpg i.jpg 0\nb.jpg j.jpg 0\n";
    struct Case {
        const char* what;
        std::string written;  // over the file in place, or renamed into place
        bool renamed;
        std::vector<std::string> thumbnails;  // as the tags then read them
        bool kept;                            // after the page
        std::int32_t nextCount;               // photos of the next request; -1: it fails
    };
    const Case cases[] = {
        {"copied over, shorter", header + "a.jpg i.jpg 0\n", false, {"a.jpg", ""}, false, 1},
        {"copied over, same length, lines in place",
         header + "c.jpg k.jpg 0\nd.jpg l.jpg 0\n",
         false,
         {"c.jpg", "d.jpg"},
         true,
         2},
        {"copied over, same length, lines moved", header + "ab.jpg i.jpg 0\nb.jpg j.jp 0\n", false, {"", ""}, false, 2},
        {"copied over, same length, a line no photo line",
         header + "a.jpg i.jpg 0\n\"\" j.jpg 0\n",
         false,
         {"a.jpg", ""},
         false,
         -1},
        {"emptied", "", false, {"", ""}, false, -1},
        {"renamed into place", header + "x.jpg y.jpg 0\n", true, {"a.jpg", "b.jpg"}, true, 1},
    };
    LoadFailure failure{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keepBetweenRequests(true);
        files.write("gallery.ctl", original);
        startRequest();
        ASSERT_EQ(loadGallery(&failure), 0);
        ASSERT_EQ(galleryState.photoCount, 2);

        if (c.renamed) {
            files.write("gallery.new", c.written);
            ASSERT_EQ(std::rename("gallery.new", "gallery.ctl"), 0);
        } else {
            std::FILE* file = std::fopen("gallery.ctl", "r+");
            ASSERT_NE(file, nullptr);
            std::fwrite(c.written.data(), 1, c.written.size(), file);
            std::fclose(file);
            std::filesystem::resize_file("gallery.ctl", c.written.size());
        }
        for (std::int32_t k = 0; k < 2; ++k)
            EXPECT_EQ(photoThumbnail(galleryState, k), c.thumbnails[static_cast<std::size_t>(k)]) << k;
        finishGallery();
        EXPECT_EQ(keptGalleryCount(), c.kept ? 1 : 0);

        startRequest();
        const int next = loadGallery(&failure);
        EXPECT_EQ(next == 0 ? galleryState.photoCount : -1, c.nextCount);
        finishGallery();
    }
}

// A line read again is cut as its first read cut it: a line past 1023
// characters is read in pieces, each a photo line; carriage returns inside
// a line are dropped; a 0x1A ends a read inside a line; a line that needs
// more than the block in hand is read from the file by itself. Read in an
// order that leaves nothing in hand for the next photo.
TEST_F(WorkerKeepTest, LinesReadAgainAreCutAsTheFirstReadCutThem) {
    const std::string longFirstPiece = "t0.jpg i0.jpg 0 \"" + std::string(1023 - 17, 'd');
    const std::string manyReturns = "t5.jpg i5.jpg 0 \"d" + std::string(20000, '\r') + "5\"\n";
    files.write("gallery.ctl", "gallery.ctl\n10\nmaster.html\nerror.html\naccess.log\n" + longFirstPiece +
                                   "t1.jpg i1.jpg 0 rest\n"
                                   "t\r2.jpg i2.jpg 0 \"d\r2\"\r\n"
                                   "t3.jpg i3.jpg 0 d3\x1at4.jpg i4.jpg 0 d4\n" +
                                   manyReturns + "t6.jpg i6.jpg 0 d6");
    startRequest();
    LoadFailure failure{};
    ASSERT_EQ(loadGallery(&failure), 0) << failure.line << " " << failure.cause;
    ASSERT_EQ(galleryState.photoCount, 7);
    const struct {
        std::int32_t photo;
        const char* thumbnail;
        std::string description;
    } photos[] = {
        {6, "t6.jpg", "d6"},   {4, "t4.jpg", "d4"},
        {3, "t3.jpg", "d3"},   {0, "t0.jpg", std::string(fieldTextMax, 'd')},
        {5, "t5.jpg", "d5"},   {2, "t2.jpg", "d2"},
        {1, "t1.jpg", "rest"},
    };
    for (const auto& p : photos) {
        SCOPED_TRACE(p.photo);
        EXPECT_EQ(photoThumbnail(galleryState, p.photo), p.thumbnail);
        EXPECT_EQ(photoDescription(galleryState, p.photo), p.description);
    }
    EXPECT_FALSE(galleryState.reading.lineChanged);
    finishGallery();
}

// A line break moved by a copy over the file in place, its size kept: a
// photo's place now holds a line that ends before the place does, and
// what that line begins with still reads as a photo line. It is not the
// line the load checked and is not shown; neither is a place that no
// longer ends at a line break. The line that lies beyond the block in hand
// is read from the file by itself, and the last line is one the load read
// to the end of the file, not to a line break.
TEST_F(WorkerKeepTest, APlaceWhoseLineBreakMovedShowsNothing) {
    const std::string header = "gallery.ctl\n10\nmaster.html\nerror.html\naccess.log\n";
    const std::string longLine = "c.jpg k.jpg 0 \"" + std::string(2 * heldBlockSize, '\r') + "three\"\n";
    const std::string original = header + "a.jpg i.jpg 0 one\nb.jpg j.jpg 0 two\n" + longLine + "d.jpg l.jpg 0 four";
    // The text with the line break that follows `before` moved to follow
    // `after`, the size the same.
    const auto breakMoved = [&original](const std::string& before, const std::string& after) {
        std::string text = original;
        const std::size_t found = text.find(before + "\n");
        const std::size_t target = text.find(after);
        if (found == std::string::npos || target == std::string::npos) {
            ADD_FAILURE() << "no line break after \"" << before << "\" or no \"" << after << "\"";
            return text;
        }
        const std::size_t from = found + before.size();
        const std::size_t to = target + after.size();
        text.erase(from, 1);
        text.insert(to > from ? to - 1 : to, 1, '\n');
        return text;
    };
    struct Case {
        const char* what;
        std::string written;
        std::vector<std::string> thumbnails;  // as the tags then read them
    };
    const Case cases[] = {
        {"into the next line, after its download count", breakMoved("one", "j.jpg 0"), {"", "", "c.jpg", "d.jpg"}},
        {"into a line longer than the block in hand", breakMoved("two", "k.jpg 0"), {"a.jpg", "", "", "d.jpg"}},
        {"back inside the first line", breakMoved("one", "i.jpg 0"), {"", "b.jpg", "c.jpg", "d.jpg"}},
        {"into the last line, read to the end of the file",
         breakMoved("three\"", "l.jpg 0"),
         {"a.jpg", "b.jpg", "", ""}},
    };
    LoadFailure failure{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.written.size(), original.size());
        keepBetweenRequests(true);
        files.write("gallery.ctl", original);
        startRequest();
        ASSERT_EQ(loadGallery(&failure), 0) << failure.line << " " << failure.cause;
        ASSERT_EQ(galleryState.photoCount, 4);

        ASSERT_NO_FATAL_FAILURE(writeInPlace(c.written));
        for (std::int32_t k = 0; k < 4; ++k)
            EXPECT_EQ(photoThumbnail(galleryState, k), c.thumbnails[static_cast<std::size_t>(k)]) << k;
        EXPECT_TRUE(galleryState.reading.lineChanged);
        finishGallery();
        EXPECT_EQ(keptGalleryCount(), 0);
        keepBetweenRequests(false);
    }
}

// A gallery whose load fails is not kept, nor is its control file held
// open: the worker is left with what it had before the request, and the
// next request for it loads it again and fails again. Also when the file
// failed only on its second load, the first having been kept.
TEST_F(WorkerKeepTest, AGalleryThatFailsToLoadIsNotKeptNorHeldOpen) {
    const std::string header = "gallery.ctl\n10\nmaster.html\nerror.html\naccess.log\n";
    struct Case {
        const char* what;
        std::string keptFirst;  // a gallery loaded and kept before the failing one, or empty
        std::string written;
        ErrorCode code;
    };
    const Case cases[] = {
        {"no such file", "", "", ErrorCode::IniFileNotFound},
        {"its first line names another file", "", "other.ctl\n10\nmaster.html\nerror.html\naccess.log\n",
         ErrorCode::ControlNameMismatch},
        {"a bad photo line after good ones", "", header + "a.jpg i.jpg 0\nb.jpg j.jpg 0\nonly-a-thumbnail\n",
         ErrorCode::BadPhotoLine},
        {"as many photos as its table holds", "",
         "gallery.ctl\n2\nmaster.html\nerror.html\naccess.log\na.jpg i.jpg 0\nb.jpg j.jpg 0\n",
         ErrorCode::TooManyPhotos},
        {"kept, then written over with a bad line", header + "a.jpg i.jpg 0\n", header + "a.jpg i.jpg 0\nbad\n",
         ErrorCode::BadPhotoLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keepBetweenRequests(true);
        std::filesystem::remove("gallery.ctl");
        const int openBefore = openFileCount();
        LoadFailure failure{};
        if (!c.keptFirst.empty()) {
            files.write("gallery.ctl", c.keptFirst);
            ASSERT_EQ(serve("gallery.ctl", &failure), 0);
            ASSERT_EQ(keptGalleryCount(), 1);
        }
        if (!c.written.empty())
            files.write("gallery.ctl", c.written);
        for (int request = 0; request < 2; ++request) {
            SCOPED_TRACE(request);
            failure = LoadFailure{};
            EXPECT_EQ(serve("gallery.ctl", &failure), -1);
            EXPECT_EQ(failure.code, c.code);
            EXPECT_EQ(keptGalleryCount(), 0);
            EXPECT_EQ(openFileCount(), openBefore);
            EXPECT_TRUE(openControlFiles().empty());
        }
        keepBetweenRequests(false);
    }
}

// With every slot taken, a gallery not kept yet takes the place of the one
// used least recently, whichever order the requests came in; a gallery
// taken from what was kept counts as used. Which ones are kept shows in
// the control files held open.
TEST_F(WorkerKeepTest, ANewGalleryTakesThePlaceOfTheOneUsedLeastRecently) {
    constexpr int galleries = keptGalleryLimit + 2;
    const auto nameOf = [](int g) {
        std::string name = "g";
        return name.append(std::to_string(g)).append(".ctl");
    };
    for (int g = 0; g < galleries; ++g)
        files.write(nameOf(g), nameOf(g) + "\n10\nmaster.html\nerror.html\naccess.log\nt.jpg i.jpg 0\n");
    const auto inTurn = [](int from, int to) {
        std::vector<int> order;
        for (int g = from; from <= to ? g <= to : g >= to; g += from <= to ? 1 : -1)
            order.push_back(g);
        return order;
    };
    const auto joined = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> all;
        for (const std::vector<int>& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* what;
        std::vector<int> requests;  // the galleries asked for, in order
        std::vector<int> kept;      // the galleries kept after them
    };
    const Case cases[] = {
        {"each once, then a ninth", inTurn(0, 8), inTurn(1, 8)},
        {"the first asked for again before the ninth", joined({inTurn(0, 7), {0, 8}}), joined({{0}, inTurn(2, 8)})},
        {"all asked for again, last to first", joined({inTurn(0, 7), inTurn(7, 0), {8}}),
         joined({inTurn(0, 6), {8}})},
        {"a ninth and a tenth after the first again", joined({inTurn(0, 7), {0, 8, 9}}), joined({{0}, inTurn(3, 9)})},
    };
    LoadFailure failure{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keepBetweenRequests(true);
        for (const int g : c.requests)
            ASSERT_EQ(serve(nameOf(g).c_str(), &failure), 0) << nameOf(g);
        std::multiset<std::string> expected;
        for (const int g : c.kept)
            expected.insert(nameOf(g));
        EXPECT_EQ(keptGalleryCount(), keptGalleryLimit);
        EXPECT_EQ(openControlFiles(), expected);
        keepBetweenRequests(false);
    }
}

}  // namespace
