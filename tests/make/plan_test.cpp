// The planner of gallery make, in-process over a tree and a file system of
// the test's own: what it plans for each photo and clip, which pages it
// writes, and what --prune and a stopped run leave for it to remove.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "make/control_writer.h"
#include "make/gallery_output.h"
#include "make/make_plan.h"
#include "make/make_report.h"
#include "make/video_clip.h"

#include "common/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Time = fs::file_time_type;
using namespace std::chrono_literals;

// The three times stand an hour apart and count from the clock's epoch, not from now, so a
// comparison of a source with its outputs comes out the same in every run. With a source at taken,
// an output at newer counts as made since and one at older as stale.
const Time older = Time{} + 1000h;  // before the photos were taken off the card
const Time taken = older + 1h;      // the photos' own time
const Time newer = taken + 1h;      // outputs made since
const fs::path out = "/site";

// The defaults describe an empty regular file made after the photos, so put(path) without a file
// adds an output that is newer than its source. An empty image means that no picture header reads,
// and an empty linkedTo that the file is no link.
struct FakeFile {
    FileKind kind = FileKind::Regular;
    Time modified = newer;
    std::string bytes;
    std::optional<ImageSize> image;  // a picture whose header reads
    fs::path linkedTo;               // a hard link to this file
};

FakeFile folderFile() {
    FakeFile file;
    file.kind = FileKind::Folder;
    return file;
}

FakeFile textFile(std::string bytes, Time modified = newer) {
    FakeFile file;
    file.bytes = std::move(bytes);
    file.modified = modified;
    return file;
}

// The bytes stay empty, so to the view such a file has a picture size but no JPEG head, and a byte
// size of 0.
FakeFile pictureFile(Time modified, ImageSize size) {
    FakeFile file;
    file.modified = modified;
    file.image = size;
    return file;
}

// The fake disk's one file system, and each file's inode: its own path's,
// or for a hard link the path it links to.
constexpr std::uint64_t fakeDevice = 7;
// The stat callback and the statted cases both take inodes from here. A link to /photos/a.jpg and
// the photo itself therefore agree in device and inode, which is how a link can be known from the
// original's stat alone.
std::uint64_t fakeInode(const fs::path& path) { return std::hash<std::string>{}(path.string()); }

// A file system as a map of paths, its folders among them.
struct FakeDisk {
    // The map is ordered by path, so a listing comes in path order with a folder ahead of what it
    // holds.
    std::map<fs::path, FakeFile> files;

    void put(const fs::path& path, FakeFile file = {}) {
        // The missing parents are added up to the root, which itself gets no entry:
        // /site/thumbs/a.jpg brings /site/thumbs and /site with it. An entry that is already there
        // stays as it is.
        for (fs::path folder = path.parent_path(); folder != folder.root_path(); folder = folder.parent_path())
            files.emplace(folder, folderFile());
        // Assigning instead of emplacing lets a later put replace a file whole, as the tests do
        // when they put gallery.ctl a second time.
        files[path] = std::move(file);
    }

    // The default width of 1600 is the number AJobHoldsItsTargetsAndWhatItPublishes expects back
    // as the web size of a current photo.
    void putPicture(const fs::path& path, Time modified, ImageSize size = {1600, 1200}) {
        put(path, pictureFile(modified, size));
    }

    // The pictures and the original of a photo, as a run made them.
    void putMade(const std::string& name, Time modified = newer) {
        // Five pictures and the original below make six files for a photo. The name may hold a
        // folder, so old/gone.jpg gives /site/thumbs/~200/old/gone.jpg, and the folder old under
        // each output folder comes from put.
        for (const char* folder : {"photos/", "photos/~800/", "photos/~2400/", "thumbs/", "thumbs/~200/"})
            putPicture(out / (std::string(folder) + name), modified);
        // A JPEG original of nothing but its start and a scan's header.
        put(out / "originals" / name, textFile(std::string("\xff\xd8\xff\xda\x00\x02", 6), modified));
    }

