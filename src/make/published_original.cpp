/*
 * Rebuilds a photo's own file so that only listed metadata remains, without decoding the picture.
 * The extension picks a writer, which takes the container apart, copies the picture's blocks and,
 * where the format has room, adds metadata encoded afresh from what keptMetadata let through; TIFF
 * is left to the metadata library. `leftOut` is set when something was dropped. publishedOriginal
 * then sends its own output down the same path, where anything left out means refusal, so a writer
 * must put out nothing that its own reader would drop. The JPEG code also serves heads cut off
 * before the picture and JPEGs made from other formats.
 */
#include "make/published_original.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// What a published original keeps of a photo's metadata.
constexpr std::string_view keptKeys[] = {
    // When it was taken.
    "Exif.Image.DateTime",
    "Exif.Photo.DateTimeOriginal",
    "Exif.Photo.DateTimeDigitized",
    "Exif.Photo.SubSecTime",
    "Exif.Photo.SubSecTimeOriginal",
    "Exif.Photo.SubSecTimeDigitized",
    "Exif.Photo.OffsetTime",
    "Exif.Photo.OffsetTimeOriginal",
    "Exif.Photo.OffsetTimeDigitized",
    "Iptc.Application2.DateCreated",
    "Iptc.Application2.TimeCreated",
    "Xmp.photoshop.DateCreated",
    "Xmp.xmp.CreateDate",
    "Xmp.exif.DateTimeOriginal",
    // The camera and lens.
    "Exif.Image.Make",
    "Exif.Image.Model",
    "Exif.Photo.LensMake",
    "Exif.Photo.LensModel",
    "Exif.Photo.LensSpecification",
    "Xmp.tiff.Make",
    "Xmp.tiff.Model",
    "Xmp.aux.Lens",
    "Xmp.exifEX.LensModel",
    // The exposure.
    "Exif.Photo.ExposureTime",
    "Exif.Photo.FNumber",
    "Exif.Photo.ExposureProgram",
    "Exif.Photo.ISOSpeedRatings",
    "Exif.Photo.SensitivityType",
    "Exif.Photo.RecommendedExposureIndex",
    "Exif.Photo.ShutterSpeedValue",
    "Exif.Photo.ApertureValue",
    "Exif.Photo.BrightnessValue",
    "Exif.Photo.ExposureBiasValue",
    "Exif.Photo.MaxApertureValue",
    "Exif.Photo.MeteringMode",
    "Exif.Photo.LightSource",
    "Exif.Photo.Flash",
    "Exif.Photo.FocalLength",
    "Exif.Photo.FocalLengthIn35mmFilm",
    "Exif.Photo.ExposureMode",
    "Exif.Photo.WhiteBalance",
    "Exif.Photo.SceneCaptureType",
    "Exif.Photo.DigitalZoomRatio",
    "Xmp.exif.ExposureTime",
    "Xmp.exif.FNumber",
    "Xmp.exif.ISOSpeedRatings",
    "Xmp.exif.FocalLength",
    // Which way up.
    "Exif.Image.Orientation",
    "Xmp.tiff.Orientation",
    // The caption and title.
    "Exif.Image.ImageDescription",
    "Iptc.Application2.Caption",
    "Iptc.Application2.Headline",
    "Iptc.Application2.ObjectName",
    "Xmp.dc.description",
    "Xmp.dc.title",
    "Xmp.photoshop.Headline",
    // Copyright and artist.
    "Exif.Image.Copyright",
    "Exif.Image.Artist",
    "Iptc.Application2.Copyright",
    "Iptc.Application2.Byline",
    "Iptc.Application2.BylineTitle",
    "Iptc.Application2.Credit",
    "Xmp.dc.rights",
    "Xmp.dc.creator",
    "Xmp.xmpRights.Marked",
    "Xmp.photoshop.Credit",
    // How the picture is stored, and how the blocks are read.
    "Exif.Image.XResolution",
    "Exif.Image.YResolution",
    "Exif.Image.ResolutionUnit",
    "Exif.Image.YCbCrPositioning",
    "Exif.Image.ExifTag",
    "Exif.Photo.ExifVersion",
    "Exif.Photo.FlashpixVersion",
    "Exif.Photo.ColorSpace",
    "Exif.Photo.ComponentsConfiguration",
    "Exif.Photo.PixelXDimension",
    "Exif.Photo.PixelYDimension",
    "Exif.Photo.InteroperabilityTag",
    "Exif.Iop.InteroperabilityIndex",
    "Exif.Iop.InteroperabilityVersion",
    "Iptc.Envelope.CharacterSet",
    "Iptc.Envelope.ModelVersion",
    "Iptc.Application2.RecordVersion",
};

