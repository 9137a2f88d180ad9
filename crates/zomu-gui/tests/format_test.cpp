/*
 * Checks two display helpers against small tables: commas groups the digits of a count, and pretty
 * shortens a path to its last two components. Rows are compared independently, and a mismatch
 * prints the input that caused it.
 */
#include "format.h"

#include <gtest/gtest.h>

namespace zomu_gui {
namespace {

TEST(Commas, GroupsDigitsByThreeFromTheRight) {
    const struct {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {1234567, "1,234,567"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_EQ(commas(c.n), c.text) << c.n;
}

// Backslashes separate like slashes, and empty pieces are skipped: "a//b/" gives "a/b". With fewer
// than two components the path comes back untouched, outer slashes included.
TEST(Pretty, KeepsTheLastTwoComponents) {
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"/home/ana/docs/report.pdf", "docs/report.pdf"},
        {"C:\\data\\x.bin", "data/x.bin"},
        {"a//b/", "a/b"},
        {"report.pdf", "report.pdf"},
        {"/report.pdf", "/report.pdf"},
        {"/tmp/", "/tmp/"},
        {"", ""},
        {"/home/ann/photos_files", "ann/photos_files"},
    };
    for (const auto& c : cases) EXPECT_EQ(pretty(c.path), c.text) << c.path;
}

}  // namespace
}  // namespace zomu_gui
