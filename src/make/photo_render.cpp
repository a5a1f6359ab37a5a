#include "make/photo_render.h"

#include <vips/vips8>

#include <dlfcn.h>
#include <malloc.h>
#include <orc/orcprogram.h>

#include "check/text_file.h"
#include "make/beneath_open.h"
#include "make/part_file.h"
#include "make/media_file.h"

#include <algorithm>
#include <atomic>
#include <optional>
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
    const char* loader;  // the one that reads a photo's source
    const char* format;
};
constexpr FormatLoader formatLoaders[] = {
    {".jpg", "jpegload_source", "JPEG"},  {".jpeg", "jpegload_source", "JPEG"}, {".png", "pngload_source", "PNG"},
    {".webp", "webpload_source", "WebP"}, {".tif", "tiffload_source", "TIFF"},  {".tiff", "tiffload_source", "TIFF"},
    {".heic", "heifload_source", "HEIF"}, {".heif", "heifload_source", "HEIF"}, {".avif", "heifload_source", "AVIF"},
    {".gif", "gifload_source", "GIF"},
};

const FormatLoader* loaderFor(const fs::path& name) {
    const std::string extension = lowerCase(name.extension().string());
    for (const FormatLoader& known : formatLoaders)
        if (extension == known.extension)
            return &known;
    return nullptr;
}

bool loaderAvailable(const char* loader) {
    const GType type = vips_type_find("VipsOperation", loader);
    if (type == 0)
        return false;
    auto* operationClass = static_cast<VipsOperationClass*>(g_type_class_ref(type));
    const bool blocked = (operationClass->flags & VIPS_OPERATION_BLOCKED) != 0;
    g_type_class_unref(operationClass);
    return !blocked;
}

// The format a loader reads, as a reason names it: "SVG" for svgload_source.
std::string formatOfLoader(const char* loader) {
    const GType type = vips_type_find("VipsOperation", loader);
    for (const FormatLoader& known : formatLoaders)
        if (type != 0 && vips_type_find("VipsOperation", known.loader) == type)
            return known.format;
    std::string nickname = type != 0 ? vips_nickname_find(type) : loader;
    nickname = nickname.substr(0, nickname.find("load"));
    for (char& c : nickname)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return nickname;
}

// The photo's bytes as the image library's source, opened beneath the photo
// folder, once the loader of its extension is the one its contents call
// for. "" or why it is not read: a link out of the folder, a format this
// build lacks (or whose loader is blocked), contents of another format than
// its name says (an SVG named .jpg), or no image at all (a text file named
// .jpg, say).
std::string photoSource(const MediaFile& photo, std::optional<vips::VSource>* source) {
    const FormatLoader* expected = loaderFor(photo.file.filename());
    if (expected == nullptr)
        return "its name is no photo's";
    if (!loaderAvailable(expected->loader))
        return std::string("this build's image library cannot read ") + expected->format + " files";
    std::string failure;
    const std::optional<FileDescriptor> file = openInPhotoFolder(photo.photoFolder, photo.relative, &failure);
    if (!file)
        return failure;
    try {
        // The library keeps a descriptor of its own.
        vips::VSource opened = vips::VSource::new_from_descriptor(file->get());
        const char* found = vips_foreign_find_load_source(opened.get_source());
        if (found == nullptr)
            return "not an image: its contents are in no format the image library reads";
        if (vips_type_find("VipsOperation", found) != vips_type_find("VipsOperation", expected->loader))
            return "its contents are " + formatOfLoader(found) + ", not the " + expected->format + " its name says";
        source->emplace(opened);
    } catch (const vips::VError& error) {
        return errorText(error, {photo.file.string()});
    }
    return "";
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

// A photo's copies held in memory are a few megabytes each, freed and taken
// again by every photo. With the allocator's thresholds left to adjust
// themselves, each free hands them back to the kernel and each photo faults
// in fresh zeroed pages, four times as many faults as one process per core
// takes and more than twice its system time, with every worker's thread
// in one address space. Fixed, they stay in each worker's arena for its
// next photo, which never holds more than the most one photo needs.
constexpr int largestHeapBlock = 32 << 20;  // the most the allocator lets a heap serve
constexpr int keptFreeMemory = 256 << 20;   // beyond any arena's heap: never trimmed

namespace {

std::once_flag imageLibraryStart;
std::atomic<int> imageLibraryStatus{1};  // 1: not started yet
// The name the library is started under, given before any worker starts.
const char* imageLibraryProgram = "gallery";

// The library started at its first need, once; "" or why it cannot start.
std::string imageLibraryMissing() {
    return startImageLibrary(imageLibraryProgram) == 0 ? std::string() : std::string(imageLibraryCannotStart);
}

}  // namespace

void nameImageLibrary(const char* programName) { imageLibraryProgram = programName; }

int startImageLibrary(const char* programName) {
    std::call_once(imageLibraryStart, [programName] {
        // A refused setting leaves the allocator as it was, which is only slower.
        (void)::mallopt(M_MMAP_THRESHOLD, largestHeapBlock);
        (void)::mallopt(M_TRIM_THRESHOLD, keptFreeMemory);
        if (VIPS_INIT(programName) != 0) {
            imageLibraryStatus = -1;
            return;
        }
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, dropWarning, nullptr);
        // Every photo is read once: cached operations would only hold memory.
        vips_cache_set_max(0);
        // Parallel work is a worker per photo; a photo's own pipeline runs on its
        // worker's thread alone, which decodes as fast and keeps a worker small.
        vips_concurrency_set(1);
        imageLibraryStatus = 0;
    });
    return imageLibraryStatus;
}