// Where a photo was taken: kept with --keep-location alone. Prefixes.
constexpr std::string_view locationPrefixes[] = {
    "Exif.GPSInfo.",
    "Exif.Image.GPSTag",
    "Xmp.exif.GPS",
    "Iptc.Application2.City",
    "Iptc.Application2.SubLocation",
    "Iptc.Application2.ProvinceState",
    "Iptc.Application2.CountryName",
    "Iptc.Application2.CountryCode",
    "Iptc.Application2.LocationName",
    "Iptc.Application2.LocationCode",
    "Xmp.photoshop.City",
    "Xmp.photoshop.State",
    "Xmp.photoshop.Country",
    "Xmp.iptc.Location",
    "Xmp.iptc.CountryCode",
    "Xmp.iptcExt.LocationCreated",
    "Xmp.iptcExt.LocationShown",
};

// A TIFF's own directory holds the picture's layout beside its metadata;
// the metadata library keeps these whatever is cleared, and they are no
// metadata of the photo.
constexpr std::string_view tiffLayoutKeys[] = {
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubfileType",
    "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.FillOrder",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.Predictor",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",
    "Exif.Image.ColorMap",
    "Exif.Image.TransferFunction",
    "Exif.Image.WhitePoint",
    "Exif.Image.PrimaryChromaticities",
    "Exif.Image.YCbCrCoefficients",
    "Exif.Image.YCbCrSubSampling",
    "Exif.Image.ReferenceBlackWhite",
    "Exif.Image.JPEGTables",
    "Exif.Image.InterColorProfile",
};

// Writing kept IPTC or XMP into a TIFF brings these tags back. If they counted as unlisted, the
// second pass in publishedOriginal would refuse a good result, so they are passed over without
// setting `leftOut`.
constexpr std::string_view tiffCarrierKeys[] = {"Exif.Image.IPTCNAA", "Exif.Image.XMLPacket"};

// Compares whole names, case included. The list is taken by reference to keep its array bounds,
// which std::begin and std::end need.
bool listedIn(std::string_view key, const auto& list) {
    return std::find(std::begin(list), std::end(list), key) != std::end(list);
}

// The metadata a published original keeps, as the metadata library read it.
struct KeptMetadata {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    // True when a value was dropped or the metadata could not be read: a report on the first pass,
    // a refusal on the second.
    bool leftOut = false;
};

// Sorts what the library reads into kept and dropped, one kind after another. `tiff` also lets the
// layout tags through, because a TIFF holds them in the same directory as its metadata; in other
// formats the same tags are dropped.
KeptMetadata keptMetadata(std::string_view bytes, bool keepLocation, bool tiff) {
    KeptMetadata kept;
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                               static_cast<long>(bytes.size()));
        image->readMetadata();
        // Values are added to `kept` as copies, which outlive `image`.
        for (const Exiv2::Exifdatum& datum : image->exifData()) {
            // A TIFF's tags that carry its IPTC and XMP: what they hold is
            // judged below, and written again from what is kept.
            if (tiff && listedIn(datum.key(), tiffCarrierKeys))
                continue;
            if (isKeptKey(datum.key(), keepLocation) || (tiff && listedIn(datum.key(), tiffLayoutKeys)))
                kept.exif.add(datum);
            else
                kept.leftOut = true;
        }
        for (const Exiv2::Iptcdatum& datum : image->iptcData()) {
            if (isKeptKey(datum.key(), keepLocation))
                kept.iptc.add(datum);
            else
                kept.leftOut = true;
        }
        for (const Exiv2::Xmpdatum& datum : image->xmpData()) {
            if (isKeptKey(datum.key(), keepLocation))
                kept.xmp.add(datum);
            else
                kept.leftOut = true;
        }
    } catch (const Exiv2::Error&) {
        // Metadata that cannot be read cannot be vouched for: none is kept.
        kept = KeptMetadata{};
        // The error may have come after some values were added, so the result was emptied first;
        // the mark has to follow, because a fresh KeptMetadata says that nothing was dropped.
        kept.leftOut = true;
    }
    return kept;
}

// The kept metadata in the three encodings the containers carry: EXIF as a
// TIFF structure, XMP as a packet, IPTC as its datasets in a Photoshop
// resource block.
struct EncodedMetadata {
    // An empty string means there is nothing of that kind to write. The EXIF comes without its
    // `Exif` identifier: JPEG needs that in front, while PNG and WebP take the bytes as they are.
    std::string exif;
    std::string xmp;
    // Starts at the `8BIM` resource header; the Photoshop identifier is added when a JPEG segment
    // is written.
    std::string iptc;
};

std::string bytesOf(const Exiv2::DataBuf& buffer) {
    // A std::string must not be built from a null pointer, which an empty buffer can hold.
    if (buffer.pData_ == nullptr || buffer.size_ <= 0)
        return "";
    return std::string(reinterpret_cast<const char*>(buffer.pData_), static_cast<std::size_t>(buffer.size_));
}

