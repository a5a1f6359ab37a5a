// The control-file loader: the input is the file's text, read from memory by
// the rules a file is read by. Every photo the table took is read back, and
// every line of the input, and the input as one line, gets the same verdict
// from the walk over bit masks as from the walk over bytes, and no making of
// the masks passes a line that the walk over bytes refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gallery/control_file.h"
#include "gallery/control_file_internal.h"
#include "gallery/gallery_state.h"
#include "support/text.h"

namespace {

void compareWalks(std::string_view line) {
    const bool passes = passesAsPhotoLineBytes(line);
    if (passesAsPhotoLineMasked(line) != passes)
        std::abort();
    // Neither making of the masks may say a line passes that does not.
    for (const MaskWidth width : {MaskWidth::Narrow, MaskWidth::Wide})
        if (!passes && passesOverMasksAlone(line, width))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    compareWalks(input);
    for (std::size_t start = 0; start < size;) {
        const std::size_t feed = input.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? size : feed;
        compareWalks(input.substr(start, end - start));
        start = end + 1;
    }
    copyText(galleryState.controlFile, "fuzz.ctl");
    LoadFailure failure{};
    const int result = loadControlText(std::string_view(reinterpret_cast<const char*>(data), size), &failure);
    // The count must never outrun the table: every photo it counts is whole
    // (the loader takes none without its thumbnail and image), and past it
    // there is nothing.
    if (galleryState.photoCount < 0 || !photoThumbnail(galleryState, galleryState.photoCount).empty())
        std::abort();
    if (result != 0 && failure.code == ErrorCode::BadPhotoLine && failure.cause[0] == 0)
        std::abort();  // a refused photo line always says why
    std::size_t total = 0;
    for (std::int32_t i = 0; i < galleryState.photoCount; ++i) {
        if (photoThumbnail(galleryState, i).empty() || photoImage(galleryState, i).empty())
            std::abort();
        total += photoThumbnail(galleryState, i).size() + photoImage(galleryState, i).size() +
                 photoDescription(galleryState, i).size();
        for (std::int32_t slot = 0; slot < photoDownloadCount(galleryState, i); ++slot)
            total += downloadUrl(galleryState, i, slot).size() + downloadLabel(galleryState, i, slot).size();
    }
    if (result == 0 && (galleryState.logFile[0] == 0 || total > 2 * size + 21 * 3 * size))
        std::abort();
    return 0;
}
