// An album's download: archives read back by unzip and by Python's zipfile,
// the same bytes from the same photos, and the check that spares a run from
// writing an archive that already holds its photos.
#include "make/zip_writer.h"

#include <gtest/gtest.h>

#include "common/command_run.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "common/scratch_dir.h"
#include "common/time_zone.h"

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// What Python's zipfile reads of an archive: per entry its name, whether
// the name is flagged UTF-8, the method, the DOS time, the CRC, whether the
// bytes read back have that CRC, and whether a ZIP64 field stands in its
// central header; "bad" for any archive that testzip faults.
std::string pythonListing(const std::string& zip) {
    const std::string script = R"(
import struct, sys, zipfile, zlib
def tags(extra):
    found, at = [], 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack("<HH", extra[at:at + 4])
        found.append(tag)
        at += 4 + size
    return found
with zipfile.ZipFile(sys.argv[1]) as z:
    if z.testzip() is not None: print("bad")
    for i in z.infolist():
        data = z.read(i)
        print(i.filename, i.flag_bits & 0x800 != 0, i.compress_type, "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time,
              "%08x" % i.CRC, zlib.crc32(data) == i.CRC, len(data), 1 in tags(i.extra), sep="|")
)";
    return runCommand("/usr/bin/python3 -c " + quoted(script) + " " + quoted(zip)).out;
}

std::int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&parts));
}

class ZipWriter : public testing::Test {
protected:
    ZipEntry photo(const std::string& name, const std::string& bytes, std::int64_t modified) {
        return ZipEntry{name, dir.write("photos/" + std::to_string(++count) + ".jpg", bytes), modified};
    }

    ScratchDir dir;
    int count = 0;
};

TEST_F(ZipWriter, OneEntryIsReadByUnzipAndPython) {
    constexpr char bytes[] = "\xff\xd8\xff\xe0 a photo's bytes \x00\x01\x02";  // 24 bytes, a zero among them
    const std::vector<ZipEntry> entries{
        photo("harbour.jpg", std::string(bytes, sizeof bytes - 1), utc(2024, 5, 1, 10, 2, 31))};
    const std::string zip = dir.path("album.zip");
    ASSERT_EQ(writeZip(zip, entries), "");
    EXPECT_FALSE(dir.exists(".album.zip.part"));

    const CommandRun test = runCommand("unzip -t " + quoted(zip));
    EXPECT_EQ(test.status, 0) << test.out;
    EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
    // Stored, the name flagged UTF-8, the DOS time in UTC (two-second steps), and no ZIP64 field.
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", fileCrc32(entries[0].source).value_or(0));
    EXPECT_EQ(pythonListing(zip), "harbour.jpg|True|0|2024-05-01 10:02:30|" + std::string(crc) + "|True|24|False\n");

    // The extended timestamp keeps the second itself.
    const auto members = readZipDirectory(zip);
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 1U);
    EXPECT_EQ((*members)[0].name, "harbour.jpg");
    EXPECT_EQ((*members)[0].size, 24U);
    EXPECT_EQ((*members)[0].modified, utc(2024, 5, 1, 10, 2, 31));
    EXPECT_EQ((*members)[0].crc, fileCrc32(entries[0].source));
}

