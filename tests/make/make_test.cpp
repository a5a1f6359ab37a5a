#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cgi/cgi_harness.h"
#include "make/control_writer.h"
#include "make/media_file.h"
#include "make_fixture.h"

namespace maketest {
namespace {

using vips::VImage;

// Compared with the whole of standard output, so an extra line or a missing line feed fails.
constexpr char versionLine[] = "gallery 1.01 (2003 September 27)\n";

TEST(GalleryProgram, VersionAndHelpOnTheProgramAndTheSubcommand) {
    ScratchDir scratch;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"make", "--version"}}) {
        const ToolRun run = runGallery(scratch, arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, versionLine);
    }
    const ToolRun help = runGallery(scratch, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("make"), std::string::npos) << help.out;
    const ToolRun makeHelp = runGallery(scratch, {"make", "--help"});
    EXPECT_EQ(makeHelp.status, 0);
    for (const char* option : {"--out", "--url", "--name", "--order", "--jobs", "--keep-location", "--link-originals",
                               "--prune", "--force", "--dry-run"})
        EXPECT_NE(makeHelp.out.find(option), std::string::npos) << option;
    // What a photographer needs to know beyond the options: which files are
    // photos, where descriptions come from, what the exit status says.
    for (const char* point : {".avif .gif", "a.html (HTML, taken as written)", "a.txt (plain text", "Exit status",
                              "takes as much disk as its photo", "follows later edits of its photo"})
        EXPECT_NE(makeHelp.out.find(point), std::string::npos) << point;
}

TEST_F(MakeTest, SizesOrientationAndOutputEncoding) {
    drawPhoto(photo("wide.jpg"), 3200, 2000);
    drawPhoto(photo("small.png"), 300, 200);
    drawPhoto(photo("turned.jpg"), 600, 400);  // red left, blue right
    writeMetadata(photo("turned.jpg"), Metadata{.orientation = 6});

    const ToolRun run = make();
    ASSERT_EQ(run.status, 0) << run.err;

    struct Expected {
        const char* output;
        int width;
        int height;
    };
    const Expected expected[] = {
        {"photos/wide.jpg", 1600, 1000},    {"thumbs/wide.jpg", 400, 250},
        {"photos/small.png.jpg", 300, 200}, {"thumbs/small.png.jpg", 300, 200},  // never enlarged
        {"photos/turned.jpg", 400, 600},    {"thumbs/turned.jpg", 267, 400},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.output);
        const VImage image = VImage::new_from_file(site(e.output).c_str());
        EXPECT_EQ(image.width(), e.width);
        EXPECT_EQ(image.height(), e.height);
        EXPECT_EQ(image.get_int("interlaced"), 1);
        EXPECT_EQ(image.interpretation(), VIPS_INTERPRETATION_sRGB);
        EXPECT_EQ(image.get_typeof("orientation"), 0u) << "metadata left in the output";
        auto metadata = Exiv2::ImageFactory::open(site(e.output));
        metadata->readMetadata();
        EXPECT_TRUE(metadata->exifData().empty());
    }
    // Orientation 6 turns the photo a quarter clockwise: its left half (red)
    // comes out on top.
    const VImage turned = VImage::new_from_file(site("photos/turned.jpg").c_str());
    const std::vector<double> top = turned.getpoint(200, 50);
    const std::vector<double> bottom = turned.getpoint(200, 550);
    EXPECT_GT(top[0], 150);
    EXPECT_LT(top[2], 80);
    EXPECT_GT(bottom[2], 150);
    EXPECT_LT(bottom[0], 80);

    const std::string text = control();
    EXPECT_NE(text.find("\"Web size (400 \xc3\x97 600)\" /photos/turned.jpg \"Full size (400 \xc3\x97 600)\" "
                        "/originals/turned.jpg"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Web size (1600 \xc3\x97 1000)\" /photos/wide.jpg \"Full size (3200 \xc3\x97 2000)\""),
              std::string::npos)
        << text;
    // The original is a copy written anew, never the photo itself.
    EXPECT_FALSE(fs::equivalent(photo("wide.jpg"), site("originals/wide.jpg")));
}

TEST_F(MakeTest, OrdersByDateTakenThenNameWithUndatedLast) {
    const struct {
        const char* name;
        const char* taken;
    } photos[] = {
        {"a.jpg", "2021:01:01 08:00:00"},
        {"b.jpg", "2020:06:01 12:00:00"},
        {"c.jpg", nullptr},
        {"d.jpg", "2020:06:01 12:00:00"},
        {"0.jpg", nullptr},
    };
    for (const auto& p : photos) {
        drawPhoto(photo(p.name), 40, 30);
        if (p.taken != nullptr)
            writeMetadata(photo(p.name), Metadata{.exif = {{"Exif.Photo.DateTimeOriginal", p.taken}}});
    }
    const auto images = [](const std::string& text) {
        std::vector<std::string> order;
        for (const auto& tokens : photoLines(text))
            order.push_back(tokens.at(1));
        return order;
    };

    ASSERT_EQ(make().status, 0);
    EXPECT_EQ(images(control()), (std::vector<std::string>{"/photos/b.jpg", "/photos/d.jpg", "/photos/a.jpg",
                                                           "/photos/0.jpg", "/photos/c.jpg"}));
    ASSERT_EQ(make({"--order", "name"}).status, 0);
    EXPECT_EQ(images(control()), (std::vector<std::string>{"/photos/0.jpg", "/photos/a.jpg", "/photos/b.jpg",
                                                           "/photos/c.jpg", "/photos/d.jpg"}));
}

