// The manifest of what a run published: its records read back whatever the
// names hold, the outputs of photos that are gone removed (and only those),
// the guards that keep an unmounted disk from emptying a gallery, a killed
// run's journal; and the files a .galleryignore keeps out of a run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "make/ignore_rules.h"
#include "make/manifest.h"
#include "make/source_stamp.h"
#include "make_fixture.h"

namespace maketest {
namespace {

using vips::VImage;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every output of a photo at the top, as a run names them.
// What a photo of the fixture makes: it is smaller than every wider width,
// so those are its web copy again and no file of their own.
std::vector<std::string> outputsOf(const std::string& name) {
    return {"thumbs/" + name, "thumbs/~200/" + name, "photos/" + name, "originals/" + name};
}

TEST(Manifest, ANameOfAnyByteButNulReadsBackAsWritten) {
    std::string every;
    for (int byte = 1; byte < 256; ++byte)
        every += static_cast<char>(byte);
    for (const std::string& name : {std::string("Lake & flowers #1/a b.jpg"), std::string("two\nlines.jpg"),
                                    std::string("tab\there%41.jpg"), std::string("100%.jpg"), every}) {
        SCOPED_TRACE(name);
        const std::string encoded = encodeManifestName(name);
        EXPECT_EQ(encoded.find_first_of("\t\n\r"), std::string::npos) << "a record stays on its line";
        EXPECT_EQ(decodeManifestName(encoded), name);
        ManifestEntry entry{name, "2024-05-01T10:00:00Z", {"thumbs/" + name, "originals/" + name}};
        // A photo's facts, its caption and camera line of the same bytes.
        entry.stamp = SourceStamp{123456, 1714557600123456789, 1714557601987654321, 42, true};
        entry.shape = "0123456789ABCDEF";
        entry.sizes = PhotoSizes{{1600, 1200}, {800, 600}, {2400, 1800}, {4000, 3000}};
        entry.metadata = PhotoMetadata{.dateTaken = "2024:05:01 10:00:00",
                                       .description = name,
                                       .facts = name,
                                       .hasLocation = true,
                                       .readable = false,
                                       .keywords = {{name}, {"Animals", name, "a|b,c"}, {"%7C"}}};
        Manifest manifest;
        ASSERT_EQ(readManifest(manifestText(Manifest{{name, entry}}), &manifest), "");
        ASSERT_EQ(manifest.size(), 1U);
        const ManifestEntry& read = manifest.begin()->second;
        EXPECT_EQ(read, entry);
        EXPECT_EQ(read.stamp, entry.stamp);
        EXPECT_EQ(read.metadata.description, name);
        EXPECT_EQ(read.sizes.full.width, 4000);
        EXPECT_FALSE(read.metadata.readable);
        EXPECT_EQ(read.metadata.keywords, entry.metadata.keywords);
    }
}

// A journal as runs leave it: records replaced and removed, fields and
// kinds a later version may add, the last line cut short by a run that died.
TEST(Manifest, AJournalFoldsIntoOneRecordASource) {
    const std::string header = std::string(manifestHeader) + "\n";
    const ManifestEntry a{"a.jpg", "2024-01-01T00:00:00Z", {"thumbs/a.jpg"}};
    const ManifestEntry a2{"a.jpg", "2024-01-01T00:00:00Z", {"thumbs/a.jpg", "originals/a.jpg"}};
    const ManifestEntry b{"b.jpg", "2024-02-02T00:00:00Z", {"thumbs/b.jpg"}};
    struct Case {
        const char* what;
        std::string text;
        Manifest expected;
        bool readable = true;
        bool compact = false;  // as a compaction writes it
    };
    const AlbumRecord top{"", "", {"gallery.ctl"}};
    const AlbumRecord trip{"trip", "", {"trip/gallery.ctl"}};
    const std::vector<Case> cases = {
        {"an empty file, a journal only begun", "", {}},
        {"a compacted manifest",
         manifestText({{"a.jpg", a}, {"b.jpg", b}}, {{"", top}, {"trip", trip}}),
         {{"a.jpg", a}, {"b.jpg", b}},
         true,
         true},
        {"sources out of their order", header + sourceRecord(b) + sourceRecord(a), {{"a.jpg", a}, {"b.jpg", b}}},
        {"a source after an album",
         header + sourceRecord(a) + albumRecord(top) + sourceRecord(b),
         {{"a.jpg", a}, {"b.jpg", b}}},
        {"albums out of their order", header + sourceRecord(a) + albumRecord(trip) + albumRecord(top), {{"a.jpg", a}}},
        {"the version before album records",
         std::string(firstManifestHeader) + "\n" + sourceRecord(a),
         {{"a.jpg", a}}},
        {"a later record replaces an earlier one",
         header + sourceRecord(a) + sourceRecord(b) + sourceRecord(a2),
         {{"a.jpg", a2}, {"b.jpg", b}}},
        {"a removed record takes the source out",
         header + sourceRecord(a) + sourceRecord(b) + removedRecord("a.jpg"),
         {{"b.jpg", b}}},
        {"a record cut short is passed over",
         header + sourceRecord(a) + sourceRecord(b).substr(0, sourceRecord(b).size() - 1),
         {{"a.jpg", a}}},
        {"kinds and fields it does not know are passed over",
         header + "checksum\ta.jpg\tsha=1\n" +
             "source\ta.jpg\tpublished=2024-01-01T00:00:00Z\tsize=12\tout=thumbs/a.jpg\n",
         {{"a.jpg", a}}},
        {"a later version's manifest is not read", "gallery-manifest 3\n" + sourceRecord(a), {}, false},
        {"a file that is no manifest is not read", "photos I like\n", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Manifest manifest;
        AlbumRecords albums;
        bool compact = !c.compact;
        const std::string problem = readManifest(c.text, &manifest, &albums, &compact);
        EXPECT_EQ(problem.empty(), c.readable) << problem;
        if (c.readable) {
            EXPECT_EQ(manifest, c.expected);
        }
        EXPECT_EQ(compact, c.compact);
    }
}

// Two records are the same field by field exactly when they are written
// the same: a photo's facts count only with its stamp, the feed's time only
// with its mark.
TEST(Manifest, RecordsAreTheSameFieldByFieldWhenTheyReadTheSame) {
    ManifestEntry base{"a.jpg", "2024-01-01T00:00:00Z", {"thumbs/a.jpg", "originals/a.jpg"}};
    base.stamp = SourceStamp{12, 34, 56, 78, true};
    base.shape = "A020880DA88919FA";
    base.sizes.full = {1600, 1200};
    base.sizes.web = {1600, 1200};
    base.sizes.small = {800, 600};
    base.sizes.large = {1600, 1200};
    base.metadata.dateTaken = "2024:05:01 10:00:00";
    base.metadata.description = "Boats";
    base.metadata.facts = "f/2";
    base.metadata.keywords = {{"Places", "Harbour"}};
    base.feedSum = "0123";
    base.updated = "2024-02-01T00:00:00Z";
    const std::vector<std::function<void(ManifestEntry*)>> changes = {
        [](ManifestEntry*) {},
        [](ManifestEntry* e) { e->source = "b.jpg"; },
        [](ManifestEntry* e) { e->published = "2024-01-02T00:00:00Z"; },
        [](ManifestEntry* e) { e->outputs.pop_back(); },
        [](ManifestEntry* e) { e->stamp.size = 13; },
        [](ManifestEntry* e) { e->stamp.modifiedNs = 35; },
        [](ManifestEntry* e) { e->stamp.changedNs = 57; },
        [](ManifestEntry* e) { e->stamp.inode = 79; },
        [](ManifestEntry* e) { e->stamp.known = false; },
        [](ManifestEntry* e) { e->shape = "0"; },
        [](ManifestEntry* e) { e->sizes.full.width = 1601; },
        [](ManifestEntry* e) { e->sizes.web.height = 1201; },
        [](ManifestEntry* e) { e->sizes.small.width = 801; },
        [](ManifestEntry* e) { e->sizes.large.height = 1199; },
        [](ManifestEntry* e) { e->metadata.dateTaken.clear(); },
        [](ManifestEntry* e) { e->metadata.description = "Nets"; },
        [](ManifestEntry* e) { e->metadata.facts = "f/4"; },
        [](ManifestEntry* e) { e->metadata.hasLocation = true; },
        [](ManifestEntry* e) { e->metadata.readable = !e->metadata.readable; },
        [](ManifestEntry* e) { e->metadata.keywords = {{"Places"}}; },
        [](ManifestEntry* e) { e->feedSum = "4567"; },
        [](ManifestEntry* e) { e->updated = "2024-03-01T00:00:00Z"; },
        [](ManifestEntry* e) { e->feedSum.clear(); },
        // Not written, so no difference: the feed's time without its mark,
        // and a photo's facts without its stamp.
        [](ManifestEntry* e) { e->feedSum.clear(), e->updated = "x"; },
        [](ManifestEntry* e) { e->stamp.known = false, e->shape = "0", e->metadata.description = "Nets"; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        for (const bool known : {true, false}) {
            ManifestEntry before = base;
            before.stamp.known = known;
            ManifestEntry after = before;
            changes[i](&after);
            EXPECT_EQ(sameRecord(before, after), sourceRecord(before) == sourceRecord(after)) << sourceRecord(after);
        }
    }
    EXPECT_FALSE(sameRecord(base, ManifestEntry{}));
}

TEST(IgnoreRules, MatchEachPatternRelativeToItsOwnFolder) {
    EXPECT_EQ(parseIgnoreText("# drafts\n\n*.tif\n  raw/ \n/top.jpg\n!keep.jpg\n"),
              (std::vector<std::string>{"*.tif", "raw/", "top.jpg", "!keep.jpg"}));
    const IgnoreRules rules = {{"", {"*.tif", "raw/", "2024/x.jpg"}}, {"2024/Lake", {"skip.jpg", "*/old.jpg"}}};
    struct Case {
        const char* path;
        bool isFolder;
        bool ignored;
    };
    const Case cases[] = {
        {"a.tif", false, true},
        {"2024/a.tif", false, false},  // '*' stays within the folder of the file that says it
        {"raw", true, true},
        {"raw", false, false},  // a trailing '/' names a folder only
        {"2024/raw", true, false},
        {"2024/x.jpg", false, true},
        {"2024/Lake/skip.jpg", false, true},
        {"skip.jpg", false, false},  // a folder's patterns hold below it alone
        {"2024/Lake/in/old.jpg", false, true},
        {"2024/Lake/in/deeper/old.jpg", false, false},
        {"!keep.jpg", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isIgnored(rules, c.path, c.isFolder), c.ignored) << c.path << (c.isFolder ? "/" : "");
}

// In-process: of what the manifest lists, only files inside the three
// picture folders that no photo now makes are removed, whatever else the
// manifest names.
// A rerun that changes nothing writes nothing, and one that finds a journal
// (a record replaced, or one out of its order) compacts it; the records
// themselves are the same either way.
TEST(PlanManifest, WritesTheManifestOnlyWhenItIsNotAsACompactionLeftIt) {
    const fs::path out = "/site";
    MediaFile a;
    a.relative = "a.jpg";
    a.file = "/photos/a.jpg";
    MediaJob job;
    job.source = &a;
    job.pictures = PictureTargets{out / "photos/a.jpg", {}, {}, out / "thumbs/a.jpg", out / "thumbs/~200/a.jpg"};
    job.original = out / "originals/a.jpg";
    job.hasOriginal = true;
    job.step = MediaStep::Current;
    const ManifestEntry record{"a.jpg", "2024-01-01T00:00:00Z", publishedFiles(job, out)};
    ManifestEntry older = record;
    older.outputs.pop_back();
    const ManifestEntry zip{"./", "2024-01-01T00:00:00Z", {"originals/collection.zip"}};
    const std::string header = std::string(manifestHeader) + "\n";
    FileView files;
    files.kind = [](const fs::path&) { return FileKind::Regular; };
    files.modified = [](const fs::path&) { return std::optional<fs::file_time_type>(); };
    const struct {
        const char* what;
        std::string text;
        bool changed;
    } cases[] = {
        {"as compacted", manifestText({{"a.jpg", record}}), false},
        {"a record replaced in the journal", header + sourceRecord(older) + sourceRecord(record), true},
        {"a removed source's record in the journal",
         header + sourceRecord(zip) + sourceRecord(record) + removedRecord("./"), true},
        {"sources out of their order", header + sourceRecord(record) + sourceRecord(zip), true},
        {"the version before album records", std::string(firstManifestHeader) + "\n" + sourceRecord(record), true},
        {"a record that changes", manifestText({{"a.jpg", older}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManifestStart start;
        start.out = out;
        start.runStarted = "2024-06-01T00:00:00Z";
        start.file = out / manifestName;
        start.found = true;
        start.beforeText = c.text;
        ASSERT_EQ(readManifest(c.text, &start.before, &start.albums, &start.compact), "");
        const ManifestPlan plan = planManifest(start, {job}, PagePlan{}, MakeOptions{}, files);
        EXPECT_EQ(plan.changed, c.changed);
        EXPECT_EQ(plan.text, c.changed ? manifestText({{"a.jpg", record}}) : c.text);
        EXPECT_TRUE(plan.removals.empty() || c.changed);
    }
}

TEST(PlanManifest, RemovesOnlyPublishedFilesThatNoPhotoNowMakes) {
    const fs::path out = "/site";
    MediaFile a;
    a.relative = "a.jpg";
    a.file = "/photos/a.jpg";
    MediaJob job;
    job.source = &a;
    job.pictures = PictureTargets{out / "photos/a.jpg", out / "photos/~800/a.jpg", out / "photos/~2400/a.jpg",
                                  out / "thumbs/a.jpg", out / "thumbs/~200/a.jpg"};
    job.original = out / "originals/a.jpg";
    job.hasOriginal = true;
    job.step = MediaStep::Current;

    ManifestStart start;
    start.file = out / manifestName;
    start.out = out;
    start.found = true;
    start.runStarted = "2024-06-01T00:00:00Z";
    start.before["a.jpg"] = {"a.jpg", "2024-01-01T00:00:00Z", {"thumbs/a.jpg", "thumbs/Old/a.jpg"}};
    start.before["gone.jpg"] = {
        "gone.jpg",
        "2024-01-01T00:00:00Z",
        {"thumbs/gone.jpg", "thumbs/a.jpg", "gallery.ctl", "thumbs/../../etc/x", "thumbs/a/../../../etc/x"}};
    start.before["b.jpg"] = {"b.jpg", "2024-01-01T00:00:00Z", {"thumbs/b.jpg"}};
    start.beforeText = manifestText(start.before);
    FileView files;
    files.kind = [](const fs::path&) { return FileKind::Regular; };
    files.modified = [](const fs::path&) { return std::optional<fs::file_time_type>(); };

    MakeOptions options;
    PagePlan pages;
    pages.pruned = {out / "thumbs/b.jpg"};  // --prune removes it already
    // One of three left: withheld, and the manifest keeps listing them all.
    const ManifestPlan withheld = planManifest(start, {job}, pages, options, files);
    EXPECT_TRUE(withheld.withheld.starts_with("the photo folder holds only 1 of the 3")) << withheld.withheld;
    EXPECT_TRUE(withheld.removals.empty());
    EXPECT_EQ(withheld.kept, 2);
    Manifest kept;
    ASSERT_EQ(readManifest(withheld.text, &kept), "");
    EXPECT_EQ(kept.size(), 3U);

    options.force = true;
    const ManifestPlan plan = planManifest(start, {job}, pages, options, files);
    ASSERT_EQ(plan.withheld, "");
    ASSERT_EQ(plan.removals.size(), 3U);
    std::map<std::string, std::vector<fs::path>> removed;
    for (const Removal& removal : plan.removals) {
        removed[removal.source] = removal.files;
        EXPECT_EQ(removal.gone, removal.source != "a.jpg") << removal.source;
    }
    EXPECT_EQ(removed["a.jpg"], std::vector<fs::path>{out / "thumbs/Old/a.jpg"}) << "a name it no longer makes";
    EXPECT_EQ(removed["gone.jpg"], std::vector<fs::path>{out / "thumbs/gone.jpg"});
    EXPECT_EQ(removed["b.jpg"], std::vector<fs::path>{});
    EXPECT_EQ(plan.removed, 2);
    EXPECT_EQ(plan.emptiedFolders, std::vector<fs::path>{out / "thumbs/Old"});
    EXPECT_TRUE(plan.changed);
    Manifest next;
    ASSERT_EQ(readManifest(plan.text, &next), "");
    ASSERT_EQ(next.size(), 1U);
    EXPECT_EQ(next.at("a.jpg").published, "2024-01-01T00:00:00Z") << "first published stays";
    EXPECT_EQ(next.at("a.jpg").outputs.size(), 6U);
}

class ManifestTest : public MakeTest {
protected:
    void SetUp() override {
        MakeTest::SetUp();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "sub/d.jpg"})
            drawPhoto(photo(name), 40, 30);
        const ToolRun first = make();
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_TRUE(scratch.exists("site/.gallery-manifest"));
    }

    Manifest manifest() const {
        Manifest read;
        EXPECT_EQ(readManifest(readText(site(".gallery-manifest")), &read), "");
        return read;
    }
};

// What a run removes of what it published, and what it never touches.
TEST_F(ManifestTest, TheOutputsOfGoneSourcesAreRemovedAndNothingElse) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> removed;
        std::vector<std::string> kept;
        std::string said;  // in the summary or a message
    };
    const auto gone = [](const char* name) { return [name] { fs::remove(fs::path(name)); }; };
    const std::string b = photo("b.jpg");
    const std::vector<Case> cases = {
        {"a removed photo", gone(b.c_str()), {}, 0, outputsOf("b.jpg"), outputsOf("a.jpg"), "0 skipped, 1 removed;"},
        {"a renamed photo: its old name's outputs go",
         [&] { fs::rename(photo("c.jpg"), photo("e.jpg")); },
         {},
         0,
         outputsOf("c.jpg"),
         outputsOf("e.jpg"),
         "1 made, 3 up to date, 0 skipped, 1 removed;"},
        {"--keep-removed",
         gone(b.c_str()),
         {"--keep-removed"},
         0,
         {},
         outputsOf("b.jpg"),
         "0 made, 3 up to date, 0 skipped; "},
        {"files the run did not write, beside and in a folder it empties",
         [&] {
             fs::remove(photo("sub/d.jpg"));
             scratch.write("site/photos/mine.jpg", "the owner's");
             scratch.write("site/thumbs/sub/notes.txt", "the owner's");
         },
         {},
         0,
         {"thumbs/sub/d.jpg", "thumbs/~200/sub", "photos/~800/sub", "originals/sub", "sub"},
         {"photos/mine.jpg", "thumbs/sub/notes.txt"},
         "1 removed, 1 gone album's pages removed;"},
        {"a first run over an older version's output removes nothing",
         [&] {
             fs::remove(site(".gallery-manifest"));
             fs::remove(b);
         },
         {},
         0,
         {},
         outputsOf("b.jpg"),
         "0 skipped; "},
        {"no photos left: a disk not mounted",
         [&] {
             for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "sub"})
                 fs::remove_all(photo(name));
         },
         {},
         1,
         {},
         outputsOf("a.jpg"),
         "found no photos or clips in " + photo("").substr(0, photo("").size() - 1)},
        {"fewer than half left",
         [&] {
             for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
                 fs::remove(photo(name));
         },
         {},
         1,
         {},
         outputsOf("a.jpg"),
         "holds only 1 of the 4 photos and clips that " + site(".gallery-manifest")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const std::string controlBefore = control();
        // The dry run says each removal the run then makes.
        const ToolRun dry = make([&] {
            std::vector<std::string> options = c.options;
            options.push_back("--dry-run");
            return options;
        }());
        EXPECT_EQ(dry.status, c.status) << dry.out << dry.err;
        for (const std::string& file : c.removed)
            if (fs::path(file).has_extension()) {
                EXPECT_TRUE(contains(dry.out, "would remove " + site(file) + " (")) << file << "\n" << dry.out;
            }

        const ToolRun run = make(c.options);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        for (const std::string& file : c.removed)
            EXPECT_FALSE(fs::exists(site(file))) << file;
        for (const std::string& file : c.kept)
            EXPECT_TRUE(fs::exists(site(file))) << file;
        if (c.status != 0) {
            EXPECT_TRUE(contains(run.err, "nothing is")) << run.err;
        }
        if (c.said.starts_with("found no")) {
            EXPECT_EQ(control(), controlBefore) << "an empty photo folder writes no page";
        }
        EXPECT_TRUE(scratch.exists("site/.gallery-manifest"));

        // Back to the four photos, made anew, for the next case.
        fs::remove_all(photo(""));
        fs::remove_all(site());
        SetUp();
    }
}

// The guards keep what the manifest lists: the next run, with the photos
// back or with --force, still knows every output; and a first run starts
// the manifest with what it found made.
TEST_F(ManifestTest, WhatANextRunRemovesItKnowsFromTheManifestAlone) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        fs::remove(photo(name));
    ASSERT_EQ(make().status, 1);
    EXPECT_EQ(manifest().size(), 4U) << "withheld: the gone ones stay listed";
    const ToolRun forced = make({"--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(contains(forced.err, "3 removed")) << forced.err;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        for (const std::string& file : outputsOf(name))
            EXPECT_FALSE(fs::exists(site(file))) << file;

    // A collection made before there was a manifest: the first run records
    // what stands made, and a later one removes it when its photo goes.
    drawPhoto(photo("a.jpg"), 40, 30);
    drawPhoto(photo("b.jpg"), 40, 30);
    ASSERT_EQ(make().status, 0);
    fs::remove(site(".gallery-manifest"));
    const ToolRun first = make();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.err, "0 made, 3 up to date, 0 skipped; ")) << first.err;
    const Manifest started = manifest();
    ASSERT_EQ(started.size(), 3U);
    EXPECT_EQ(started.at("b.jpg").outputs.size(), 4U);
    EXPECT_EQ(started.at("b.jpg").published.size(), std::string("2024-05-01T10:00:00Z").size());
    fs::remove(photo("b.jpg"));
    const ToolRun later = make();
    EXPECT_TRUE(contains(later.err, "1 removed")) << later.err;
    for (const std::string& file : outputsOf("b.jpg"))
        EXPECT_FALSE(fs::exists(site(file))) << file;
}

// A run killed outright keeps in the journal every photo it had made, and
// the next run removes one of them that is gone.
TEST_F(MakeTest, AKilledRunsJournalKeepsWhatItMade) {
    constexpr int count = 12;
    for (int i = 0; i < count; ++i) {
        // Noise takes a while to encode, so that the run is caught half-way.
        const VImage noise = VImage::gaussnoise(3000, 2000, VImage::option()->set("mean", 128)->set("sigma", 60));
        fs::create_directories(photo(""));
        noise.cast(VIPS_FORMAT_UCHAR).write_to_file(photo(std::to_string(i) + ".jpg").c_str());
    }
    const pid_t run = startGallery(scratch, {"make", scratch.path("photos"), "--out", site(), "--jobs", "1"});
    ASSERT_GT(run, 0);
    const auto records = [&] {
        Manifest read;
        return readManifest(readText(site(".gallery-manifest")), &read).empty() ? read : Manifest{};
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false;
    while (records().size() < 2 && std::chrono::steady_clock::now() < deadline)
        if (::waitpid(run, &status, WNOHANG) == run) {
            ended = true;
            break;
        }
    if (!ended) {
        ASSERT_EQ(::kill(run, SIGKILL), 0);
        ASSERT_TRUE(endsWithin(run, std::chrono::seconds(20), &status, "gallery make sent SIGKILL"));
    }
    const Manifest kept = records();
    ASSERT_GE(kept.size(), 2U) << readText(site(".gallery-manifest"));
    for (const auto& [source, entry] : kept) {
        EXPECT_EQ(entry.outputs.size(), 6U) << source;
        for (const std::string& output : entry.outputs)
            EXPECT_TRUE(fs::exists(site(output))) << output;
    }

    const std::string goneName = kept.begin()->first;
    fs::remove(photo(goneName));
    const ToolRun next = make();
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(contains(next.err, "1 removed")) << next.err;
    for (const std::string& file : outputsOf(goneName))
        EXPECT_FALSE(fs::exists(site(file))) << file;
    EXPECT_EQ(readText(site(".gallery-manifest")).find("removed\t"), std::string::npos) << "compacted at the end";
}

// A rerun takes a current photo from its record without opening it; a photo
// replaced by another of the same size, its times set back, is made again.
TEST_F(MakeTest, ARerunTrustsAPhotosRecordOnlyWhileItIsTheSameFile) {
    // Uncompressed TIFF: any picture of the same size has the same bytes' count.
    drawPhoto(photo("a.tif"), 80, 60, {200, 30, 30}, {30, 30, 200});
    drawPhoto(photo("b.tif"), 80, 60);
    ASSERT_EQ(make().status, 0);
    const std::string made = readText(site(".gallery-manifest"));
    ASSERT_TRUE(contains(made, "\tsize=")) << made;
    const ToolRun again = make();
    EXPECT_TRUE(contains(again.err, "0 made, 2 up to date")) << again.err;
    EXPECT_EQ(readText(site(".gallery-manifest")), made) << "a rerun that finds nothing new writes nothing";

    // What a current photo says of itself is the record's: its caption, here.
    std::string edited = made;
    const std::size_t line = edited.find("source\tb.tif\t");
    ASSERT_NE(line, std::string::npos);
    edited.replace(edited.find("\tcaption=\t", line), 9, "\tcaption=From the record");
    scratch.write("site/.gallery-manifest", edited);
    ASSERT_EQ(make().status, 0);
    EXPECT_TRUE(contains(control(), "From the record")) << control();

    // Another picture written into a.tif, its times set back as they were.
    scratch.write("before.tif", readText(photo("a.tif")));
    ASSERT_EQ(std::system(
                  ("touch -r " + shellQuoted(photo("a.tif")) + " " + shellQuoted(scratch.path("before.tif"))).c_str()),
              0);
    drawPhoto(scratch.path("other.tif"), 80, 60, {30, 30, 200}, {200, 30, 30});
    const std::string other = readText(scratch.path("other.tif"));
    ASSERT_EQ(other.size(), fs::file_size(photo("a.tif")));
    const auto inode = [&] { return stampOf(photo("a.tif")).inode; };
    const std::uint64_t was = inode();
    scratch.write("photos/a.tif", other);
    ASSERT_EQ(std::system(
                  ("touch -r " + shellQuoted(scratch.path("before.tif")) + " " + shellQuoted(photo("a.tif"))).c_str()),
              0);
    ASSERT_EQ(inode(), was) << "written in place";
    ASSERT_EQ(fs::last_write_time(photo("a.tif")), fs::last_write_time(scratch.path("before.tif")));

    const ToolRun replaced = make();
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_TRUE(contains(replaced.err, "1 made, 1 up to date")) << replaced.err;
    const std::vector<double> left = VImage::new_from_file(site("thumbs/a.tif.jpg").c_str()).getpoint(5, 30);
    EXPECT_GT(left[2], 150) << "the thumbnail shows the new picture";
    EXPECT_LT(left[0], 80);
}

// What a .galleryignore names is neither read nor published, in albums and
// flat alike; a file it names that no library reads costs no exit status.
TEST_F(MakeTest, AGalleryIgnoreKeepsFilesAndFoldersOutOfTheRun) {
    for (const char* name : {"a.jpg", "x.jpg", "draft.tif", "raw/r.jpg", "sub/keep.jpg", "sub/skip.jpg"})
        drawPhoto(photo(name), 40, 30);
    scratch.write("photos/bad.jpg", "not a photo");
    scratch.write("photos/a.txt", "From the sidecar");
    scratch.write("photos/.galleryignore",
                  "# drafts and what no library reads\n*.tif\nraw/\nbad.jpg\n# a.jpg\nx.jpg/\na.txt\n");
    scratch.write("photos/sub/.galleryignore", "skip.jpg\n");
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--flat"}}) {
        SCOPED_TRACE(options.empty() ? "albums" : "flat");
        fs::remove_all(site());
        const ToolRun run = make(options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, "0 skipped, 5 ignored;")) << run.err;
        EXPECT_FALSE(contains(run.err, "bad.jpg")) << run.err;
        for (const char* output : {"thumbs/a.jpg", "thumbs/x.jpg", "thumbs/sub/keep.jpg"})
            EXPECT_TRUE(fs::exists(site(output))) << output;
        for (const char* output : {"thumbs/draft.tif.jpg", "thumbs/raw", "thumbs/sub/skip.jpg", "originals/bad.jpg",
                                   "originals/.galleryignore", "originals/sub/.galleryignore"})
            EXPECT_FALSE(fs::exists(site(output))) << output;
        const std::string top = readText(site(options.empty() ? "photos.ctl" : "gallery.ctl"));
        EXPECT_FALSE(contains(top, "From the sidecar")) << top;
        EXPECT_EQ(photoLines(top).size(), options.empty() ? 2U : 3U) << top;
    }

    // A photo ignored once it was published is as one that is gone.
    fs::remove_all(site());
    ASSERT_EQ(make().status, 0);
    ASSERT_TRUE(fs::exists(site("thumbs/x.jpg")));
    scratch.write("photos/.galleryignore", readText(photo(".galleryignore")) + "x.jpg\n");
    const ToolRun ignored = make();
    EXPECT_EQ(ignored.status, 0) << ignored.err;
    EXPECT_TRUE(contains(ignored.err, "0 skipped, 1 removed, 6 ignored;")) << ignored.err;
    for (const std::string& file : outputsOf("x.jpg"))
        EXPECT_FALSE(fs::exists(site(file))) << file;
}

}  // namespace
}  // namespace maketest
