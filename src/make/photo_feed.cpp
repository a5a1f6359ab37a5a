/*
 * Builds an Atom feed as one more planned page, from what the run has already gathered: the jobs,
 * the page plan and the manifest's earlier entries. planFeed picks the jobs that belong in the
 * feed, works out where each stands in its gallery, since the link needs that position, and then
 * fills the entries and their marks. A mark carries a checksum and a time from run to run, which
 * lets an unchanged entry keep its date. Nothing is written to disk here: addFeed puts the page
 * into the plan, and has to come after planPages has listed the files to prune.
 */
#include "make/photo_feed.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "make/album_writer.h"
#include "make/control_writer.h"
#include "make/feed_writer.h"
#include "make/gallery_output.h"

namespace fs = std::filesystem;

namespace {

bool isAbsoluteUrl(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

// "https://example.org:8080" of "https://example.org:8080/sub/".
std::string originOf(const std::string& url) {
    // The URL must be absolute, since the search for the end of the host starts past its "://".
    // Where no slash follows the host, the whole URL is the origin.
    const std::size_t host = url.find("://") + 3;
    return url.substr(0, url.find('/', host));
}

// A port stays part of the host, as in example.org:8080.
std::string hostOf(const std::string& url) {
    const std::string origin = originOf(url);
    return origin.substr(origin.find("://") + 3);
}

// Where gallery.cgi serves the pages, as an absolute URL.
std::string scriptUrlOf(const MakeOptions& options, const std::string& prefix) {
    if (isAbsoluteUrl(options.scriptUrl))
        return options.scriptUrl;
    // A script given as a path is taken from the root of the site, not from the prefix's folder:
    // with a prefix that ends in /sub/, "cgi-bin/gallery.cgi" becomes /cgi-bin/gallery.cgi at the
    // origin.
    return originOf(prefix) + (options.scriptUrl.starts_with('/') ? "" : "/") + options.scriptUrl;
}

std::string reference(const std::string& prefix, const char* folder, const std::string& name) {
    // The prefix goes in as given and just the folder and name are encoded, so that its "://"
    // stays whole.
    return prefix + encodeReference(std::string(folder) + "/" + name);
}

// An HTML description as plain text: its tags left out, the entities a
// sidecar writes most turned back into their characters.
std::string plainText(const std::string& description, bool isHtml) {
    if (!isHtml)
        return description;
    // Tags go before the entities are turned back, so that an escaped "&lt;" ends as a visible
    // character and is not taken for the start of a tag.
    std::string text;
    bool inTag = false;
    for (const char c : description) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text += c;
    }
    std::string out;
    const std::pair<const char*, char> entities[] = {{"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},
                                                     {"&quot;", '"'}, {"&#39;", '\''}, {"&#123;", '{'}};
    // One pass from left to right, in which no output is looked at again: "&amp;lt;" becomes
    // "&lt;" and goes no further. An entity that is not in the list stays as written.
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [entity, character] : entities)
            if (text.compare(at, std::char_traits<char>::length(entity), entity) == 0) {
                out += character;
                at += std::char_traits<char>::length(entity);
                replaced = true;
                break;
            }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

// FNV-1a of what an entry shows, so that its time moves only when that does.
std::string entrySum(const FeedEntry& entry) {
    std::uint64_t hash = 14695981039346656037ULL;
    // The page link is left out of the sum: it holds the photo's position, which shifts when other
    // photos come or go, and that alone is no change of this entry.
    for (const std::string* part :
         {&entry.title, &entry.summary, &entry.thumbnailUrl, &entry.webUrl, &entry.webType}) {
        for (const char c : *part) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ULL;
        }
        // A closing byte after each part keeps the borders in the sum, so that "ab" then "c"
        // differs from "a" then "bc". 0xff occurs in no UTF-8 text.
        hash ^= 0xff;
        hash *= 1099511628211ULL;
    }
    // Sixteen hex digits, padded with zeros, and the closing NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Each listed photo's control name and place in its gallery's order.
struct GalleryPlace {
    std::string control;
    std::size_t at = 0;
};

// Positions start at 0 and count just the members passed in, sorted by sortPhotos on their path
// and date taken. A path that is placed twice keeps the later place.
void placeGallery(const std::vector<const MediaJob*>& members, const std::string& control, PhotoOrder order,
                  std::map<std::string, GalleryPlace>* places) {
    std::vector<GalleryMedia> photos;
    for (const MediaJob* job : members) {
        GalleryMedia photo;
        photo.relative = job->source->relative;
        photo.dateTaken = job->facts.metadata.dateTaken;
        photos.push_back(std::move(photo));
    }
    sortPhotos(&photos, order);
    for (std::size_t i = 0; i < photos.size(); ++i)
        (*places)[photos[i].relative] = GalleryPlace{control, i};
}

}  // namespace

bool belongsInFeed(const MakeTree& tree, const MediaJob& job, const std::set<std::string>& leftOut) {
    return isListed(job) && !leftOut.contains(job.source->relative) &&
           !isInUnlistedAlbum(tree.folders, job.source->relative);
}

std::optional<std::int64_t> parseUtcStamp(const std::string& stamp) {
    std::tm parts{};
    char zone = 0;
    // Seven fields must be read, the last being the character after the seconds:
    // "2024-05-01T10:00:00+02:00" is refused for its "+", and a stamp that ends at the seconds for
    // having six.
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone) != 7 ||
        zone != 'Z')
        return std::nullopt;
    // tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4. timegm reads the
    // fields as UTC, whatever the machine's time zone.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<std::int64_t>(::timegm(&parts));
}