TEST_F(MakeTest, DescriptionsFromEachSourceEscapedAndCut) {
    const std::string caption = "Fish & chips <hot> \"fresh\"";
    const std::string escaped = "Fish &amp; chips &lt;hot&gt; &quot;fresh&quot;";
    const struct {
        const char* name;
        Metadata metadata;
        const char* sidecarName;  // nullptr: none
        const char* sidecar;
        std::string expected;
    } cases[] = {
        {"xmp.jpg", Metadata{.xmpDescription = "XMP: " + caption}, nullptr, nullptr, "XMP: " + escaped},
        {"iptc.jpg", Metadata{.iptc = {{"Iptc.Application2.Caption", "IPTC: " + caption}}}, nullptr, nullptr,
         "IPTC: " + escaped},
        {"exif.jpg", Metadata{.exif = {{"Exif.Image.ImageDescription", "EXIF: " + caption}}}, nullptr, nullptr,
         "EXIF: " + escaped},
        // XMP goes before IPTC, IPTC before EXIF, a sidecar before them all.
        {"both.jpg",
         Metadata{.exif = {{"Exif.Image.ImageDescription", "exif"}},
                  .iptc = {{"Iptc.Application2.Caption", "iptc"}},
                  .xmpDescription = "xmp"},
         nullptr, nullptr, "xmp"},
        {"iptc-over-exif.jpg",
         Metadata{.exif = {{"Exif.Image.ImageDescription", "exif"}}, .iptc = {{"Iptc.Application2.Caption", "iptc"}}},
         nullptr, nullptr, "iptc"},
        // What a camera writes by itself is no caption: the next source is asked.
        {"boiler-xmp.jpg",
         Metadata{.iptc = {{"Iptc.Application2.Caption", "The real one"}}, .xmpDescription = "SONY DSC"}, nullptr,
         nullptr, "The real one"},
        {"boiler-iptc.jpg",
         Metadata{.exif = {{"Exif.Image.ImageDescription", "From EXIF"}},
                  .iptc = {{"Iptc.Application2.Caption", "  digital camera "}}},
         nullptr, nullptr, "From EXIF"},
        {"boiler-exif.jpg", Metadata{.exif = {{"Exif.Image.ImageDescription", "OLYMPUS DIGITAL CAMERA         "}}},
         nullptr, nullptr, ""},
        // A text sidecar is plain text: escaped once, whatever it looks like.
        {"side.jpg", Metadata{.xmpDescription = "not this"}, "side.txt",
         "Sidecar: Fish & chips\n<second line>\tend\n", "Sidecar: Fish &amp; chips &lt;second line&gt; end"},
        {"text.jpg", Metadata{}, "text.txt", "<b>Fish</b> &amp; chips", "&lt;b&gt;Fish&lt;/b&gt; &amp;amp; chips"},
        // An HTML sidecar is HTML, as written, and goes before a text one.
        {"html.jpg", Metadata{.xmpDescription = "not this"}, "html.html", "<b>Fish</b> &amp; chips\n<i>fresh</i>\n",
         "<b>Fish</b> &amp; chips <i>fresh</i>"},
        {"two.jpg", Metadata{}, "two.html", "<em>HTML</em>", "<em>HTML</em>"},
        {"none.jpg", Metadata{}, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        drawPhoto(photo(c.name), 40, 30);
        writeMetadata(photo(c.name), c.metadata);
        if (c.sidecarName != nullptr)
            scratch.write(std::string("photos/") + c.sidecarName, c.sidecar);
    }
    scratch.write("photos/two.txt", "<em>text</em>");
    // 200 two-byte letters: 400 bytes, cut to 254 on a character boundary.
    std::string longText;
    for (int i = 0; i < 200; ++i)
        longText += "\xc3\xa9";
    drawPhoto(photo("long.jpg"), 40, 30);
    scratch.write("photos/long.txt", longText);

    const ToolRun run = make({"--order", "name"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> descriptions;
    for (const auto& tokens : photoLines(control()))
        descriptions[tokens.at(1)] = tokens.back();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(descriptions[std::string("/photos/") + c.name], c.expected);
    }
    EXPECT_EQ(descriptions["/photos/long.jpg"], longText.substr(0, 254));
    EXPECT_NE(run.err.find("long.jpg: description cut to 254 bytes"), std::string::npos) << run.err;

    // The page shows the HTML sidecar's markup as markup, the text one's as text.
    const std::vector<std::string> names = [&] {
        std::vector<std::string> sorted;
        for (const auto& tokens : photoLines(control()))
            sorted.push_back(tokens.at(1));
        return sorted;
    }();
    const auto at = [&](const char* image) {
        return std::to_string(std::find(names.begin(), names.end(), image) - names.begin());
    };
    const cgi::CgiResponse htmlPage =
        cgi::runCgi(site(), cgi::getRequest("control=gallery.ctl&base=" + at("/photos/html.jpg") + "&length=1"));
    ASSERT_TRUE(cgi::isCleanResponse(htmlPage));
    EXPECT_NE(htmlPage.out.find("<p class=\"caption\"><b>Fish</b> &amp; chips <i>fresh</i></p>"), std::string::npos)
        << htmlPage.out;
    const cgi::CgiResponse textPage =
        cgi::runCgi(site(), cgi::getRequest("control=gallery.ctl&base=" + at("/photos/text.jpg") + "&length=1"));
    ASSERT_TRUE(cgi::isCleanResponse(textPage));
    EXPECT_NE(textPage.out.find("<p class=\"caption\">&lt;b&gt;Fish&lt;/b&gt; &amp;amp; chips</p>"), std::string::npos)
        << textPage.out;
}

// Names that need quoting and encoding reach the page as references that
// name the files the tool wrote.
TEST_F(MakeTest, AwkwardNamesServeThroughGalleryCgi) {
    const std::vector<std::string> names = {"\xc3\x84pfel gro\xc3\x9f.jpg", "x#1.jpg", "say \"hi\".jpg",
                                            "with space.png", "sub dir/inner.jpg"};
    for (const std::string& name : names)
        drawPhoto(photo(name), 60, 40);
    scratch.write("photos/say \"hi\".txt", "A \"quoted\" caption & more");
    const ToolRun run = make({"--url", "/gallery/", "--flat"});
    ASSERT_EQ(run.status, 0) << run.err;

    const cgi::CgiResponse page = cgi::runCgi(site(), cgi::getRequest("control=gallery.ctl&base=0&length=5"));
    ASSERT_TRUE(cgi::isCleanResponse(page));
    const std::string encoded[] = {"%C3%84pfel%20gro%C3%9F.jpg", "x%231.jpg", "say%20%22hi%22.jpg",
                                   "with%20space.png.jpg", "sub%20dir/inner.jpg"};
    for (const std::string& name : encoded) {
        SCOPED_TRACE(name);
        EXPECT_NE(page.out.find("srcset=\"/gallery/thumbs/" + name + " 2x\""), std::string::npos) << page.out;
    }
    // Every reference in the gallery names a file inside it.
    const auto decoded = [](const std::string& reference) {
        std::string path;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            if (reference[i] == '%') {
                path += static_cast<char>(std::stoi(reference.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                path += reference[i];
            }
        }
        return path;
    };
    const auto lines = photoLines(control());
    ASSERT_EQ(lines.size(), names.size());
    for (const auto& tokens : lines) {
        const std::vector<std::string> references{tokens[0], tokens[1], tokens[4], tokens[6]};
        for (const std::string& reference : references) {
            SCOPED_TRACE(reference);
            ASSERT_EQ(reference.rfind("/gallery/", 0), 0u);
            EXPECT_TRUE(fs::is_regular_file(site(decoded(reference.substr(9)))));
        }
    }
    EXPECT_NE(page.out.find("A &quot;quoted&quot; caption &amp; more"), std::string::npos);

    // What the tool made checks clean, for the account that made it.
    const ToolRun check = runGallery(scratch, {"check", "gallery.ctl", "--dir", site(), "--user", currentUser()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("gallery.ctl: 5 photos, the control file, both templates and the log check clean"),
              std::string::npos)
        << check.out;
}

// Covers both sides of the up-to-date check: a run with nothing to do must leave the site
// untouched, and a changed photo must be noticed without the others being made again.
TEST_F(MakeTest, RerunTouchesNothingAndRemakesOnlyAChangedPhoto) {
    for (const char* name : {"a.jpg", "b.jpg", "c.png"})
        drawPhoto(photo(name), 80, 60);
    ASSERT_EQ(make().status, 0);
    const auto before = fileTimes(site());

    const ToolRun again = make();
    ASSERT_EQ(again.status, 0) << again.err;
    // The maps hold paths as well as times, so a file added or removed fails here just as a
    // rewritten one does. The control file is among them, so it must not be written again with the
    // same text.
    EXPECT_EQ(fileTimes(site()), before);
    EXPECT_NE(again.err.find("0 made, 3 up to date"), std::string::npos) << again.err;

    // A changed photo is made again; the rest stays.
    drawPhoto(photo("b.jpg"), 120, 60);
    const ToolRun changed = make();
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.err.find("1 made, 2 up to date"), std::string::npos) << changed.err;
    const auto after = fileTimes(site());
    // One photo stands for those that stay and one for the changed photo, measured against the
    // times from before both reruns.
    EXPECT_EQ(after.at(site("thumbs/a.jpg")), before.at(site("thumbs/a.jpg")));
    EXPECT_NE(after.at(site("thumbs/b.jpg")), before.at(site("thumbs/b.jpg")));
    // The new size must reach the control file too, not just the pictures.
    EXPECT_NE(control().find("Web size (120 \xc3\x97 60)"), std::string::npos);
}

TEST_F(MakeTest, TheOutputsOfPhotosThatAreGoneAreRemovedUnlessKept) {
    drawPhoto(photo("keep.jpg"), 40, 30);
    drawPhoto(photo("also.jpg"), 40, 30);
    drawPhoto(photo("old/gone.jpg"), 40, 30);
    ASSERT_EQ(make().status, 0);
    fs::remove_all(photo("old"));

    ASSERT_EQ(make({"--keep-removed"}).status, 0);
    EXPECT_TRUE(fs::exists(site("thumbs/old/gone.jpg"))) << "removed with --keep-removed";
    EXPECT_EQ(photoLines(control()).size(), 2u);

    const ToolRun dry = make({"--prune", "--dry-run"});
    EXPECT_NE(dry.out.find("would remove " + site("thumbs/old/gone.jpg")), std::string::npos) << dry.out;
    EXPECT_TRUE(fs::exists(site("thumbs/old/gone.jpg")));

    ASSERT_EQ(make().status, 0);
    for (const char* folder : {"thumbs/old", "photos/old", "originals/old"})
        EXPECT_FALSE(fs::exists(site(folder))) << folder;
    EXPECT_TRUE(fs::exists(site("thumbs/keep.jpg")));
}

TEST_F(MakeTest, HandEditedControlFileIsKeptWithoutForce) {
    drawPhoto(photo("a.jpg"), 40, 30);
    ASSERT_EQ(make().status, 0);
    std::string edited = control();
    edited.replace(edited.find("\"\"\n"), 3, "\"My own words\"\n");
    scratch.write("site/gallery.ctl", edited);

    const ToolRun refused = make();
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("edited by hand"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(control(), edited);

    // A control file written by hand from the start is the owner's too.
    scratch.write("site/gallery.ctl", "gallery.ctl\n2\nmaster.html\nerror.html\naccess.log\n");
    EXPECT_EQ(make().status, 2);

    const ToolRun forced = make({"--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(checkMakerStamp(control()), StampCheck::Unchanged);
    EXPECT_EQ(photoLines(control()).size(), 1u);
}

// A TIFF whose compression no decoder of this build knows (JPEG 2000 in
// TIFF): its header reads, its pixels do not.
void useUnknownCompression(const std::string& file) {
    std::string bytes = readText(file);
    ASSERT_EQ(bytes.substr(0, 4), std::string("II*\0", 4)) << "a little-endian TIFF";
    const auto number = [&](std::size_t at, int size) {
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return value;
    };
    const std::size_t directory = number(4, 4);
    const std::uint32_t entries = number(directory, 2);
    bool patched = false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (number(entry, 2) == 259) {  // Compression
            bytes[entry + 8] = static_cast<char>(34712 & 0xff);
            bytes[entry + 9] = static_cast<char>(34712 >> 8);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST_F(MakeTest, EveryFileWithAnImageExtensionIsAPhotoMadeOrNamedAndSkipped) {
    // Every extension, in either case; HEIF and AVIF where this build can
    // write them (loading some of them leaves lines in the image library's
    // trace of errors, which the reasons of others must not take up).
    std::vector<std::string> good = {"a.jpg", "B.JPEG", "c.png", "d.webp", "e.TIF", "f.tiff", "g.gif"};
    if (vips_type_find("VipsOperation", "heifsave") != 0)
        for (const char* name : {"h.heic", "i.AVIF", "j.avif", "k.avif", "l.heif", "m.avif"})
            good.push_back(name);
    for (const std::string& name : good)
        drawPhoto(photo(name), 80, 60);

    // Photos that cannot be made: cut short, a text file by its name a JPEG,
    // a format this build cannot decode.
    drawPhoto(photo("whole.jpg"), 800, 600);
    const std::string whole = readText(photo("whole.jpg"));
    fs::remove(photo("whole.jpg"));
    scratch.write("photos/cut.jpg", whole.substr(0, whole.size() / 2));
    scratch.write("photos/notes.jpg", "Shopping list: film, batteries\n");
    drawPhoto(photo("scan.tif"), 80, 60);
    useUnknownCompression(photo("scan.tif"));
    const std::vector<std::string> bad = {"cut.jpg", "notes.jpg", "scan.tif"};

    // Files that are no photos, and hidden ones: never a word about them.
    scratch.write("photos/a.txt", "A sidecar");
    scratch.write("photos/album.txt", "Summer, all of it");
    scratch.write("photos/notes.pdf", "%PDF-1.4");
    scratch.write("photos/README", "read me");
    scratch.write("photos/c.xmp", "<x:xmpmeta/>");
    scratch.write("photos/.hidden.jpg", "not even an image");
    scratch.write("photos/.cache/inner.jpg", "nor this");

    const ToolRun run = make();
    EXPECT_EQ(run.status, 1) << "some photos skipped, the rest made\n" << run.err;
    std::vector<std::string> named;
    for (const std::string& line : linesOf(run.err))
        if (line.ends_with("; skipped"))
            named.push_back(line);
    ASSERT_EQ(named.size(), bad.size()) << run.err;
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(bad[i]);
        const std::string prefix = "gallery make: " + bad[i] + ": ";
        EXPECT_EQ(std::count_if(named.begin(), named.end(),
                                [&](const std::string& line) {
                                    return line.starts_with(prefix) && line.size() > prefix.size() + 10;
                                }),
                  1)
            << run.err;
        EXPECT_FALSE(fs::exists(site("photos/" + webNameFor(bad[i]))));
    }
    // Each reason is the photo's own: none names another file, none is lost.
    for (const std::string& line : named) {
        SCOPED_TRACE(line);
        for (const std::string& other : good)
            EXPECT_EQ(line.find(other), std::string::npos);
        EXPECT_EQ(line.find("gave no reason"), std::string::npos);
    }
    EXPECT_NE(run.err.find("gallery make: notes.jpg: not an image"), std::string::npos) << run.err;
    for (const char* silent : {"a.txt", "album", "pdf", "README", "xmp", "hidden", "cache"})
        EXPECT_EQ(run.err.find(silent), std::string::npos) << silent << "\n" << run.err;
    EXPECT_NE(run.err.find(std::to_string(good.size()) + " made, 0 up to date, 3 skipped"), std::string::npos)
        << run.err;

    const auto lines = photoLines(control());
    std::vector<std::string> listed;
    for (const auto& tokens : lines)
        listed.push_back(tokens.at(1));
    std::vector<std::string> expected;
    for (const std::string& name : good)
        expected.push_back("/photos/" + webNameFor(name));
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // The capacity leaves the loader's spare slot.
    EXPECT_EQ(control().substr(0, 15), "gallery.ctl\n" + std::to_string(good.size() + 1) + "\n");
}

// 0: every photo made; 1: some skipped (above); 2: the run could not be
// made or the check found an error in it. The check's warnings change nothing.
TEST_F(MakeTest, ExitStatusTwoWhenAnErrorStopsTheRunAndWarningsChangeNothing) {
    drawPhoto(photo("a.jpg"), 40, 30);
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* message;
    } stopped[] = {
        {"no output folder", {"make", scratch.path("photos")}, "--out"},
        {"no photo folder", {"make", scratch.path("nothing here"), "--out", site()}, "nothing here"},
        {"a control name with a folder",
         {"make", scratch.path("photos"), "--out", site(), "--name", "a/b.ctl"},
         "--name"},
        {"the log folder's name as control name",
         {"make", scratch.path("photos"), "--out", site(), "--name", "log"},
         "--name must differ from the templates, the log and its folder"},
        {"the output inside the photos", {"make", scratch.path("photos"), "--out", photo("site")}, "outside"},
    };
    for (const auto& c : stopped) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runGallery(scratch, c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(photo("site")));

    // Another run writing the same gallery holds it.
    fs::create_directories(site());
    {
        const int held = ::open(site().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const ToolRun busy = make();
        EXPECT_EQ(busy.status, 2);
        EXPECT_NE(busy.err.find("another gallery make is writing"), std::string::npos) << busy.err;
        ::close(held);
    }

    // A template of the owner's that the check warns about.
    scratch.write("site/master.html", "{count} {thumbnail 0}\n");
    const ToolRun warned = make();
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("master.html:1: warning:"), std::string::npos) << warned.err;

    // A log that no account can open for appending is an error of the check.
    fs::create_directories(site("access.log"));
    const ToolRun broken = make();
    EXPECT_EQ(broken.status, 2);
    EXPECT_NE(broken.err.find(": error: "), std::string::npos) << broken.err;
}

// A photo whose original is a hard link to it (--link-originals, nothing
// in it off the list), made again (its outputs are older than the photo):
// rename(2) between two names of one file changes nothing, and the part's
// name must not stay.
TEST_F(MakeTest, RemakingAPhotoWithALinkedOriginalLeavesNoPart) {
    drawPhoto(photo("a.jpg"), 80, 60);
    ASSERT_EQ(make({"--link-originals"}).status, 0);
    ASSERT_TRUE(fs::equivalent(photo("a.jpg"), site("originals/a.jpg")));
    const auto hourAgo = fs::last_write_time(photo("a.jpg")) - std::chrono::hours(1);
    fs::last_write_time(site("thumbs/a.jpg"), hourAgo);
    fs::last_write_time(site("photos/a.jpg"), hourAgo);

    const ToolRun again = make({"--link-originals"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("1 made, 0 up to date"), std::string::npos) << again.err;
    EXPECT_EQ(partFiles(site()), std::vector<std::string>{});
    EXPECT_TRUE(fs::equivalent(photo("a.jpg"), site("originals/a.jpg")));
}

// Ctrl-C in the middle of a run: the parts in hand go with it, and the next
// run finds nothing half-made.
TEST_F(MakeTest, AnInterruptedRunLeavesNoPartAndTheNextOneCompletes) {
    using vips::VImage;
    constexpr int count = 12;
    for (int i = 0; i < count; ++i) {
        // Noise takes a while to encode, so that parts are there to be caught.
        const VImage noise = VImage::gaussnoise(3000, 2000, VImage::option()->set("mean", 128)->set("sigma", 60));
        fs::create_directories(photo(""));
        std::string name = std::to_string(i);
        name += ".jpg";
        noise.cast(VIPS_FORMAT_UCHAR).write_to_file(photo(name).c_str());
    }
    const pid_t run = startGallery(scratch, {"make", scratch.path("photos"), "--out", site(), "--jobs", "2"});
    ASSERT_GT(run, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool caught = false;
    int status = 0;
    while (!caught && std::chrono::steady_clock::now() < deadline) {
        caught = !partFiles(site()).empty();
        if (!caught && ::waitpid(run, &status, WNOHANG) == run)
            break;
    }
    ASSERT_TRUE(caught) << "the run ended before a part was seen";
    ASSERT_EQ(::kill(run, SIGINT), 0);
    ASSERT_TRUE(endsWithin(run, std::chrono::seconds(20), &status, "gallery make sent SIGINT"));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_EQ(partFiles(site()), std::vector<std::string>{});

    const ToolRun again = make();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(partFiles(site()), std::vector<std::string>{});
    EXPECT_EQ(photoLines(control()).size(), static_cast<std::size_t>(count));
}

// What a run killed outright leaves (no handler runs for SIGKILL) goes with
// the next run; the owner's own hidden files stay.
TEST_F(MakeTest, PartsLeftByAKilledRunAreRemovedByTheNext) {
    drawPhoto(photo("sub/b.jpg"), 40, 30);
    const std::vector<std::string> stale = {"thumbs/.a.jpg.part", "photos/sub/.b.jpg.part",
                                            "originals/sub/.b.jpg.part", ".gallery.ctl.part", ".master.html.part"};
    for (const std::string& name : stale)
        scratch.write("site/" + name, "half");
    scratch.write("site/.htaccess", "the owner's");
    scratch.write("site/notes.part", "the owner's");

    const ToolRun dry = make({"--dry-run", "--flat"});
    for (const std::string& name : stale) {
        EXPECT_NE(dry.out.find("would remove " + site(name) + " (left by a run that was stopped)"), std::string::npos)
            << name << "\n"
            << dry.out;
        EXPECT_TRUE(fs::exists(site(name)));
    }
    ASSERT_EQ(make({"--flat"}).status, 0);
    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(site(name))) << name;
    EXPECT_TRUE(fs::exists(site(".htaccess")));
    EXPECT_TRUE(fs::exists(site("notes.part")));
}

TEST_F(MakeTest, LocationIsRemovedFromPublishedOriginalsUnlessKept) {
    drawPhoto(photo("here.jpg"), 40, 30);
    writeMetadata(photo("here.jpg"), Metadata{.exif = {{"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                                       {"Exif.GPSInfo.GPSLatitude", "48/1 51/1 24/1"},
                                                       {"Exif.Photo.DateTimeOriginal", "2022:02:02 02:02:02"}}});
    ASSERT_EQ(make().status, 0);

    const auto hasLocation = [](const std::string& file) {
        auto image = Exiv2::ImageFactory::open(file);
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        return exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")) != exif.end();
    };
    EXPECT_FALSE(fs::equivalent(photo("here.jpg"), site("originals/here.jpg")));
    EXPECT_FALSE(hasLocation(site("originals/here.jpg")));
    EXPECT_TRUE(hasLocation(photo("here.jpg"))) << "the photo folder was written";

    // A location in XMP alone, as some editors and phones keep it.
    drawPhoto(photo("xmp.jpg"), 40, 30);
    writeMetadata(photo("xmp.jpg"), Metadata{.xmp = {{"Xmp.exif.GPSLatitude", "48,51.4N"},
                                                     {"Xmp.exif.GPSLongitude", "2,21.1E"},
                                                     {"Xmp.exif.GPSAltitude", "35/1"}},
                                             .xmpDescription = "Kept"});
    ASSERT_EQ(make().status, 0);
    EXPECT_FALSE(fs::equivalent(photo("xmp.jpg"), site("originals/xmp.jpg")));
    const auto xmpLocation = [](const std::string& file) {
        auto image = Exiv2::ImageFactory::open(file);
        image->readMetadata();
        std::vector<std::string> keys;
        for (const Exiv2::Xmpdatum& datum : image->xmpData())
            if (datum.key().find("GPS") != std::string::npos)
                keys.push_back(datum.key());
        return keys;
    };
    EXPECT_EQ(xmpLocation(photo("xmp.jpg")).size(), 3u);
    EXPECT_EQ(xmpLocation(site("originals/xmp.jpg")), std::vector<std::string>{});
    // Nor is it anywhere in the bytes, say in an XMP packet written as it was read.
    const std::string published = readText(site("originals/xmp.jpg"));
    EXPECT_EQ(published.find("GPSLatitude"), std::string::npos);
    EXPECT_EQ(published.find("48,51.4N"), std::string::npos);
    auto rest = Exiv2::ImageFactory::open(site("originals/xmp.jpg"));
    rest->readMetadata();
    EXPECT_NE(rest->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.description")), rest->xmpData().end())
        << "the rest of the XMP stays";

    // A HEIF photo, whose metadata cannot be cut down in place (this small
    // one's EXIF is one that exiv2 does not find; the image library does):
    // its full size is a JPEG made from it, labelled so, and an earlier
    // run's original under its own name is no longer served.
    if (vips_type_find("VipsOperation", "heifsave") != 0) {
        vips::VImage::new_from_file(photo("here.jpg").c_str()).write_to_file(photo("far.heic").c_str());
        ASSERT_NE(vips::VImage::new_from_file(photo("far.heic").c_str()).get_typeof("exif-ifd3-GPSLatitude"), 0u);
        scratch.write("site/originals/far.heic", "an original from an earlier run");
        const ToolRun run = make();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(fs::exists(site("originals/far.heic")));
        bool listed = false;
        for (const auto& tokens : photoLines(control())) {
            if (tokens.at(1) != "/photos/far.heic.jpg")
                continue;
            listed = true;
            ASSERT_GE(tokens.size(), 7u);
            EXPECT_EQ(tokens.at(5), "Full size (JPEG, 40 \xc3\x97 30)");
            EXPECT_EQ(tokens.at(6), "/originals/far.heic.jpg");
        }
        EXPECT_TRUE(listed);
        const VImage full = VImage::new_from_file(site("originals/far.heic.jpg").c_str());
        EXPECT_EQ(full.width(), 40);
        EXPECT_EQ(full.height(), 30);
        EXPECT_EQ(full.get_typeof("exif-ifd3-GPSLatitude"), 0u);
        EXPECT_EQ(readText(site("originals/far.heic.jpg")).find("48/1 51/1"), std::string::npos);
        const ToolRun again = make();
        EXPECT_NE(again.err.find("0 made, 3 up to date"), std::string::npos) << again.err;
    }

    ScratchDir other;
    const ToolRun kept =
        runGallery(other, {"make", scratch.path("photos"), "--out", other.path("site"), "--keep-location"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_FALSE(fs::equivalent(photo("here.jpg"), other.path("site/originals/here.jpg")));
    EXPECT_TRUE(hasLocation(other.path("site/originals/here.jpg"))) << "--keep-location keeps GPS in the copy";
}

// A dry run reads what the run reads before decoding and says what the run
// would then do; a photo damaged past its header is the one thing it
// cannot foresee, and it says so.
TEST_F(MakeTest, DryRunTellsWhatTheRunWouldDoAndChangesNothing) {
    drawPhoto(photo("a.jpg"), 800, 600);
    drawPhoto(photo("turned.jpg"), 3000, 2000);
    writeMetadata(photo("turned.jpg"), Metadata{.orientation = 6});
    drawPhoto(photo("here.jpg"), 40, 30);
    writeMetadata(photo("here.jpg"), Metadata{.exif = {{"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                                       {"Exif.GPSInfo.GPSLatitude", "48/1 51/1 24/1"}}});
    scratch.write("photos/notes.jpg", "not a photo");
    drawPhoto(photo("scan.tif"), 80, 60);
    useUnknownCompression(photo("scan.tif"));

    const ToolRun dry = make({"--dry-run"});
    EXPECT_EQ(dry.status, 1) << "notes.jpg would be skipped\n" << dry.err;
    EXPECT_FALSE(fs::exists(site()));
    for (const char* line : {"would make a.jpg\n", "would make turned.jpg\n", "would make here.jpg\n",
                             "would make scan.tif\n", "would skip notes.jpg: not an image"})
        EXPECT_NE(dry.out.find(line), std::string::npos) << line << dry.out;
    for (const std::string& line :
         {"would write " + site("thumbs/a.jpg") + "\n", "would write " + site("photos/a.jpg") + "\n",
          "would write " + site("originals/a.jpg") + " (a copy with only the kept metadata)\n",
          "would write " + site("originals/here.jpg") + " (a copy with only the kept metadata)\n",
          "would write " + site("gallery.ctl") + " (4 photos)\n", "would write " + site("master.html") + "\n"})
        EXPECT_NE(dry.out.find(line), std::string::npos) << line << dry.out;
    EXPECT_NE(dry.out.find("4 to make, 0 up to date, 1 to skip; gallery.ctl would be written\n"), std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("read as far as their headers"), std::string::npos) << dry.out;

    // The run finds what the dry run could not: scan.tif cannot be decoded.
    const ToolRun run = make();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("gallery make: scan.tif: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("3 made, 0 up to date, 2 skipped"), std::string::npos) << run.err;

    // Outputs older than their photo: made again, to the same sizes (a turned
    // photo's too), so the control file would stay; nothing is touched.
    fs::remove(photo("scan.tif"));
    const auto hourAgo = fs::last_write_time(photo("turned.jpg")) - std::chrono::hours(1);
    fs::last_write_time(site("thumbs/turned.jpg"), hourAgo);
    const auto before = fileTimes(site());
    const ToolRun again = make({"--dry-run"});
    EXPECT_EQ(fileTimes(site()), before);
    for (const char* line :
         {"up to date: a.jpg\n", "would make turned.jpg\n", "up to date: here.jpg\n", "would skip notes.jpg: "})
        EXPECT_NE(again.out.find(line), std::string::npos) << line << again.out;
    EXPECT_NE(again.out.find(site("gallery.ctl") + " would stay as it is (3 photos)\n"), std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("1 to make, 2 up to date, 1 to skip; gallery.ctl would stay as it is\n"),
              std::string::npos)
        << again.out;
    const ToolRun remade = make();
    EXPECT_NE(remade.err.find("1 made, 2 up to date, 1 skipped; gallery.ctl unchanged"), std::string::npos)
        << remade.err;

    // A changed description changes the control file, and the dry run says so.
    scratch.write("photos/a.txt", "Now with words");
    const ToolRun described = make({"--dry-run"});
    EXPECT_NE(described.out.find("would write " + site("gallery.ctl") + " (3 photos)\n"), std::string::npos)
        << described.out;
    EXPECT_EQ(described.out.find("read as far as their headers"), std::string::npos)
        << "nothing to make, nothing to foresee\n"
        << described.out;
}

// Templates are written from the theme with the title filled in and
// stamped; one the owner wrote or edited stays, with a warning.
TEST_F(MakeTest, TemplatesComeFromTheThemeAndEditedOnesStay) {
    drawPhoto(photo("a.jpg"), 40, 30);
    scratch.write("site/master.html", "MINE {count} {thumb 0}\n");
    const ToolRun run = make({"--name", "my gallery.ctl", "--title", "Harbour <{count}>"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(site("master.html")), "MINE {count} {thumb 0}\n");
    EXPECT_NE(run.err.find(site("master.html") + " was edited by hand"), std::string::npos) << run.err;
    const std::string errorPage = readText(site("error.html"));
    EXPECT_NE(errorPage.find("<title>Harbour &lt;&#123;count}&gt; \xe2\x80\x93 page not available</title>"),
              std::string::npos)
        << errorPage;
    EXPECT_FALSE(std::regex_search(errorPage, std::regex("@[a-z+-]+@"))) << "a word of the theme left unfilled";
    EXPECT_TRUE(errorPage.ends_with(" -->\n"));

    const cgi::CgiResponse page = cgi::runCgi(site(), cgi::getRequest("control=my%20gallery.ctl"));
    ASSERT_TRUE(cgi::isCleanResponse(page));
    EXPECT_NE(page.out.find("MINE 1 /thumbs/a.jpg"), std::string::npos) << page.out;
}

}  // namespace
}  // namespace maketest

namespace maketest {
namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// --per-page reaches every link and every repeated block of the pages,
// --footer is the owner's line (escaped, "{" no tag) and the program's own
// copyright is on none of them; without an absolute --url no og: tags.
TEST_F(MakeTest, PerPageAndFooterReachEveryPage) {
    drawPhoto(photo("2024/a.jpg"), 60, 40);
    drawPhoto(photo("2024/b.jpg"), 60, 40);
    drawPhoto(photo("c.jpg"), 60, 40);
    const ToolRun run = make({"--per-page", "3", "--footer", "\xc2\xa9 2026 Ann & Bo {count}"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string master = readText(site("2024/master.html"));
    EXPECT_EQ(occurrences(master, "<li id=\"cell-"), 3u);
    EXPECT_EQ(occurrences(master, "<nav id=pn-"), 3u);
    EXPECT_NE(master.find("<li id=\"cell-2\">"), std::string::npos);
    EXPECT_EQ(occurrences(readText(site("index.html")), "<li class=\"cell\">"), 3u) << "the index's cells too";
    // The last photo's next one opens the next page; the first one's previous, the page before.
    EXPECT_NE(master.find("href=\"?control=2024/gallery.ctl&base={next}&length=3&selected=0#m\">Next"),
              std::string::npos);
    EXPECT_NE(master.find("href=\"?control=2024/gallery.ctl&base={prev}&length=3&selected=2#m\">Previous"),
              std::string::npos);
    for (const char* page : {"2024/master.html", "photos.html", "index.html", "2024/error.html"}) {
        SCOPED_TRACE(page);
        const std::string text = readText(site(page));
        EXPECT_TRUE(std::regex_search(text, std::regex("length=3"))) << text;
        EXPECT_FALSE(std::regex_search(text, std::regex("length=(?!3\\b)\\d"))) << text;
        EXPECT_NE(text.find("<p>\xc2\xa9 2026 Ann &amp; Bo &#123;count}</p>"), std::string::npos);
        EXPECT_EQ(text.find("og:"), std::string::npos);
    }
    for (const auto& tokens : photoLines(control()))
        EXPECT_TRUE(tokens.at(4).ends_with("&base=0&length=3")) << tokens.at(4);

    for (const char* query : {"control=2024/gallery.ctl&base=0&length=3&selected=1", "control=gallery.ctl",
                              "control=2024/gallery.ctl&base=9"}) {
        SCOPED_TRACE(query);
        const cgi::CgiResponse page = cgi::runCgi(site(), cgi::getRequest(query));
        EXPECT_NE(page.out.find("Ann &amp; Bo &#123;count}"), std::string::npos) << page.out;
        EXPECT_NE(page.out.find("made with gallery.cgi "), std::string::npos);
        EXPECT_EQ(page.out.find("All rights reserved"), std::string::npos) << page.out;
    }
}

// A gallery of more pages than have a number each gets an index of its
// pages beside its control file, an entry a page that opens it, linked from
// the gallery's page; gallery.cgi serves both, and the check finds them clean.
TEST_F(MakeTest, ALongGalleryGetsAnIndexOfItsPages) {
    for (int n = 0; n < 17; ++n)
        drawPhoto(photo("2024/" + std::string(1, static_cast<char>('a' + n)) + ".jpg"), 40, 30);
    drawPhoto(photo("c.jpg"), 40, 30);
    const ToolRun run = make({"--per-page", "1", "--order", "name"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string master = readText(site("2024/master.html"));
    EXPECT_NE(master.find("<a class=all href=\"?control=2024/gallery-pages.ctl&amp;base=0&amp;length=1\">All 17 "
                          "pages</a>"),
              std::string::npos);
    EXPECT_NE(master.find("data-to=16 href=\"?control=2024/gallery.ctl&base=16&length=1\">Last page"),
              std::string::npos);
    const auto entries = photoLines(readText(site("2024/gallery-pages.ctl")));
    ASSERT_EQ(entries.size(), 17u);
    EXPECT_TRUE(entries[16].at(4).ends_with("?control=2024/gallery.ctl&base=16&length=1")) << entries[16].at(4);

    const cgi::CgiResponse pages =
        cgi::runCgi(site(), cgi::getRequest("control=2024/gallery-pages.ctl&base=0&length=1"));
    EXPECT_NE(pages.out.find("Pages 1–1 of 17"), std::string::npos) << pages.out;
    EXPECT_NE(pages.out.find("<span class=\"name\">Page 1</span>"), std::string::npos) << pages.out;
    // The own photos beside the albums are one page: no links between pages, no index.
    EXPECT_EQ(readText(site("photos.html")).find("rel=last"), std::string::npos);
    EXPECT_FALSE(fs::exists(site("photos-pages.ctl")));
}

// --exif writes the camera's settings as download 6's label, which the page
// shows under the caption; the location never, though the photo has one.
// An absolute --url gives the link previews, the description safe inside
// their attribute.
TEST_F(MakeTest, ExifLineAndLinkPreviews) {
    drawPhoto(photo("a.jpg"), 60, 40);
    writeMetadata(photo("a.jpg"), Metadata{.exif = {{"Exif.Photo.DateTimeOriginal", "2024:05:01 10:02:03"},
                                                    {"Exif.Image.Make", "Canon"},
                                                    {"Exif.Image.Model", "Canon EOS R6"},
                                                    {"Exif.Photo.LensModel", "RF24-105mm F4 L IS USM"},
                                                    {"Exif.Photo.FocalLength", "50/1"},
                                                    {"Exif.Photo.FNumber", "28/10"},
                                                    {"Exif.Photo.ExposureTime", "1/250"},
                                                    {"Exif.Photo.ISOSpeedRatings", "400"},
                                                    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                                    {"Exif.GPSInfo.GPSLatitude", "48/1 51/1 24/1"},
                                                    {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                                                    {"Exif.GPSInfo.GPSLongitude", "2/1 21/1 3/1"}}});
    scratch.write("photos/a.html", "Say \"cheese\" <a href=\"x.html\">here</a>");
    const ToolRun run = make({"--exif", "--url", "https://example.org/g/"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string line =
        "2024-05-01 10:02 \xc2\xb7 Canon EOS R6 \xc2\xb7 RF24-105mm F4 L IS USM \xc2\xb7 50 mm \xc2\xb7 f/2.8 \xc2\xb7 "
        "1/250 s \xc2\xb7 ISO 400";
    const auto lines = photoLines(control());
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].at(2), "7");
    EXPECT_EQ(lines[0].at(15), line);
    EXPECT_EQ(lines[0].at(17), "Say &quot;cheese&quot; <a href='x.html'>here</a>")
        << "not in the 255 bytes of the description";

    const cgi::CgiResponse page = cgi::runCgi(site(), cgi::getRequest("control=gallery.ctl"));
    ASSERT_TRUE(cgi::isCleanResponse(page));
    EXPECT_NE(page.out.find("<li>" + line + "<li>"), std::string::npos) << page.out;
    for (const char* location : {"48", "GPS", "51/1", "N 48"})
        EXPECT_EQ(line.find(location), std::string::npos) << location;
    EXPECT_NE(page.out.find("<meta property=\"og:image\" content=\"https://example.org/g/photos/a.jpg\">"),
              std::string::npos)
        << page.out;
    EXPECT_NE(page.out.find(
                  "<meta property=\"og:description\" content=\"Say &quot;cheese&quot; <a href='x.html'>here</a>\">"),
              std::string::npos);
    EXPECT_NE(page.out.find("<meta property=\"og:title\" content=\"photos\">"), std::string::npos);
    EXPECT_NE(page.out.find("<p class=\"caption\">Say &quot;cheese&quot; <a href='x.html'>here</a></p>"),
              std::string::npos);
}

// Every picture a page names is a file that --site-root finds, the script
// too, with no warning for the slots the theme reads; a width the photo is
// no larger than is no file of its own, its slot naming the web size again;
// --prune keeps them all and removes every width of a photo that is gone.
TEST_F(MakeTest, EveryWidthIsFoundByTheCheckAndPrunedWithItsPhoto) {
    drawPhoto(photo("a.jpg"), 3000, 2000);
    drawPhoto(photo("b.jpg"), 1200, 800);
    drawPhoto(photo("c.jpg"), 600, 400);
    ASSERT_EQ(make({"--order", "name"}).status, 0);
    struct Widths {
        const char* name;
        std::vector<std::string> slots;  // 2 to 5, label and target
        std::vector<const char*> notWritten;
    };
    const Widths widths[] = {
        {"a.jpg",
         {"800w", "/photos/~800/a.jpg", "1600w", "/photos/a.jpg", "2400w", "/photos/~2400/a.jpg", "2x",
          "/thumbs/~200/a.jpg"},
         {}},
        {"b.jpg",
         {"800w", "/photos/~800/b.jpg", "1200w", "/photos/b.jpg", "1200w", "/photos/b.jpg", "2x",
          "/thumbs/~200/b.jpg"},
         {"photos/~2400/b.jpg"}},
        {"c.jpg",
         {"600w", "/photos/c.jpg", "600w", "/photos/c.jpg", "600w", "/photos/c.jpg", "2x", "/thumbs/~200/c.jpg"},
         {"photos/~800/c.jpg", "photos/~2400/c.jpg"}},
    };
    const auto lines = photoLines(control());
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(widths[i].name);
        EXPECT_EQ(std::vector<std::string>(lines[i].begin() + 7, lines[i].begin() + 15), widths[i].slots);
        for (std::size_t at = 1; at < widths[i].slots.size(); at += 2)
            EXPECT_TRUE(fs::is_regular_file(site(widths[i].slots[at].substr(1)))) << widths[i].slots[at];
        for (const char* file : widths[i].notWritten)
            EXPECT_FALSE(fs::exists(site(file))) << file;
    }
    EXPECT_TRUE(fs::exists(site("photos/viewer.js")));
    const ToolRun check = runGallery(scratch, {"check", "gallery.ctl", "--dir", site(), "--site-root", site(),
                                               "--user", currentUser()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // A rerun finds every photo up to date, the widths it did not write among them.
    const ToolRun again = make({"--order", "name"});
    EXPECT_NE(again.err.find("0 made, 3 up to date"), std::string::npos) << again.err;

    fs::remove(photo("a.jpg"));
    const ToolRun dry = make({"--prune", "--dry-run"});
    for (const char* file :
         {"photos/a.jpg", "photos/~800/a.jpg", "photos/~2400/a.jpg", "thumbs/a.jpg", "thumbs/~200/a.jpg"})
        EXPECT_NE(dry.out.find("would remove " + site(file) + "\n"), std::string::npos) << file << dry.out;
    EXPECT_EQ(dry.out.find("viewer.js"), std::string::npos) << dry.out;
    ASSERT_EQ(make({"--prune"}).status, 0);
    EXPECT_FALSE(fs::exists(site("photos/~2400/a.jpg")));
    EXPECT_FALSE(fs::exists(site("thumbs/~200/a.jpg")));
    EXPECT_TRUE(fs::exists(site("photos/~800/b.jpg")));
    EXPECT_TRUE(fs::exists(site("photos/viewer.js")));
}

}  // namespace
}  // namespace maketest
