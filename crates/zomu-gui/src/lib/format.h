#pragma once
// Display forms of byte counts and paths, shared by the jobs and the result card.

#include <cstdint>
#include <string>
#include <string_view>

namespace zomu_gui {

// Digits grouped by three from the right with ",": 1234567 gives 1,234,567.
std::string commas(std::uint64_t n);
// A path cut to its last two components joined by "/": /home/ana/docs/report.pdf gives docs/report.pdf.
std::string pretty(std::string_view path);

}  // namespace zomu_gui