TEST_F(ZipWriter, NamesOutsideAsciiAndFoldersKeepTheirBytes) {
    const std::vector<ZipEntry> entries{
        photo("Zürich/Straße am See.jpg", "first photo", utc(2023, 12, 31, 23, 59, 59)),
        photo("日本/写真 1.jpg", std::string(3 << 20, 'x'), utc(2020, 2, 29, 0, 0, 0)),  // past the copy buffer
        photo("Rock & Roll/a'b\"c.jpg", "", utc(2001, 1, 1, 12, 0, 0)),                  // an empty photo
    };
    const std::string zip = dir.path("album.zip");
    ASSERT_EQ(writeZip(zip, entries), "");
    const CommandRun test = runCommand("unzip -t " + quoted(zip));
    EXPECT_EQ(test.status, 0) << test.out;

    const std::string listing = pythonListing(zip);
    EXPECT_EQ(listing.find("bad"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Zürich/Straße am See.jpg|True|0|2023-12-31 23:59:58|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("日本/写真 1.jpg|True|0|2020-02-29 00:00:00|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|True|3145728|False"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Rock & Roll/a'b\"c.jpg|True|0|2001-01-01 12:00:00|00000000|True|0|False"),
              std::string::npos)
        << listing;

    // unzip puts the bytes back under the names given.
    const CommandRun extract =
        runCommand("cd " + quoted(dir.path()) + " && mkdir out && cd out && unzip -q ../album.zip");
    ASSERT_EQ(extract.status, 0) << extract.out;
    EXPECT_EQ(dir.read("out/Zürich/Straße am See.jpg"), "first photo");
    EXPECT_EQ(dir.read("out/日本/写真 1.jpg"), std::string(3 << 20, 'x'));
    EXPECT_EQ(dir.read("out/Rock & Roll/a'b\"c.jpg"), "");
}

TEST_F(ZipWriter, AnEmptySetIsAnEmptyArchive) {
    const std::string zip = dir.path("empty.zip");
    ASSERT_EQ(writeZip(zip, {}), "");
    EXPECT_EQ(fs::file_size(zip), 22U);  // the end record alone
    EXPECT_EQ(pythonListing(zip), "");
    const CommandRun test = runCommand("unzip -t " + quoted(zip));
    EXPECT_NE(test.out.find("zipfile is empty"), std::string::npos) << test.out;
    EXPECT_TRUE(zipHolds(zip, {}));
}

TEST_F(ZipWriter, ForcedZip64RecordsAreRead) {
    const std::vector<ZipEntry> entries{photo("a.jpg", "alpha", utc(2024, 1, 2, 3, 4, 6)),
                                        photo("b/ß.jpg", std::string(1500000, 'b'), utc(2024, 1, 2, 3, 4, 8))};
    const std::string zip = dir.path("zip64.zip");
    ASSERT_EQ(writeZip(zip, entries, ZipWriteOptions{true}), "");
    const std::string bytes = *dir.read("zip64.zip");
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << "the ZIP64 end record";
    EXPECT_NE(bytes.find(std::string("PK\x06\x07", 4)), std::string::npos) << "its locator";
    // The plain end record leaves every field to the ZIP64 one.
    EXPECT_EQ(bytes.substr(bytes.size() - 22 + 8, 12), std::string(12, '\xff'));

    const CommandRun test = runCommand("unzip -t " + quoted(zip));
    EXPECT_EQ(test.status, 0) << test.out;
    const std::string listing = pythonListing(zip);
    EXPECT_EQ(listing.find("bad"), std::string::npos) << listing;
    EXPECT_NE(listing.find("a.jpg|True|0|2024-01-02 03:04:06|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|True|5|True"), std::string::npos) << listing;
    EXPECT_NE(listing.find("b/ß.jpg|True|0|2024-01-02 03:04:08|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|True|1500000|True"), std::string::npos) << listing;

    const auto members = readZipDirectory(zip);
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 2U);
    EXPECT_EQ((*members)[1].size, 1500000U);
    EXPECT_EQ((*members)[1].crc, fileCrc32(entries[1].source));
    // The same set, but not the bytes writeZip writes without the switch.
    EXPECT_FALSE(zipHolds(zip, entries));
}

TEST_F(ZipWriter, MoreEntriesThanThePlainRecordsCountTakeZip64) {
    // 65,536 entries, one past what the end record counts; one small photo under every name.
    const ZipEntry one = photo("x.jpg", "x", utc(2024, 2, 2, 2, 2, 2));
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 65536; ++i)
        entries.push_back(ZipEntry{"p/" + std::to_string(i) + ".jpg", one.source, one.modified});
    const std::string zip = dir.path("many.zip");
    ASSERT_EQ(writeZip(zip, entries), "");
    const std::string bytes = *dir.read("many.zip");
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << "the ZIP64 end record";
    EXPECT_EQ(bytes.substr(bytes.size() - 22 + 8, 4), std::string(4, '\xff')) << "the plain counts left to it";

    const CommandRun test = runCommand("unzip -tq " + quoted(zip));
    EXPECT_EQ(test.status, 0) << test.out;
    const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    print(len(names), names[0], names[-1], z.testzip(), z.read(names[-1]))
)";
    EXPECT_EQ(runCommand("/usr/bin/python3 -c " + quoted(script) + " " + quoted(zip)).out,
              "65536 p/0.jpg p/65535.jpg None b'x'\n");
    EXPECT_TRUE(zipHolds(zip, entries));
    entries.pop_back();
    EXPECT_FALSE(zipHolds(zip, entries)) << "one entry fewer";
}