// The length must be above zero, since it divides. With length 20, position 47 gives base 40 (47 /
// 20 * 20) and selected 7.
std::string photoPageUrl(const std::string& script, const std::string& control, std::size_t at, int length) {
    const std::size_t page = static_cast<std::size_t>(length);
    return script + "?control=" + encodeReference(control) + "&base=" + std::to_string(at / page * page) +
           "&length=" + std::to_string(length) + "&selected=" + std::to_string(at % page);
}

FeedPlan planFeed(const MakeTree& tree, const std::vector<MediaJob>& jobs, const PagePlan& pages,
                  const MakeOptions& options, const ManifestStart& start, const FileView& files) {
    FeedPlan plan;
    const std::string prefix = withTrailingSlash(options.urlPrefix);
    // Without an absolute prefix the plan goes back with neither a page nor marks.
    if (!isAbsoluteUrl(prefix))
        return plan;
    const std::string script = scriptUrlOf(options, prefix);

    // Where each photo stands in its gallery, as the pages order it.
    std::map<std::string, const MediaJob*> jobOf;
    // The map points into `jobs` and is keyed by relative path, the key that the places and the
    // manifest's entries share.
    for (const MediaJob& job : jobs)
        if (belongsInFeed(tree, job, pages.leftOut))
            jobOf[job.source->relative] = &job;
    std::map<std::string, GalleryPlace> places;
    std::string title;
    std::string topControl = options.controlName;
    if (options.flat) {
        std::vector<const MediaJob*> members;
        members.reserve(jobOf.size());
        for (const auto& [relative, job] : jobOf)
            members.push_back(job);
        placeGallery(members, options.controlName, options.order, &places);
        title = options.title.empty() ? tree.photos.filename().string() : options.title;
    } else {
        // places[i] belongs to folders[i], so both lists must keep the same order and length.
        for (std::size_t i = 0; i < tree.folders.size(); ++i) {
            std::vector<const MediaJob*> members;
            for (const MediaFile& source : tree.folders[i].media)
                if (const auto found = jobOf.find(source.relative); found != jobOf.end())
                    members.push_back(found->second);
            const AlbumPlace& place = tree.places[i];
            placeGallery(members, place.ownControl.empty() ? place.control : place.ownControl, options.order,
                         &places);
        }
        if (tree.folders.empty())
            return plan;
        const AlbumFolder& top = tree.folders.front();
        title = !options.title.empty() ? options.title : top.text.title.empty() ? top.name : top.text.title;
        // The head of the feed links to the top album's control, even where its photos are linked
        // through ownControl.
        topControl = tree.places.front().control;
    }

    std::vector<FeedEntry> entries;
    const std::string host = hostOf(prefix);
    const std::int64_t runStarted = parseUtcStamp(start.runStarted).value_or(0);
    for (const auto& [relative, job] : jobOf) {
        const auto place = places.find(relative);
        // A job that no folder of the tree lists has no position to link to; it gets neither an
        // entry nor a mark.
        if (place == places.end())
            continue;
        const std::string published = publishedStamp(*job, start, files);
        FeedEntry entry;
        // The id is made from the time of publishing, not of the last change, so an entry whose
        // text changes is still the same entry to a reader.
        entry.published = parseUtcStamp(published).value_or(runStarted);
        entry.id = feedEntryId(host, relative, entry.published);
        entry.title = fs::path(relative).filename().string();
        entry.summary = plainText(job->facts.description, job->facts.descriptionIsHtml);
        entry.thumbnailUrl = reference(prefix, thumbsFolder, job->pictureName);
        const bool clip = job->source->kind == MediaKind::Clip;
        entry.webUrl = clip ? reference(prefix, photosFolder, job->clipWebName)
                            : reference(prefix, photosFolder, job->pictureName);
        entry.webType = clip ? "video/mp4" : "image/jpeg";
        entry.pageUrl = photoPageUrl(script, place->second.control, place->second.at, options.perPage);
        // The entry keeps its time until what it shows changes; one the
        // manifest holds no mark for is as it was first published.
        FeedMark mark{entrySum(entry), published};
        // If the manifest holds sum A with a time in March, sum A again keeps March, while sum B
        // takes the start of this run.
        if (const auto known = start.before.find(relative);
            known != start.before.end() && !known->second.feedSum.empty())
            mark.updated = known->second.feedSum == mark.sum ? known->second.updated : start.runStarted;
        entry.updated = parseUtcStamp(mark.updated).value_or(entry.published);
        plan.marks[relative] = std::move(mark);
        entries.push_back(std::move(entry));
    }

    FeedHead head;
    head.id = prefix;
    head.title = title;
    head.author = title;
    head.selfUrl = reference(prefix, photosFolder, feedName);
    head.pageUrl = script + albumReference(topControl, options.perPage);
    head.language = "en";
    PlannedPage page{start.out / photosFolder / feedName, "", atomFeed(head, std::move(entries))};
    page.plain = true;
    // The page joins the plan after planPages has compared its own, so it is compared here.
    // Anything but a regular file at the target counts as changed.
    const std::optional<std::string> before =
        files.kind(page.target) == FileKind::Regular ? files.read(page.target) : std::nullopt;
    page.changed = !before || *before != page.bytes;
    plan.page = std::move(page);
    return plan;
}

void addFeed(PagePlan* pages, const FeedPlan& feed) {
    if (!feed.page)
        return;
    // pruneOutputs does not keep the feed, so one from an earlier run may be on its list; left
    // there, the file would be both written and removed. When no feed is planned, the return above
    // leaves an old one on the list.
    std::erase(pages->pruned, feed.page->target);
    pages->pages.push_back(*feed.page);
}
