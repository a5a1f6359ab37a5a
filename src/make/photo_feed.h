// The collection's feed, photos/feed.xml, planned with the pages when
// --url is absolute: the photos and clips first published last, each with
// the link to its gallery page with it selected, and the time its entry
// last changed, which the manifest keeps.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "make/make_plan.h"
#include "make/make_tree.h"
#include "make/manifest.h"

// Whether a photo or clip has its place in the feed: every one a gallery
// lists but those of an unlisted album, which only its link leads to.
bool belongsInFeed(const MakeTree& tree, const MediaJob& job, const std::set<std::string>& leftOut);

struct FeedPlan {
    std::optional<PlannedPage> page;  // none without an absolute --url
    FeedMarks marks;                  // each entry's checksum and change, for the manifest
};

// "2024-05-01T10:00:00Z" as seconds since 1970; none when it is no such time.
std::optional<std::int64_t> parseUtcStamp(const std::string& stamp);

// The pages' link to a photo of a gallery: `script` (an absolute URL) with
// the query of the page that holds position `at` of the gallery, selected.
std::string photoPageUrl(const std::string& script, const std::string& control, std::size_t at, int length);

// The feed of the tree's photos and clips once the pages are planned (what
// they left out is not in it), compared with what `files` holds.
FeedPlan planFeed(const MakeTree& tree, const std::vector<MediaJob>& jobs, const PagePlan& pages,
                  const MakeOptions& options, const ManifestStart& start, const FileView& files);

// The feed among the pages the run writes, and kept from --prune.
void addFeed(PagePlan* pages, const FeedPlan& feed);
