/*
 * Describes the command line of the `make` subcommand to CLI11 and ties each option to a field of
 * a MakeOptions that the caller owns. Nothing is read or decided while the options are added: the
 * fields change when the parent app parses, and an option that is not given leaves its field at
 * the value the struct started with. Bad values and contradictory flags are refused during that
 * parse, so the run starts from options already checked. The worker count is settled afterwards,
 * from the parsed options.
 */
#include "make/make_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <thread>

#include "support/version.h"

// Matches the exact lower-case spelling and has no way to report an unknown one. The IsMember
// checks on --order and --album-order therefore have to list the same four names: CLI11 runs them
// before the callbacks that call this.
PhotoOrder orderNamed(const std::string& name) {
    if (name == "date-desc")
        return PhotoOrder::DateDesc;
    if (name == "name")
        return PhotoOrder::Name;
    if (name == "name-desc")
        return PhotoOrder::NameDesc;
    // "date" has no test of its own and ends here, as would any name added to the checks but not
    // above.
    return PhotoOrder::Date;
}

// CLI11 keeps references to the fields, and two callbacks keep the pointer, so `options` must
// outlive the parse and not move before it. Its defaults must also be in place before the call,
// because capture_default_str reads them at once for the help text. The subcommand returned
// belongs to `parent`.
CLI::App* addMakeCommand(CLI::App* parent, MakeOptions* options) {
    CLI::App* make = parent->add_subcommand("make",
                                            "Make a gallery from a folder of photos: thumbnails, web-size copies, "
                                            "originals, the control files and their templates; a gallery for "
                                            "each folder of photos and an album index for each folder of albums.");
    // CLI11 ends the parse by throwing when it meets this flag, so it works without PHOTOS and
    // --out, which are otherwise required.
    make->set_version_flag("--version", std::string("gallery ") + versionText);
    // Plain text that nothing ties to the code it describes: a change to the file suffixes, the 4
    // s limit, the kept metadata or the exit statuses has to be repeated here by hand.
    make->footer(
        "Photos are the files named .jpg .jpeg .png .webp .tif .tiff .heic .heif .avif .gif, in any case; one that "
        "cannot be made is named with the reason and skipped. A link to a file or folder is taken only when it leads "
        "inside PHOTOS; no published file is a symbolic link, nor a photo's original a hard link to it unless "
        "--link-originals.\n"
        "Clips are the files named .mp4 .mov .m4v .3gp .mkv .webm .avi that hold video, made with ffmpeg into a "
        "poster, a thumbnail and an MP4 web copy; a clip under 4 s beside a photo of the same name is a live "
        "photo's motion and left out.\n"
        "A photo's original (its full-size download) is a copy that keeps only the date and time, camera and lens, "
        "exposure, orientation, ICC profile, caption and title, copyright and artist: the rest of its metadata, "
        "location and place names among it, is left out. Each copy takes as much disk as its photo; a HEIF or "
        "AVIF photo's is a JPEG made from it.\n"
        "A photo's description is the sidecar beside it: a.html (HTML, taken as written), else a.txt (plain "
        "text, escaped for the page); else the photo's own caption (XMP, IPTC, EXIF), unless that is camera "
        "boilerplate such as OLYMPUS DIGITAL CAMERA.\n"
        "An album's title is its folder's name, or line 1 of an album.txt in the folder; its other lines are the "
        "album's description, a line \"cover: NAME\" names the cover photo, and a line \"unlisted\" keeps the "
        "album out of every index, under an unguessable name (its link is in the summary).\n"
        "A .galleryignore in any folder lists files and folders (a trailing /) not to read, one pattern a "
        "line relative to that folder, as fnmatch with FNM_PATHNAME reads it; # starts a comment.\n"
        "Exit status: 0 when every photo was made, 1 when some were skipped (the rest is made) or when the photo "
        "folder holds none or fewer than half of the photos the output folder's manifest lists (nothing is then "
        "removed), 2 when an error stopped the run or the check found one in what it made.");
    // Having no dashes makes it a positional argument. The check fails the parse when the folder
    // is missing or is a file.
    make->add_option("PHOTOS", options->photos,
                     "Folder of photos (JPEG, PNG, WebP, TIFF, HEIF, AVIF, GIF), subfolders included; only read")
        ->required()
        ->check(CLI::ExistingDirectory);
    // Required but not checked for existence, since the run makes the folder itself when it claims
    // the output.
    make->add_option("--out", options->out, "Folder the gallery is written to")->required();
    make->add_option("--url", options->urlPrefix,
                     "What the references start with, before the path inside the output folder; an absolute "
                     "one (https://example.org/) also gives link previews and the feed photos/feed.xml")
        ->capture_default_str();
    make->add_option("--name", options->controlName, "Name of the control file in the output folder")
        ->capture_default_str();
    // No default is captured, as the field starts empty and empty means the title is taken from
    // album.txt or the folder; the help says so in words.
    make->add_option("--title", options->title,
                     "Title of the collection, the top page's heading (default: the top album.txt or the folder's "
                     "name)");
    // The field is an enum, so the option takes a string and a callback converts it. default_str
    // only changes the help: without --order the callback does not run, and the order is the one
    // MakeOptions starts with. The two must be kept the same by hand.
    make->add_option_function<std::string>(
            "--order", [options](const std::string& order) { options->order = orderNamed(order); },
            "Photos in a gallery: date (the EXIF date taken, then by name, undated photos last), date-desc, name, "
            "name-desc")
        ->check(CLI::IsMember({"date", "date-desc", "name", "name-desc"}))
        ->default_str("date");
    // As for --order, but the default named here is date-desc and has to agree with
    // MakeOptions::albumOrder.
    make->add_option_function<std::string>(
            "--album-order", [options](const std::string& order) { options->albumOrder = orderNamed(order); },
            "Albums in an index, by their latest photo or by name: date, date-desc, name, name-desc")
        ->check(CLI::IsMember({"date", "date-desc", "name", "name-desc"}))
        ->default_str("date-desc");
    // The check applies only to a folder that is given; left out, the path stays empty, which
    // stands for the installed theme.
    make->add_option("--theme", options->theme,
                     "Folder of the templates every page is written from: master.html, error.html, index.html "
                     "(default: the installed theme)")
        ->check(CLI::ExistingDirectory);
    // Any name passes the parse, because a theme may bring a strings file for a language not
    // listed in this help.
    make->add_option("--lang", options->language,
                     "Language of the pages' words, dates and numbers: a strings file of the theme's, "
                     "strings/LANG.txt (the default theme's when --theme has none): en, de, fr, es, it, nl. A "
                     "text the file lacks is the English one, with a warning")
        ->capture_default_str();
    // Both ends of a Range are allowed: 1 and 200 pass, 0 and 201 stop the parse.
    make->add_option("--per-page", options->perPage,
                     "Photos on a page, in every link the pages, the album indexes and the trail write")
        ->check(CLI::Range(1, 200))
        ->capture_default_str();
    make->add_option("--footer", options->footer,
                     "The owner's line at the foot of every page, as plain text (a copyright, say)");
    make->add_flag("--exif", options->exif,
                   "A line under each caption: date taken, camera, lens, focal length, aperture, exposure time and "
                   "ISO, from the photo's EXIF (never its location)");
    make->add_flag("--album-zip", options->albumZip,
                   "Each folder of photos also as one zip of its full-size downloads, in originals/ beside them, "
                   "linked from its pages; written again only when its photos change");
    make->add_option("--script-url", options->scriptUrl,
                     "Where gallery.cgi serves the pages, for the links of the feed that an absolute --url makes "
                     "(photos/feed.xml): a path on the --url's site or an absolute URL")
        ->capture_default_str();
    // Kept in a variable so that --tags can name it as its opposite.
    CLI::Option* flat =
        make->add_flag("--flat", options->flat, "One gallery of every photo, subfolders included, without albums");
    // A flat gallery has no albums for the keywords to go under. CLI11 applies an exclusion both
    // ways, so the pair is refused in either order.
    make->add_flag("--tags", options->tags,
                   "A Tags album at the top with an album for each keyword of the photos (a keyword's place in a "
                   "hierarchy as nested albums), holding the photos that carry it. Every keyword outside the "
                   "--tags-exclude trees becomes a public album name")
        ->excludes(flat);
    // One argument may hold several patterns: "a|*,b" becomes "a|*" and "b", and a repeated option
    // adds to them. A pattern can thus hold | but no comma. Values given take the place of the
    // default list instead of joining it.
    make->add_option("--tags-exclude", options->tagsExclude,
                     "Keyword trees left out of --tags, as fnmatch patterns of the keyword's path with | between "
                     "its steps, in any letter case; repeat it or separate patterns with commas (they replace the "
                     "default; '' leaves nothing out). Places and people stay private by default")
        ->delimiter(',')
        ->capture_default_str();
    // The range starts at 1, so 0 cannot be typed and stays the mark for "not given" that
    // oneWorkerPerCore looks for.
    make->add_option("--jobs", options->jobs, "Photos processed at once (default: one per core)")
        ->check(CLI::Range(1, 1024));
    make->add_option("--video-size", options->videoSize,
                     "Long side of a clip's web copy in pixels; a clip is never enlarged")
        ->check(CLI::Range(160, 8192))
        ->capture_default_str();
    make->add_flag("--keep-location", options->keepLocation,
                   "Publish originals of photos and clips with their location (GPS data and place names). "
                   "A clip's original is always a copy of its streams, never a link, so it takes as much disk "
                   "again as the clip");
    make->add_flag("--link-originals", options->linkOriginals,
                   "Publish a photo's original as a hard link to it when its metadata holds nothing off the list, "
                   "to save the disk a copy; a linked original follows later edits of its photo until the next run");
    // Kept in a variable for --prune, which asks for the opposite and excludes it below.
    CLI::Option* keepRemoved =
        make->add_flag("--keep-removed", options->keepRemoved,
                       "Keep what was published of photos and clips that are gone from the photo folder, and the "
                       "pages of albums that are gone (a run removes them by default, as its manifest in the output "
                       "folder lists them)");
    make->add_flag("--prune", options->prune,
                   "As a run does by default, and also remove every file in thumbs/, photos/ and originals/ that "
                   "no photo or clip makes (an earlier version's too), and every page the tool wrote that no album "
                   "of the run has, whether or not the manifest lists it")
        ->excludes(keepRemoved);
    // One flag lifts several guards: given to replace an edited template, it also lets the removal
    // go ahead when fewer than half of the photos are left.
    make->add_flag("--force", options->force,
                   "Replace control files and templates that were edited by hand, and a flat gallery by albums; "
                   "remove what was published of photos that are gone even when fewer than half are left");
    // Excludes no other flag, so the effect of --prune or --force can be looked at first.
    make->add_flag("--dry-run", options->dryRun,
                   "Read each photo's header as a run does and print what the run would do: the photos it would "
                   "make and skip, the files it would write or remove; change nothing");
    return make;
}

// hardware_concurrency counts hardware threads and may return 0 when it cannot tell; max then
// gives one worker rather than none. With --jobs 3 the result is 3 on any machine; without it, 8
// on a machine that reports 8.
int oneWorkerPerCore(const MakeOptions& options) {
    return options.jobs > 0 ? options.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}
