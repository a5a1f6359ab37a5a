// The albums by keyword (gallery make --tags): a Tags album at the top with
// an album for each keyword of the photos, nested as the keywords are, each
// listing the photos that carry it under the pictures their folder albums
// published, so that no picture is made or copied for them.
#pragma once

#include <cstddef>
#include <vector>

#include "make/make_options.h"
#include "make/make_plan.h"

// Whether a photo of the folder album `folder` may stand in the albums by
// keyword: a photo its folder album lists. A mark that keeps an album off
// the pages must keep its photos off Tags too, and is asked here.
bool showsInKeywordAlbums(const MakeTree& tree, std::size_t folder, const MediaJob& job);

// The Tags album and its albums added to the tree after its folder albums,
// with their places, and the top placed again as an index that holds them.
// The keywords are those the photos' metadata gave, the trees that
// `options.tagsExclude` names left out; nothing is added when none is left.
void addKeywordAlbums(MakeTree* tree, const std::vector<MediaJob>& jobs, const MakeOptions& options);
