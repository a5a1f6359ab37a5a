// The template processor over a small gallery: the input is the template.
// Its first bytes choose the paging values, so that tags reach past both
// ends of the table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "gallery/control_file.h"
#include "gallery/gallery_state.h"
#include "render/template.h"
#include "support/text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char directory[] = "/tmp/gallery-fuzz-template-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    // Five photos with 0 to 4 downloads, read again from this text as the
    // tags ask for them.
    static std::string control = "\"g<&>\\\"'.ctl\"\n8\nt.html\nt.html\naccess.log\n";
    for (int k = 0; k < 5; ++k) {
        control += "t.jpg \"i " + std::to_string(k) + ".jpg\" " + std::to_string(k);
        for (int slot = 0; slot < k; ++slot)
            control += slot == 1 ? " \"l 1\" u" : " l u";
        control += " \"d <b>x</b>\"\n";
    }
    copyText(galleryState.controlFile, "g<&>\"'.ctl");
    LoadFailure failure{};
    if (loadControlText(control, &failure) != 0 || galleryState.photoCount != 5)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    galleryState.base = static_cast<std::int8_t>(data[0]);
    galleryState.length = static_cast<std::int8_t>(data[1]);
    galleryState.pageStep = galleryState.length;
    galleryState.selected = static_cast<std::int8_t>(data[2]);
    std::FILE* file = std::fopen("t.html", "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data + 3, 1, size - 3, file);
    std::fclose(file);
    renderTemplate("t.html", "(1) Bad parameter.");
    return 0;
}