bool imageLibraryFailed() { return imageLibraryStatus < 0; }

void stopImageLibrary() {
    if (imageLibraryStatus == 0)
        vips_shutdown();
}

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

std::string readPhotoHeader(const MediaFile& source, PhotoHeader* header) {
    if (std::string missing = imageLibraryMissing(); !missing.empty())
        return missing;
    std::optional<vips::VSource> opened;
    std::string failure = photoSource(source, &opened);
    if (!failure.empty())
        return failure;
    try {
        const VImage image = VImage::new_from_source(*opened, "", VImage::option()->set("access", "sequential"));
        header->full = uprightSize(image);
        header->hasLocation = showsLocation(image);
    } catch (const vips::VError& error) {
        return errorText(error, {source.file.string()});
    }
    return "";
}

namespace {

VImage largeFromSource(const vips::VSource& source, bool noRotate) {
    return VImage::thumbnail_source(source, largeWebSize,
                                    VImage::option()
                                        ->set("height", largeWebSize)
                                        ->set("size", VIPS_SIZE_DOWN)
                                        ->set("no_rotate", noRotate)
                                        // A source's loader is told this in its options alone.
                                        ->set("option_string", "fail_on=truncated"));
}

ImageSize sizeOf(const VImage& image) { return ImageSize{image.width(), image.height()}; }

}  // namespace

std::string plannedSizes(const MediaFile& source, PhotoSizes* sizes) {
    if (std::string missing = imageLibraryMissing(); !missing.empty())
        return missing;
    // Each read has a source of its own, so that neither moves the other's place.
    std::optional<vips::VSource> forHeader;
    std::optional<vips::VSource> forLarge;
    std::string failure = photoSource(source, &forHeader);
    if (failure.empty())
        failure = photoSource(source, &forLarge);
    if (!failure.empty())
        return failure;
    try {
        const VImage header = VImage::new_from_source(*forHeader, "", VImage::option()->set("access", "sequential"));
        // Built but never computed: the pipeline's sizes are known before any
        // pixel is. Turned upright, the copies fit the same squares.
        const VImage large = largeFromSource(*forLarge, true);
        const VImage web = shrunk(large, webSize, true);
        const VImage small = shrunk(web, smallWebSize, true);
        sizes->large = sizeOf(large);
        sizes->web = sizeOf(web);
        sizes->small = sizeOf(small);
        if (vips_image_get_orientation_swap(header.get_image()))
            for (ImageSize* size : {&sizes->large, &sizes->web, &sizes->small})
                std::swap(size->width, size->height);
    } catch (const vips::VError& error) {
        return errorText(error, {source.file.string()});
    }
    return "";
}