    // The callbacks hold a pointer to this disk and copy nothing from it, so the disk must outlive
    // the view, and a put made after view() is seen through it.
    FileView view() const {
        FileView view;
        // The lookup is copied into the callbacks that use it, as it is a local that is gone once
        // view() returns. A path that is not in the map gives a null pointer, which the callbacks
        // turn into FileKind::None, an empty optional or false.
        const auto find = [this](const fs::path& path) -> const FakeFile* {
            const auto at = files.find(path);
            return at == files.end() ? nullptr : &at->second;
        };
        view.kind = [find](const fs::path& path) {
            const FakeFile* file = find(path);
            return file ? file->kind : FileKind::None;
        };
        view.modified = [find](const fs::path& path) -> std::optional<Time> {
            const FakeFile* file = find(path);
            return file ? std::optional<Time>(file->modified) : std::nullopt;
        };
        view.stat = [find](const fs::path& path) -> std::optional<FileStat> {
            const FakeFile* file = find(path);
            if (file == nullptr)
                return std::nullopt;
            // A link reports a modified time of its own with the inode of the path it links to. A
            // case can thus make the link older than its photo and show that identity decides
            // there and not time.
            return FileStat{file->modified, fakeDevice, fakeInode(file->linkedTo.empty() ? path : file->linkedTo)};
        };
        // The answer depends on the order: a has to be the link and b the path it was linked to.
        // Asked the other way round, or with one plain path twice, it is false.
        view.sameFile = [find](const fs::path& a, const fs::path& b) {
            const FakeFile* file = find(a);
            return file != nullptr && file->linkedTo == b;
        };
        // An empty file reads as an empty string, while a folder or a missing path gives no value,
        // so the two can be told apart.
        view.read = [find](const fs::path& path) -> std::optional<std::string> {
            const FakeFile* file = find(path);
            return file && file->kind == FileKind::Regular ? std::optional<std::string>(file->bytes) : std::nullopt;
        };
        view.byteSize = [find](const fs::path& path) -> std::optional<std::uintmax_t> {
            const FakeFile* file = find(path);
            return file ? std::optional<std::uintmax_t>(file->bytes.size()) : std::nullopt;
        };
        view.imageSize = [find](const fs::path& path) -> std::optional<ImageSize> {
            const FakeFile* file = find(path);
            return file ? file->image : std::nullopt;
        };
        view.jpegHead = [find](const fs::path& path) -> std::optional<std::string> {
            const FakeFile* file = find(path);
            // The head runs from the start through the first scan marker and its two length bytes.
            // In the file putMade writes, the marker stands at 2, so the head is 6 bytes long. A
            // missing file leaves npos here, and the test below then returns before it touches the
            // null pointer.
            const std::size_t scan = file ? file->bytes.find("\xff\xda") : std::string::npos;
            if (scan == std::string::npos || !file->bytes.starts_with("\xff\xd8"))
                return std::nullopt;
            return file->bytes.substr(0, scan + 4);
        };
        // The listing goes down through every depth, not just the folder's direct children.
        // Folders are listed without asking wanted, which sees a file's bare name and never its
        // path; an empty wanted takes all files.
        view.list = [this](const fs::path& folder, const std::vector<std::string>& passOver,
                           const std::function<bool(std::string_view name)>& wanted) {
            std::vector<ListedFile> listed;
            for (const auto& [path, file] : files) {
                // Seen from /site, /site/thumbs becomes thumbs, /site itself becomes a dot, and
                // /photos/a.jpg begins with two dots. The last two are not inside the folder and
                // are dropped below.
                const fs::path inside = path.lexically_relative(folder);
                if (inside.empty() || inside == "." || *inside.begin() == "..")
                    continue;
                // Only the first component under the folder is compared, so passing over a name
                // drops that entry and whatever lies below it, but not the same name deeper down.
                if (std::find(passOver.begin(), passOver.end(), inside.begin()->string()) != passOver.end())
                    continue;
                if (file.kind != FileKind::Folder && wanted && !wanted(path.filename().string()))
                    continue;
                listed.push_back(ListedFile{path, file.kind});
            }
            return listed;
        };
        return view;
    }
};

