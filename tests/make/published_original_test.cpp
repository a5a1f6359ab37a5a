// What a published original keeps: photos from a hostile folder, each with
// one place where a location or other metadata off the list hides, made
// by the built tool; no byte of any of them may reach any file it writes,
// and what the list keeps is still there.
#include "make/published_original.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "make_fixture.h"

namespace maketest {
namespace {

using vips::VImage;

// A JPEG segment: marker and payload.
std::string segment(unsigned marker, const std::string& payload) {
    // The length field is big-endian and counts its own two bytes but not the marker. The 19 bytes
    // of APP9-SENTINEL-PLACE give 21, written as 00 15. A payload may have at most 65533 bytes, as
    // a longer one does not fit the field.
    std::string bytes = {'\xff', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
                         static_cast<char>((payload.size() + 2) & 0xff)};
    return bytes + payload;
}

// Puts segments into a JPEG just before its first scan, where no metadata
// library writes, and bytes after its end.
void insertBeforeScan(const std::string& file, const std::string& segments, const std::string& trailer = "") {
    std::string bytes = readText(file);
    const std::size_t scan = bytes.find("\xff\xda");
    // A failed ASSERT leaves this function and not the test that called it. The file is then
    // unchanged, and the check for the sentinels in the finished fixture stops the test.
    ASSERT_NE(scan, std::string::npos);
    bytes.insert(scan, segments);
    bytes += trailer;
    std::FILE* stream = std::fopen(file.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fclose(stream);
}

// A PNG chunk with its checksum.
std::string pngChunk(const std::string& type, const std::string& data) {
    // This is the CRC-32 of the PNG format: it starts with all bits set, takes in the lowest bit
    // first and is inverted at the end. It covers the type and the data but not the length.
    std::uint32_t crc = 0xffffffffu;
    for (const char byte : type + data) {
        // Without the cast a byte of 0x80 or more would be widened with its sign on platforms
        // where char is signed, and would flip the upper 24 bits too.
        crc ^= static_cast<unsigned char>(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) != 0 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xffffffffu;
    std::string chunk;
    // The length comes first, in big-endian order, and counts the data alone: the 28 bytes of the
    // text chunk below are written as 00 00 00 1c.
    for (const std::uint32_t value : {static_cast<std::uint32_t>(data.size())})
        for (int i = 3; i >= 0; --i)
            chunk.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    chunk += type + data;
    for (int i = 3; i >= 0; --i)
        chunk.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
    return chunk;
}

// An EXIF block of its own, as a second APP1 segment would hold it.
std::string exifSegment(const Exiv2::ExifData& exif) {
    Exiv2::Blob blob;
    // The block is encoded little-endian to match rationalBytes; in the other order the search for
    // the coordinates would find nothing and prove nothing.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    // The length 6 keeps the two zero bytes that end the Exif identifier, without which a reader
    // does not take the segment for EXIF.
    return segment(0xe1, std::string("Exif\0\0", 6) + std::string(blob.begin(), blob.end()));
}

// The three rationals of a GPS coordinate as EXIF stores them in the
// little-endian order the fixtures' blocks are written in: the bytes that
// must appear nowhere.
std::string rationalBytes(const std::vector<std::uint32_t>& numbers) {
    // Each number takes four bytes with the lowest first, so 47 becomes 2f 00 00 00 and 4211
    // becomes 73 10 00 00. A coordinate of six numbers gives 24 bytes, long enough not to turn up
    // by chance.
    std::string bytes;
    for (const std::uint32_t number : numbers)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((number >> (8 * i)) & 0xff));
    return bytes;
}

// What the list keeps, written into every photo of the table.
const Metadata kept{.exif = {{"Exif.Photo.DateTimeOriginal", "2021:07:14 09:30:00"},
                             {"Exif.Image.Make", "Fixturecam"},
                             {"Exif.Image.Model", "FX-1"},
                             {"Exif.Image.Copyright", "Ann Owner 2021"},
                             {"Exif.Image.Artist", "Ann Owner"}},
                    .iptc = {{"Iptc.Application2.Caption", "Boats at the quay"}},
                    .xmpDescription = "Boats at the quay",
                    .orientation = 6};

// The iptc flag is set for JPEG originals alone; for the other formats the IPTC caption is not
// asked for, while EXIF, orientation and XMP are checked in the same way.
void expectKept(const std::string& file, bool iptc) {
    auto image = Exiv2::ImageFactory::open(file);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    for (const auto& [key, value] : kept.exif) {
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        ASSERT_NE(found, exif.end()) << key;
        EXPECT_EQ(found->toString(), value) << key;
    }
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    ASSERT_NE(orientation, exif.end());
    // The stored orientation has to survive because the picture's pixels are copied as they lie,
    // and a viewer needs the tag to turn them.
    EXPECT_EQ(orientation->toLong(), 6);
    const auto caption = image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.description"));
    ASSERT_NE(caption, image->xmpData().end());
    // The description is a text with a language, and its string form carries that language in
    // front, so the caption is searched for and not compared whole.
    EXPECT_NE(caption->toString().find("Boats at the quay"), std::string::npos);
    if (iptc) {
        const auto iptcCaption = image->iptcData().findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
        ASSERT_NE(iptcCaption, image->iptcData().end());
        EXPECT_EQ(iptcCaption->toString(), "Boats at the quay");
    }
}

// The picture `from` written as the JPEG `to` with the image library's own
// sRGB profile embedded.
void withProfile(const std::string& from, const std::string& to) {
    VipsBlob* profile = nullptr;
    ASSERT_EQ(vips_profile_load("srgb", &profile, nullptr), 0);
    std::size_t length = 0;
    const void* data = vips_blob_get(profile, &length);
    // The metadata of an image may be changed only on a copy, since the library can share the
    // loaded image through its cache.
    VImage image = VImage::new_from_file(from.c_str()).copy();
    // This call copies the profile's bytes into the image, so the reference to the blob can be
    // dropped before the picture is saved.
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, data, length);
    vips_area_unref(VIPS_AREA(profile));
    image.jpegsave(to.c_str());
}

// Every file under a folder, with its bytes.
std::vector<std::pair<std::string, std::string>> everyFile(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.emplace_back(entry.path().string(), readText(entry.path().string()));
    return files;
}

TEST_F(MakeTest, PublishedOriginalsHoldOnlyTheKeptMetadataWhateverBlockTheRestCameIn) {
    struct Carrier {
        const char* what;
        const char* name;
        // Each sentinel is a text or number run that no picture holds by itself, so finding it in
        // an output shows that its block came through. The first one is also what the
        // --keep-location run looks for, so it has to appear in the file byte for byte.
        std::vector<std::string> sentinels;  // bytes no published file may hold
        std::function<void(const std::string& file)> add;
        bool location = false;  // kept with --keep-location: these bytes are then in the original
    };
    // This is 47 degrees, 23 minutes and 4211/100 = 42.11 seconds, the same place the XMP case
    // writes as 23.7018 minutes. The second EXIF block has other numbers, so a failure tells which
    // of the two blocks came through.
    const std::string coordinates = rationalBytes({47, 1, 23, 1, 4211, 100});
    const std::string secondCoordinates = rationalBytes({12, 1, 34, 1, 5678, 100});
    // The returned function keeps a copy of the metadata, since the argument is a temporary that
    // is gone by the time the loop calls add.
    const auto withMetadata = [](const Metadata& metadata) {
        return [metadata](const std::string& file) { writeMetadata(file, metadata); };
    };
    const std::vector<Carrier> carriers = {
        {"IPTC City",
         "iptc-city.jpg",
         {"Zanzibarcity"},
         withMetadata({.iptc = {{"Iptc.Application2.City", "Zanzibarcity"}}}),
         true},
        {"IPTC Sub-location",
         "iptc-sublocation.jpg",
         {"Quayside-Sublocation"},
         withMetadata({.iptc = {{"Iptc.Application2.SubLocation", "Quayside-Sublocation"}}}),
         true},
        {"IPTC Province-State",
         "iptc-state.jpg",
         {"Provinstate-XYZ"},
         withMetadata({.iptc = {{"Iptc.Application2.ProvinceState", "Provinstate-XYZ"}}}),
         true},
        {"XMP photoshop:City",
         "xmp-city.jpg",
         {"Xmpcityname"},
         withMetadata({.xmp = {{"Xmp.photoshop.City", "Xmpcityname"}}}),
         true},
        {"XMP Iptc4xmpCore:Location",
         "xmp-location.jpg",
         {"Xmplocationname"},
         withMetadata({.xmp = {{"Xmp.iptc.Location", "Xmplocationname"}}}),
         true},
        {"EXIF GPS",
         "exif-gps.jpg",
         {coordinates, "GPS-AREA-SENTINEL"},
         withMetadata({.exif = {{"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                {"Exif.GPSInfo.GPSLatitude", "47/1 23/1 4211/100"},
                                {"Exif.GPSInfo.GPSMapDatum", "GPS-AREA-SENTINEL"}}}),
         true},
        {"XMP GPS",
         "xmp-gps.jpg",
         {"47,23.7018N", "GPSLatitude"},
         withMetadata({.xmp = {{"Xmp.exif.GPSLatitude", "47,23.7018N"}}}),
         true},
        {"a second EXIF APP1 segment with GPS",
         "second-exif.jpg",
         {secondCoordinates, "SECOND-EXIF-SENTINEL"},
         [](const std::string& file) {
             // The block is built apart from the photo's own EXIF and inserted by hand. The photo
             // then has two EXIF segments, the first with the kept keys and this one with a
             // location, and a filter that looks at the first alone would let it through.
             Exiv2::ExifData gps;
             gps["Exif.GPSInfo.GPSLatitude"] = "12/1 34/1 5678/100";
             gps["Exif.GPSInfo.GPSMapDatum"] = "SECOND-EXIF-SENTINEL";
             insertBeforeScan(file, exifSegment(gps));
         }},
        {"an unknown APP9 segment",
         "app9.jpg",
         {"APP9-SENTINEL-PLACE"},
         [](const std::string& file) { insertBeforeScan(file, segment(0xe9, "APP9-SENTINEL-PLACE")); }},
        {"a comment segment",
         "comment.jpg",
         {"COMMENT-SENTINEL"},
         [](const std::string& file) { insertBeforeScan(file, segment(0xfe, "COMMENT-SENTINEL")); }},
        {"data after the picture",
         "trailer.jpg",
         {"TRAILER-SENTINEL"},
         [](const std::string& file) { insertBeforeScan(file, "", "TRAILER-SENTINEL"); }},
        {"a MakerNote",
         "makernote.jpg",
         {"MAKERNOTE-SENTINEL"},
         [](const std::string& file) {
             auto image = Exiv2::ImageFactory::open(file);
             image->readMetadata();
             Exiv2::DataValue note(Exiv2::undefined);
             const std::string text = "MAKERNOTE-SENTINEL";
             note.read(reinterpret_cast<const Exiv2::byte*>(text.data()), static_cast<long>(text.size()));
             image->exifData().add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
             image->writeMetadata();
             // The note is looked for at once, as a fixture from which the library had dropped it
             // would test nothing.
             ASSERT_NE(readText(file).find(text), std::string::npos);
         }},
        {"a PNG's text chunk and its XMP city",
         "city.png",
         {"PNG-COMMENT-SENTINEL", "Pngxmpcity"},
         [](const std::string& file) {
             // The XMP goes in first and the text chunk last, so that no library writes the file
             // again after the chunk has been placed by hand.
             writeMetadata(file, {.xmp = {{"Xmp.photoshop.City", "Pngxmpcity"}}});
             // A text chunk right after the header (8 bytes of signature, 25 of IHDR).
             std::string bytes = readText(file);
             // The header chunk's 25 bytes are 4 of length, 4 of type, 13 of data and 4 of
             // checksum, so 8 + 25 = 33 is the first place where another chunk may stand.
             bytes.insert(33, pngChunk("tEXt", std::string("Comment\0PNG-COMMENT-SENTINEL", 28)));
             std::FILE* stream = std::fopen(file.c_str(), "wb");
             ASSERT_NE(stream, nullptr);
             std::fwrite(bytes.data(), 1, bytes.size(), stream);
             std::fclose(stream);
         }},
        {"a WebP's XMP city and GPS",
         "city.webp",
         {"Webpxmpcity", coordinates},
         withMetadata({.exif = {{"Exif.GPSInfo.GPSLatitude", "47/1 23/1 4211/100"}},
                       .xmp = {{"Xmp.photoshop.City", "Webpxmpcity"}}})},
        {"a GIF's comment",
         "comment.gif",
         {"GIF-COMMENT-SENT"},
         [](const std::string& file) {
             // After the screen descriptor and its colour table.
             std::string bytes = readText(file);
             const unsigned flags = static_cast<unsigned char>(bytes.at(10));
             // The signature and screen descriptor take 13 bytes. If the top bit of the flags is
             // set, a colour table of 3 times 2 to the power n + 1 bytes follows, with n in the
             // lowest three bits: n = 7 gives 768 bytes and puts the comment at 781. Without a
             // table it goes in at 13.
             const std::size_t at = 13 + ((flags & 0x80) != 0 ? std::size_t{3} << ((flags & 0x07) + 1) : 0);
             // The block is the extension's two bytes, a length of 16, the sixteen letters and a
             // closing zero, 20 in all. The length is given because the literal ends in a zero
             // byte of its own.
             bytes.insert(at, std::string("\x21\xfe\x10GIF-COMMENT-SENT\x00", 20));
             std::FILE* stream = std::fopen(file.c_str(), "wb");
             ASSERT_NE(stream, nullptr);
             std::fwrite(bytes.data(), 1, bytes.size(), stream);
             std::fclose(stream);
         }},
        {"a TIFF's IPTC city and GPS",
         "city.tif",
         {"Tiffiptccity", coordinates},
         withMetadata({.exif = {{"Exif.GPSInfo.GPSLatitude", "47/1 23/1 4211/100"}},
                       .iptc = {{"Iptc.Application2.City", "Tiffiptccity"}}})},
    };
    const std::string heic = "phone.heic";
    // The image library may have been built without a HEIF writer. The HEIC part is then left out
    // on both sides of the run, and the other photos are tested as usual.
    const bool heif = vips_type_find("VipsOperation", "heifsave") != 0;
    std::string heicProfile;
    // An ICC profile of its own in each JPEG, which the original keeps.
    fs::create_directories(photo(""));
    for (const Carrier& carrier : carriers) {
        SCOPED_TRACE(carrier.what);
        // Drawn under names of their own: the image library's cache in this
        // process knows a file by its name, and the photo's is read only
        // once it is done.
        if (fs::path(carrier.name).extension() == ".jpg") {
            const std::string drawn = scratch.path(std::string("drawn-") + carrier.name);
            drawPhoto(drawn, 64, 48);
            withProfile(drawn, photo(carrier.name));
        } else {
            drawPhoto(photo(carrier.name), 64, 48);
        }
        // GIF has no place for the list's metadata.
        const bool gif = fs::path(carrier.name).extension() == ".gif";
        if (!gif)
            writeMetadata(photo(carrier.name), kept);
        // The carrier's block comes after the kept metadata, so bytes inserted by hand are not
        // rewritten by a metadata library before the tool reads them.
        carrier.add(photo(carrier.name));
        const std::string source = readText(photo(carrier.name));
        for (const std::string& sentinel : carrier.sentinels)
            ASSERT_NE(source.find(sentinel), std::string::npos)
                << "the fixture holds what it is to test: " << sentinel;
    }

    // A phone's HEIC with its location, ICC profile and the kept metadata
    // (but no orientation, which HEIF keeps as transforms of its own).
    if (heif) {
        // The phone's photo is put together as a JPEG, where the metadata can be written, and then
        // saved as HEIC, which takes the metadata and the profile along.
        drawPhoto(scratch.path("drawn-phone.jpg"), 64, 48);
        withProfile(scratch.path("drawn-phone.jpg"), photo("phone.jpg"));
        Metadata phone = kept;
        phone.orientation = 0;
        phone.iptc.clear();
        phone.exif["Exif.GPSInfo.GPSLatitude"] = "47/1 23/1 4211/100";
        phone.exif["Exif.GPSInfo.GPSMapDatum"] = "HEIC-GPS-SENTINEL";
        writeMetadata(photo("phone.jpg"), phone);
        const VImage drawn = VImage::new_from_file(photo("phone.jpg").c_str());
        std::size_t length = 0;
        const void* profile = drawn.get_blob(VIPS_META_ICC_NAME, &length);
        // The pointer belongs to the image drawn, so the profile is copied out while that image is
        // alive and kept for the comparison after the run.
        heicProfile.assign(static_cast<const char*>(profile), length);
        drawn.heifsave(photo(heic).c_str());
        // The JPEG has served its turn; left in the photo folder it would be published as a photo
        // of its own.
        fs::remove(photo("phone.jpg"));
        ASSERT_NE(readText(photo(heic)).find("HEIC-GPS-SENTINEL"), std::string::npos);
    }

    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;
    // The site is read into memory once, since every sentinel is searched for in every file, the
    // small pictures and pages included.
    const auto published = everyFile(site());
    if (heif) {
        SCOPED_TRACE(heic);
        for (const auto& [file, bytes] : published) {
            EXPECT_EQ(bytes.find("HEIC-GPS-SENTINEL"), std::string::npos) << file;
            EXPECT_EQ(bytes.find(coordinates), std::string::npos) << file;
        }
        const std::string original = site("originals/" + heic + ".jpg");
        const VImage full = VImage::new_from_file(original.c_str());
        // The loader is chosen by the file's contents, so this shows a real JPEG and not HEIC
        // bytes under a .jpg name.
        EXPECT_EQ(vips_foreign_find_load(original.c_str()), std::string("VipsForeignLoadJpegFile"));
        EXPECT_EQ(full.width(), 64);
        EXPECT_EQ(full.height(), 48);
        // Reading the profile below throws if the field is absent, so its presence is asserted
        // first.
        ASSERT_NE(full.get_typeof(VIPS_META_ICC_NAME), 0u) << "the ICC profile is kept";
        std::size_t length = 0;
        const void* profile = full.get_blob(VIPS_META_ICC_NAME, &length);
        EXPECT_EQ(std::string(static_cast<const char*>(profile), length), heicProfile);
        auto metadata = Exiv2::ImageFactory::open(original);
        metadata->readMetadata();
        for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.Make", "Exif.Image.Copyright"})
            EXPECT_NE(metadata->exifData().findKey(Exiv2::ExifKey(key)), metadata->exifData().end()) << key;
        // The two escaped bytes are the multiplication sign in UTF-8, as the page shows the size
        // to its visitors.
        EXPECT_NE(control().find("\"Full size (JPEG, 64 \xc3\x97 48)\" /originals/" + heic + ".jpg"),
                  std::string::npos)
            << control();
    }
    for (const Carrier& carrier : carriers) {
        SCOPED_TRACE(carrier.what);
        const std::string original = site("originals/") + carrier.name;
        // The status of the path itself is taken without following links, so a symbolic link to
        // the photo would fail here.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(original))) << run.err;
        for (const auto& [file, bytes] : published)
            for (const std::string& sentinel : carrier.sentinels)
                EXPECT_EQ(bytes.find(sentinel), std::string::npos)
                    << file << " holds what " << carrier.name << " hid";
        const VImage image = VImage::new_from_file(original.c_str());
        // The pixels stay as they were stored: with orientation 6 a copy that had been turned
        // upright would be 48 wide, not 64.
        EXPECT_EQ(image.width(), 64) << "the picture is the photo's own";
        const bool isJpeg = fs::path(carrier.name).extension() == ".jpg";
        if (isJpeg) {
            EXPECT_EQ(image.get_typeof(VIPS_META_ICC_NAME),
                      VImage::new_from_file(photo(carrier.name).c_str()).get_typeof(VIPS_META_ICC_NAME));
            std::size_t length = 0;
            const void* profile = image.get_blob(VIPS_META_ICC_NAME, &length);
            std::size_t sourceLength = 0;
            const VImage sourceImage = VImage::new_from_file(photo(carrier.name).c_str());
            const void* sourceProfile = sourceImage.get_blob(VIPS_META_ICC_NAME, &sourceLength);
            EXPECT_EQ(std::string(static_cast<const char*>(profile), length),
                      std::string(static_cast<const char*>(sourceProfile), sourceLength))
                << "the ICC profile is kept";
        }
        const std::string extension = fs::path(carrier.name).extension().string();
        if (extension != ".gif")
            expectKept(original, isJpeg);
    }

    // With --keep-location the list keeps GPS and the place names.
    ScratchDir other;
    const ToolRun located =
        runGallery(other, {"make", scratch.path("photos"), "--out", other.path("site"), "--keep-location"});
    ASSERT_EQ(located.status, 0) << located.err;
    for (const Carrier& carrier : carriers) {
        if (!carrier.location)
            continue;
        SCOPED_TRACE(carrier.what);
        const std::string original = readText(other.path("site/originals/") + carrier.name);
        EXPECT_NE(original.find(carrier.sentinels.front()), std::string::npos);
    }
    // The coordinate is read back through the metadata library too, as the bytes alone would not
    // show that the GPS block is still in a place where a reader finds it.
    auto gps = Exiv2::ImageFactory::open(other.path("site/originals/exif-gps.jpg"));
    gps->readMetadata();
    const auto latitude = gps->exifData().findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
    ASSERT_NE(latitude, gps->exifData().end());
    EXPECT_EQ(latitude->toString(), "47/1 23/1 4211/100");
    expectKept(other.path("site/originals/exif-gps.jpg"), true);

    // An original that an earlier version published with a place name in
    // it, newer than its photo, in an output folder that version left
    // without a manifest: the next run writes it again without.
    fs::remove(site(".gallery-manifest"));
    // The photo itself, city included, takes the place of its published original, which is what
    // the run has to notice.
    fs::copy_file(photo("iptc-city.jpg"), site("originals/iptc-city.jpg"), fs::copy_options::overwrite_existing);
    // At an hour past its photo the original would pass a comparison of times, so just a look at
    // its contents can bring it up for making.
    fs::last_write_time(site("originals/iptc-city.jpg"),
                        fs::last_write_time(photo("iptc-city.jpg")) + std::chrono::hours(1));
    const ToolRun again = make();
    ASSERT_EQ(again.status, 0) << again.err;
    // Exactly one photo is made again and the others are left as they are. The colon and space
    // before the number keep 11 or 21 from matching.
    EXPECT_NE(again.err.find(": 1 made, "), std::string::npos) << again.err;
    EXPECT_EQ(readText(site("originals/iptc-city.jpg")).find("Zanzibarcity"), std::string::npos);
}

// The list itself, key by key: what a location is kept with alone.
TEST(PublishedOriginal, TheListKeepsLocationOnlyWhenAskedAndNothingUnknown) {
    // The rows fall into three groups: kept in both modes, kept only with the location asked for,
    // and never kept. The nested XMP key reaches a city inside a list of places, and Exif.GPSInfoX
    // shows that a group must match by its whole name and not by its beginning.
    const struct {
        const char* key;
        bool kept;
        bool keptWithLocation;
    } cases[] = {
        {"Exif.Photo.DateTimeOriginal", true, true},   {"Exif.Image.Orientation", true, true},
        {"Exif.Image.Copyright", true, true},          {"Xmp.dc.title", true, true},
        {"Iptc.Application2.Byline", true, true},      {"Exif.GPSInfo.GPSLatitude", false, true},
        {"Iptc.Application2.City", false, true},       {"Xmp.iptcExt.LocationShown[1]/Iptc4xmpExt:City", false, true},
        {"Exif.Photo.MakerNote", false, false},        {"Exif.Canon.SerialNumber", false, false},
        {"Exif.Photo.BodySerialNumber", false, false}, {"Exif.Thumbnail.JPEGInterchangeFormat", false, false},
        {"Xmp.xmpMM.History", false, false},           {"Exif.GPSInfoX", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(isKeptKey(c.key, false), c.kept);
        EXPECT_EQ(isKeptKey(c.key, true), c.keptWithLocation);
    }
}

// A JPEG cut short or no JPEG at all is never published as it stands; one
// with nothing off the list is marked so (for --link-originals), and its
// rebuilt copy decodes to the same pixels.
TEST_F(MakeTest, APublishedOriginalIsRebuiltOrRefused) {
    // The function under test runs in this process here and not in the built tool, so the
    // libraries have to be started first.
    ASSERT_TRUE(startLibraries());
    drawPhoto(photo("plain.jpg"), 32, 24);
    const std::string plain = readText(photo("plain.jpg"));
    PublishedOriginal original;
    // An empty string means success; otherwise it is the reason for refusing, as the checks at the
    // end expect.
    ASSERT_EQ(publishedOriginal(plain, ".jpg", false, &original), "");
    EXPECT_FALSE(original.leftOut) << "a JFIF header alone is nothing to leave out";
    scratch.write("rebuilt.jpg", original.bytes);
    const VImage before = VImage::new_from_file(photo("plain.jpg").c_str());
    const VImage after = VImage::new_from_file(scratch.path("rebuilt.jpg").c_str());
    EXPECT_EQ((before - after).abs().max(), 0.0) << "the entropy-coded data is copied as it is";

    // The file is rewritten only after its pixels have been compared above, as the image library
    // reads them when they are asked for. The string plain still holds the first bytes and serves
    // the checks below.
    writeMetadata(photo("plain.jpg"), {.exif = {{"Exif.Photo.UserComment", "charset=Ascii a note"}}});
    ASSERT_EQ(publishedOriginal(readText(photo("plain.jpg")), ".jpg", false, &original), "");
    EXPECT_TRUE(original.leftOut) << "a key off the list";

    EXPECT_NE(publishedOriginal(plain.substr(0, plain.size() / 2), ".jpg", false, &original), "");
    EXPECT_NE(publishedOriginal("Shopping list", ".jpg", false, &original), "");
    // The extension decides which format the bytes are read as, so a sound JPEG under the name of
    // a PNG is refused and not passed on.
    EXPECT_NE(publishedOriginal(plain, ".png", false, &original), "");
}

// A photo cut short at every length, or with a byte changed anywhere: the
// original is rebuilt or refused with a reason, and never read outside the
// photo's bytes (run under the sanitizers, this is where that shows).
TEST_F(MakeTest, ADamagedPhotoIsRebuiltOrRefusedNeverMisread) {
    fs::create_directories(photo(""));
    std::vector<std::pair<std::string, std::string>> samples;
    for (const char* name : {"s.jpg", "s.png", "s.webp", "s.gif", "s.tif"}) {
        // A picture of 12 by 8 keeps the files small, as the loops below rebuild each of them many
        // times over.
        drawPhoto(photo(name), 12, 8);
        if (fs::path(name).extension() != ".gif")
            writeMetadata(photo(name), kept);
        samples.emplace_back(fs::path(name).extension().string(), readText(photo(name)));
    }
    for (const auto& [extension, bytes] : samples) {
        SCOPED_TRACE(extension);
        PublishedOriginal whole;
        // The undamaged file has to pass first, otherwise the refusals counted below could come
        // from the fixture and not from the damage.
        ASSERT_EQ(publishedOriginal(bytes, extension, false, &whole), "");
        int refused = 0;
        // The step grows with the length: the first 64 lengths are tried one by one, from the
        // empty file on, and near 6400 bytes about every hundredth. Headers are thus covered
        // closely and long data still ends in reasonable time.
        for (std::size_t length = 0; length < bytes.size(); length += 1 + length / 64) {
            PublishedOriginal original;
            if (!publishedOriginal(std::string_view(bytes).substr(0, length), extension, false, &original).empty())
                ++refused;
        }
        // Some refusals are asked for and not one at every length, since a file cut near its end
        // may still hold all that a rebuild needs.
        EXPECT_GT(refused, 0) << "a file cut short is refused";
        for (std::size_t at = 0; at < bytes.size(); at += 1 + at / 32) {
            std::string changed = bytes;
            // The pattern has four bits set, so the byte always comes out different from what it
            // was.
            changed[at] = static_cast<char>(changed[at] ^ 0x5a);
            PublishedOriginal original;
            const std::string failure = publishedOriginal(changed, extension, false, &original);
            // Both outcomes are accepted, because a changed byte in the picture data can leave a
            // file that is still well formed. A success must come with bytes, though, and not with
            // an empty original.
            if (failure.empty()) {
                EXPECT_FALSE(original.bytes.empty());
            }
        }
    }
}

}  // namespace
}  // namespace maketest