std::string renderPhoto(const MediaFile& source, const PictureTargets& targets, PhotoSizes* sizes) {
    if (std::string missing = imageLibraryMissing(); !missing.empty())
        return missing;
    std::optional<vips::VSource> opened;
    std::string failure = photoSource(source, &opened);
    if (!failure.empty())
        return failure;
    std::vector<std::string> ownFiles{source.file.string()};
    for (const fs::path* file : {&targets.web, &targets.small, &targets.large, &targets.thumb, &targets.smallThumb}) {
        if (file->empty())
            continue;
        ownFiles.push_back(file->string());
        ownFiles.push_back(partName(*file).string());
    }
    try {
        // The largest copy comes from the file, so the decoder shrinks while
        // it reads; every smaller one then comes from a larger one held in
        // memory. A truncated or damaged photo fails here rather than coming
        // out grey.
        // The copies carry no profile, and the one a HEIF loader attaches
        // does not outlive the loader, which copy_memory lets go.
        VImage loaded = largeFromSource(*opened, false).copy();
        loaded.remove(VIPS_META_ICC_NAME);
        const VImage large = asWebColour(loaded).copy_memory();
        const VImage web = shrunk(large, webSize).copy_memory();
        const VImage small = shrunk(web, smallWebSize);
        const VImage thumb = shrunk(web, thumbSize).copy_memory();
        const VImage smallThumb = shrunk(thumb, smallThumbSize);
        sizes->large = sizeOf(large);
        sizes->web = sizeOf(web);
        sizes->small = sizeOf(small);
        for (const auto& [image, target] :
             {std::pair{&large, &targets.large}, std::pair{&web, &targets.web}, std::pair{&small, &targets.small},
              std::pair{&thumb, &targets.thumb}, std::pair{&smallThumb, &targets.smallThumb}})
            if (!target->empty())
                saveJpeg(*image, *target);
    } catch (const vips::VError& error) {
        return errorText(error, ownFiles);
    }
    return "";
}

std::string decodeFailure(const MediaFile& source) {
    if (std::string missing = imageLibraryMissing(); !missing.empty())
        return missing;
    std::optional<vips::VSource> opened;
    std::string failure = photoSource(source, &opened);
    if (!failure.empty())
        return failure;
    try {
        asWebColour(largeFromSource(*opened, false)).copy_memory();
    } catch (const vips::VError& error) {
        return errorText(error, {source.file.string()});
    }
    return "";
}

bool fullSizeIsJpeg(const fs::path& name) {
    const FormatLoader* loader = loaderFor(name.filename());
    return loader != nullptr && std::string_view(loader->loader) == "heifload_source";
}

std::string fullSizeJpeg(const MediaFile& source, std::string* jpeg) {
    if (std::string missing = imageLibraryMissing(); !missing.empty())
        return missing;
    std::optional<vips::VSource> opened;
    std::string failure = photoSource(source, &opened);
    if (!failure.empty())
        return failure;
    try {
        // The HEIF decoder turns the picture upright by the file's own
        // transforms: no orientation may turn it again.
        VImage image = VImage::new_from_source(*opened, "").copy();
        image.remove(VIPS_META_ORIENTATION);
        if (image.has_alpha())
            image = image.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
        // Deeper than 8 bits: brought down without touching its colours.
        if (image.format() != VIPS_FORMAT_UCHAR)
            image = image.colourspace(image.bands() < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
        void* buffer = nullptr;
        std::size_t length = 0;
        if (vips_jpegsave_buffer(image.get_image(), &buffer, &length, "Q", fullSizeJpegQuality, "optimize_coding",
                                 TRUE, nullptr) != 0)
            throw vips::VError();
        jpeg->assign(static_cast<const char*>(buffer), length);
        g_free(buffer);
    } catch (const vips::VError& error) {
        return errorText(error, {source.file.string()});
    }
    return "";
}

void forgetImageErrors() {
    // A library never started holds no trace (and no lock to clear one under).
    if (imageLibraryStatus == 0)
        vips_error_clear();
}

std::string readWebSize(const fs::path& web, ImageSize* size) {
    if (std::string missing = imageLibraryMissing(); !missing.empty())
        return missing;
    try {
        const VImage made = VImage::new_from_file(web.c_str());
        *size = sizeOf(made);
    } catch (const vips::VError& error) {
        return errorText(error, {web.string()});
    }
    return "";
}

std::string readMadeSizes(const PictureTargets& targets, PhotoSizes* sizes) {
    if (std::string missing = imageLibraryMissing(); !missing.empty())
        return missing;
    const std::pair<const fs::path*, ImageSize*> copies[] = {
        {&targets.web, &sizes->web}, {&targets.small, &sizes->small}, {&targets.large, &sizes->large}};
    for (const auto& [file, size] : copies) {
        if (file->empty()) {
            *size = sizes->web;  // not written: the web size stands for it
            continue;
        }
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
    if (std::string missing = imageLibraryMissing(); !missing.empty())
        return missing;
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