// The kind follows from the name alone, and nothing is read. A clip's web name is that of its
// poster, v.mp4.jpg for v.mp4, while a photo's comes from webNameFor, which gives a.png.jpg for
// a.png.
MediaFile mediaFile(const std::string& relative) {
    MediaFile file;
    file.relative = relative;
    file.file = "/photos/" + relative;
    file.kind = isClipName(relative) ? MediaKind::Clip : MediaKind::Photo;
    file.webName = file.kind == MediaKind::Clip ? relative + ".jpg" : webNameFor(relative);
    file.modified = taken;
    return file;
}

MediaFacts photoFacts() {
    MediaFacts facts;
    facts.full = {4000, 3000};
    return facts;
}

// The values describe a clip that can go to the web without encoding it again, and the plan is
// expected to mark it as a remux. The 5000000 bytes come back as the expected size of its
// original.
MediaFacts clipFacts(double seconds = 12) {
    MediaFacts facts;
    facts.clip.videoStream = 0;
    facts.clip.stored = facts.clip.shown = facts.full = {1280, 720};
    facts.clip.duration = seconds;
    facts.clip.videoCodec = "h264";
    facts.clip.profile = "High";
    facts.clip.pixelFormat = "yuv420p";
    facts.clip.demuxer = "mov";
    facts.bytes = 5000000;
    return facts;
}

// One flat gallery of the named files, all at the top.
MakeTree flatTree(const std::vector<std::string>& names) {
    MakeTree tree;
    tree.photos = "/photos";
    for (const std::string& name : names)
        tree.flat.push_back(mediaFile(name));
    // The media entries point into tree.flat, so they are made in a second loop, once the list has
    // stopped growing; adding a file later could move the elements and leave the pointers
    // dangling. The pointers also let a test change tree.flat[0] and have the plan see it.
    for (const MediaFile& file : tree.flat)
        tree.media.push_back(TreeMedia{&file, ""});
    return tree;
}

MakeOptions flatOptions() {
    MakeOptions options;
    options.photos = "/photos";
    options.out = out;
    options.flat = true;
    return options;
}

// The texts are short and differ from one another. A flat gallery takes two of the three templates
// and the script, which with its control file makes the four pages counted below.
const Theme theme{"<p>@title@</p>\n", "<p>error @title@</p>\n", "<p>index @title@</p>\n", "viewer();\n", {}};

// The facts stand in the order of tree.media, one entry for each file, and the jobs come back in
// that order, so jobs[3] is the fourth name handed to flatTree.
std::vector<MediaJob> plan(const MakeTree& tree, std::vector<MediaFacts> facts, const FakeDisk& disk,
                           const MakeOptions& options = flatOptions()) {
    return planMedia(tree, std::move(facts), options, out, disk.view(), 2);
}

// A null result means that the page was left out of the plan, which the --force test relies on.
// The pointer leads into the given plan and is good for as long as that plan lives.
const PlannedPage* pageAt(const PagePlan& pages, const fs::path& target) {
    for (const PlannedPage& page : pages.pages)
        if (page.target == target)
            return &page;
    return nullptr;
}

