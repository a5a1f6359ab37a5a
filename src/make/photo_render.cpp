#include "make/photo_render.h"

#include <vips/vips8>

#include <dlfcn.h>
#include <orc/orcprogram.h>

#include "check/text_file.h"
#include "make/part_file.h"
#include "make/media_file.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using vips::VImage;

namespace {

// The library's own warnings name no photo; failures come back as errors
// and are reported with the photo's name instead.
void dropWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

VImage shrunk(const VImage& image, int size, bool noRotate = false) {
    return image.thumbnail_image(
        size, VImage::option()->set("height", size)->set("size", VIPS_SIZE_DOWN)->set("no_rotate", noRotate));
}

// What the outputs hold, whatever the photo held: 8-bit sRGB without alpha.
VImage asWebColour(VImage image) {
    if (image.has_alpha())
        image = image.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    return image;
}

void saveJpeg(const VImage& image, const fs::path& target) {
    PartFile file(target);
    image.jpegsave(file.part.c_str(),
                   VImage::option()->set("Q", jpegQuality)->set("interlace", true)->set("strip", true));
    const std::string failure = commitPart(&file);
    if (!failure.empty())
        throw vips::VError(failure);
}

ImageSize uprightSize(const VImage& image) {
    ImageSize size{image.width(), image.height()};
    if (vips_image_get_orientation_swap(image.get_image()))
        std::swap(size.width, size.height);
    return size;
}

std::string errorText(const vips::VError& error, const std::vector<std::string>& ownFiles) {
    return reasonFromTrace(error.what(), ownFiles);
}

// The loader that reads the files a photo's extension names, and what
// their format is called.
struct FormatLoader {
    const char* extension;
    const char* loader;
    const char* format;
};
constexpr FormatLoader formatLoaders[] = {
    {".jpg", "jpegload", "JPEG"},  {".jpeg", "jpegload", "JPEG"}, {".png", "pngload", "PNG"},
    {".webp", "webpload", "WebP"}, {".tif", "tiffload", "TIFF"},  {".tiff", "tiffload", "TIFF"},
    {".heic", "heifload", "HEIF"}, {".heif", "heifload", "HEIF"}, {".avif", "heifload", "AVIF"},
    {".gif", "gifload", "GIF"},
};

bool loaderAvailable(const char* loader) {
    const GType type = vips_type_find("VipsOperation", loader);
    if (type == 0)
        return false;
    auto* operationClass = static_cast<VipsOperationClass*>(g_type_class_ref(type));
    const bool blocked = (operationClass->flags & VIPS_OPERATION_BLOCKED) != 0;
    g_type_class_unref(operationClass);
    return !blocked;
}

// Why no loader takes the file: its format is one this build lacks (or
// whose loader is blocked), or the file is no image at all (a text file
// named .jpg, say). `found` is the loader its contents call for, if any.
std::string noLoaderReason(const fs::path& source, const char* found) {
    const std::string extension = lowerCase(source.extension().string());
    for (const FormatLoader& known : formatLoaders)
        if (extension == known.extension && !loaderAvailable(known.loader))
            return std::string("this build's image library cannot read ") + known.format + " files";
    if (found != nullptr)
        return std::string("this build's image library cannot read its format (") + found + " is not available)";
    return "not an image: its contents are in no format the image library reads";
}

bool showsLocation(const VImage& image) {
    bool found = false;
    vips_image_map(
        image.get_image(),
        [](VipsImage*, const char* name, GValue*, void* found) -> void* {
            // libexif numbers the GPS directory 3.
            if (std::string_view(name).starts_with("exif-ifd3-"))
                *static_cast<bool*>(found) = true;
            return nullptr;
        },
        &found);
    const void* xmp = nullptr;
    std::size_t length = 0;
    if (!found && vips_image_get_typeof(image.get_image(), VIPS_META_XMP_NAME) != 0 &&
        vips_image_get_blob(image.get_image(), VIPS_META_XMP_NAME, &xmp, &length) == 0) {
        const std::string_view packet(static_cast<const char*>(xmp), length);
        found = packet.find("GPSLatitude") != std::string_view::npos ||
                packet.find("GPSLongitude") != std::string_view::npos;
    }
    return found;
}

// The image library compiles its vector code (liborc) under a lock of its
// own but frees it under none, and liborc keeps the code of every program
// in one list of chunks that a free rewrites: two workers tearing down
// their pipelines at once, or one tearing down while another builds,
// corrupt it. Every compile and every free therefore takes this one lock.
// The image library calls both through the dynamic linker, which finds
// the definitions below in the program before liborc's own.
std::mutex vectorCodeLock;

}  // namespace

