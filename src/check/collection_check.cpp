/*
 * Checks a folder of linked galleries as one whole. checkCollection follows the links breadth
 * first from the top control file, then from unlisted albums no link reaches, and last takes the
 * control files left over, running the single gallery check on each and merging the findings. Only
 * then are the listed pages and the pictures searched for traces of unlisted albums, since that
 * needs the complete sets. Reading links overwrites the global galleryState and depends on the
 * process's current folder, so none of this may run beside other code that uses either.
 */
#include "check/collection_check.h"

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>

#include "check/report_writer.h"
#include "check/text_file.h"
#include "gallery/control_file.h"
#include "gallery/gallery_state.h"
#include "gallery/photo_table.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace {

// The folders at the top that hold pictures, never control files.
constexpr const char* pictureFolders[] = {"thumbs", "photos", "originals"};

// The control files in the collection's folder: its files named .ctl,
// outside the picture folders and hidden ones.
std::vector<std::string> controlFilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    // An error ends the walk quietly with the names found so far; a folder that cannot be opened
    // gives an empty list. What the type tests below leave in `error` is overwritten by the
    // increment before the loop looks at it.
    for (fs::recursive_directory_iterator walk(dir, error), end; !error && walk != end; walk.increment(error)) {
        const fs::path relative = walk->path().lexically_relative(dir);
        const std::string name = walk->path().filename().string();
        // Depth 0 is the collection's own folder: photos/a.ctl is passed over, while
        // 2021/photos/a.ctl is still found.
        const bool picturesAtTop =
            walk.depth() == 0 &&
            std::find(std::begin(pictureFolders), std::end(pictureFolders), name) != std::end(pictureFolders);
        // Skipping the entry alone would still walk what is inside it, so a folder is also barred
        // from the descent.
        if (name.starts_with(".") || picturesAtTop) {
            if (walk->is_directory(error))
                walk.disable_recursion_pending();
            continue;
        }
        if (walk->path().extension() == ".ctl" && walk->is_regular_file(error))
            names.push_back(relative.generic_string());
    }
    // A directory walk has no set order; sorting keeps the report the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// A link in a template, with the line it is on.
struct TemplateLink {
    std::string reference;  // as the attribute holds it, "&amp;" read as "&"
    std::int32_t line;
};