// Each media file's step, from what it says of itself and what stands in
// the output folder; each case once with the source as the walk stats it
// (its identity known, an original linked to it seen from the original's
// stat alone) and once unstatted, as the plan then asks the disk.
TEST(MakePlan, EachPhotoAndClipIsMadeOnlyWhenAnOutputIsMissingOrOlder) {
    struct Case {
        const char* what;
        std::string name;
        // This and disk edit a starting state, the facts from photoFacts or clipFacts and an empty
        // disk, so a case names just what differs in it.
        std::function<void(MediaFacts*)> facts;
        std::function<void(FakeDisk*)> disk;
        MediaStep step;
        bool linkOriginals = false;
    };
    // The parameter is generic so that the one lambda fits both the facts and the disk column.
    const auto none = [](auto*) {};
    const auto madeBefore = [](FakeDisk* disk) { disk->putMade("a.jpg"); };
    const auto linkedBefore = [&](FakeDisk* disk) {
        madeBefore(disk);
        // The link is older than the photo, so by time alone it would be made again. Two cases
        // share this disk: without --link-originals the step is Make, and with it the same link is
        // Current.
        FakeFile link = textFile("", older);
        link.linkedTo = "/photos/a.jpg";
        disk->files[out / "originals/a.jpg"] = link;
    };
    // A clip needs four outputs to be current: poster and thumbnail under v.mp4.jpg, web copy and
    // original under v.mp4. Nothing is put in the ~800, ~2400 or ~200 folders, and the clip still
    // counts as current.
    const auto clipMade = [](FakeDisk* disk) {
        disk->putPicture(out / "photos/v.mp4.jpg", newer);
        disk->putPicture(out / "thumbs/v.mp4.jpg", newer, {400, 225});
        disk->put(out / "photos/v.mp4", textFile("web copy"));
        disk->put(out / "originals/v.mp4", textFile("the clip"));
    };
    const std::vector<Case> cases = {
        {"a new photo is made", "a.jpg", none, none, MediaStep::Make},
        {"a photo with every output newer is current", "a.jpg", none, madeBefore, MediaStep::Current},
        {"a photo edited since its outputs were made is made again", "a.jpg", none,
         [](FakeDisk* disk) { disk->putMade("a.jpg", older); }, MediaStep::Make},
        {"a photo missing one width is made again", "a.jpg", none,
         [&](FakeDisk* disk) {
             madeBefore(disk);
             disk->files.erase(out / "thumbs/~200/a.jpg");
         },
         MediaStep::Make},
        {"a photo whose web size cannot be read is made again", "a.jpg", none,
         [&](FakeDisk* disk) {
             madeBefore(disk);
             // The file stays in place and newer than its photo, so it is the unreadable header
             // alone that calls for the photo to be made again.
             disk->files[out / "photos/a.jpg"].image.reset();
         },
         MediaStep::Make},
        {"an earlier run's hard-linked original is replaced by a copy", "a.jpg", none, linkedBefore, MediaStep::Make},
        {"with --link-originals a hard-linked original is the photo itself, never older", "a.jpg", none, linkedBefore,
         MediaStep::Current, true},
        {"an original published with a block off the list is made again", "a.jpg", none,
         [&](FakeDisk* disk) {
             madeBefore(disk);
             // This is a head with a comment segment in it: 2 bytes of start, 4 of marker and
             // length, 3 of text and 4 of scan header make 13. The segment's length 5 counts its
             // own two bytes and abc. The literal is split because the letters abc are hex digits
             // and would otherwise be read as part of the escape before them.
             disk->files[out / "originals/a.jpg"].bytes = std::string(
                 "\xff\xd8\xff\xfe\x00\x05"
                 "abc\xff\xda\x00\x02",
                 13);
         },
         MediaStep::Make},
        {"a photo without its original is made again", "a.jpg", none,
         [&](FakeDisk* disk) {
             madeBefore(disk);
             disk->files.erase(out / "originals/a.jpg");
         },
         MediaStep::Make},
        {"a file that is no image is skipped", "a.jpg", [](MediaFacts* facts) { facts->failure = "not an image"; },
         none, MediaStep::Skip},
        {"a short clip beside its photo is left out", "v.mp4", [](MediaFacts* facts) { facts->liveMotion = true; },
         none, MediaStep::LeaveOut},
        {"a new clip is made", "v.mp4", none, none, MediaStep::Make},
        {"a clip with its poster, thumbnail, web copy and original is current", "v.mp4", none, clipMade,
         MediaStep::Current},
        {"a clip without its web copy is made again", "v.mp4", none,
         [&](FakeDisk* disk) {
             clipMade(disk);
             disk->files.erase(out / "photos/v.mp4");
         },
         MediaStep::Make},
    };
    for (const bool statted : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (statted ? ", the source statted" : ", the source unstatted"));
            FakeDisk disk;
            c.disk(&disk);
            const bool clip = isClipName(c.name);
            MediaFacts facts = clip ? clipFacts() : photoFacts();
            c.facts(&facts);
            MakeTree tree = flatTree({c.name});
            // The stamp is set after flatTree has linked the media to the file and before the plan
            // reads it. Device and inode must be the ones FakeDisk::view reports, or the linked
            // original would not be known as the photo.
            if (statted) {
                tree.flat[0].stamp.known = true;
                tree.flat[0].stamp.inode = fakeInode(tree.flat[0].file);
                tree.flat[0].device = fakeDevice;
            }
            MakeOptions options = flatOptions();
            options.linkOriginals = c.linkOriginals;
            const std::vector<MediaJob> jobs = plan(tree, {facts}, disk, options);
            ASSERT_EQ(jobs.size(), 1U);
            EXPECT_EQ(jobs[0].step, c.step);
            EXPECT_FALSE(jobs[0].made) << "nothing is made by planning";
        }
}

