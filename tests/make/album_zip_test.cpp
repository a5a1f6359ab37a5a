// Each folder of photos as one download: the zips a run writes, read back by
// unzip and by Python's zipfile, and the runs after it that write them again
// only when the album's photos change.
#include <gtest/gtest.h>

#include "common/command_run.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>

#include "make/album_zips.h"
#include "make/file_view.h"
#include "make/gallery_output.h"
#include "make/make_executor.h"
#include "make/make_tree.h"
#include "make/manifest.h"
#include "make_fixture.h"

namespace maketest {
namespace {

// Per entry, as Python's zipfile reads it: its name, its DOS time, whether
// its bytes read back have its CRC, and whether its central header has a
// ZIP64 field; "bad" when testzip faults the archive.
std::set<std::string> zipListing(const std::string& zip) {
    const std::string script = R"(
import struct, sys, zipfile, zlib
def tags(extra):
    found, at = [], 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack("<HH", extra[at:at + 4])
        found.append(tag)
        at += 4 + size
    return found
with zipfile.ZipFile(sys.argv[1]) as z:
    if z.testzip() is not None: print("bad")
    for i in z.infolist():
        print(i.filename, "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time, zlib.crc32(z.read(i)) == i.CRC,
              1 in tags(i.extra), sep="|")
)";
    const CommandRun run = runCommand("/usr/bin/python3 -c " + shellQuoted(script) + " " + shellQuoted(zip));
    std::set<std::string> lines;
    for (std::size_t at = 0; at < run.out.size();) {
        const std::size_t end = run.out.find('\n', at);
        lines.insert(run.out.substr(at, end - at));
        at = end == std::string::npos ? run.out.size() : end + 1;
    }
    return lines;
}

// A photo's file set to a moment in UTC, as the zip's entry keeps it.
void setTime(const std::string& file, int day, int hour) {
    std::tm parts{};
    parts.tm_year = 2024 - 1900;
    parts.tm_mon = 4;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    const auto moment = std::chrono::system_clock::from_time_t(::timegm(&parts));
    fs::last_write_time(file, std::chrono::file_clock::from_sys(moment));
}

struct FileIdentity {
    long long modified = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const std::string& file) {
    struct stat facts {};
    if (::stat(file.c_str(), &facts) != 0)
        return {};
    return FileIdentity{static_cast<long long>(facts.st_mtim.tv_sec) * 1000000000LL + facts.st_mtim.tv_nsec,
                        static_cast<unsigned long long>(facts.st_ino)};
}

class AlbumZipTest : public MakeTest {
protected:
    // Photos in every kind of folder: the top's own beside its albums, an
    // album with a sub-album, an index of albums alone, and a folder whose
    // one photo cannot be made.
    void drawCollection() {
        scratch.write("photos/album.txt", "Harbour 2024\n");
        for (const auto& [name, day] : std::vector<std::pair<std::string, int>>{{"a.jpg", 1},
                                                                                {"b.jpg", 2},
                                                                                {"trip/c.jpg", 3},
                                                                                {"trip/d.jpg", 4},
                                                                                {"trip/inner/e.jpg", 5},
                                                                                {"albums/x/f.jpg", 6}}) {
            drawPhoto(photo(name), 64, 48);
            setTime(photo(name), day, 10);
        }
        scratch.write("photos/empty/album.txt", "Nothing yet\n");
    }

