// The control-file loader: the input is the file, named fuzz.ctl in a
// scratch directory of its own. Every photo the table took is read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "gallery/control_file.h"
#include "gallery/gallery_state.h"
#include "support/text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char directory[] = "/tmp/gallery-fuzz-loader-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen("fuzz.ctl", "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    copyText(galleryState.controlFile, "fuzz.ctl");
    LoadFailure failure{};
    const int result = loadControlFile(&failure);
    // The count must never outrun the table: every photo it counts is whole
    // (the loader takes none without its thumbnail and image), and past it
    // there is nothing.
    if (galleryState.photoCount < 0 || !photoThumbnail(galleryState, galleryState.photoCount).empty())
        std::abort();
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
