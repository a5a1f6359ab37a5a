// `gallery check DIR`: a collection checked as a whole. Every gallery and
// index in the folder is checked as one gallery is, and the links between
// them too: every link of an index or a trail leads to an album that is
// there, and every album can be reached from the top.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/gallery_check.h"

// What an unlisted album's templates carry in their head; the check knows
// such an album by it, and warns where a listed name reaches its files.
constexpr char noindexMeta[] = "<meta name=\"robots\" content=\"noindex\">";

struct CollectionReport {
    std::vector<std::string> controls;  // every control file checked, those reached from the top first
    std::int32_t photoCount = 0;        // photo lines of the galleries, album entries not counted
    std::vector<Finding> findings;      // each once, though several galleries share a file
    int errors = 0;
    int warnings = 0;
};

// `options.dir` is the collection's folder, `options.top` its top control file.
CollectionReport checkCollection(const CheckOptions& options);

// As formatReport writes one gallery's report.
std::string formatCollectionReport(const CheckOptions& options, const CollectionReport& report);

// 0 when clean, 1 with warnings only, 2 with an error.
int exitStatusOf(const CollectionReport& report);