TEST_F(ZipWriter, EachFieldPastTheLimitTakesZip64AndNoOther) {
    // The limit lowered from 4 GB to 1 MiB: an entry past it, one whose header lies past
    // it, and a directory that starts past it, each with the ZIP64 fields it needs alone.
    const std::vector<ZipEntry> entries{photo("small.jpg", "first", utc(2024, 7, 1, 0, 0, 0)),
                                        photo("large.jpg", std::string(1200000, 'L'), utc(2024, 7, 2, 0, 0, 0)),
                                        photo("after.jpg", "tail", utc(2024, 7, 3, 0, 0, 0))};
    const std::string zip = dir.path("limit.zip");
    ASSERT_EQ(writeZip(zip, entries, ZipWriteOptions{false, 1 << 20}), "");
    const std::string bytes = *dir.read("limit.zip");
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << "the ZIP64 end record";
    // The plain end record: three entries counted, the directory's size plain, its offset left to ZIP64.
    EXPECT_EQ(bytes.substr(bytes.size() - 22 + 8, 4), std::string("\x03\x00\x03\x00", 4));
    EXPECT_EQ(bytes.substr(bytes.size() - 22 + 16, 4), std::string(4, '\xff'));

    const CommandRun test = runCommand("unzip -t " + quoted(zip));
    EXPECT_EQ(test.status, 0) << test.out;
    const std::string script = R"(
import struct, sys, zipfile
def zip64(extra):
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack("<HH", extra[at:at + 4])
        if tag == 1: return size
        at += 4 + size
    return 0
with zipfile.ZipFile(sys.argv[1]) as z:
    print(z.testzip(), [(i.filename, zip64(i.extra), i.file_size, i.header_offset > 1 << 20) for i in z.infolist()],
          z.read("after.jpg"))
)";
    // small.jpg none; large.jpg its two sizes (16 bytes); after.jpg its header's offset (8).
    EXPECT_EQ(runCommand("/usr/bin/python3 -c " + quoted(script) + " " + quoted(zip)).out,
              "None [('small.jpg', 0, 5, False), ('large.jpg', 16, 1200000, False), ('after.jpg', 8, 4, True)] "
              "b'tail'\n");
    const auto members = readZipDirectory(zip);
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 3U);
    EXPECT_EQ((*members)[1].size, 1200000U);
    EXPECT_EQ((*members)[2].crc, fileCrc32(entries[2].source));
    EXPECT_FALSE(zipHolds(zip, entries)) << "not the bytes writeZip writes without the switch";
}

TEST_F(ZipWriter, TheSameInputsGiveTheSameBytes) {
    const std::vector<ZipEntry> entries{photo("a.jpg", "one", utc(2024, 6, 1, 8, 0, 1)),
                                        photo("sub/é.jpg", std::string(70000, 'e'), utc(2024, 6, 2, 9, 0, 0))};
    ASSERT_EQ(writeZip(dir.path("first.zip"), entries), "");
    // Written again where the local clock is twelve hours ahead: the same bytes.
    {
        const LocalTimeZone ahead("XST-12");
        ASSERT_EQ(LocalTimeZone::hoursAhead(entries[0].modified), 12);
        ASSERT_EQ(writeZip(dir.path("second.zip"), entries), "");
    }
    EXPECT_EQ(dir.read("first.zip"), dir.read("second.zip"));

    // A time before DOS times begin is kept at their start.
    const std::vector<ZipEntry> old{photo("old.jpg", "scanned", utc(1975, 3, 1, 0, 0, 0))};
    ASSERT_EQ(writeZip(dir.path("old.zip"), old), "");
    EXPECT_NE(pythonListing(dir.path("old.zip")).find("old.jpg|True|0|1980-01-01 00:00:00|"), std::string::npos);
    EXPECT_TRUE(zipHolds(dir.path("old.zip"), old));
}

