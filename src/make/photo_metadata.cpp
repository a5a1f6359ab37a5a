/*
 * Turns the bytes of one photo into a PhotoMetadata record through Exiv2, and composes the
 * one-line summary of how it was taken. readPhotoMetadata drives the work: it fetches raw EXIF
 * values for factsLine, tries the caption sources in turn through captionOf, looks for GPS keys
 * and has keywordsOf collect the keywords. An Exiv2 error at any of these steps discards the whole
 * record. startMetadataLibrary must run before the first read and stopMetadataLibrary after the
 * last, since the XMP toolkit is shared by all workers and serialised by one mutex.
 */
#include "make/photo_metadata.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>


namespace {

// NUL counts as blank because EXIF text fields may be padded with it. The end is cut first, so an
// all-blank text is already empty when the front is scanned.
std::string trimmed(std::string text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\0' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isBlank(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start]))
        ++start;
    return text.substr(start);
}

// XMP keeps a caption per language; the default language wins, else the first.
std::string xmpDescription(const Exiv2::XmpData& xmp) {
    const auto datum = xmp.findKey(Exiv2::XmpKey("Xmp.dc.description"));
    if (datum == xmp.end())
        return "";
    // Taken from the map directly, as toString() on a language alternative would put the language
    // tag into the caption. A description stored as another type falls through to toString().
    if (const auto* alternatives = dynamic_cast<const Exiv2::LangAltValue*>(&datum->value())) {
        const auto preferred = alternatives->value_.find("x-default");
        if (preferred != alternatives->value_.end())
            return preferred->second;
        // First in the map's own order of languages, not necessarily in the order the file lists
        // them.
        if (!alternatives->value_.empty())
            return alternatives->value_.begin()->second;
        return "";
    }
    return datum->toString();
}

// Captions that cameras and phones fill in on their own.
constexpr std::string_view cameraBoilerplate[] = {
    "OLYMPUS DIGITAL CAMERA",
    "SONY DSC",
    "DIGITAL CAMERA",
    "KONICA MINOLTA DIGITAL CAMERA",
    "MINOLTA DIGITAL CAMERA",
    "SAMSUNG DIGITAL CAMERA",
    "SAMSUNG CAMERA PICTURES",
    "SANYO DIGITAL CAMERA",
    "Exif_JPEG_PICTURE",
    "Exif_JPEG_422",
    "default",
};

// Folds ASCII letters alone, whatever the locale; other bytes, such as those of UTF-8 letters,
// must match exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The caption, or "" when it is no description.
std::string captionOf(std::string text) {
    text = trimmed(std::move(text));
    return isCameraBoilerplate(text) ? std::string() : text;
}

// The XMP prefix has no closing dot because GPS properties sit directly in the exif namespace, as
// in Xmp.exif.GPSLatitude.
bool isLocationKey(const std::string& key) {
    return key.starts_with("Exif.GPSInfo.") || key.starts_with("Xmp.exif.GPS");
}

// Any GPS entry counts, even one that holds no coordinates. EXIF and XMP are both searched, since
// either may carry a location without the other.
std::vector<std::string> locationKeys(const Exiv2::Image& image) {
    std::vector<std::string> keys;
    for (const Exiv2::Exifdatum& datum : image.exifData())
        if (isLocationKey(datum.key()))
            keys.push_back(datum.key());
    for (const Exiv2::Xmpdatum& datum : image.xmpData())
        if (isLocationKey(datum.key()))
            keys.push_back(datum.key());
    return keys;
}

// The XMP toolkit keeps state of its own; workers take turns in it.
std::mutex xmpLock;

// Has the signature XmpParser::initialize asks for; the unnamed pointer is the user data, null
// here because the mutex is at file scope.
void lockXmp(void*, bool lock) {
    if (lock)
        xmpLock.lock();
    else
        xmpLock.unlock();
}

}  // namespace

bool isCameraBoilerplate(std::string_view caption) {
    const std::string text = trimmed(std::string(caption));
    if (text.empty())
        return true;
    for (const std::string_view boilerplate : cameraBoilerplate)
        if (equalIgnoringCase(text, boilerplate))
            return true;
    return false;
}

namespace {

// "N/D" as a number; nothing for a text that is none, or a zero denominator.
std::optional<double> rationalValue(const std::string& text) {
    double numerator = 0;
    double denominator = 1;
    char slash = 0;
    std::istringstream stream(text);
    // The global locale could otherwise change how digits and separators are read.
    stream.imbue(std::locale::classic());
    if (!(stream >> numerator))
        return std::nullopt;
    // Without a second token the denominator stays 1: "50" gives 50, "28/10" gives 2.8, while "50
    // mm" gives nothing because 'm' is no slash.
    if (stream >> slash) {
        if (slash != '/' || !(stream >> denominator) || denominator == 0)
            return std::nullopt;
    }
    return numerator / denominator;
}

// A number with at most one decimal, without a trailing ".0".
std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string shown = text;
    if (shown.ends_with(".0"))
        shown.resize(shown.size() - 2);
    return shown;
}

}  // namespace