// What a job is to write and publish, and what the plan expects of it
// before anything is made.
TEST(MakePlan, AJobHoldsItsTargetsAndWhatItPublishes) {
    FakeDisk disk;
    // Only b.jpg has outputs, so jobs[1] is the one current job among the four and the others are
    // judged by what they expect to make.
    disk.putMade("b.jpg");
    const MakeTree tree = flatTree({"a.png", "b.jpg", "phone.HEIC", "v.mov"});
    const std::vector<MediaJob> jobs = plan(tree, {photoFacts(), photoFacts(), photoFacts(), clipFacts()}, disk);
    ASSERT_EQ(jobs.size(), 4U);

    const MediaJob& png = jobs[0];
    // The web name adds .jpg to the whole file name and does not replace its extension, so a.png
    // and a.jpg in one folder do not share an output. The original keeps the name a.png.
    EXPECT_EQ(png.pictures.web, out / "photos/a.png.jpg");
    EXPECT_EQ(png.pictures.smallThumb, out / "thumbs/~200/a.png.jpg");
    EXPECT_EQ(png.original, out / "originals/a.png");
    EXPECT_TRUE(png.hasOriginal);
    EXPECT_TRUE(png.originalIsCopy) << "a photo's original is a copy with only the kept metadata";
    EXPECT_FALSE(png.originalAsJpeg);

    const MediaJob& current = jobs[1];
    EXPECT_EQ(current.step, MediaStep::Current);
    EXPECT_EQ(current.sizes.web.width, 1600) << "a current photo's sizes are read from its outputs";

    // A HEIF photo's full size is a JPEG made from it, under a JPEG's name.
    EXPECT_TRUE(jobs[2].originalAsJpeg);
    EXPECT_EQ(jobs[2].original, out / "originals/phone.HEIC.jpg");
    EXPECT_TRUE(jobs[2].hasOriginal);
    MakeOptions linking = flatOptions();
    linking.linkOriginals = true;
    const std::vector<MediaJob> linked =
        plan(tree, {photoFacts(), photoFacts(), photoFacts(), clipFacts()}, disk, linking);
    EXPECT_FALSE(linked[0].originalIsCopy) << "--link-originals: a link unless its metadata holds more";
    EXPECT_TRUE(linked[2].originalIsCopy) << "a HEIF photo is never linked";

    const MediaJob& clip = jobs[3];
    // A clip that is no .mp4 gets the extension added for its web copy, while v.mp4 in the cases
    // above keeps its name. The original is stored in another folder and does not clash with it.
    EXPECT_EQ(clip.clipWeb, out / "photos/v.mov.mp4");
    EXPECT_TRUE(clip.remux) << "8-bit H.264 of profile High in a QuickTime file within the size is only remuxed";
    EXPECT_EQ(clip.clipSize.width, 1280);
    EXPECT_EQ(clip.originalBytes, 5000000U) << "expected as large as the clip";
    // The expected width is worked out with the planner's own webCopySize and not written as a
    // number, so the check follows a change of webSize.
    EXPECT_EQ(clip.sizes.web.width, webCopySize(clipFacts().clip, webSize).width);
}