extern "C" {

OrcCompileResult orc_program_compile(OrcProgram* program) {
    static auto* const own =
        reinterpret_cast<decltype(&orc_program_compile)>(::dlsym(RTLD_NEXT, "orc_program_compile"));
    const std::lock_guard<std::mutex> hold(vectorCodeLock);
    return own(program);
}

void orc_program_free(OrcProgram* program) {
    static auto* const own = reinterpret_cast<decltype(&orc_program_free)>(::dlsym(RTLD_NEXT, "orc_program_free"));
    const std::lock_guard<std::mutex> hold(vectorCodeLock);
    own(program);
}

}  // extern "C"

int startImageLibrary(const char* programName) {
    if (VIPS_INIT(programName) != 0)
        return -1;
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, dropWarning, nullptr);
    // Every photo is read once: cached operations would only hold memory.
    vips_cache_set_max(0);
    // Parallel work is a worker per photo; a photo's own pipeline runs on its
    // worker's thread alone, which decodes as fast and keeps a worker small.
    vips_concurrency_set(1);
    return 0;
}

void stopImageLibrary() { vips_shutdown(); }

std::string reasonFromTrace(std::string_view trace, const std::vector<std::string>& ownFiles) {
    for (std::string_view line : splitLines(trace)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const bool namesAFile = line.find('/') != std::string_view::npos;
        const bool namesOwnFile = std::any_of(ownFiles.begin(), ownFiles.end(), [&](const std::string& file) {
            return line.find(file) != std::string_view::npos;
        });
        // The trace holds several lines of one failure; the first says what failed.
        if (!namesAFile || namesOwnFile)
            return std::string(line);
    }
    return "the image library gave no reason";
}

std::string readPhotoHeader(const fs::path& source, PhotoHeader* header) {
    const char* loader = vips_foreign_find_load(source.c_str());
    if (loader == nullptr || !loaderAvailable(loader))
        return noLoaderReason(source, loader);
    try {
        const VImage image = VImage::new_from_file(source.c_str(), VImage::option()->set("access", "sequential"));
        header->full = uprightSize(image);
        header->hasLocation = showsLocation(image);
    } catch (const vips::VError& error) {
        return errorText(error, {source.string()});
    }
    return "";
}

