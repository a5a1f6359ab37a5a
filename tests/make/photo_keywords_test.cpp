// Albums by keyword: keywords written with exiv2 into small drawn JPEGs and
// read back as paths, and the tree of a collection built from them.
#include "make/photo_keywords.h"

#include <string>
#include <vector>

#include "make/photo_metadata.h"
#include "make_fixture.h"

namespace {

using maketest::drawPhoto;
using maketest::Keywords;
using maketest::writeKeywords;

// Joins the steps of a path with " > " and the paths with "; ", so one string compare checks
// order, spelling and where each path is split: {{"Animals", "Birds"}, {"Heron"}} gives "Animals >
// Birds; Heron", and an empty list gives "".
std::string shown(const std::vector<KeywordPath>& paths) {
    std::string text;
    for (const KeywordPath& path : paths) {
        if (!text.empty())
            text += "; ";
        for (std::size_t i = 0; i < path.size(); ++i)
            text += (i == 0 ? "" : " > ") + path[i];
    }
    return text;
}

class PhotoKeywords : public maketest::MakeTest {};

// The lists of a case stand in the order flat XMP, IPTC, then hierarchies split by "|" and by "/",
// and the expected paths come out in that same order. A repeat in another letter case is dropped
// and the first spelling stays: "Boats" from XMP wins over "boats" from IPTC. A flat keyword that
// is also a step of a path is still reported here; folding the two together is left to
// buildKeywordTree.
TEST_F(PhotoKeywords, AreReadFromEveryPlaceEditorsWriteThem) {
    const struct {
        const char* what;
        Keywords keywords;
        const char* expected;
    } cases[] = {
        {"flat, in XMP", {{"Harbour", "Boats"}}, "Harbour; Boats"},
        {"flat, in IPTC, one repeated in XMP in another case",
         {{"Boats"}, {"boats", "Fish & Chips", "Z\xc3\xbcrich"}},
         "Boats; Fish & Chips; Z\xc3\xbcrich"},
        {"IPTC in Latin-1", {{}, {"Z\xfcrich", "Caf\xe9"}}, "Z\xc3\xbcrich; Caf\xc3\xa9"},
        {"hierarchical, both ways, the same path once",
         {{}, {}, {"Animals|Birds|Heron", "Events|Wedding 2024"}, {"animals/birds/heron", "Places/Norway/Bergen"}},
         "Animals > Birds > Heron; Events > Wedding 2024; Places > Norway > Bergen"},
        {"a leaf also flat, as editors write it",
         {{"Animals", "Birds", "Heron"}, {}, {"Animals|Birds|Heron"}},
         "Animals; Birds; Heron; Animals > Birds > Heron"},
        {"blanks and empty steps",
         {{"  Harbour  ", " "}, {}, {" Animals | Birds |", "||"}},
         "Harbour; Animals > Birds"},
        {"none", {}, ""},
    };
    int number = 0;
    for (const auto& c : cases) {
        // A file of its own for each case, 1.jpg onwards, keeps the keywords of one case out of
        // the next.
        const std::string file = photo(std::to_string(++number).append(".jpg"));
        drawPhoto(file, 16, 12);
        writeKeywords(file, c.keywords);
        EXPECT_EQ(shown(readPhotoKeywords(file)), c.expected) << c.what;
    }
    // A file the library cannot read is a photo without keywords.
    scratch.write("photos/broken.jpg", "not a JPEG");
    EXPECT_TRUE(readPhotoKeywords(photo("broken.jpg")).empty());
    // A missing file also gives an empty list, so a caller cannot tell it from a photo that has no
    // keywords.
    EXPECT_TRUE(readPhotoKeywords(photo("missing.jpg")).empty());
}

// The tree as indented lines: "name: photo photo".
void showNode(const KeywordNode& node, int depth, std::string* out) {
    // Prints only what is below the node passed in, so the root adds no line of its own; each
    // level down indents by two more spaces.
    for (const KeywordNode& child : node.children) {
        *out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + child.name + ":";
        for (const std::string& photo : child.photos)
            *out += " " + photo;
        *out += "\n";
        showNode(child, depth + 1, out);
    }
}

// Without a second argument the default patterns apply; an explicit {} turns every exclusion off.
std::string shownTree(const std::vector<KeywordedPhoto>& photos,
                      const std::vector<std::string>& excludes = defaultKeywordExcludes()) {
    std::string out;
    showNode(buildKeywordTree(photos, excludes), 0, &out);
    return out;
}

// A photo is listed at the last step of its path only, which is why "Animals:" can stand with no
// photo after it. A flat keyword goes to each hierarchy that holds it and then gets no top-level
// entry: "Paris" of photo c shows under both Hotels and Trips. Sorting ignores letter case, since
// by bytes "Boats" would come before "anchor".
TEST(KeywordTree, NestsHierarchiesAndMergesFlatKeywordsIntoThem) {
    const struct {
        const char* what;
        std::vector<KeywordedPhoto> photos;
        const char* tree;
    } cases[] = {
        {"flat keywords, merged without letter case, the first spelling kept, sorted",
         {{"a", {{"harbour"}, {"Boats"}}}, {"b", {{"Harbour"}}}, {"c", {{"BOATS"}, {"anchor"}}}},
         "anchor: c\nBoats: a c\nharbour: a b\n"},
        {"hierarchical keywords nest",
         {{"a", {{"Animals", "Birds", "Heron"}}}, {"b", {{"Animals", "Birds"}}}, {"c", {{"animals", "Fish"}}}},
         "Animals:\n  Birds: b\n    Heron: a\n  Fish: c\n"},
        {"a flat keyword that is a leaf of a hierarchy joins it",
         {{"a", {{"Animals", "Birds", "Heron"}}}, {"b", {{"heron"}}}},
         "Animals:\n  Birds:\n    Heron: a b\n"},
        {"a photo's own steps, written flat beside its path, add nothing",
         {{"a", {{"Animals"}, {"Birds"}, {"Heron"}, {"Animals", "Birds", "Heron"}}}},
         "Animals:\n  Birds:\n    Heron: a\n"},
        {"a flat keyword found in two hierarchies joins both",
         {{"a", {{"Trips", "Paris"}}}, {"b", {{"Hotels", "Paris"}}}, {"c", {{"Paris"}}}},
         "Hotels:\n  Paris: b c\nTrips:\n  Paris: a c\n"},
        {"names with & and outside ASCII, merged by case",
         {{"a", {{"Fish & Chips"}, {"\xc3\x84rzte"}}},
          {"b", {{"fish & chips"}, {"\xc3\xa4rzte"}}},
          {"c", {{"\xd0\x9c\xd0\xbe\xd1\x80\xd0\xb5"}}},
          {"d", {{"\xd0\xbc\xd0\xbe\xd1\x80\xd0\xb5"}}}},
         "Fish & Chips: a b\n\xc3\x84rzte: a b\n\xd0\x9c\xd0\xbe\xd1\x80\xd0\xb5: c d\n"},
        {"places and people left out, with the flat keywords that name them",
         {{"a", {{"Places", "Norway", "Bergen"}, {"Harbour"}}},
          {"b", {{"People", "Ann"}}},
          {"c", {{"bergen"}, {"ann"}}},
          {"d", {{"places", "Spain"}}}},
         "Harbour: a\n"},
        {"a photo without keywords is in no album", {{"a", {}}, {"b", {{"Boats"}}}}, "Boats: b\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownTree(c.photos), c.tree) << c.what;

    // The photos of a node keep the order the caller gave, whichever way each came in.
    const KeywordNode root =
        buildKeywordTree({{"1", {{"heron"}}}, {"2", {{"Animals", "Heron"}}}, {"3", {{"Heron"}}}}, {});
    // The sizes are asserted, not just expected, because the lines after them index into these
    // lists.
    ASSERT_EQ(root.children.size(), 1U);
    ASSERT_EQ(root.children[0].children.size(), 1U);
    // Only photo 2 carries the full path; 1 and 3 reach Heron by a flat keyword. Appending paths
    // first and flat keywords afterwards would give 2, 1, 3.
    EXPECT_EQ(root.children[0].children[0].photos, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(KeywordTree, LeavesOutWhatTheOwnersPatternsMatch) {
    const std::vector<KeywordedPhoto> photos{
        {"a", {{"Places", "Norway", "Bergen"}, {"Animals", "Birds", "Heron"}}},
        {"b", {{"Animals", "Fish"}}},
        {"c", {{"Places"}}},  // the top of the tree itself, not below it
    };
    EXPECT_EQ(shownTree(photos, {}),
              "Animals:\n  Birds:\n    Heron: a\n  Fish: b\nPlaces: c\n  Norway:\n    Bergen: a\n");
    // The defaults remove what lies below Places, not Places itself, which stays because photo c
    // is filed directly there.
    EXPECT_EQ(shownTree(photos), "Animals:\n  Birds:\n    Heron: a\n  Fish: b\nPlaces: c\n");
    // Patterns ignore letter case and take the whole branch: Heron goes with Birds, yet photo a
    // remains under Bergen.
    EXPECT_EQ(shownTree(photos, {"animals|birds"}), "Animals:\n  Fish: b\nPlaces: c\n  Norway:\n    Bergen: a\n");
    // The star also spans "|", so the pattern reaches Bergen on the third level as well as Birds
    // on the second. Norway is then left with neither photo nor child and is dropped.
    EXPECT_EQ(shownTree(photos, {"*|B*"}), "Animals:\n  Fish: b\nPlaces: c\n")
        << "Norway goes with Bergen, its one child";
    EXPECT_EQ(shownTree(photos, {"Animals", "Places"}), "");
}

// Capitals lie at different distances from their small letters (Ł and ł are 1 apart, Ё and ё
// 0x50), so no single offset covers them. × and ÷ are 0x20 apart, just like Ä and ä, yet must stay
// different. A byte that is not valid UTF-8 has to match itself. The d and D of Łódź are written
// as \x64 and \x44 because a plain letter there would be read as another digit of the hex escape
// before it.
TEST(KeywordTree, ComparesKeywordsWithoutLetterCase) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Harbour", "hARBOUR", true},
        {"\xc3\x84rzte", "\xc3\xa4rzte", true},                                  // Ä ä
        {"\xc5\x81\xc3\xb3\x64\xc5\xba", "\xc5\x82\xc3\x93\x44\xc5\xb9", true},  // Łódź łÓDŹ
        {"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1", "\xce\xb1\xce\xb8\xce\xae\xce\xbd\xce\xb1", true},  // Αθήνα
        {"\xd0\x81\xd0\xbb\xd0\xba\xd0\xb0", "\xd1\x91\xd0\xbb\xd0\xba\xd0\xb0", true},                  // Ёлка
        {"Heron", "Herons", false},
        {"\xc3\x97", "\xc3\xb7", false},  // × is no capital of ÷
        {"a\xff", "A\xff", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sameKeyword(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