// Pages planned twice: what the disk already holds is not written again.
TEST(MakePlan, APageThatWouldNotChangeIsNotWritten) {
    FakeDisk disk;
    disk.putMade("a.jpg");
    const MakeTree tree = flatTree({"a.jpg"});
    const MakeOptions options = flatOptions();
    std::vector<MediaJob> jobs = plan(tree, {photoFacts()}, disk);
    const PagePlan first = planPages(tree, jobs, options, theme, out, disk.view());
    ASSERT_EQ(first.pages.size(), 4U) << "the control file, two templates and the script";
    for (const PlannedPage& page : first.pages) {
        EXPECT_TRUE(page.changed) << page.target;
        // Storing the planned bytes does what a finished run would do, so the second plan compares
        // its pages with exactly what the first one composed.
        disk.put(page.target, textFile(page.bytes));
    }
    EXPECT_EQ(pagesText(summarize(jobs, first, out, options.controlName), "written", "unchanged"),
              "gallery.ctl written");

    const PagePlan again = planPages(tree, jobs, options, theme, out, disk.view());
    for (const PlannedPage& page : again.pages)
        EXPECT_FALSE(page.changed) << page.target;
    EXPECT_EQ(pagesText(summarize(jobs, again, out, options.controlName), "written", "unchanged"),
              "gallery.ctl unchanged");

    // Another photo changes the control file alone.
    const MakeTree more = flatTree({"a.jpg", "b.jpg"});
    // The jobs are planned anew because they have to match the media of the tree handed to
    // planPages. The new b.jpg has no outputs on the disk and is counted in the control file all
    // the same.
    jobs = plan(more, {photoFacts(), photoFacts()}, disk);
    const PagePlan added = planPages(more, jobs, options, theme, out, disk.view());
    EXPECT_TRUE(pageAt(added, out / "gallery.ctl")->changed);
    EXPECT_FALSE(pageAt(added, out / "master.html")->changed);
    EXPECT_EQ(pageAt(added, out / "gallery.ctl")->photos, 2);
}

// The albums' galleries are composed several at once and handed on in the
// order of one at a time: the same pages, bytes, warnings and names left
// out, whatever the workers.
TEST(MakePlan, AlbumsComposedAtOnceGiveThePagesOfOneAtATime) {
    // A real folder is needed here since readTree walks the disk itself and takes no FileView. The
    // photos hold plain words because just their names and places matter to the pages.
    ScratchDir scratch;
    scratch.write("photos/top.jpg", "not decoded");
    // The albums differ in size so that workers have uneven loads: album % 4 + 1 photos each, and
    // one more in an inner folder for albums 0, 3, 6 and 9. That makes 30 + 4 photos in the albums
    // and one at the top, 35 together.
    for (int album = 0; album < 12; ++album) {
        const std::string folder = "photos/album-" + std::to_string(album) + "/";
        for (int photo = 0; photo <= album % 4; ++photo)
            scratch.write(folder + "p" + std::to_string(photo) + ".jpg", "not decoded");
        if (album % 3 == 0)
            scratch.write(folder + "inner/deep.jpg", "not decoded");
        if (album == 5)
            scratch.write(folder + "album.txt", "Hidden\nunlisted\n");
    }
    MakeOptions options;
    options.photos = scratch.path("photos");
    options.out = out;
    MakeTree tree;
    ASSERT_EQ(readTree(options, fs::canonical(options.photos), &tree), "");
    ASSERT_GT(tree.folders.size(), 12U);
    const std::vector<MediaJob> jobs =
        plan(tree, std::vector<MediaFacts>(tree.media.size(), photoFacts()), FakeDisk{}, options);
    const PagePlan one = composePages(tree, jobs, options, theme, out, {}, 1);
    // With 16 workers there are more of them than the twelve albums, and with 2 and 4 a worker has
    // several galleries to compose.
    for (const int workers : {2, 4, 16}) {
        SCOPED_TRACE(workers);
        const PagePlan many = composePages(tree, jobs, options, theme, out, {}, workers);
        // This has to be an ASSERT, as the loop below indexes both lists by the same number.
        ASSERT_EQ(many.pages.size(), one.pages.size());
        for (std::size_t i = 0; i < one.pages.size(); ++i) {
            EXPECT_EQ(many.pages[i].target, one.pages[i].target);
            EXPECT_EQ(many.pages[i].bytes, one.pages[i].bytes) << one.pages[i].target;
            EXPECT_EQ(many.pages[i].photos, one.pages[i].photos) << one.pages[i].target;
            EXPECT_EQ(many.pages[i].entries, one.pages[i].entries) << one.pages[i].target;
        }
        EXPECT_EQ(many.warnings, one.warnings);
        EXPECT_EQ(many.leftOut, one.leftOut);
        EXPECT_EQ(many.albums, one.albums);
    }
}