namespace {

VImage largeFromFile(const fs::path& source, bool noRotate) {
    return VImage::thumbnail(source.c_str(), largeWebSize,
                             VImage::option()
                                 ->set("height", largeWebSize)
                                 ->set("size", VIPS_SIZE_DOWN)
                                 ->set("no_rotate", noRotate)
                                 ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
}

ImageSize sizeOf(const VImage& image) { return ImageSize{image.width(), image.height()}; }

}  // namespace

std::string plannedSizes(const fs::path& source, PhotoSizes* sizes) {
    try {
        const VImage header = VImage::new_from_file(source.c_str(), VImage::option()->set("access", "sequential"));
        // Built but never computed: the pipeline's sizes are known before any
        // pixel is. Turned upright, the copies fit the same squares.
        const VImage large = largeFromFile(source, true);
        const VImage web = shrunk(large, webSize, true);
        const VImage small = shrunk(web, smallWebSize, true);
        sizes->large = sizeOf(large);
        sizes->web = sizeOf(web);
        sizes->small = sizeOf(small);
        if (vips_image_get_orientation_swap(header.get_image()))
            for (ImageSize* size : {&sizes->large, &sizes->web, &sizes->small})
                std::swap(size->width, size->height);
    } catch (const vips::VError& error) {
        return errorText(error, {source.string()});
    }
    return "";
}

std::string renderPhoto(const fs::path& source, const PictureTargets& targets, PhotoSizes* sizes) {
    std::vector<std::string> ownFiles{source.string()};
    for (const fs::path* file : {&targets.web, &targets.small, &targets.large, &targets.thumb, &targets.smallThumb}) {
        ownFiles.push_back(file->string());
        ownFiles.push_back(partName(*file).string());
    }
    try {
        // The largest copy comes from the file, so the decoder shrinks while
        // it reads; every smaller one then comes from a larger one held in
        // memory. A truncated or damaged photo fails here rather than coming
        // out grey.
        const VImage large = asWebColour(largeFromFile(source, false)).copy_memory();
        const VImage web = shrunk(large, webSize).copy_memory();
        const VImage small = shrunk(web, smallWebSize);
        const VImage thumb = shrunk(web, thumbSize).copy_memory();
        const VImage smallThumb = shrunk(thumb, smallThumbSize);
        sizes->large = sizeOf(large);
        sizes->web = sizeOf(web);
        sizes->small = sizeOf(small);
        saveJpeg(large, targets.large);
        saveJpeg(web, targets.web);
        saveJpeg(small, targets.small);
        saveJpeg(thumb, targets.thumb);
        saveJpeg(smallThumb, targets.smallThumb);
    } catch (const vips::VError& error) {
        return errorText(error, ownFiles);
    }
    return "";
}

std::string decodeFailure(const fs::path& source) {
    try {
        asWebColour(largeFromFile(source, false)).copy_memory();
    } catch (const vips::VError& error) {
        return errorText(error, {source.string()});
    }
    return "";
}

void forgetImageErrors() { vips_error_clear(); }

std::string readWebSize(const fs::path& web, ImageSize* size) {
    try {
        const VImage made = VImage::new_from_file(web.c_str());
        *size = sizeOf(made);
    } catch (const vips::VError& error) {
        return errorText(error, {web.string()});
    }
    return "";
}

std::string readMadeSizes(const PictureTargets& targets, PhotoSizes* sizes) {
    const std::pair<const fs::path*, ImageSize*> copies[] = {
        {&targets.web, &sizes->web}, {&targets.small, &sizes->small}, {&targets.large, &sizes->large}};
    for (const auto& [file, size] : copies) {
        try {
            const VImage made = VImage::new_from_file(file->c_str());
            *size = sizeOf(made);
        } catch (const vips::VError& error) {
            return errorText(error, {file->string()});
        }
    }
    return "";
}

namespace {

// A play mark (a dark disc with a white triangle) in the middle and the
// duration at the bottom right, so that a clip reads as one among photos.
VImage playMarked(const VImage& picture, const std::string& duration) {
    const int width = picture.width();
    const int height = picture.height();
    const VImage xyz = VImage::xyz(width, height);
    const VImage x = xyz[0];
    const VImage y = xyz[1];
    const double radius = std::min(width, height) * 0.17;
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    const VImage dx = x - cx;
    const VImage dy = y - cy;
    const VImage disc = (dx * dx + dy * dy) <= radius * radius;
    // The triangle sits a little right of the centre, where it looks centred.
    const double left = cx - radius * 0.35;
    const double right = cx + radius * 0.55;
    const double slope = radius * 0.5 / (right - left);
    const VImage triangle = (x >= left) & (dy.abs() <= (right - x) * slope);
    VImage marked = picture.cast(VIPS_FORMAT_FLOAT);
    marked = disc.ifthenelse(marked * 0.45, marked);
    marked = triangle.ifthenelse(std::vector<double>{255, 255, 255}, marked);

    const int points = std::max(9, height / 16);
    const VImage text =
        VImage::text(duration.c_str(),
                     VImage::option()->set("font", ("DejaVu Sans Bold " + std::to_string(points)).c_str()));
    const int pad = std::max(2, points / 3);
    const int boxWidth = text.width() + 2 * pad;
    const int boxHeight = text.height() + 2 * pad;
    if (boxWidth + pad < width && boxHeight + pad < height) {
        const int bx = width - boxWidth - pad;
        const int by = height - boxHeight - pad;
        const VImage box = (x >= bx) & (x < bx + boxWidth) & (y >= by) & (y < by + boxHeight);
        marked = box.ifthenelse(marked * 0.35, marked);
        const VImage alpha = text.embed(bx + pad, by + pad, width, height) / 255.0;
        marked = marked * (1 - alpha) + alpha * 255;
    }
    return marked.cast(VIPS_FORMAT_UCHAR);
}

}  // namespace

std::string renderPoster(std::string_view png, const fs::path& web, const fs::path& thumb,
                         const std::string& duration, ImageSize* madeSize) {
    try {
        VImage large = VImage::new_from_buffer(png.data(), png.size(), "");
        large = asWebColour(large).copy_memory();
        *madeSize = ImageSize{large.width(), large.height()};
        const VImage small = playMarked(asWebColour(shrunk(large, thumbSize)), duration);
        saveJpeg(large, web);
        saveJpeg(small, thumb);
    } catch (const vips::VError& error) {
        return errorText(error, {web.string(), thumb.string(), partName(web).string(), partName(thumb).string()});
    }
    return "";
}