// Works from the sorted values and not from the source's raw blocks, so padding or unread data in
// those blocks is not carried over.
EncodedMetadata encoded(const KeptMetadata& kept) {
    EncodedMetadata blocks;
    if (!kept.exif.empty()) {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, kept.exif);
        blocks.exif.assign(blob.begin(), blob.end());
    }
    if (!kept.xmp.empty()) {
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, kept.xmp, Exiv2::XmpParser::useCompactFormat) == 0)
            blocks.xmp = packet;
    }
    // No earlier resource block is passed in, so the result holds the IPTC resource alone, as
    // holdsOnlyIptc demands on the second pass.
    if (!kept.iptc.empty())
        blocks.iptc = bytesOf(Exiv2::Photoshop::setIptcIrb(nullptr, 0, kept.iptc));
    return blocks;
}

// Checks no bounds: the caller makes sure that `count` bytes, at most 4, are there from `at` on.
// The bytes 01 2C read with `count` 2 give 300.
std::uint32_t bigEndian(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    // The cast to unsigned char keeps a byte above 0x7f from spreading its sign into the higher
    // bits.
    for (int i = 0; i < count; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Starts at the last of the four bytes, the highest one: 2C 01 00 00 gives 300. The caller checks
// the bounds here too.
std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Writes the low `count` bytes, highest first. Bits above them are lost, so a two-byte length must
// not exceed 65535.
void putBigEndian(std::string* out, std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void putLittleEndian32(std::string* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// ---- JPEG: its segments written anew.

constexpr std::size_t segmentRoom = 65533;  // a segment's payload at most
// The lengths are spelled out because these identifiers contain zero bytes, at which a plain
// literal would end.
constexpr std::string_view exifId{"Exif\0\0", 6};
constexpr std::string_view xmpId{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view iccId{"ICC_PROFILE\0", 12};
constexpr std::string_view photoshopId{"Photoshop 3.0\0", 14};
// Bytes 12 and 13 of a JFIF payload are its thumbnail's width and height. Only a header where one
// of them is 0 is dropped without a mark; one with a thumbnail counts as left out.
constexpr std::string_view jfifId{"JFIF\0", 5};
constexpr std::string_view adobeId = "Adobe";

// What a JPEG is made of once its metadata is taken out.
struct JpegParts {
    // In the order found, since a large profile spans several numbered segments. Like the other
    // views here, they are valid only as long as the source bytes are.
    std::vector<std::string_view> icc;  // the ICC profile's APP2 segments, whole
    std::string_view adobe;             // the APP14 that says how its colours are coded, whole
    // Tables, frame, scans and their data, EOI: views of the photo's own
    // bytes, so that no second copy of the picture is held.
    std::vector<std::string_view> frame;
    // Stays 0 until a scan header is met, which tells metadataPart that there is no head to cut
    // off.
    std::size_t headSize = 0;  // the bytes up to the first scan's data: all the metadata it keeps
    // Speaks of whole segments and trailing data; single values are judged by keptMetadata, and
    // jpegOriginal joins the two answers.
    bool leftOut = false;
};

// A Photoshop resource block that holds nothing but IPTC datasets (0x0404).
bool holdsOnlyIptc(std::string_view block) {
    // Walks the resources: `8BIM`, a two-byte id, a padded name, a four-byte size, padded data.
    // One resource with another id, or one that is cut short, makes the answer false; an empty
    // block passes.
    std::size_t at = 0;
    while (at < block.size()) {
        if (block.size() - at < 7 || block.substr(at, 4) != "8BIM")
            return false;
        const std::uint32_t id = bigEndian(block, at + 4, 2);
        at += 6;
        const std::size_t nameLength = static_cast<unsigned char>(block[at]);
        // The length byte and the name are padded together to an even count: a name of 0 bytes
        // takes 2, one of 3 takes 4, one of 4 takes 6.
        at += (nameLength + 2) & ~std::size_t{1};
        if (block.size() < at + 4)
            return false;
        const std::size_t size = bigEndian(block, at, 4);
        at += 4 + ((size + 1) & ~std::size_t{1});
        // The one byte of slack admits a last resource of odd size whose padding byte is missing.
        if (id != 0x0404 || at > block.size() + 1)
            return false;
    }
    return true;
}

// 0xc8 is reserved and describes no part of the picture. The scan header, 0xda, is left to
// splitJpeg, which must also find where the data behind it ends.
bool isFrameMarker(unsigned marker) {
    // SOFn, DHT, DAC, DQT, DNL, DRI, DHP, EXP.
    return (marker >= 0xc0 && marker <= 0xcf && marker != 0xc8) || (marker >= 0xdb && marker <= 0xdf);
}

// The end of a scan's entropy-coded data starting at `at`: the next marker
// that is neither a stuffed byte nor a restart.
std::size_t scanEnd(std::string_view jpeg, std::size_t at) {
    // In 12 FF 00 34 FF D0 56 FF D9 the pairs FF 00 and FF D0 are stepped over, and the answer is
    // 7, where FF D9 starts.
    while (at + 1 < jpeg.size()) {
        if (static_cast<unsigned char>(jpeg[at]) != 0xff) {
            ++at;
            continue;
        }
        const unsigned next = static_cast<unsigned char>(jpeg[at + 1]);
        if (next == 0x00 || (next >= 0xd0 && next <= 0xd7))
            at += 2;
        else if (next == 0xff)
            ++at;
        else
            return at;
    }
    // No marker follows, so splitJpeg next finds itself at the end of the data and reports it as
    // cut short.
    return jpeg.size();
}

// A JPEG's parts; `head` stops at the first scan's header, as a head read
// for the planner ends.
std::string splitJpeg(std::string_view jpeg, JpegParts* parts, bool head = false) {
    if (jpeg.size() < 4 || bigEndian(jpeg, 0, 2) != 0xffd8)
        return "its contents are no JPEG";
    // Only the first block of each kind is taken as one to rebuild. A second one falls through to
    // the last branch and counts as left out.
    bool exifSeen = false;
    bool xmpSeen = false;
    bool iptcSeen = false;
    std::size_t at = 2;
    // Each turn starts at a marker and either returns or moves `at` past it, with its segment and
    // scan data if it has them, so the loop ends. Running out of data before the end marker is a
    // failure.
    while (true) {
        if (at >= jpeg.size() || static_cast<unsigned char>(jpeg[at]) != 0xff)
            return "its JPEG data is damaged or cut short";
        // Extra FF bytes may stand before a marker. `start` becomes the last of them, so FF FF DB
        // is copied as FF DB.
        while (at < jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xff)
            ++at;
        if (at >= jpeg.size())
            return "its JPEG data is cut short";
        const unsigned marker = static_cast<unsigned char>(jpeg[at]);
        const std::size_t start = at - 1;
        ++at;
        if (marker == 0xd9) {
            parts->frame.push_back(jpeg.substr(start, 2));
            // Data after the picture (a second picture, a maker's trailer) is not published.
            if (at < jpeg.size())
                parts->leftOut = true;
            return "";
        }
        // These markers stand alone. Without this branch the bytes behind one would be taken for a
        // segment length.
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) {
            parts->frame.push_back(jpeg.substr(start, 2));
            continue;
        }
        if (at + 2 > jpeg.size())
            return "its JPEG data is cut short";
        // The length counts its own two bytes but not the marker: 16 means a payload of 14 and a
        // segment of 18.
        const std::size_t length = bigEndian(jpeg, at, 2);
        if (length < 2 || at + length > jpeg.size())
            return "its JPEG data is damaged or cut short";
        const std::string_view segment = jpeg.substr(start, length + 2);
        const std::string_view payload = jpeg.substr(at + 2, length - 2);
        at += length;
        // Set at the first scan only, just past its header: a progressive JPEG has further scans,
        // with tables between them.
        if (marker == 0xda && parts->headSize == 0)
            parts->headSize = at;
        if (marker == 0xda && head)
            return "";
        if (marker == 0xda) {
            // Scan data carries no length, so its end has to be searched for. It becomes a piece
            // of its own behind the header, and the order of `frame` stays that of the file.
            const std::size_t end = scanEnd(jpeg, at);
            parts->frame.push_back(segment);
            parts->frame.push_back(jpeg.substr(at, end - at));
            at = end;
        } else if (isFrameMarker(marker)) {
            parts->frame.push_back(segment);
        } else if (marker == 0xe2 && payload.starts_with(iccId)) {
            parts->icc.push_back(segment);
        } else if (marker == 0xee && payload.starts_with(adobeId) && payload.size() == 12 && parts->adobe.empty()) {
            // Only the plain 12-byte form is taken, and only once; a longer segment could carry
            // something else behind it and is left out.
            parts->adobe = segment;
        } else if (marker == 0xe1 && payload.starts_with(exifId) && !exifSeen) {
            exifSeen = true;  // read by the metadata library, and rebuilt
        } else if (marker == 0xe1 && payload.starts_with(xmpId) && !xmpSeen) {
            xmpSeen = true;
        } else if (marker == 0xed && payload.starts_with(photoshopId) && !iptcSeen &&
                   holdsOnlyIptc(payload.substr(photoshopId.size()))) {
            // Without the holdsOnlyIptc test, other resources stored beside the IPTC would
            // disappear with no mark in `leftOut`.
            iptcSeen = true;
        } else if (marker == 0xe0 && payload.starts_with(jfifId) && payload.size() >= 14 &&
                   (payload[12] == 0 || payload[13] == 0)) {
            // The JFIF header says no more than the frame does; it is not written again.
        } else {
            // Every other block: a second EXIF, a comment, a maker's segment.
            parts->leftOut = true;
        }
    }
}

// `id` and `payload` together must fit in segmentRoom, which jpegFrom checks before it calls.
void appendSegment(std::string* out, unsigned marker, std::string_view id, std::string_view payload) {
    out->push_back('\xff');
    out->push_back(static_cast<char>(marker));
    // The added 2 is the length field itself: 65533 bytes of content give 65535, the most that two
    // bytes hold.
    putBigEndian(out, static_cast<std::uint32_t>(id.size() + payload.size() + 2), 2);
    out->append(id);
    out->append(payload);
}

// Puts EXIF directly behind the start marker, then XMP, the ICC profile, IPTC and the Adobe
// segment, all ahead of the frame. The end marker is the last piece of `frame`, so `parts` must
// come from a full split and not from a head.
std::string jpegFrom(const JpegParts& parts, const EncodedMetadata& blocks, PublishedOriginal* original) {
    std::string out = "\xff\xd8";
    // The 64 covers the three identifiers (6, 29 and 14 bytes) and three segment headers of 4
    // bytes, 61 in all. With the room reserved, the string need not grow and copy the picture
    // again.
    std::size_t size = 2 + blocks.exif.size() + blocks.xmp.size() + blocks.iptc.size() + parts.adobe.size() + 64;
    for (const std::string_view piece : parts.icc)
        size += piece.size();
    for (const std::string_view piece : parts.frame)
        size += piece.size();
    out.reserve(size);
    const auto block = [&](unsigned marker, std::string_view id, const std::string& payload) {
        if (payload.empty())
            return;
        // A block too large for one segment is not split but dropped whole and marked. For XMP the
        // room is 65533 - 29 = 65504 bytes.
        if (id.size() + payload.size() > segmentRoom) {
            original->leftOut = true;
            return;
        }
        appendSegment(&out, marker, id, payload);
    };
    block(0xe1, exifId, blocks.exif);
    block(0xe1, xmpId, blocks.xmp);
    for (const std::string_view segment : parts.icc)
        out.append(segment);
    block(0xed, photoshopId, blocks.iptc);
    out.append(parts.adobe);
    for (const std::string_view piece : parts.frame)
        out.append(piece);
    return out;
}

std::string jpegOriginal(std::string_view source, bool keepLocation, PublishedOriginal* original) {
    JpegParts parts;
    // The split comes before the metadata is read, because it finds where the head ends.
    std::string failure = splitJpeg(source, &parts);
    if (!failure.empty())
        return failure;
    // The metadata library is handed the blocks before the picture alone,
    // where all it reads of a JPEG lies: no copy of the whole photo.
    const KeptMetadata kept = keptMetadata(source.substr(0, parts.headSize), keepLocation, false);
    // Must come before jpegFrom, which can only set the mark: assigned afterwards, it would wipe
    // out the note of a block dropped for its size.
    original->leftOut = parts.leftOut || kept.leftOut;
    original->bytes = jpegFrom(parts, encoded(kept), original);
    return "";
}

// ---- PNG: its chunks, the metadata's written anew.

constexpr std::string_view pngSignature{"\x89PNG\r\n\x1a\n", 8};

// The CRC that PNG asks for, taken lowest bit first. The table is built at the first call, by one
// thread while others wait. The type `IEND` with no data gives 0xae426082.
std::uint32_t crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // Eight shifts work out what one byte does to the sum, so that the loop below needs a
            // single lookup for each byte.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t c = 0xffffffffu;
    for (const char byte : bytes)
        c = table[(c ^ static_cast<unsigned char>(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void appendChunk(std::string* out, std::string_view type, std::string_view data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()), 4);
    // The CRC covers the type and the data but not the length, hence the joined copy.
    std::string typed(type);
    typed.append(data);
    out->append(typed);
    putBigEndian(out, crc32(typed), 4);
}

// Chunks that hold the picture, its colours and its frames.
constexpr std::string_view pngPictureChunks[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA", "cHRM",
                                                 "sRGB", "iCCP", "sBIT", "bKGD", "pHYs", "acTL", "fcTL",
                                                 "fdAT", "cICP", "cLLi", "mDCv", "tIME"};
// Text the list keeps as PNG itself names it.
constexpr std::string_view pngKeptTexts[] = {"Title", "Author", "Description", "Copyright", "Creation Time"};
// Text that carries the EXIF, IPTC or XMP the metadata library reads.
constexpr std::string_view pngMetadataTexts[] = {"XML:com.adobe.xmp", "Raw profile type exif",
                                                 "Raw profile type APP1", "Raw profile type iptc",
                                                 "Raw profile type xmp"};

// Walks the chunks in file order. Picture chunks and listed texts are copied as they stand, CRC
// included; the source's metadata chunks are skipped, since their kept values are written behind
// IHDR. Only IEND ends the walk with success.
std::string pngOriginal(std::string_view source, const KeptMetadata& kept, PublishedOriginal* original) {
    if (!source.starts_with(pngSignature))
        return "its contents are no PNG";
    original->leftOut = kept.leftOut;
    const EncodedMetadata blocks = encoded(kept);
    std::string out(pngSignature);
    std::size_t at = pngSignature.size();
    while (true) {
        // A chunk takes at least 12 bytes: length, type and CRC at 4 each. The check also keeps
        // the subtraction below from wrapping around.
        if (source.size() - at < 12)
            return "its PNG data is cut short";
        const std::size_t length = bigEndian(source, at, 4);
        if (length > source.size() - at - 12)
            return "its PNG data is damaged or cut short";
        const std::string_view type = source.substr(at + 4, 4);
        const std::string_view chunk = source.substr(at, length + 12);
        const std::string_view data = source.substr(at + 8, length);
        at += length + 12;
        const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
        // A text chunk's keyword ends at its first zero byte; with none, the whole data is
        // compared. It is worked out for other chunks as well, but used only where `text` is true.
        const std::string_view keyword = data.substr(0, data.find('\0'));
        if (listedIn(type, pngPictureChunks) || (text && listedIn(keyword, pngKeptTexts))) {
            out.append(chunk);
        } else if (type == "eXIf" || (text && listedIn(keyword, pngMetadataTexts))) {
            // Read by the metadata library, and rebuilt.
        } else {
            original->leftOut = true;
        }
        // IHDR has to stay the first chunk, and the metadata goes right behind it, ahead of the
        // picture data.
        if (type == "IHDR") {
            if (!blocks.exif.empty())
                appendChunk(&out, "eXIf", blocks.exif);
            // The keyword takes 17 of the 22 bytes. The five zeros are its end, the flag for no
            // compression, the method, and an empty language tag and translated keyword.
            if (!blocks.xmp.empty())
                appendChunk(&out, "iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + blocks.xmp);
            // PNG has no place of its own for IPTC.
            if (!blocks.iptc.empty())
                original->leftOut = true;
        }
        if (type == "IEND") {
            // Bytes behind the end chunk are not copied, only noted.
            if (at < source.size())
                original->leftOut = true;
            original->bytes = std::move(out);
            return "";
        }
    }
}

// ---- WebP: its RIFF chunks, the metadata's written anew.

std::string webpOriginal(std::string_view source, const KeptMetadata& kept, PublishedOriginal* original) {
    if (source.size() < 12 || source.substr(0, 4) != "RIFF" || source.substr(8, 4) != "WEBP")
        return "its contents are no WebP";
    original->leftOut = kept.leftOut;
    const EncodedMetadata blocks = encoded(kept);
    // The RIFF size counts from byte 8, so a size of 100 ends at 108. A size beyond the file is
    // cut to the file's end, and bytes beyond the RIFF size are dropped and marked.
    const std::size_t end = std::min<std::size_t>(source.size(), std::size_t{8} + littleEndian32(source, 4));
    if (end < source.size())
        original->leftOut = true;
    // The chunks are sorted into these three first and written afterwards, because VP8X comes
    // first in the file but its flags depend on what follows.
    std::string extended;  // VP8X's payload
    std::string icc;
    std::string picture;
    for (std::size_t at = 12; at < end;) {
        if (end - at < 8)
            return "its WebP data is cut short";
        const std::string_view type = source.substr(at, 4);
        const std::size_t size = littleEndian32(source, at + 4);
        if (size > end - at - 8)
            return "its WebP data is damaged or cut short";
        // Chunk data is padded to an even length: a size of 5 takes 6 bytes. The minimum below
        // allows for a last chunk without its padding byte.
        const std::size_t padded = size + (size & 1);
        const std::string_view chunk = source.substr(at, std::min(end - at, padded + 8));
        at += std::min(end - at, padded + 8);
        if (type == "VP8X" && size >= 10) {
            // The payload without its 8-byte header, as its flags are changed and the header
            // written anew below.
            extended = std::string(chunk.substr(8, 10));
        } else if (type == "ICCP") {
            icc = std::string(chunk);
        } else if (type == "VP8 " || type == "VP8L" || type == "ALPH" || type == "ANIM" || type == "ANMF") {
            picture.append(chunk);
        } else if (type == "EXIF" || type == "XMP ") {
            // Read by the metadata library, and rebuilt.
        } else {
            original->leftOut = true;
        }
    }
    std::string body = "WEBP";
    const auto chunk = [&](std::string_view type, const std::string& data) {
        // The size written leaves out the padding byte, which is added only behind data of odd
        // length.
        body.append(type);
        putLittleEndian32(&body, static_cast<std::uint32_t>(data.size()));
        body.append(data);
        if (data.size() % 2 != 0)
            body.push_back('\0');
    };
    if (!extended.empty()) {
        // ICC 0x20, alpha 0x10, EXIF 0x08, XMP 0x04, animation 0x02.
        std::uint8_t flags = static_cast<std::uint8_t>(extended[0]) & 0x12;
        // The mask 0x12 left alpha and animation as they were; the other flags follow what is
        // written now. Alpha with a profile and kept EXIF gives 0x10 | 0x20 | 0x08 = 0x38.
        flags |= icc.empty() ? 0 : 0x20;
        flags |= blocks.exif.empty() ? 0 : 0x08;
        flags |= blocks.xmp.empty() ? 0 : 0x04;
        extended[0] = static_cast<char>(flags);
        chunk("VP8X", extended);
        body.append(icc);
        body.append(picture);
        if (!blocks.exif.empty())
            chunk("EXIF", blocks.exif);
        if (!blocks.xmp.empty())
            chunk("XMP ", blocks.xmp);
    } else {
        // Without VP8X the file is a simple WebP, which has no place for metadata or a profile. It
        // is not turned into an extended one; what cannot be carried is marked.
        body.append(picture);
        if (!blocks.exif.empty() || !blocks.xmp.empty() || !icc.empty())
            original->leftOut = true;
    }
    if (!blocks.iptc.empty())
        original->leftOut = true;
    // `body` begins with `WEBP`, where the RIFF size starts to count, so its length is the size to
    // write.
    original->bytes = "RIFF";
    putLittleEndian32(&original->bytes, static_cast<std::uint32_t>(body.size()));
    original->bytes += body;
    return "";
}

// ---- GIF: its blocks; it has no metadata on the list.

std::string gifOriginal(std::string_view source, PublishedOriginal* original) {
    // The signature and the screen description take 13 bytes, so the flags at 10 may be read after
    // this check. `leftOut` must be false on entry, since this function only ever sets it.
    if (source.size() < 13 || (source.substr(0, 6) != "GIF87a" && source.substr(0, 6) != "GIF89a"))
        return "its contents are no GIF";
    // The top bit says whether a table follows, the low three bits how large it is: 0xF7 gives 3
    // << 8 = 768 bytes, 256 colours of three bytes.
    const auto colourTable = [&](std::size_t flagsAt) {
        const unsigned flags = static_cast<unsigned char>(source[flagsAt]);
        return (flags & 0x80) != 0 ? std::size_t{3} << ((flags & 0x07) + 1) : std::size_t{0};
    };
    // Sub-blocks from `at` to their terminator; npos when cut short.
    const auto subBlocksEnd = [&](std::size_t at) {
        // A size byte may lead past the end of the data; the loop then stops, and npos tells the
        // caller.
        while (at < source.size()) {
            const std::size_t size = static_cast<unsigned char>(source[at]);
            if (size == 0)
                return at + 1;
            at += size + 1;
        }
        return std::string_view::npos;
    };
    std::size_t at = 13 + colourTable(10);
    if (at > source.size())
        return "its GIF data is cut short";
    std::string out(source.substr(0, at));
    while (true) {
        if (at >= source.size())
            return "its GIF data is cut short";
        const unsigned introducer = static_cast<unsigned char>(source[at]);
        if (introducer == 0x3b) {
            out.push_back('\x3b');
            if (at + 1 < source.size())
                original->leftOut = true;
            original->bytes = std::move(out);
            return "";
        }
        std::size_t end = std::string_view::npos;
        bool keep = true;
        if (introducer == 0x21 && at + 2 < source.size()) {
            const unsigned label = static_cast<unsigned char>(source[at + 1]);
            // The first data block of an extension has the form of a sub-block, so the walk can
            // start right behind the label.
            end = subBlocksEnd(at + 2);
            // The name lies behind the introducer, the label and a size byte. Near the end of the
            // file substr gives a shorter piece, which matches none of the names below.
            const std::string_view application = source.substr(at + 3, 11);
            // The frames' timing, the loop count and the colour profile stay.
            keep = label == 0xf9 || (label == 0xff && (application == "NETSCAPE2.0" || application == "ANIMEXTS1.0" ||
                                                       application == "ICCRGBG1012"));
        } else if (introducer == 0x2c && at + 10 < source.size()) {
            // Ten bytes of frame header come first, the flags last among them, then the local
            // colour table and one byte of code size. Without a table the sub-blocks start at `at
            // + 11`.
            const std::size_t data = at + 10 + colourTable(at + 9) + 1;
            end = data <= source.size() ? subBlocksEnd(data) : std::string_view::npos;
        } else {
            return "its GIF data is damaged";
        }
        if (end == std::string_view::npos || end > source.size())
            return "its GIF data is cut short";
        // Frames and the extensions chosen above are copied whole; comments, plain text and other
        // application blocks are dropped and marked.
        if (keep)
            out.append(source.substr(at, end - at));
        else
            original->leftOut = true;
        at = end;
    }
}

// ---- TIFF: rewritten by the metadata library with all else cleared.

std::string tiffOriginal(std::string_view source, const KeptMetadata& kept, PublishedOriginal* original) {
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(source.data()),
                                               static_cast<long>(source.size()));
        image->readMetadata();
        // Each of the three calls replaces a whole set of values; the file's bytes are written
        // only by writeMetadata.
        image->setExifData(kept.exif);
        image->setIptcData(kept.iptc);
        image->setXmpData(kept.xmp);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // Reading starts at the current position, which the writing may have left anywhere.
        io.seek(0, Exiv2::BasicIo::beg);
        original->bytes = bytesOf(io.read(static_cast<long>(io.size())));
    } catch (const Exiv2::Error& failure) {
        return std::string("its metadata cannot be cleared: ") + failure.what();
    }
    original->leftOut = kept.leftOut;
    return "";
}

// Compares the extension as given, so it must be in lower case with its dot. It runs on the source
// and again on the result, and the kind of file must be the same both times.
std::string rebuilt(std::string_view source, std::string_view extension, bool keepLocation,
                    PublishedOriginal* original) {
    const bool tiff = extension == ".tif" || extension == ".tiff";
    const bool gif = extension == ".gif";
    // JPEG goes first because jpegOriginal has its metadata read from the head alone; the line
    // below would have the library read the whole file.
    if (extension == ".jpg" || extension == ".jpeg")
        return jpegOriginal(source, keepLocation, original);
    // No GIF metadata is on the list, so the library is not asked about one, and gifOriginal does
    // all the sorting.
    const KeptMetadata kept = gif ? KeptMetadata{} : keptMetadata(source, keepLocation, tiff);
    if (extension == ".png")
        return pngOriginal(source, kept, original);
    if (extension == ".webp")
        return webpOriginal(source, kept, original);
    if (gif)
        return gifOriginal(source, original);
    if (tiff)
        return tiffOriginal(source, kept, original);
    return "a file of its format cannot be published with only the kept metadata";
}

}  // namespace

// Listed keys must match whole, location keys only at their beginning, so that
// Exif.GPSInfo.GPSLatitude or a value nested in an XMP location passes, but only with
// `keepLocation`.
bool isKeptKey(std::string_view key, bool keepLocation) {
    if (listedIn(key, keptKeys))
        return true;
    if (!keepLocation)
        return false;
    return std::any_of(std::begin(locationPrefixes), std::end(locationPrefixes),
                       [&](std::string_view prefix) { return key.starts_with(prefix); });
}

std::string publishedOriginal(std::string_view source, std::string_view extension, bool keepLocation,
                              PublishedOriginal* original) {
    *original = PublishedOriginal{};
    // On failure `original` may be half filled or hold bytes that were refused, so it may be used
    // only when the answer is empty.
    std::string failure = rebuilt(source, extension, keepLocation, original);
    if (!failure.empty())
        return failure;
    // What was written is read again as a source: a block or a key off the
    // list found in it (one the writing let through) keeps it unpublished.
    PublishedOriginal again;
    // Takes the same `keepLocation`, or a location kept on purpose would be refused here. The
    // second pass has a result of its own, so `original->leftOut` still tells what the source
    // lost.
    if (!rebuilt(original->bytes, extension, keepLocation, &again).empty() || again.leftOut)
        return "its metadata could not be cut down to what is kept";
    return "";
}

// Gives a view into `photo`, which must outlive it. A photo of another format, a damaged head or a
// JPEG without a scan comes back whole.
std::string_view metadataPart(std::string_view photo) {
    JpegParts parts;
    if (!splitJpeg(photo, &parts, true).empty() || parts.headSize == 0)
        return photo;
    return photo.substr(0, parts.headSize);
}

// Expects a head as metadataPart cuts it, reaching to the end of the first scan's header; one that
// stops sooner gives false. Only the blocks before the picture are judged, not what lies behind
// them.
bool headHoldsOnlyKept(std::string_view head, bool keepLocation) {
    JpegParts parts;
    return splitJpeg(head, &parts, true).empty() && !parts.leftOut &&
           !keptMetadata(head, keepLocation, false).leftOut;
}

// For a JPEG whose pixels already stand upright. Unlike publishedOriginal, it does not tell the
// caller what was dropped.
std::string jpegWithKeptMetadata(std::string_view jpeg, bool keepLocation, std::string* out) {
    JpegParts parts;
    std::string failure = splitJpeg(jpeg, &parts);
    if (!failure.empty())
        return failure;
    KeptMetadata kept = keptMetadata(jpeg.substr(0, parts.headSize), keepLocation, false);
    // The pixels were turned when the photo was decoded, so a viewer that still found the old
    // orientation would turn them again. The XMP copy below goes for the same reason.
    const auto orientation = kept.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != kept.exif.end())
        kept.exif.erase(orientation);
    const auto xmpOrientation = kept.xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (xmpOrientation != kept.xmp.end())
        kept.xmp.erase(xmpOrientation);
    // jpegFrom needs a place for its mark of a block too large; here the mark goes no further.
    PublishedOriginal original;
    *out = jpegFrom(parts, encoded(kept), &original);
    // `out` is already filled when this check fails, so it counts only with an empty answer.
    PublishedOriginal again;
    if (!rebuilt(*out, ".jpg", keepLocation, &again).empty() || again.leftOut)
        return "its metadata could not be cut down to what is kept";
    return "";
}