std::string factsLine(const ExifFacts& exif) {
    std::vector<std::string> parts;
    // Sixteen characters reach through the minutes, so both substr calls stay in range;
    // "2024:05:01 10:00:30" becomes "2024-05-01 10:00".
    if (exif.dateTaken.size() >= 16) {
        std::string day = exif.dateTaken.substr(0, 10);
        std::replace(day.begin(), day.end(), ':', '-');
        parts.push_back(day + " " + exif.dateTaken.substr(11, 5));
    }
    // The model often repeats the maker's name ("Canon" and "Canon EOS R6").
    const std::string make = trimmed(exif.make);
    const std::string model = trimmed(exif.model);
    std::string camera = model;
    // Only the maker's first word is compared: "NIKON CORPORATION" with "NIKON D750" shows just
    // the model. The comparison heeds letter case.
    if (!make.empty() && !model.starts_with(make.substr(0, make.find(' '))))
        camera = model.empty() ? make : make + " " + model;
    if (!camera.empty())
        parts.push_back(camera);
    if (!trimmed(exif.lens).empty())
        parts.push_back(trimmed(exif.lens));
    if (const auto focal = rationalValue(exif.focalLength); focal && *focal > 0)
        parts.push_back(shortNumber(*focal) + " mm");
    if (const auto aperture = rationalValue(exif.fNumber); aperture && *aperture > 0)
        parts.push_back("f/" + shortNumber(*aperture));
    // Short times are shown as a fraction: 10/2500 is 0.004, whose inverse rounds to 250, hence
    // "1/250 s". From half a second up the decimal is kept, as 0.8 would round to "1/1".
    if (const auto exposure = rationalValue(exif.exposureTime); exposure && *exposure > 0)
        parts.push_back(*exposure < 0.5 ? "1/" + shortNumber(std::round(1 / *exposure)) + " s"
                                        : shortNumber(*exposure) + " s");
    if (!trimmed(exif.iso).empty() && trimmed(exif.iso) != "0")
        parts.push_back("ISO " + trimmed(exif.iso));
    std::string line;
    for (const std::string& part : parts)
        // U+00B7 MIDDLE DOT between the parts.
        line += (line.empty() ? "" : " \xc2\xb7 ") + part;
    return line;
}

void startMetadataLibrary() {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(lockXmp, nullptr);
#ifdef EXV_ENABLE_BMFF
    // HEIF and AVIF files are BMFF containers, which Exiv2 may leave disabled until asked, even
    // when support is built in.
    Exiv2::enableBMFF(true);
#endif
}

void stopMetadataLibrary() { Exiv2::XmpParser::terminate(); }

PhotoMetadata readPhotoMetadata(std::string_view bytes) {
    PhotoMetadata metadata;
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                               static_cast<long>(bytes.size()));
        // Opening only identifies the format; the EXIF, XMP and IPTC containers are filled here.
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto taken = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        if (taken != exif.end())
            metadata.dateTaken = trimmed(taken->toString());

        // An absent key yields an empty string, which factsLine leaves out of the line.
        const auto value = [&](const char* key) {
            const auto found = exif.findKey(Exiv2::ExifKey(key));
            return found == exif.end() ? std::string() : found->toString();
        };
        // The parts read one by one, none of the GPS directory among them.
        metadata.facts = factsLine(ExifFacts{value("Exif.Photo.DateTimeOriginal"), value("Exif.Image.Make"),
                                             value("Exif.Image.Model"), value("Exif.Photo.LensModel"),
                                             value("Exif.Photo.FocalLength"), value("Exif.Photo.FNumber"),
                                             value("Exif.Photo.ExposureTime"), value("Exif.Photo.ISOSpeedRatings")});

        metadata.description = captionOf(xmpDescription(image->xmpData()));
        // captionOf has already emptied a boilerplate text, so this one test covers both a missing
        // and a meaningless caption.
        if (metadata.description.empty()) {
            const Exiv2::IptcData& iptc = image->iptcData();
            const auto caption = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
            if (caption != iptc.end())
                metadata.description = captionOf(caption->toString());
        }
        if (metadata.description.empty()) {
            const auto described = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageDescription"));
            if (described != exif.end())
                metadata.description = captionOf(described->toString());
        }
        metadata.hasLocation = !locationKeys(*image).empty();
        metadata.keywords = keywordsOf(*image);
    } catch (const Exiv2::Error&) {
        // Unreadable metadata: the photo goes in without a date or caption.
        metadata = PhotoMetadata{};
        // Set after the reset, which would put it back to true.
        metadata.readable = false;
    }
    return metadata;
}
