// A collection's feed: an Atom document (RFC 4287) of the photos published
// last, so that a visitor's feed reader shows each new photo once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most recent photos a feed holds.
constexpr std::size_t feedEntryLimit = 50;

// One photo of the feed. Texts are as the owner wrote them, in any bytes;
// references are absolute URLs.
struct FeedEntry {
    std::string id;  // its tag: URI, from feedEntryId
    std::string title;
    std::int64_t published = 0;  // its first publication, seconds since 1970 (UTC)
    std::int64_t updated = 0;    // its last change, never before `published`
    std::string summary;         // plain text; "" for none
    std::string thumbnailUrl;    // "" for none
    std::string webUrl;          // the web copy; "" for none
    std::string webType;         // its media type, "image/jpeg", "video/mp4"; "" unknown
    std::string pageUrl;         // the photo's page
};

struct FeedHead {
    std::string id;  // a tag: URI or the collection's URL
    std::string title;
    std::string author;    // the owner's name
    std::string selfUrl;   // where the feed itself is served
    std::string pageUrl;   // the collection's first page; "" for none
    std::string language;  // of its texts, "en", as the pages' strings; "" for none
    // The feed's time when it holds no photo; with photos it is the newest
    // entry's.
    std::int64_t updated = 0;
};

// "tag:HOST,YYYY-MM-DD:/PATH" (RFC 4151): the host lower-cased, the day of
// the photo's first publication (UTC), and its path in the collection with
// every byte outside what the URI allows percent-encoded. The same photo
// keeps its id for as long as it keeps its path, whatever else changes.
std::string feedEntryId(std::string_view host, std::string_view photoPath, std::int64_t firstPublished);

// Text for XML 1.0 content or attribute values: & < > " ' as references,
// a character XML 1.0 cannot hold (control bytes, U+FFFE, U+FFFF) left
// out, and a byte that is no UTF-8 as U+FFFD.
std::string xmlText(std::string_view raw);

// "2024-05-01T10:02:31Z".
std::string rfc3339(std::int64_t moment);

// The feed of the `feedEntryLimit` entries first published last, newest
// first (an id breaking a tie), as UTF-8 XML.
std::string atomFeed(const FeedHead& head, std::vector<FeedEntry> entries);