    ToolRun makeZips(std::vector<std::string> extra = {}) const {
        extra.insert(extra.begin(), "--album-zip");
        return make(extra);
    }
};

TEST_F(AlbumZipTest, EachFolderOfPhotosIsOneZipOfItsDownloads) {
    drawCollection();
    // A HEIF photo with a location: its full-size download is the JPEG made of it, under that name.
    const bool heif = vips_type_find("VipsOperation", "heifsave") != 0;
    if (heif) {
        drawPhoto(photo("here.jpg"), 64, 48);
        writeMetadata(photo("here.jpg"), Metadata{.exif = {{"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                                           {"Exif.GPSInfo.GPSLatitude", "48/1 51/1 24/1"}}});
        vips::VImage::new_from_file(photo("here.jpg").c_str()).write_to_file(photo("trip/far.heic").c_str());
        fs::remove(photo("here.jpg"));
        setTime(photo("trip/far.heic"), 7, 12);
    }
    const ToolRun run = makeZips();
    ASSERT_EQ(run.status, 0) << run.err;

    struct Case {
        std::string zip;
        std::set<std::string> entries;  // as zipListing gives them
    };
    std::vector<Case> cases{
        {"originals/Harbour 2024.zip",
         {"a.jpg|2024-05-01 10:00:00|True|False", "b.jpg|2024-05-02 10:00:00|True|False"}},
        {"originals/trip/trip.zip", {"c.jpg|2024-05-03 10:00:00|True|False", "d.jpg|2024-05-04 10:00:00|True|False"}},
        {"originals/trip/inner/inner.zip", {"e.jpg|2024-05-05 10:00:00|True|False"}},
        {"originals/albums/x/x.zip", {"f.jpg|2024-05-06 10:00:00|True|False"}},
    };
    if (heif)
        cases[1].entries.insert("far.heic.jpg|2024-05-07 12:00:00|True|False");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zip);
        const CommandRun test = runCommand("unzip -t " + shellQuoted(site(c.zip)));
        EXPECT_EQ(test.status, 0) << test.out;
        EXPECT_EQ(zipListing(site(c.zip)), c.entries);
    }
    // Each entry's bytes are the download the page offers.
    const CommandRun unpacked =
        runCommand("cd " + shellQuoted(scratch.path("")) +
                   " && mkdir unpacked && cd unpacked && unzip -q ../site/originals/trip/trip.zip");
    ASSERT_EQ(unpacked.status, 0) << unpacked.out;
    EXPECT_EQ(readText(scratch.path("unpacked/c.jpg")), readText(site("originals/trip/c.jpg")));
    if (heif) {
        EXPECT_EQ(readText(scratch.path("unpacked/far.heic.jpg")), readText(site("originals/trip/far.heic.jpg")))
            << "a HEIF photo's full size: the JPEG made of it";
    }

    // An index of albums alone stores nothing again; a folder with nothing made has no zip.
    EXPECT_FALSE(fs::exists(site("originals/albums/albums.zip")));
    EXPECT_FALSE(fs::exists(site("originals/empty")));

    // The album's pages link its zip, and the index entry says its size: a
    // folder of photos and albums has it on its own photos' entry, "Photos".
    ThemeStrings english;
    std::vector<std::string> warnings;
    ASSERT_EQ(readThemeStrings(defaultThemeFolder(), "en", &english, &warnings), "");
    const std::string tripSize = byteSizeText(fs::file_size(site("originals/trip/trip.zip")), english);
    const std::string innerSize = byteSizeText(fs::file_size(site("originals/trip/inner/inner.zip")), english);
    EXPECT_NE(readText(site("trip/photos.html"))
                  .find("<a download href=\"/originals/trip/trip.zip\">Download all (" + tripSize + ")</a>"),
              std::string::npos);
    EXPECT_NE(readText(site("trip/inner/master.html")).find("href=\"/originals/trip/inner/inner.zip\""),
              std::string::npos);
    EXPECT_NE(readText(site("photos.html")).find("href=\"/originals/Harbour%202024.zip\""), std::string::npos);
    const std::string tripIndex = readText(site("trip/gallery.ctl"));
    EXPECT_NE(tripIndex.find("Photos ?control=trip/photos.ctl&base=0&length=20 \"" + std::string(heif ? "3" : "2") +
                             " photos \xc2\xb7 zip " + tripSize + "\""),
              std::string::npos)
        << tripIndex;
    EXPECT_NE(tripIndex.find("\"1 photo \xc2\xb7 zip " + innerSize + "\""), std::string::npos) << tripIndex;
    EXPECT_NE(control().find("trip/gallery.ctl&base=0&length=20 \"" + std::string(heif ? "4" : "3") + " photos\""),
              std::string::npos)
        << "trip's entry counts its sub-album too, so no zip stands on it: " << control();

    // The manifest lists each zip as published by its album.
    const std::string manifest = readText(site(".gallery-manifest"));
    EXPECT_NE(manifest.find("source\ttrip/\tpublished="), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\tout=originals/trip/trip.zip\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("source\t./\tpublished="), std::string::npos) << manifest;
}

TEST_F(AlbumZipTest, AZipIsWrittenAgainOnlyWhenItsPhotosChangeAndGoesWithItsAlbum) {
    drawCollection();
    ASSERT_EQ(makeZips().status, 0);
    const std::string trip = site("originals/trip/trip.zip");
    const FileIdentity first = identityOf(trip);
    ASSERT_NE(first.inode, 0u);

    // Nothing changed: nothing is written, zips included.
    const auto times = fileTimes(site());
    ToolRun run = makeZips();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileTimes(site()), times);
    EXPECT_EQ(identityOf(trip), first);
    EXPECT_NE(makeZips({"--dry-run"}).out.find(trip + " would stay as it is (2 files)"), std::string::npos);

    // A new caption changes the pages, not the photos in the zip.
    scratch.write("photos/trip/c.txt", "The harbour at dawn");
    ASSERT_EQ(makeZips().status, 0);
    EXPECT_NE(readText(site("trip/photos.ctl")).find("The harbour at dawn"), std::string::npos);
    EXPECT_EQ(identityOf(trip), first);

    // A photo removed: the zip is written again without it.
    fs::remove(photo("trip/d.jpg"));
    EXPECT_NE(makeZips({"--dry-run"}).out.find("would write " + trip + " (1 files"), std::string::npos);
    run = makeZips();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("1 removed"), std::string::npos) << run.err;
    EXPECT_NE(identityOf(trip), first);
    EXPECT_EQ(zipListing(trip), (std::set<std::string>{"c.jpg|2024-05-03 10:00:00|True|False"}));

    // An album gone takes its zip along; so does a run without --album-zip.
    fs::remove_all(photo("trip/inner"));
    run = makeZips();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("1 removed"), std::string::npos)
        << "the photo is counted, not its album's zip: " << run.err;
    EXPECT_FALSE(fs::exists(site("originals/trip/inner")));
    EXPECT_TRUE(fs::exists(trip));
    run = make();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(trip));
    EXPECT_FALSE(fs::exists(site("originals/Harbour 2024.zip")));
    EXPECT_EQ(readText(site("trip/master.html")).find("Download all"), std::string::npos);
    EXPECT_EQ(readText(site(".gallery-manifest")).find(".zip"), std::string::npos);
}

