// The pages of a plan: every album's gallery, index and templates, composed
// from the media jobs as they came out.
#include <algorithm>
#include <map>
#include <optional>

#include "make/album_zips.h"
#include "make/control_writer.h"
#include "make/gallery_output.h"
#include "make/make_plan.h"
#include "make/make_report.h"

namespace fs = std::filesystem;

namespace {

// The prefix goes in as it stands and just the folder and name pass through encodeReference, so
// the scheme and slashes of a URL prefix are not encoded. The prefix must already end in its
// slash, which the callers see to with withTrailingSlash. A deeper folder is given as part of
// `name`, as smallThumbFolder is below.
std::string photoReference(const std::string& prefix, const char* folder, const std::string& name) {
    return prefix + encodeReference(std::string(folder) + "/" + name);
}

bool isAbsoluteUrl(const std::string& prefix) {
    return prefix.starts_with("https://") || prefix.starts_with("http://");
}

// The words common to every page of a run. Callers copy them and set what differs by page (clips,
// photos, noindex, albumZip) on the copy. `strings` points into the theme, so the theme must
// outlive each copy.
PageWords pageWords(const MakeOptions& options, const Theme& theme) {
    const std::string prefix = withTrailingSlash(options.urlPrefix);
    PageWords words;
    words.length = options.perPage;
    words.footer = options.footer;
    words.script = photoReference(prefix, photosFolder, scriptName);
    words.linkPreviews = isAbsoluteUrl(prefix);
    // The feed's reference is given under the same condition as link previews: with a relative
    // prefix it stays unset.
    if (words.linkPreviews)
        words.feed = photoReference(prefix, photosFolder, feedName);
    words.entries = themeText(theme.strings, "index.albums");
    words.strings = &theme.strings;
    return words;
}

// Turns a finished job into what the control file writer and the index need, with the references
// already encoded. `job.source` must point at its media file. Fields that do not apply keep their
// defaults: no facts without `withFacts`, no original reference without an original, no clip
// fields for a photo.
GalleryMedia galleryMediaOf(const MediaJob& job, const std::string& prefix, bool withFacts) {
    GalleryMedia photo;
    photo.relative = job.source->relative;
    photo.dateTaken = job.facts.metadata.dateTaken;
    photo.thumbReference = photoReference(prefix, thumbsFolder, job.pictureName);
    photo.webReference = photoReference(prefix, photosFolder, job.pictureName);
    // A width the photo's size leaves unwritten repeats the web size.
    const auto width = [&](const fs::path& file, const char* folder) {
        // An empty path means that width was not written, so the reference falls back to
        // webReference, which must therefore be set before this lambda is called.
        return file.empty() ? photo.webReference
                            : photoReference(prefix, photosFolder, std::string(folder) + "/" + job.pictureName);
    };
    photo.smallReference = width(job.pictures.small, smallWebFolder);
    photo.largeReference = width(job.pictures.large, largeWebFolder);
    photo.smallThumbReference =
        photoReference(prefix, thumbsFolder, std::string(smallThumbFolder) + "/" + job.pictureName);
    if (withFacts)
        photo.facts = job.facts.metadata.facts;
    if (job.hasOriginal)
        photo.originalReference = photoReference(prefix, originalsFolder, job.originalName);
    photo.originalAsJpeg = job.originalAsJpeg;
    photo.sizes = job.sizes;
    photo.description = job.facts.description;
    photo.descriptionIsHtml = job.facts.descriptionIsHtml;
    // A clip keeps the picture references set above, made from its pictureName, and adds the clip
    // file itself beside them.
    if (job.source->kind == MediaKind::Clip) {
        photo.kind = MediaKind::Clip;
        photo.clipReference = photoReference(prefix, photosFolder, job.clipWebName);
        photo.clipSize = job.clipSize;
        photo.duration = job.facts.clip.duration;
        photo.originalBytes = job.originalBytes;
    }
    return photo;
}

// What an index says of an album: its photos and clips at every depth,
// their dates and its cover.
struct AlbumStats {
    int photos = 0;  // as the index entry counts them, each kind apart
    int clips = 0;
    std::string earliest;  // EXIF dates; empty when nothing is dated
    std::string latest;
    std::string coverThumb;
    std::string coverWeb;
    // Each photo and clip counted once, by relative name: an album by
    // keyword may hold one photo in two of its sub-albums.
    std::map<std::string, MediaKind> listed;
};

void count(AlbumStats* stats, const std::string& relative, MediaKind kind) {
    // emplace tells whether the name is new, and the kind's counter rises just then, so photos +
    // clips equals the size of `listed`. With x.jpg in two sub-albums, the first call makes photos
    // 1 and the second leaves it at 1.
    if (stats->listed.emplace(relative, kind).second)
        ++(kind == MediaKind::Clip ? stats->clips : stats->photos);
}

// EXIF dates put the year first in fields of fixed width, so comparing them as text orders them by
// time: "2024:05:01 09:00:00" sorts before "2024:05:03 08:00:00". An undated photo passes empty
// strings, which change neither end of the range.
void addDates(AlbumStats* stats, const std::string& earliest, const std::string& latest) {
    if (!earliest.empty() && (stats->earliest.empty() || earliest < stats->earliest))
        stats->earliest = earliest;
    if (!latest.empty() && (stats->latest.empty() || latest > stats->latest))
        stats->latest = latest;
}

// "12 photos and 1 clip, May 1–5, 2024", in the pages' language.
std::string statsText(const AlbumStats& stats, const ThemeStrings& strings) {
    std::string text = mediaCountText(strings, stats.photos, stats.clips);
    CalendarDay first;
    CalendarDay last;
    // Both ends must read as days. An album without dates, or with one that cannot be read, shows
    // its counts alone.
    if (exifDay(stats.earliest, &first) && exifDay(stats.latest, &last))
        text += ", " + dayRangeText(strings, first, last);
    return text;
}

// " · zip 48 MB" after an album's figures, when its gallery has a zip.
std::string zipText(const ZipPlan& zips, std::size_t folder, const ThemeStrings& strings) {
    // Without a zip the result is empty, so callers append it without asking first.
    const AlbumZip* zip = zipOf(zips, folder);
    return zip ? fillWords(themeText(strings, "zip.entry"), {{"size", byteSizeText(zip->bytes, strings)}})
               : std::string();
}

// A gallery's control file, with what it lists counted.
void addGallery(PagePlan* plan, const fs::path& out, const std::string& name, const ControlFileText& control,
                const std::vector<GalleryMedia>& photos) {
    plan->warnings.insert(plan->warnings.end(), control.warnings.begin(), control.warnings.end());
    plan->leftOut.insert(control.leftOut.begin(), control.leftOut.end());
    // Photos the control file could not list are not counted for the page: of ten photos with one
    // left out, page.photos and page.clips add up to nine.
    const std::set<std::string> left(control.leftOut.begin(), control.leftOut.end());
    PlannedPage page{out / name, name, control.text};
    for (const GalleryMedia& photo : photos)
        if (!left.contains(photo.relative))
            ++(photo.kind == MediaKind::Clip ? page.clips : page.photos);
    plan->pages.push_back(std::move(page));
}

void addIndex(PagePlan* plan, const fs::path& out, const std::string& name, const ControlFileText& control) {
    plan->warnings.insert(plan->warnings.end(), control.warnings.begin(), control.warnings.end());
    plan->leftOut.insert(control.leftOut.begin(), control.leftOut.end());
    PlannedPage page{out / name, name, control.text};
    // An index page is marked as such and carries its number of entries; its photo and clip counts
    // are left alone, as the galleries' own pages hold those.
    page.index = true;
    page.entries = control.photoCount;
    plan->pages.push_back(std::move(page));
}

// Each template enters the plan through here, and so through stampTemplate. Its name field is left
// empty, unlike that of a control file's page.
void addTemplate(PagePlan* plan, const fs::path& out, const std::string& name, std::string text) {
    plan->pages.push_back(PlannedPage{out / name, "", stampTemplate(std::move(text))});
}

std::string collectionTitle(const MakeOptions& options, const AlbumFolder& top) {
    // The title from the options wins, then the top album's own title, then its folder name.
    if (!options.title.empty())
        return options.title;
    return top.text.title.empty() ? top.name : top.text.title;
}

// Only a gallery with a clip needs the players: the others' pages stay lighter.
bool holdsClip(const std::vector<GalleryMedia>& photos) {
    return std::any_of(photos.begin(), photos.end(),
                       [](const GalleryMedia& photo) { return photo.kind == MediaKind::Clip; });
}

// A gallery too long to link each of its pages by number gets an index of
// them beside it, an entry a page shown by its first photo, for visitors
// without the script; it is paged as an album index is.
void addPagesIndex(PagePlan* plan, const fs::path& out, const Theme& theme, const std::string& galleryControl,
                   const std::vector<GalleryMedia>& photos, const ControlFileText& gallery, const std::string& title,
                   std::vector<Crumb> trail, const PageWords& words, const ControlFileNames& names) {
    if (pageCount(gallery.photoCount, words.length) <= pageNumbersMax)
        return;
    // Pages are numbered over the photos the control file took. Were one it left out counted here,
    // `base` would be one too high for each page after it.
    const std::set<std::string> left(gallery.leftOut.begin(), gallery.leftOut.end());
    std::vector<const GalleryMedia*> listed;
    for (const GalleryMedia& photo : photos)
        if (!left.contains(photo.relative))
            listed.push_back(&photo);
    std::vector<IndexEntry> entries;
    const int length = words.length;
    const ThemeStrings& strings = *words.strings;
    const auto numbered = [&](std::size_t n) { return numberText(strings, static_cast<double>(n), 0); };
    // The length must be above zero, as the loop moves on by it. With 50 photos and 24 a page,
    // `first` is 0, 24 and 48, and `last` is 24, 48 and 50: the third entry is page 48 / 24 + 1 =
    // 3, links to base=48 and reads 49 – 50. The link takes plain digits from std::to_string,
    // while the visible numbers are written by numberText in the pages' language.
    for (std::size_t first = 0; first < listed.size(); first += static_cast<std::size_t>(length)) {
        const std::size_t last = std::min(listed.size(), first + static_cast<std::size_t>(length));
        // U+2013 EN DASH between the page's first and last photo.
        entries.push_back(IndexEntry{
            listed[first]->thumbReference, listed[first]->webReference,
            pageText(fillWords(themeText(strings, "pages.page"), {{"n", numbered(first / length + 1)}})),
            "?control=" + encodeReference(galleryControl) + "&base=" + std::to_string(first) +
                "&length=" + std::to_string(length),
            pageText(numbered(first + 1) + " \xe2\x80\x93 " + numbered(last))});
    }
    const std::string control = pagesIndexName(galleryControl);
    // The last four characters of the control name are taken to be its extension: "a.txt" gives
    // "a.html". Naming the template after the control file keeps it apart from the gallery's own
    // template, and the control file composed next names it as its master.
    const std::string page = control.substr(0, control.size() - 4) + ".html";
    addIndex(plan, out, control, composeIndexFile(control, entries, ControlFileNames{page, names.error, names.log}));
    // A gallery without a trail becomes the first crumb here, so that the index of pages has a way
    // back to it. The trail is a copy, so the caller's own stays as it was.
    if (trail.empty())
        trail.push_back(Crumb{title, galleryControl});
    const std::string pagesWord = themeText(strings, "index.pages");
    trail.push_back(Crumb{pagesWord, control});
    // A copy again: the index of pages keeps the gallery's other words, such as noindex, but names
    // its entries pages and needs no players.
    PageWords indexWords = words;
    indexWords.entries = pagesWord;
    indexWords.clips = false;
    addTemplate(plan, out, page, fillTemplate(theme.index, control, title, "", trail, indexWords));
}

// A single gallery of every photo and clip.
PagePlan composeFlat(const MakeOptions& options, const fs::path& out, const std::vector<MediaJob>& jobs,
                     const Theme& theme, const std::string& title, const std::string& logName) {
    const std::string prefix = withTrailingSlash(options.urlPrefix);
    const PageWords words = pageWords(options, theme);
    std::vector<GalleryMedia> photos;
    for (const MediaJob& job : jobs)
        if (isListed(job))
            photos.push_back(galleryMediaOf(job, prefix, options.exif));
    // Sorted before anything is composed, because the control file and the index of pages both
    // take their order from this vector, and the index links by position in it.
    sortPhotos(&photos, options.order);
    PagePlan plan;
    plan.albums = 1;
    const ControlFileNames names{masterTemplateName, errorTemplateName, logName};
    const ControlFileText text = composeControlFile(options.controlName, photos, theme.strings, names);
    addGallery(&plan, out, options.controlName, text, photos);
    // The gallery's words can be completed only now, since photoCount is known once the control
    // file is composed. The error template further down takes the plain `words`, without clips or
    // count.
    PageWords galleryWords = words;
    galleryWords.clips = holdsClip(photos);
    galleryWords.photos = text.photoCount;
    addTemplate(&plan, out, masterTemplateName,
                fillTemplate(theme.master, options.controlName, title, "", {}, galleryWords));
    addPagesIndex(&plan, out, theme, options.controlName, photos, text, title, {}, galleryWords, names);
    addTemplate(&plan, out, errorTemplateName, fillTemplate(theme.error, options.controlName, title, "", {}, words));
    return plan;
}

// An album's own gallery: its control file, its template and its pages'
// index, in a plan of their own, and the photos it lists.
struct AlbumGallery {
    PagePlan plan;
    std::vector<GalleryMedia> photos;
    std::set<std::string> left;  // what its control file could not list
};

// Every album's gallery, index and templates, the deepest first, so that an
// index finds what its sub-albums hold. The galleries, which need nothing
// of another album, are composed first, `workers` at once.
PagePlan composeCollection(const MakeOptions& options, const fs::path& out, const MakeTree& tree,
                           const std::vector<MediaJob>& jobs, const Theme& theme, const ZipPlan& zips, int workers) {
    const std::vector<AlbumFolder>& folders = tree.folders;
    const std::vector<AlbumPlace>& places = tree.places;
    const std::string prefix = withTrailingSlash(options.urlPrefix);
    const PageWords sharedWords = pageWords(options, theme);
    const ThemeStrings& strings = theme.strings;
    // Finds a job by its source's relative name. The pointers lead into `jobs`, which does not
    // change while the pages are composed. Every file in a folder's media must have its job here,
    // as `at` throws for a name it does not know.
    std::map<std::string, const MediaJob*> jobOf;
    for (const MediaJob& job : jobs)
        jobOf[job.source->relative] = &job;
    PagePlan plan;
    plan.albums = static_cast<int>(folders.size());
    std::vector<AlbumStats> stats(folders.size());
    std::vector<std::string> titles(folders.size());
    // Titles are settled before any page is composed, because a trail needs those of the albums
    // above and an index those of the albums below.
    for (std::size_t i = 0; i < folders.size(); ++i)
        titles[i] = i == 0 ? collectionTitle(options, folders[0])
                    // The album of albums by keyword, at the top, is named in the pages' language.
                    : folders[i].byKeyword && folders[i].parent == std::size_t{0}
                        ? themeText(strings, "album.tags")
                        : (folders[i].text.title.empty() ? folders[i].name : folders[i].text.title);
    // A lone gallery needs no trail.
    const bool withTrail = folders.size() > 1;
    const auto trailOf = [&](std::size_t album) {
        // Walks from the album up through its parents and puts each in front, until the top, which
        // has no parent. For album 5 inside album 2 inside the top, the crumbs come out as 0, 2,
        // 5.
        std::vector<Crumb> trail;
        for (std::optional<std::size_t> at = album; at; at = folders[*at].parent)
            trail.insert(trail.begin(), Crumb{titles[*at], places[*at].control});
        return trail;
    };

    // An album at the root has an empty folder and must get no leading slash, which would turn the
    // name into an absolute path.
    const auto errorNameOf = [&](const AlbumPlace& place) {
        return place.folder.empty() ? std::string(errorTemplateName) : place.folder + "/" + errorTemplateName;
    };
    // One slot an album, made before the workers start. Each worker writes to its own slot alone
    // and just reads the titles, places and jobs they share, so no lock is needed. Anything added
    // to the parallel part must keep to that: `plan` and `stats` belong to the loop after it,
    // which needs every slot finished.
    std::vector<AlbumGallery> galleries(folders.size());
    forEachInParallel(folders.size(), workers, [&](std::size_t i) {
        const AlbumFolder& folder = folders[i];
        if (folder.media.empty())
            return;
        const AlbumPlace& place = places[i];
        AlbumGallery& gallery = galleries[i];
        std::vector<GalleryMedia>& photos = gallery.photos;
        for (const MediaFile& source : folder.media) {
            const MediaJob& job = *jobOf.at(source.relative);
            if (isListed(job))
                photos.push_back(galleryMediaOf(job, prefix, options.exif));
        }
        sortPhotos(&photos, options.order);
        // An album with an ownControl has its gallery there, since place.control is then its
        // index. The gallery also takes a template name of its own, so that its template and the
        // index's lie side by side in one folder.
        const bool beside = !place.ownControl.empty();
        const std::string control = beside ? place.ownControl : place.control;
        const std::string master = (place.folder.empty() ? std::string() : place.folder + "/") +
                                   (beside ? ownPhotosTemplateName : masterTemplateName);
        const std::string errorName = errorNameOf(place);
        const ControlFileText text =
            composeControlFile(control, photos, strings, ControlFileNames{master, errorName, tree.logName});
        addGallery(&gallery.plan, out, control, text, photos);
        // Must follow addGallery directly: `back()` is the gallery's page just until the templates
        // below are added.
        gallery.plan.pages.back().byKeyword = folder.byKeyword;
        std::vector<Crumb> ownTrail = withTrail ? trailOf(i) : std::vector<Crumb>{};
        if (beside)
            ownTrail.push_back(Crumb{themeText(strings, "album.own-photos"), control});
        PageWords galleryWords = sharedWords;
        galleryWords.noindex = folder.unlisted;
        galleryWords.clips = holdsClip(photos);
        galleryWords.photos = text.photoCount;
        if (const AlbumZip* zip = zipOf(zips, i))
            galleryWords.albumZip = albumZipLine(*zip, strings);
        addTemplate(&gallery.plan, out, master,
                    fillTemplate(theme.master, control, titles[i], folder.text.description, ownTrail, galleryWords));
        // Goes into the gallery's own plan, so that its pages stay together and in order when the
        // plans are joined.
        addPagesIndex(&gallery.plan, out, theme, control, photos, text, titles[i], ownTrail, galleryWords,
                      ControlFileNames{master, errorName, tree.logName});
        gallery.left.insert(text.leftOut.begin(), text.leftOut.end());
    });

    // Counts down because parents come before their sub-albums in `folders`: when an album's turn
    // comes, the stats of its children are complete. The test lowers the unsigned index before the
    // body uses it, so three folders give 2, 1, 0 and no folders give no turn.
    for (std::size_t i = folders.size(); i-- > 0;) {
        const AlbumFolder& folder = folders[i];
        const AlbumPlace& place = places[i];
        PageWords words = sharedWords;
        words.noindex = folder.unlisted;
        const std::vector<Crumb> trail = withTrail ? trailOf(i) : std::vector<Crumb>{};
        const std::string errorName = errorNameOf(place);
        // A reference, so what is gathered below, cover included, is what the parent's turn will
        // read from stats[i].
        AlbumStats& own = stats[i];
        std::string ownThumb;
        std::string ownWeb;
        if (!folder.media.empty()) {
            // Its gallery's pages, warnings and names left out, in the order
            // composing them here would have given.
            AlbumGallery& gallery = galleries[i];
            for (PlannedPage& page : gallery.plan.pages)
                plan.pages.push_back(std::move(page));
            plan.warnings.insert(plan.warnings.end(), gallery.plan.warnings.begin(), gallery.plan.warnings.end());
            plan.leftOut.insert(gallery.plan.leftOut.begin(), gallery.plan.leftOut.end());
            const std::vector<GalleryMedia>& photos = gallery.photos;
            const std::set<std::string>& left = gallery.left;
            for (const GalleryMedia& photo : photos) {
                if (left.contains(photo.relative))
                    continue;
                count(&own, photo.relative, photo.kind);
                addDates(&own, photo.dateTaken, photo.dateTaken);
                const std::string inAlbum =
                    folder.path.empty() ? photo.relative : photo.relative.substr(folder.path.size() + 1);
                // The first listed photo stands as the cover until the one named in the album's
                // text comes by and replaces it. Later photos do not take it back, as the cover is
                // no longer empty.
                if (own.coverThumb.empty() || inAlbum == folder.text.cover) {
                    own.coverThumb = photo.thumbReference;
                    own.coverWeb = photo.webReference;
                }
            }
            // Remembered apart from `own`, whose cover may yet come from a sub-album: the album's
            // "own photos" entry must show one of its own.
            ownThumb = own.coverThumb;
            ownWeb = own.coverWeb;
        }
        // An album without sub-albums needs no index: place.control is its gallery, composed
        // above, and just the error template is still to be added.
        if (folder.children.empty()) {
            addTemplate(&plan, out, errorName, fillTemplate(theme.error, place.control, titles[i], "", trail, words));
            continue;
        }

        // The index: its own photos first, then the albums in their order.
        std::vector<IndexEntry> entries;
        // Copied before the sub-albums are counted into `own`, so this entry speaks for the
        // album's own photos, while the parent later sees the total.
        const AlbumStats ownStats = own;
        if (!folder.media.empty() && ownStats.photos + ownStats.clips > 0)
            entries.push_back(IndexEntry{ownThumb, ownWeb, pageText(themeText(strings, "album.own-photos")),
                                         albumReference(place.ownControl, options.perPage),
                                         pageText(statsText(ownStats, strings) + zipText(zips, i, strings))});
        std::vector<std::size_t> children = folder.children;
        // When just one of the two is by keyword, the answer is whether that is `b`, which puts
        // the folder first. Otherwise comesBefore decides by the albums' latest dates and folder
        // names, and a tie keeps the order the children had.
        std::stable_sort(children.begin(), children.end(), [&](std::size_t a, std::size_t b) {
            // The albums by keyword come after the folders.
            if (folders[a].byKeyword != folders[b].byKeyword)
                return folders[b].byKeyword;
            return comesBefore(options.albumOrder, stats[a].latest, folders[a].name, stats[b].latest,
                               folders[b].name);
        });
        for (const std::size_t child : children) {
            // Passing over a child here costs it its entry and its share in the totals, not its
            // pages: those went into the plan in its own turn.
            const AlbumStats& sub = stats[child];
            // An unlisted album is in no index, nor in its counts, dates and covers.
            if (sub.photos + sub.clips == 0 || folders[child].text.unlisted)
                continue;
            // An album of albums has its own photos' zip on its "Photos" entry.
            const std::string zip = folders[child].children.empty() ? zipText(zips, child, strings) : "";
            entries.push_back(IndexEntry{sub.coverThumb, sub.coverWeb, pageText(titles[child]),
                                         albumReference(places[child].control, options.perPage),
                                         pageText(statsText(sub, strings) + zip)});
            // Merged name by name rather than by adding the sums: two sub-albums of three photos
            // that share one make five here, not six.
            for (const auto& [relative, kind] : sub.listed)
                count(&own, relative, kind);
            addDates(&own, sub.earliest, sub.latest);
            // A cover named in album.txt may lie in a sub-album; else the first entry's cover.
            if (own.coverThumb.empty())
                own.coverThumb = sub.coverThumb, own.coverWeb = sub.coverWeb;
        }
        // Searches the jobs when the cover so far was taken from a sub-album, since a photo
        // further down is not among this album's own. If nothing matches, the sub-album's cover
        // stays.
        if (!folder.text.cover.empty() && ownThumb != own.coverThumb)
            for (const MediaJob& job : jobs) {
                const std::string& relative = job.source->relative;
                // The slash belongs to the test: without it, album "2024/Rom" would claim
                // "2024/Rome/a.jpg". A photo outside the album gives an empty name, which cannot
                // match, as the cover's name is not empty here.
                const std::string inAlbum = folder.path.empty() ? relative
                                                                : (relative.starts_with(folder.path + "/")
                                                                       ? relative.substr(folder.path.size() + 1)
                                                                       : std::string());
                // A photo from an unlisted album must not surface as the cover of a listed one. An
                // album that is itself unlisted may show it.
                if (isListed(job) && inAlbum == folder.text.cover &&
                    (folder.unlisted || !isInUnlistedAlbum(folders, relative))) {
                    // Built as galleryMediaOf builds thumbReference and webReference, so the cover
                    // links to the same files as the photo's own gallery does.
                    own.coverThumb = photoReference(prefix, thumbsFolder, job.pictureName);
                    own.coverWeb = photoReference(prefix, photosFolder, job.pictureName);
                }
            }
        const std::string indexName = (place.folder.empty() ? std::string() : place.folder + "/") + indexTemplateName;
        // The index takes place.control, the name that trails and the parent's entry link to, and
        // names the two templates added next.
        addIndex(&plan, out, place.control,
                 composeIndexFile(place.control, entries, ControlFileNames{indexName, errorName, tree.logName}));
        addTemplate(&plan, out, indexName,
                    fillTemplate(theme.index, place.control, titles[i], folder.text.description, trail, words));
        addTemplate(&plan, out, errorName, fillTemplate(theme.error, place.control, titles[i], "", trail, words));
    }
    return plan;
}

}  // namespace

PagePlan composePages(const MakeTree& tree, const std::vector<MediaJob>& jobs, const MakeOptions& options,
                      const Theme& theme, const fs::path& out, const ZipPlan& zips, int workers) {
    // The flat gallery needs neither the album tree nor the zips or workers: it is composed in one
    // go from the jobs, and takes its title from the options or else from the last part of the
    // photos' path.
    if (!options.flat)
        return composeCollection(options, out, tree, jobs, theme, zips, workers);
    const std::string title = options.title.empty() ? tree.photos.filename().string() : options.title;
    return composeFlat(options, out, jobs, theme, title, tree.logName);
}
