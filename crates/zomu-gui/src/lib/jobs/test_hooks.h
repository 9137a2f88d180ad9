#pragma once
// Points where a test may step into a running job, each nothing by default: to change an input in the
// middle of its reading, or to stop the process in the middle of a copy. Product code only calls them.

#include <string>

namespace zomu_gui {

// Called by an archive job with "Double-check" between writing the archive and reading the inputs again to
// check it. A test may change an input here.
extern void (*before_check)();

// Called with the file's path after each read of an input file's bytes while the archive is made. A test
// may change the file here, in the middle of its reading.
extern void (*after_input_read)(const std::string& path);

// Called right after an output's temporary is opened, with its descriptor. A test may throw from it to
// stand for a failure that strikes while a temporary is open, or change an input between the walk and its
// reading.
extern void (*after_temporary_opens)(int fd);

// Called after each piece of the finished bytes copied into a target in place. A test may stop the process
// here to stand for a crash in the middle of the copy.
extern void (*after_in_place_piece)();

}  // namespace zomu_gui