// The ZIP64 records, which only albums past 4 GB or 65,535 photos need,
// written through the run's own plan and executor with the writer's switch.
TEST_F(AlbumZipTest, AZipWithZip64RecordsIsReadAndReplacedByThePlainOne) {
    drawCollection();
    ASSERT_EQ(makeZips().status, 0);
    MakeOptions options;
    options.photos = scratch.path("photos");
    options.out = site();
    options.albumZip = true;
    MakeTree tree;
    ASSERT_EQ(readTree(options, fs::canonical(options.photos), &tree), "");
    std::vector<MediaJob> jobs;
    for (const TreeMedia& media : tree.media) {
        MediaJob job;
        job.source = media.file;
        job.hasOriginal = fs::exists(site("originals/" + media.file->relative));
        job.original = site("originals/" + media.file->relative);
        jobs.push_back(std::move(job));
    }
    const fs::path out = fs::canonical(site());
    ZipPlan plan = planAlbumZips(tree, jobs, options, out, diskView());
    ASSERT_EQ(plan.zips.size(), 4u);
    AlbumZip* trip = nullptr;
    for (AlbumZip& zip : plan.zips) {
        EXPECT_TRUE(zip.current) << zip.target << ": the plan holds what the run wrote";
        EXPECT_EQ(zip.bytes, fs::file_size(zip.target)) << zip.target;
        if (zip.target == out / "originals/trip/trip.zip")
            trip = &zip;
    }
    ASSERT_NE(trip, nullptr);
    trip->current = false;
    trip->write.forceZip64 = true;
    ASSERT_EQ(runExecutor(options).writeAlbumZip(*trip), "");
    const CommandRun test = runCommand("unzip -t " + shellQuoted(trip->target.string()));
    EXPECT_EQ(test.status, 0) << test.out;
    EXPECT_EQ(zipListing(trip->target.string()),
              (std::set<std::string>{"c.jpg|2024-05-03 10:00:00|True|True", "d.jpg|2024-05-04 10:00:00|True|True"}));
    for (const AlbumZip& zip : planAlbumZips(tree, jobs, options, out, diskView()).zips)
        EXPECT_EQ(zip.current, zip.target != trip->target) << zip.target;

    // Not what a run writes: the next run writes the plain archive again.
    ASSERT_EQ(makeZips().status, 0);
    EXPECT_EQ(zipListing(trip->target.string()), (std::set<std::string>{"c.jpg|2024-05-03 10:00:00|True|False",
                                                                        "d.jpg|2024-05-04 10:00:00|True|False"}));
    EXPECT_EQ(fs::file_size(trip->target), trip->bytes);
}

