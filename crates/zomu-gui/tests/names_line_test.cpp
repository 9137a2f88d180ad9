/*
 * Checks how a list of input paths becomes one line of names that fits a given width, and how the
 * same list becomes a tooltip. The width measure is passed in as a function, so the tests use a
 * terminal-like count of columns and need no font. Tables of cases fix exact lines at chosen
 * widths, and a sweep over many widths checks the rules that hold whatever the names. Shortening a
 * single name is also tested on its own, by characters and without any measure.
 */
#include "names_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zomu_gui {
namespace {

// Columns of a terminal: one per character, two for the wide characters of East Asian scripts.
float columns(std::string_view text) {
    float width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the sequence length, and the mask on the next line keeps its payload
        // bits. For 日 (E6 97 A5) the length is 3, E6 & 0x0F is 6, and two continuation bytes make
        // U+65E5, which counts as two columns.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        // The second condition stops a sequence cut off at the end of the text from being read
        // past it.
        for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
            c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFF00 && c <= 0xFF60);
        width += wide ? 2 : 1;
        at += length;
    }
    return width;
}

// The folder part must not show up in any expected line or tooltip: only the last component of a
// path is displayed.
std::vector<std::string> in_folder(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back("/home/ann/in/" + name);
    return paths;
}

// Zero padding makes each name 12 characters long for counts up to 1000, the length names are cut
// to at their shortest, so these stay whole even in a narrow line.
std::vector<std::string> numbered(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%03d.dat", i);
        names.push_back(name);
    }
    return names;
}

const std::string A = "annual-report-for-the-board-2024.pdf", B = "photos-from-the-summer-holiday.zip",
                  C = "notes.txt", D = "budget-spreadsheet-final-version.xlsx", E = "x.bin";
const std::string RU = "отчёт-за-первый-квартал-2024.txt", JA = "日本語のとても長いファイル名です.txt",
                  EL = "Ελληνικά-ονόματα-αρχείων.odt";
// 200 characters, with different letters at the two ends so that the expected text shows how many
// were kept from each.
const std::string VERY_LONG = std::string(90, 'x') + "-middle-" + std::string(102, 'y');

TEST(NamesLine, ShortensEachNameThenShowsFewerNames) {
    const struct {
        const char* what;
        std::vector<std::string> names;
        float width;
        std::string line;
        // True only if every name is shown and none is shortened; a line without a count can still
        // be incomplete.
        bool complete;
    } cases[] = {
        {"five short names fit", {"a", "b", "c", "d", "e"}, 100, "a · b · c · d · e", true},
        {"seven: five and the count",
         {"a", "b", "c", "d", "e", "f", "g"},
         100,
         "a · b · c · d · e  +2",
         false},
        {"two", {"a", "b"}, 100, "a · b", true},
        {"long names, each shortened to the longest common length",
         {A, B, C, D, E, "f", "g"},
         100,
         "annual-repo…rd-2024.pdf · photos-from…holiday.zip · notes.txt · budget-spre…ersion.xlsx · x.bin  "
         "+2",
         false},
        {"narrower: four names at 12 characters, and +3 for the rest",
         {A, B, C, D, E, "f", "g"},
         60,
         "annual…4.pdf · photos…y.zip · notes.txt · budget….xlsx  +3",
         false},
        {"multibyte names cut at whole characters, wide ones by their width",
         {RU, JA, EL},
         60,
         "отчёт-з…24.txt · 日本語のとても…です.txt · Ελληνικ…ων.odt",
         false},
        {"multibyte, narrower", {RU, JA, EL}, 40, "отчёт-…4.txt · 日本語のとて…す.txt  +1", false},
        {"many names: as many as fit at their shortest", numbered(100), 40,
         "file-000.dat · file-001.dat  +98", false},
        {"a single very long name",
         {VERY_LONG, "b.txt"},
         50,
         std::string(21, 'x') + "…" + std::string(20, 'y') + " · b.txt",
         false},
        {"too narrow for anything: one name at its shortest", {A, B}, 5, "annual…4.pdf  +1", false},
        {"bytes that are not UTF-8 are one character each, U+FFFD",
         {"caf\xE9-menu-for-the-whole-week.txt", "b"},
         30,
         "caf\uFFFD-menu-for…ole-week.txt · b",
         false},
    };
    // At width 60, four names cut to 12 take 12+3+12+3+9+3+12 columns and "  +3" four more, 58 in
    // all. A limit of 13 would lengthen three of them and reach 61, and a fifth name would need
    // 66.
    for (const auto& c : cases) {
        const NamesLine line = names_line(in_folder(c.names), c.width, columns);
        EXPECT_EQ(line.text, c.line) << c.what;
        EXPECT_EQ(line.complete, c.complete) << c.what;
    }
}