std::vector<TemplateLink> templateLinks(const std::string& file) {
    std::vector<TemplateLink> links;
    // A template that cannot be read has no links; its gallery's own check says why.
    const std::string text = readWholeFile(file).value_or("");
    constexpr std::string_view opening = "href=\"";
    // Only href values in double quotes are seen. Each search resumes at the start of the value
    // just read, and a value whose closing quote is missing ends the scan.
    for (std::size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at)) {
        at += opening.size();
        const std::size_t end = text.find('"', at);
        if (end == std::string::npos)
            break;
        std::string reference;
        // The "&" is copied first and the four characters "amp;" are then skipped, so
        // "?a=1&amp;b=2" becomes "?a=1&b=2". Decoding happens once: "&amp;amp;" gives "&amp;". A
        // match cannot run past `end`, as a quote stands there.
        for (std::size_t i = at; i < end; ++i) {
            reference += text[i];
            if (text.compare(i, 5, "&amp;") == 0)
                i += 4;
        }
        links.push_back(TemplateLink{
            reference, static_cast<std::int32_t>(
                           1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'))});
    }
    return links;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Where one control file leads, read as a request loads it.
struct Links {
    // linksOf fills this from the entries alone, and a name may repeat; checkOne adds the links of
    // the templates and drops the repeats.
    std::vector<std::string> controls;   // through its entries and its templates' links
    std::vector<std::string> templates;  // its master and error template
    std::int32_t photos = 0;             // lines that are photos, not albums
    bool unlisted = false;               // its master template asks search engines to leave it out
};

// The current folder must be the collection's, because the control file and its templates are
// opened by the names they have there. A control file that does not load returns the defaults, and
// so counts as listed, with no photos.
Links linksOf(const std::string& control) {
    Links links;
    // Everything but the photo table's memory starts from zero, so nothing of the gallery loaded
    // before remains.
    GalleryState fresh{};
    fresh.photos = galleryState.photos;  // the table's memory, reused
    galleryState = fresh;
    copyText(galleryState.controlFile, control.c_str());
    LoadFailure failure{};
    if (loadControlFile(&failure) != 0)
        return links;  // the gallery's own check says why
    for (std::int32_t photo = 0; photo < galleryState.photoCount; ++photo) {
        bool album = false;
        std::vector<std::string_view> references = {photoThumbnail(galleryState, photo),
                                                    photoImage(galleryState, photo)};
        for (std::int32_t slot = 0; slot < photoDownloadCount(galleryState, photo); ++slot)
            references.push_back(downloadUrl(galleryState, photo, slot));
        // There is no early exit at the first hit: a line whose thumbnail and image lead to two
        // different albums contributes both, and is still not counted as a photo.
        for (const std::string_view reference : references)
            for (std::string& name : linkedControls(reference)) {
                links.controls.push_back(std::move(name));
                album = true;
            }
        links.photos += album ? 0 : 1;
    }
    // Copied into strings, as the next call overwrites galleryState.
    links.templates = {galleryState.masterTemplate, galleryState.errorTemplate};
    // A master template that cannot be read is taken as empty, which makes the gallery listed.
    links.unlisted = readWholeFile(galleryState.masterTemplate).value_or("").find(noindexMeta) != std::string::npos;
    return links;
}

// The line of `text` that `at` lies on, from 1.
std::int32_t lineAt(const std::string& text, std::size_t at) {
    return static_cast<std::int32_t>(1 +
                                     std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // A failed file_size returns the largest value. One failure therefore makes the sizes differ,
    // and two make them equal but leave `error` set; both end as "not the same".
    if (fs::file_size(a, error) != fs::file_size(b, error) || error)
        return false;
    // Two names of one file, by a hard or symbolic link, match without being read.
    if (fs::equivalent(a, b, error))
        return true;
    std::FILE* first = std::fopen(a.c_str(), "rb");
    std::FILE* second = std::fopen(b.c_str(), "rb");
    bool same = first != nullptr && second != nullptr;
    char one[65536];
    char two[65536];
    // A short block marks the end of the file. Files of exactly 131072 bytes take a third round,
    // which reads nothing from either, compares equal and stops.
    while (same) {
        const std::size_t got = std::fread(one, 1, sizeof one, first);
        same = std::fread(two, 1, sizeof two, second) == got && std::equal(one, one + got, two);
        if (got < sizeof one)
            break;
    }
    if (first != nullptr)
        std::fclose(first);
    if (second != nullptr)
        std::fclose(second);
    return same;
}

// Where a listed name reaches an unlisted album's files: a listed page (its
// control file or a template) that names its folder, and a copy of one of
// its pictures in the picture folders outside it. `unlisted` holds the
// unlisted albums' folders in `dir`, `listed` the listed control files with
// their templates.
std::vector<Finding> unlistedReach(const fs::path& dir, const std::set<std::string>& unlisted,
                                   const std::set<std::string>& listed,
                                   const std::function<std::string(const std::string&)>& shown) {
    std::vector<Finding> findings;
    for (const std::string& file : listed) {
        const std::string text = readWholeFile(dir / file).value_or("");
        // The slash keeps the folder "anna" from matching in "annabel/". Only the first place in a
        // page is reported for each folder.
        for (const std::string& folder : unlisted)
            if (const std::size_t at = text.find(folder + "/"); at != std::string::npos)
                findings.push_back(Finding{
                    shown(file), lineAt(text, at), Severity::Warning,
                    "names the unlisted album " + quoted(folder) + ": a visitor of this listed page finds it"});
    }
    // The pictures inside an unlisted album's folder, and every other one by its file name.
    std::multimap<std::string, fs::path> hidden;
    std::vector<fs::path> others;
    std::error_code error;
    // A picture folder that is missing leaves the iterator at its end, and the next one starts
    // with a fresh `error`.
    for (const char* root : pictureFolders)
        for (fs::recursive_directory_iterator walk(dir / root, error), end; !error && walk != end;
             walk.increment(error)) {
            if (!walk->is_regular_file(error))
                continue;
            // With a slash on both sides only whole folder names match: for the folder "2021",
            // "/thumbs/2021/a.jpg" is inside and "/thumbs/2021-b/a.jpg" is not.
            std::string relative(1, '/');
            relative += walk->path().lexically_relative(dir).generic_string();
            const bool inside = std::any_of(unlisted.begin(), unlisted.end(), [&](const std::string& folder) {
                return relative.find("/" + folder + "/") != std::string::npos;
            });
            if (inside)
                hidden.emplace(walk->path().filename().string(), walk->path());
            else
                others.push_back(walk->path());
        }
    for (const fs::path& file : others) {
        // Contents are compared only among pictures of the same file name, which spares reading
        // every pair. The search stops at the first equal one, so a file gets at most one finding.
        const auto [from, to] = hidden.equal_range(file.filename().string());
        const auto copied = std::find_if(from, to, [&](const auto& at) { return sameBytes(file, at.second); });
        if (copied != to)
            findings.push_back(Finding{shown(file.lexically_relative(dir).generic_string()), 1, Severity::Warning,
                                       "a copy of the unlisted album's " +
                                           quoted(copied->second.lexically_relative(dir).generic_string()) +
                                           " under a listed name, which a visitor may guess"});
    }
    return findings;
}

}  // namespace

// Every finding goes through `add`, which keeps the two counts in step with the list. A path that
// is not a folder ends at once with a single error.
CollectionReport checkCollection(const CheckOptions& options) {
    CollectionReport collection;
    // Galleries that share a template can bring the same finding again; it is listed and counted
    // once.
    std::set<std::tuple<std::string, std::int32_t, std::string>> seen;
    const auto add = [&](const Finding& finding) {
        if (!seen.emplace(finding.file, finding.line, finding.text).second)
            return;
        (finding.severity == Severity::Error ? collection.errors : collection.warnings) += 1;
        collection.findings.push_back(finding);
    };
    const auto shown = [&](const std::string& name) {
        return options.dir == "." ? name : (options.dir / name).string();
    };

    std::error_code failed;
    if (!fs::is_directory(options.dir, failed)) {
        add(Finding{options.dir.string(), 1, Severity::Error, "not a folder"});
        return collection;
    }
    const std::vector<std::string> found = controlFilesIn(options.dir);

    // From the top down the links, each control file once; then those no link reaches.
    std::set<std::string> queued{options.top};
    std::deque<std::string> queue{options.top};
    std::set<std::string> templatesSeen;
    std::set<std::string> reached;
    std::set<std::string> unlistedFolders;
    std::set<std::string> listedPages;  // listed control files and their templates
    // Checks one control file and notes where it leads. The caller must have put it in `reached`
    // beforehand if its links are to be followed.
    const auto checkOne = [&](const std::string& control) {
        CheckOptions one = options;
        one.control = control;
        const CheckReport report = checkGallery(one);
        for (const Finding& finding : report.findings)
            add(finding);
        collection.controls.push_back(control);

        // The gallery check above resolves options.dir itself, while the link reading below needs
        // to stand inside that folder. The way back at the end matters when the dir is relative:
        // from inside "site", the next "site" would be looked for as site/site.
        const fs::path previous = fs::current_path(failed);
        fs::current_path(options.dir, failed);
        const Links links = linksOf(control);
        collection.photoCount += links.photos;
        // "2021/trip.ctl" gives "2021". An unlisted gallery directly in the collection's folder
        // has no folder name to search for, so it enters neither set.
        const std::string folder = fs::path(control).parent_path().generic_string();
        if (links.unlisted && !folder.empty()) {
            unlistedFolders.insert(folder);
        } else if (!links.unlisted) {
            listedPages.insert(control);
            for (const std::string& name : links.templates)
                if (!name.empty())
                    listedPages.insert(name);
        }
        std::vector<std::string> next = links.controls;
        // A template's links are read for the first gallery that uses it and not again, so one
        // shared by ten galleries is scanned once.
        for (const std::string& name : links.templates) {
            if (name.empty() || !templatesSeen.insert(name).second)
                continue;
            for (const TemplateLink& link : templateLinks(name))
                for (const std::string& target : linkedControls(link.reference)) {
                    if (target.find('{') != std::string::npos)
                        continue;  // a tag names it when the page is made: this gallery's own
                    if (!isLinkedControlThere(target))
                        add(Finding{shown(name), link.line, Severity::Warning,
                                    "the link " + quoted(link.reference) + " leads to the control file " +
                                        quoted(target) + ", which is not there"});
                    next.push_back(target);
                }
        }
        // The order of the tests counts. A target that is not there never enters `queued`, and one
        // already in it is not queued twice, so galleries that link to each other do not loop. For
        // a control file outside `reached` nothing is queued: the last loop below comes to the
        // found ones itself and warns about each.
        for (const std::string& target : next)
            if (isLinkedControlThere(target) && queued.insert(target).second && reached.contains(control))
                queue.push_back(target);
        fs::current_path(previous, failed);
    };
    reached.insert(options.top);
    while (!queue.empty()) {
        const std::string control = queue.front();
        queue.pop_front();
        // Has to precede checkOne, which queues the links only of a control file already in
        // `reached`.
        reached.insert(control);
        checkOne(control);
    }
    // An unlisted album is reached by the link its owner gives, and so are
    // the albums inside it.
    for (const std::string& control : found) {
        if (reached.contains(control) || queued.contains(control))
            continue;
        const fs::path previous = fs::current_path(failed);
        fs::current_path(options.dir, failed);
        // Loaded here just for this answer; checkOne loads the control file again.
        const bool unlisted = linksOf(control).unlisted;
        fs::current_path(previous, failed);
        if (!unlisted)
            continue;
        reached.insert(control);
        queued.insert(control);
        queue.push_back(control);
        // Emptied before the next found name is looked at, so albums linked from this one already
        // count as reached.
        while (!queue.empty()) {
            const std::string next = queue.front();
            queue.pop_front();
            reached.insert(next);
            checkOne(next);
        }
    }
    // A separate pass, because an album sorted early may be reached only from an unlisted one
    // sorted later; warning about it in the loop above would be too soon.
    for (const std::string& control : found) {
        if (reached.contains(control))
            continue;
        add(Finding{shown(control), 1, Severity::Warning,
                    "no link leads here from the top, " + quoted(options.top) +
                        ": no visitor reaches this gallery by the pages"});
        queued.insert(control);
        checkOne(control);
    }
    // Runs last, when both sets are complete; the pages of galleries no link reaches are among the
    // listed ones too.
    if (!unlistedFolders.empty())
        for (const Finding& finding : unlistedReach(options.dir, unlistedFolders, listedPages, shown))
            add(finding);
    return collection;
}

std::string formatCollectionReport(const CheckOptions& options, const CollectionReport& report) {
    if (options.json) {
        // The head holds bare members without the outer braces, such as
        // "controls":["gallery.ctl","a.ctl"],"photos":12, for jsonReport to build on.
        std::string head = "\"collection\":" + jsonString(options.dir.string()) +
                           ",\"top\":" + jsonString(options.top) + ",\"controls\":[";
        for (std::size_t i = 0; i < report.controls.size(); ++i)
            head.append(i ? "," : "").append(jsonString(report.controls[i]));
        head += "],\"photos\":" + std::to_string(report.photoCount);
        return jsonReport(head, report.errors, report.warnings, report.findings);
    }
    return textReport(report.findings,
                      options.dir.string() + ": " + std::to_string(report.controls.size()) + " control file" +
                          (report.controls.size() == 1 ? "" : "s") + ", " + std::to_string(report.photoCount) +
                          " photo" + (report.photoCount == 1 ? "" : "s") +
                          "; every gallery checks clean and every album is reached from " + options.top + "\n");
}

// An error outweighs any number of warnings: one error and five warnings give 2, five warnings
// alone give 1.
int exitStatusOf(const CollectionReport& report) { return report.errors > 0 ? 2 : report.warnings > 0 ? 1 : 0; }