// What the manifest makes of the albums' records: a zip still made stays, one
// no longer made goes (with --keep-removed too, while its album is there),
// and none of them counts as a photo, for the guard or the summary.
TEST(AlbumZipRecords, AZipNoLongerMadeGoesUnlessItsAlbumIsGoneAndKept) {
    const fs::path out = "/site";
    MediaFile a;
    a.relative = "a.jpg";
    a.file = "/photos/a.jpg";
    MediaJob job;
    job.source = &a;
    job.pictures.web = out / "photos/a.jpg";
    job.original = out / "originals/a.jpg";
    job.hasOriginal = true;
    job.step = MediaStep::Current;

    ManifestStart start;
    start.file = out / manifestName;
    start.out = out;
    start.found = true;
    start.runStarted = "2024-06-01T00:00:00Z";
    start.before["a.jpg"] = {"a.jpg", "2024-01-01T00:00:00Z", {"photos/a.jpg", "originals/a.jpg"}};
    start.before["trip/"] = {"trip/", "2024-01-02T00:00:00Z", {"originals/trip/trip.zip"}};
    start.before["gone/"] = {"gone/", "2024-01-03T00:00:00Z", {"originals/gone/gone.zip"}};
    start.before["old/"] = {"old/", "2024-01-03T00:00:00Z", {"originals/old/old.zip"}};
    start.before["dropped/"] = {"dropped/", "2024-01-04T00:00:00Z", {"originals/dropped/dropped.zip"}};
    start.beforeText = manifestText(start.before);
    FileView files;
    files.kind = [](const fs::path&) { return FileKind::Regular; };
    files.modified = [](const fs::path&) { return std::optional<fs::file_time_type>(); };

    ZipPlan zips;
    zips.albums = {"./", "trip/", "dropped/"};
    AlbumZip trip;
    trip.record = "trip/";
    trip.target = out / "originals/trip/trip.zip";
    zips.zips.push_back(trip);

    for (const bool keepRemoved : {false, true}) {
        SCOPED_TRACE(keepRemoved ? "--keep-removed" : "by default");
        MakeOptions options;
        options.keepRemoved = keepRemoved;
        const ManifestPlan plan = planManifest(start, {job}, PagePlan{}, options, files, zips);
        EXPECT_EQ(plan.withheld, "") << "one photo of one is there, whatever the albums";
        EXPECT_EQ(plan.removed, 0);
        EXPECT_EQ(plan.kept, 0);
        std::map<std::string, std::vector<fs::path>> removed;
        for (const Removal& removal : plan.removals)
            removed[removal.source] = removal.files;
        std::map<std::string, std::vector<fs::path>> expected{{"dropped/", {out / "originals/dropped/dropped.zip"}}};
        if (!keepRemoved) {
            expected["gone/"] = {out / "originals/gone/gone.zip"};
            expected["old/"] = {out / "originals/old/old.zip"};
        }
        EXPECT_EQ(removed, expected);
        Manifest next;
        ASSERT_EQ(readManifest(plan.text, &next), "");
        EXPECT_EQ(next.at("trip/").published, "2024-01-02T00:00:00Z") << "first published stays";
        EXPECT_EQ(next.at("trip/").outputs, std::vector<std::string>{"originals/trip/trip.zip"});
        EXPECT_FALSE(next.contains("dropped/"));
        EXPECT_EQ(next.contains("gone/"), keepRemoved);
        EXPECT_EQ(next.contains("old/"), keepRemoved);
    }
}

// A photo the run could publish no full size of goes into its album's zip
// as the web size the page offers in its place, under that picture's name.
TEST(AlbumZipPlan, APhotoWithoutAnOriginalGoesInAsItsWebSize) {
    MakeTree tree;
    tree.photos = "/photos";
    AlbumFolder top;
    top.name = "Harbour";
    top.media.push_back(MediaFile{});
    top.media[0].file = "/photos/a.tif";
    top.media[0].relative = "a.tif";
    tree.folders.push_back(std::move(top));
    tree.places.push_back(AlbumPlace{});
    MediaJob job;
    job.source = &tree.folders[0].media[0];
    job.pictureName = "a.jpg";
    job.pictures.web = "/site/photos/a.jpg";
    job.original = "/site/originals/a.tif";
    job.hasOriginal = false;
    MakeOptions options;
    options.albumZip = true;
    FileView files;
    files.byteSize = [](const fs::path& file) -> std::optional<std::uintmax_t> {
        return file == "/site/photos/a.jpg" ? std::optional<std::uintmax_t>(1234) : std::nullopt;
    };
    files.kind = [](const fs::path&) { return FileKind::None; };
    files.holdsZip = [](const fs::path&, const std::vector<ZipEntry>&) { return false; };
    const ZipPlan plan = planAlbumZips(tree, {job}, options, "/site", files);
    ASSERT_EQ(plan.zips.size(), 1U);
    ASSERT_EQ(plan.zips[0].entries.size(), 1U);
    EXPECT_EQ(plan.zips[0].entries[0].name, "a.jpg");
    EXPECT_EQ(plan.zips[0].entries[0].source, fs::path("/site/photos/a.jpg"));
    EXPECT_FALSE(plan.zips[0].current);
}

TEST(AlbumZipNames, SafeFileNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"Harbour 2024", "Harbour 2024"},
        {"a/b", "a-b"},
        {"line\nfeed", "line-feed"},
        {".hidden", "hidden"},
        {"", "photos"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff", "bad-"},
        {std::string(300, 'x'), std::string(200, 'x')},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(safeFileName(name), safe) << name;
}

}  // namespace
}  // namespace maketest