// What the owner edited stays, and --force replaces it: a template is
// left out of the pages with a warning, a control file stops the run.
TEST(MakePlan, ForceReplacesWhatTheOwnerEdited) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        FakeDisk disk;
        // The text lacks the stamp that stampTemplate puts on the tool's own templates, as in the
        // prune test, so it counts as the owner's.
        disk.put(out / "master.html", textFile("MINE {thumb 0}\n"));
        const MakeTree tree = flatTree({"a.jpg"});
        MakeOptions options = flatOptions();
        options.force = force;
        const PagePlan pages = planPages(tree, plan(tree, {photoFacts()}, disk), options, theme, out, disk.view());
        const PlannedPage* master = pageAt(pages, out / "master.html");
        EXPECT_EQ(master != nullptr, force);
        EXPECT_EQ(pages.warnings.size(), force ? 0U : 1U);
        if (!force) {
            EXPECT_NE(pages.warnings[0].find("/site/master.html was edited by hand"), std::string::npos)
                << pages.warnings[0];
        }

        disk.put(out / "gallery.ctl", textFile("gallery.ctl\n2\nmaster.html\n"));
        // The result is the reason to stop, empty when the run may go on. With --force the same
        // hand-written control file gives no reason.
        const std::string stops = ownersPages(tree, options, out, disk.view());
        EXPECT_EQ(stops.empty(), force) << stops;
        // A control file as the tool wrote it is never the owner's.
        disk.put(out / "gallery.ctl", textFile(pageAt(pages, out / "gallery.ctl")->bytes));
        EXPECT_EQ(ownersPages(tree, options, out, disk.view()), "");
    }
}

// --prune removes the outputs of a photo that is gone and the pages of an
// album that is gone, and nothing the owner wrote; without it nothing goes.
TEST(MakePlan, ARemovedSourceIsPrunedWithPrune) {
    FakeDisk disk;
    disk.putMade("a.jpg");
    disk.putMade("old/gone.jpg");
    // The script still belongs to the gallery that is planned, so it must not turn up among the
    // pruned files although no photo stands behind it.
    disk.put(out / "photos/viewer.js");
    // The text comes from the tool's own writer, so Old/gallery.ctl is recognised as the tool's.
    // The same text with one line added stands in Mine and is thereby the owner's, and nothing in
    // that folder may go.
    const std::string albumControl = composeControlFile("Old/gallery.ctl", {}, ThemeStrings{}).text;
    disk.put(out / "Old/gallery.ctl", textFile(albumControl));
    disk.put(out / "Old/master.html", textFile(stampTemplate("<p>Old</p>\n")));
    disk.put(out / "Mine/gallery.ctl", textFile(albumControl + "edited\n"));
    disk.put(out / "Mine/notes.html", textFile("my notes\n"));
    const MakeTree tree = flatTree({"a.jpg"});
    // One disk serves both rounds because planning removes nothing; it only lists what is to go.
    for (const bool prune : {false, true}) {
        SCOPED_TRACE(prune ? "--prune" : "without --prune");
        MakeOptions options = flatOptions();
        options.prune = prune;
        const PagePlan pages = planPages(tree, plan(tree, {photoFacts()}, disk), options, theme, out, disk.view());
        std::set<fs::path> pruned(pages.pruned.begin(), pages.pruned.end());
        std::set<fs::path> expected;
        if (prune)
            expected = {out / "photos/old/gone.jpg",       out / "photos/~800/old/gone.jpg",
                        out / "photos/~2400/old/gone.jpg", out / "thumbs/old/gone.jpg",
                        out / "thumbs/~200/old/gone.jpg",  out / "originals/old/gone.jpg",
                        out / "Old/gallery.ctl",           out / "Old/master.html"};
        EXPECT_EQ(pruned, expected);
        // The set above hides duplicates, so the list's own length is compared as well. A file
        // named twice would give 9 here instead of 8.
        EXPECT_EQ(pages.pruned.size(), expected.size()) << "each file once";
        if (prune) {
            // The emptied folders go deepest first, the album's among them.
            const std::vector<fs::path>& folders = pages.prunedFolders;
            const auto at = [&](const fs::path& folder) { return std::find(folders.begin(), folders.end(), folder); };
            ASSERT_NE(at(out / "thumbs/old"), folders.end());
            ASSERT_NE(at(out / "Old"), folders.end());
            EXPECT_LT(at(out / "thumbs/~200/old"), at(out / "thumbs/~200"));
            EXPECT_EQ(at(out / "Mine"), folders.end()) << "a folder holding the owner's files is not the tool's";
        } else {
            EXPECT_TRUE(pages.prunedFolders.empty());
        }
    }
}