TEST(NamesLine, EverySeparatorStaysAndTheCountCoversTheRest) {
    const std::vector<std::string> inputs = in_folder({A, B, RU, JA, D, EL, VERY_LONG, "g"});
    // The sweep starts where a line can fit: the first name at 12 characters plus "  +7" takes 16
    // columns. Below that the line is allowed to overflow, as the width 5 case above shows.
    for (float width = 20; width <= 300; width += 1) {
        const std::string line = names_line(inputs, width, columns).text;
        EXPECT_LE(columns(line), width) << line;
        std::size_t separators = 0;
        for (std::size_t at = line.find(" · "); at != std::string::npos; at = line.find(" · ", at + 1)) {
            ++separators;
        }
        const std::size_t plus = line.rfind("  +");
        // Must stop the test here, since npos + 3 would wrap round to 2 and a number would be
        // parsed from the middle of a name.
        ASSERT_NE(plus, std::string::npos) << line;  // eight inputs: never all shown
        const std::size_t not_shown = std::stoul(line.substr(plus + 3));
        // Shown names are one more than the separators: five names give 4 + 1 + 3 = 8.
        EXPECT_EQ(separators + 1 + not_shown, inputs.size()) << line;
    }
}

TEST(NamesLine, FewerThanTwoInputsHaveNoLine) {
    EXPECT_EQ(names_line({}, 100, columns).text, "");
    EXPECT_EQ(names_line({"/a/b"}, 100, columns).text, "");
}

TEST(DropZone, NamesLineShowsFiveNamesThenTheRest) {
    std::vector<std::string> paths;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) paths.push_back(std::string("/in/") + name);
    // The width is ample, so only the limit of five names can cause the count.
    EXPECT_EQ(names_line(paths, 1000, columns).text, "a · b · c · d · e  +2");
    paths.resize(5);
    EXPECT_EQ(names_line(paths, 1000, columns).text, "a · b · c · d · e");
    paths.resize(2);
    EXPECT_EQ(names_line(paths, 1000, columns).text, "a · b");
    paths.resize(1);
    EXPECT_EQ(names_line(paths, 1000, columns).text, "");
}

TEST(NamesLine, ShortensInTheMiddleAtWholeCharacters) {
    const struct {
        std::string name;
        // Counted in characters with the ellipsis included, not in bytes or columns. The head gets
        // half, rounded down, and the tail the rest: 12 gives 6 + 1 + 5, and 13 gives 6 + 1 + 6.
        std::size_t length;
        std::string shortened;
    } cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", 12, "abcdef…vwxyz"},
        {"abcdefghijklmnopqrstuvwxyz", 13, "abcdef…uvwxyz"},
        {"abcdefghijkl", 12, "abcdefghijkl"},  // no longer than the length: unchanged
        {"ημέρα-και-νύχτα-στην-πόλη.txt", 12, "ημέρα-…η.txt"},
        {"日本語のとても長いファイル名です", 12, "日本語のとて…イル名です"},
        {"😀😁😂🤣😃😄😅😆😉😊😋😎😍", 12,
         "😀😁😂🤣😃😄…😉😊😋😎😍"},  // four bytes each
    };
    for (const auto& c : cases) EXPECT_EQ(shorten_name(c.name, c.length), c.shortened) << c.name;
}

TEST(NamesLine, TooltipListsTwentyNamesThenHowManyMore) {
    EXPECT_EQ(names_tooltip(in_folder({"a", "b", "c"})), "a\nb\nc");
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += (i > 0 ? "\n" : "") + numbered(20)[static_cast<std::size_t>(i)];
    EXPECT_EQ(names_tooltip(in_folder(numbered(20))), twenty);
    EXPECT_EQ(names_tooltip(in_folder(numbered(21))), twenty + "\n… and 1 more");
    EXPECT_EQ(names_tooltip(in_folder(numbered(45))), twenty + "\n… and 25 more");
    // A path ending in a slash still yields its folder's name, and a stray byte at the very end
    // becomes one U+FFFD.
    EXPECT_EQ(names_tooltip({"/in/caf\xE9", "/in/folder/"}), "caf\uFFFD\nfolder");
}

}  // namespace
}  // namespace zomu_gui