TEST_F(ZipWriter, AnArchiveHoldsExactlyItsSet) {
    const std::vector<ZipEntry> entries{photo("a.jpg", "alpha", utc(2024, 1, 1, 0, 0, 0)),
                                        photo("b.jpg", "bravo", utc(2024, 1, 2, 0, 0, 0)),
                                        photo("c.jpg", "charlie", utc(2024, 1, 3, 0, 0, 0))};
    const std::string zip = dir.path("album.zip");
    ASSERT_EQ(writeZip(zip, entries), "");
    EXPECT_TRUE(zipHolds(zip, entries));

    const ZipEntry extra = photo("d.jpg", "delta", utc(2024, 1, 4, 0, 0, 0));
    const std::string sameSize = dir.write("photos/same-size.jpg", "bravO");
    const std::string longer = dir.write("photos/longer.jpg", "bravo!");
    struct Case {
        const char* change;
        std::vector<ZipEntry> set;
    };
    std::vector<Case> cases{
        {"a byte changed, same size and time", {entries[0], {"b.jpg", sameSize, entries[1].modified}, entries[2]}},
        {"a size changed", {entries[0], {"b.jpg", longer, entries[1].modified}, entries[2]}},
        {"a time changed by a second",
         {entries[0], {"b.jpg", entries[1].source, entries[1].modified + 1}, entries[2]}},
        {"an entry removed", {entries[0], entries[2]}},
        {"an entry added", {entries[0], entries[1], entries[2], extra}},
        {"an entry renamed", {entries[0], {"B.jpg", entries[1].source, entries[1].modified}, entries[2]}},
        {"two entries swapped", {entries[1], entries[0], entries[2]}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(zipHolds(zip, c.set)) << c.change;

    // No archive, or a broken one: nothing is held.
    EXPECT_FALSE(zipHolds(dir.path("none.zip"), entries));
    const std::string bytes = *dir.read("album.zip");
    dir.write("cut.zip", bytes.substr(0, bytes.size() - 1));
    EXPECT_FALSE(zipHolds(dir.path("cut.zip"), entries));
    std::string damaged = bytes;
    damaged[damaged.find(std::string("PK\x01\x02", 4)) + 16] ^= 1;  // the first CRC in the directory
    dir.write("damaged.zip", damaged);
    EXPECT_FALSE(zipHolds(dir.path("damaged.zip"), entries));
    // A photo's bytes changed on disk after the archive was written.
    dir.write("photos/1.jpg", "alphA");
    EXPECT_FALSE(zipHolds(zip, entries));
}

TEST_F(ZipWriter, RefusesNamesItCannotStoreAndLeavesNoPart) {
    const ZipEntry good = photo("a.jpg", "alpha", 0);
    const char* bad[] = {"", "/etc/a.jpg", "a/../b.jpg", "../a.jpg", "a//b.jpg", "./a.jpg", "a/", "a/."};
    for (const char* name : bad) {
        EXPECT_NE(writeZip(dir.path("bad.zip"), {good, {name, good.source, 0}}), "") << '"' << name << '"';
        EXPECT_FALSE(dir.exists("bad.zip"));
    }
    EXPECT_NE(writeZip(dir.path("bad.zip"), {good, good}), "") << "a name given twice";

    const std::string missing = writeZip(dir.path("bad.zip"), {good, {"b.jpg", dir.path("photos/none.jpg"), 0}});
    EXPECT_NE(missing.find("none.jpg"), std::string::npos) << missing;
    EXPECT_FALSE(dir.exists("bad.zip"));
    EXPECT_FALSE(dir.exists(".bad.zip.part"));

    // A failed write leaves an archive already there as it was.
    ASSERT_EQ(writeZip(dir.path("kept.zip"), {good}), "");
    EXPECT_NE(writeZip(dir.path("kept.zip"), {good, {"b.jpg", dir.path("photos"), 0}}), "") << "a folder";
    EXPECT_TRUE(zipHolds(dir.path("kept.zip"), {good}));
}

}  // namespace
