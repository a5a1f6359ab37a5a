// A dry run and the run that follows it, on the same trees: the dry run
// lists exactly the files the run then writes and removes, the same skips,
// and a summary of the same counts and nouns.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "make_fixture.h"

namespace maketest {
namespace {

// Each file under the folder with what changes when it is written again:
// its time, its size and its status time (a new link or a rename sets it).
using Snapshot = std::map<std::string, std::tuple<long long, long long, long long, long long>>;

// A missing folder gives an empty map, so before a first run every file found later counts as new.
// Folders are left out, and lstat describes a link itself rather than the file it points to.
Snapshot snapshot(const std::string& folder) {
    Snapshot files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        if (entry.is_directory() || ::lstat(entry.path().c_str(), &status) != 0)
            continue;
        // Seconds and nanoseconds are joined into one number, so two writes within the same second
        // can still differ. The inode comes last: it tells a file replaced by a new one from the
        // file that was there.
        files[entry.path().string()] = {status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec,
                                        status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec,
                                        static_cast<long long>(status.st_size),
                                        static_cast<long long>(status.st_ino)};
    }
    return files;
}

// A line feed at the end adds no empty last line, but blank lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b". A last line without a line feed counts too.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The files of the lines that start with `verb`, each without what the
// line says of it in parentheses.
std::set<std::string> filesSaid(const std::string& text, const std::string& verb) {
    std::set<std::string> files;
    for (const std::string& line : linesOf(text)) {
        if (!line.starts_with(verb))
            continue;
        // The verb is passed with its trailing space, so what is left starts with the file. "would
        // write g.ctl (2 photos)" gives "g.ctl"; a line without parentheses keeps its whole rest.
        std::string file = line.substr(verb.size());
        if (const std::size_t said = file.find(" ("); said != std::string::npos)
            file.resize(said);
        files.insert(file);
    }
    return files;
}

// The summary's counts and nouns, with the dry run's verbs as the run says them.
std::string summaryOf(const std::string& text, bool dry) {
    // Both patterns have the same seven groups in the same order, which lets one piece of code
    // read either. A group added to one has to be added to the other. The seconds at the end of
    // the run's line stay outside the groups, as a dry run has none to compare.
    static const std::regex dryLine(
        "gallery make: dry run: (.*) for (.*): (\\d+) to make, (\\d+) up to date, "
        "(\\d+) to skip((?:, \\d+ to remove)?(?:, \\d+ ignored)?); (.*)");
    static const std::regex runLine(
        "gallery make: (.*) in (.*): (\\d+) made, (\\d+) up to date, (\\d+) skipped((?:, \\d+ removed)?(?:, \\d+ "
        "ignored)?); (.*) \\(\\d+\\.\\d s\\)");
    for (const std::string& line : linesOf(text)) {
        std::smatch match;
        if (std::regex_match(line, match, dry ? dryLine : runLine)) {
            // Turns ", 2 to remove, 1 ignored" into ", 2 removed, 1 ignored"; an empty group stays
            // empty.
            const std::string gone = std::regex_replace(std::string(match[6]), std::regex(" to remove"), " removed");
            std::string pages = match[7];
            for (const auto& [said, done] : {std::pair<std::string, std::string>{" would be written", " written"},
                                             {" would stay as it is", " unchanged"}})
                if (pages.ends_with(said))
                    pages = pages.substr(0, pages.size() - said.size()) + done;
            // For example "gallery make: dry run: 3 photos for site: 1 to make, 2 up to date, 0 to
            // skip; index would be written" becomes "3 photos | site | 1 2 0 | index written", and
            // so does the matching line of the run.
            return std::string(match[1]) + " | " + std::string(match[2]) + " | " + std::string(match[3]) + " " +
                   std::string(match[4]) + " " + std::string(match[5]) + gone + " | " + pages;
        }
    }
    // The whole output goes into the result, so a missing summary fails the comparison with the
    // text at hand, and two different outputs without a summary do not pass as equal.
    return "no summary in: " + text;
}

// "NAME: REASON" of every photo or clip the output says is skipped.
std::set<std::string> skipsSaid(const std::string& text, bool dry) {
    std::set<std::string> skips;
    for (const std::string& line : linesOf(text)) {
        // The 14 is the length of "gallery make: ". That prefix and "; skipped" cannot overlap, so
        // the length left is never below zero: "gallery make: a.jpg: too small; skipped" gives
        // "a.jpg: too small".
        if (dry && line.starts_with("would skip "))
            skips.insert(line.substr(std::string("would skip ").size()));
        else if (!dry && line.starts_with("gallery make: ") && line.ends_with("; skipped"))
            skips.insert(line.substr(14, line.size() - 14 - std::string("; skipped").size()));
    }
    return skips;
}

// What a control file the run wrote lists, counted as an owner reads it:
// "2 photos and 1 clip", "1 photo", or an index's "3 entries".
std::string listedIn(const std::string& controlText) {
    int photos = 0;
    int clips = 0;
    int entries = 0;
    for (const std::vector<std::string>& tokens : photoLines(controlText)) {
        // Printing puts each token in quotes, so the search for .mp4 followed by a quote matches
        // only where a token ends in it. The "?control=" test comes first, so an index entry is
        // never counted as a clip.
        const std::string line = testing::PrintToString(tokens);
        if (line.find("?control=") != std::string::npos)
            ++entries;
        else if (line.find(".mp4\"") != std::string::npos)
            ++clips;
        else
            ++photos;
    }
    const auto counted = [](int count, const std::string& one, const std::string& more) {
        return std::to_string(count) + " " + (count == 1 ? one : more);
    };
    // One entry makes the file an index, and then only its entries are told. Otherwise photos are
    // named even when there are none, as in "0 photos and 2 clips", while clips are named only
    // when there are some.
    if (entries > 0)
        return counted(entries, "entry", "entries");
    return counted(photos, "photo", "photos") + (clips > 0 ? " and " + counted(clips, "clip", "clips") : "");
}

// Each control file the dry run names, with what it says the file lists.
std::map<std::string, std::string> listedSaid(const std::string& text) {
    // The file is in group 1 when it would be written and in group 2 when it would stay, so the
    // loop takes whichever matched. Group 3 is the text in the parentheses.
    static const std::regex said("(?:would write (.*\\.ctl)|(.*\\.ctl) would stay as it is) \\((.*)\\)");
    std::map<std::string, std::string> listed;
    for (const std::string& line : linesOf(text)) {
        std::smatch match;
        if (std::regex_match(line, match, said))
            listed[match[1].matched ? match[1] : match[2]] = match[3];
    }
    return listed;
}

// Adds to the make fixture the one comparison that each step of the test below runs against the
// same site folder.
class DryRunTest : public MakeTest {
protected:
    // A dry run, then the run with the same options: what the one says and
    // the other does must be the same plan.
    void expectTheSamePlan(const std::vector<std::string>& options) {
        // Kept apart from the snapshot, because a missing folder and an empty one give the same
        // empty snapshot.
        const bool existed = fs::exists(site());
        const Snapshot before = snapshot(site());
        const ToolRun dry = make(options);
        std::vector<std::string> run = options;
        std::erase(run, "--dry-run");
        // These two checks have to come before the real run, which changes the folder itself. A
        // failed ASSERT leaves only this function, so the test's loop still goes on to its next
        // step.
        ASSERT_EQ(fs::exists(site()), existed) << "a dry run makes no output folder";
        ASSERT_EQ(snapshot(site()), before) << "a dry run changes nothing";
        const ToolRun done = make(run);
        EXPECT_EQ(done.status, dry.status) << done.err;
        EXPECT_EQ(done.err.find("cannot remove"), std::string::npos) << done.err;
        const Snapshot after = snapshot(site());

        std::set<std::string> written;
        std::set<std::string> removed;
        // A file counts as written when it is new or when any of its four facts changed, even if
        // its bytes are the same. A run that rewrote an up-to-date file would therefore fail here.
        for (const auto& [file, facts] : after)
            if (!before.contains(file) || before.at(file) != facts)
                written.insert(file);
        for (const auto& [file, facts] : before)
            if (!after.contains(file))
                removed.insert(file);
        EXPECT_EQ(filesSaid(dry.out, "would write "), written) << dry.out;
        EXPECT_EQ(filesSaid(dry.out, "would remove "), removed) << dry.out;
        // The dry run reports on standard output and the run on standard error, hence `out`
        // against `err`.
        EXPECT_EQ(summaryOf(dry.out, true), summaryOf(done.err, false)) << dry.out << done.err;
        EXPECT_EQ(skipsSaid(dry.out, true), skipsSaid(done.err, false)) << dry.out << done.err;
        const std::map<std::string, std::string> listed = listedSaid(dry.out);
        // An empty map would let the loop below pass without checking anything.
        EXPECT_FALSE(listed.empty()) << dry.out;
        // The run has finished by now, so the dry run's promise is held against the control file
        // really on disk.
        for (const auto& [control, holdings] : listed)
            EXPECT_EQ(holdings, listedIn(readText(control))) << control;
    }
};

TEST_F(DryRunTest, ListsWhatTheRunThenDoesOnEachTree) {
    // The shell returns 0 only if it finds both programs. Without them the steps still run, just
    // with no clip drawn.
    const bool clips = std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0;
    const auto drawClip = [&](const std::string& name) {
        if (!clips)
            return;
        fs::create_directories(fs::path(photo(name)).parent_path());
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
            "-c:v libx264 -pix_fmt yuv420p " +
            shellQuoted(photo(name));
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    // The change is a function so that it happens when its step comes up, not when the table is
    // built.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> options;
    };
    // Each step starts from the trees the earlier ones left, so their order matters: a.jpg is
    // drawn in the first step and touched in the fourth, and 2024/d.jpg is drawn by the first
    // pruning step and used by the two after it.
    const std::vector<Step> steps = {
        {"one gallery of a photo, and one whose name goes to a short name",
         [&] {
             drawPhoto(photo("a.jpg"), 80, 60);
             // With its extension this name is 244 bytes. A file name on the usual Linux file
             // systems holds 255, so only 11 are left for anything added to it.
             drawPhoto(photo(std::string(240, 'n') + ".jpg"), 20, 20);
         },
         {"--dry-run"}},
        {"a photo, a clip and a file that is no photo",
         [&] {
             drawClip("walk.mp4");
             // The extension is a photo's but the bytes are not, which gives both runs something
             // to skip.
             scratch.write("photos/notes.jpg", "not a photo");
         },
         {"--dry-run"}},
        {"nothing changed", [] {}, {"--dry-run"}},
        {"a photo touched but not changed: made again, to the same sizes and the same control file",
         [&] { fs::last_write_time(photo("a.jpg"), fs::last_write_time(photo("a.jpg")) + std::chrono::seconds(5)); },
         {"--dry-run"}},
        {"a part a killed run left", [&] { scratch.write("site/photos/.a.jpg.part", "cut short"); }, {"--dry-run"}},
        {"the gallery becomes a collection of albums, one with a location to remove",
         [&] {
             drawPhoto(photo("2024/b.jpg"), 60, 80);
             drawPhoto(photo("2024/c.png"), 50, 50);
             drawPhoto(photo("2023/Lake/here.jpg"), 40, 30);
             // Exif stores the latitude as degrees, minutes and seconds: 48 + 51/60 + 24/3600,
             // about 48.857 degrees north.
             writeMetadata(photo("2023/Lake/here.jpg"),
                           Metadata{.exif = {{"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                             {"Exif.GPSInfo.GPSLatitude", "48/1 51/1 24/1"}}});
         },
         {"--dry-run"}},
        {"an edited photo, a removed one, a new one and a part a killed run left, with --prune",
         [&] {
             // The old time is read before the photo is drawn again, since drawing replaces it.
             // Setting it five seconds later makes sure the new time differs from the one an
             // earlier run saw.
             const auto later = fs::last_write_time(photo("2024/b.jpg")) + std::chrono::seconds(5);
             drawPhoto(photo("2024/b.jpg"), 90, 60);
             fs::last_write_time(photo("2024/b.jpg"), later);
             fs::remove(photo("2024/c.png"));
             drawPhoto(photo("2024/d.jpg"), 30, 40);
             scratch.write("site/thumbs/.a.jpg.part", "cut short");
         },
         {"--dry-run", "--prune"}},
        {"a described photo, with --prune and nothing to prune",
         [&] { scratch.write("photos/2024/d.txt", "The harbour at dawn"); },
         {"--dry-run", "--prune"}},
        {"keywords given to two photos, with --tags",
         [&] {
             // The two photos spell one keyword with different case, and one keyword has two
             // levels; the dry run has to name the same files for them as the run writes.
             writeKeywords(photo("2024/d.jpg"), {.subject = {"Boats"}, .hierarchical = {"Animals|Heron"}});
             writeKeywords(photo("a.jpg"), {.subject = {"boats"}});
         },
         {"--dry-run", "--tags"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The change comes before both runs, so the dry run and the run see the same photos.
        step.change();
        expectTheSamePlan(step.options);
    }
}

}  // namespace
}  // namespace maketest