// The parts a run killed outright left, in the output folders and beside
// the pages, are for the next run to remove; others' files are not.
TEST(MakePlan, PartsLeftByAStoppedRunAreFoundBesideEveryOutput) {
    // In the output folders a part is found whichever photo it belongs to: .b.jpg.part counts
    // though the tree has no b.jpg. Beside the pages the name must be that of a page, so
    // .notes.txt.part stays with its owner.
    FakeDisk disk;
    disk.put(out / "thumbs/~200/.a.jpg.part");
    disk.put(out / "originals/.b.jpg.part");
    disk.put(out / ".gallery.ctl.part");
    disk.put(out / ".notes.txt.part");
    const MakeTree tree = flatTree({"a.jpg"});
    const PagePlan pages = planPages(tree, plan(tree, {photoFacts()}, disk), flatOptions(), theme, out, disk.view());
    const std::set<fs::path> stale(pages.staleParts.begin(), pages.staleParts.end());
    EXPECT_EQ(stale, (std::set<fs::path>{out / "thumbs/~200/.a.jpg.part", out / "originals/.b.jpg.part",
                                         out / ".gallery.ctl.part"}));
}

// Photos and clips are counted apart wherever the owner reads a count.
TEST(MakeReport, CountsPhotosAndClipsApartAndOneInTheSingular) {
    struct Case {
        std::vector<std::string> names;
        std::string holdings;
    };
    const std::vector<Case> cases = {
        {{"a.jpg"}, "1 photo"},
        {{"a.jpg", "b.jpg", "c.png"}, "3 photos"},
        {{"a.jpg", "v.mp4"}, "1 photo and 1 clip"},
        {{"a.jpg", "b.jpg", "c.png", "v.mp4", "w.mov"}, "3 photos and 2 clips"},
        {{"v.mp4"}, "1 clip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holdings);
        const MakeTree tree = flatTree(c.names);
        std::vector<MediaFacts> facts;
        for (const std::string& name : c.names)
            facts.push_back(isClipName(name) ? clipFacts() : photoFacts());
        FakeDisk disk;
        const std::vector<MediaJob> jobs = plan(tree, facts, disk);
        const PagePlan pages = planPages(tree, jobs, flatOptions(), theme, out, disk.view());
        const MakeSummary summary = summarize(jobs, pages, out, "gallery.ctl");
        // The same words are expected from two sources, the summary's counts of jobs and the
        // control file's own page, so the two cannot drift apart unnoticed.
        EXPECT_EQ(holdingsText(summary.photos, summary.clips), c.holdings);
        EXPECT_EQ(listedText(*pageAt(pages, out / "gallery.ctl")), c.holdings);
    }
    // A flat gallery plans no index page here, so one is filled in by hand to check that an index
    // counts entries and not photos.
    PlannedPage index;
    index.index = true;
    index.entries = 1;
    EXPECT_EQ(listedText(index), "1 entry");
}

}  // namespace
