#include "embedded.h"

// The build passes the files' absolute paths as ZOMU_FONT_MONO_FILE, ZOMU_FONT_BODY_FILE and
// ZOMU_PORTRAIT_FILE, and makes this file depend on them. Each is placed in read-only data between a start
// and an end symbol.
// clang-format off
#define ZOMU_EMBED(name, file)                        \
    asm(".section .rodata\n"                          \
        ".balign 16\n"                                \
        ".hidden " #name "_start\n"                   \
        ".hidden " #name "_end\n"                     \
        ".global " #name "_start\n"                   \
        ".global " #name "_end\n"                     \
        #name "_start:\n"                             \
        ".incbin \"" file "\"\n"                      \
        #name "_end:\n"                               \
        ".previous\n");                               \
    extern "C" const unsigned char name##_start[];    \
    extern "C" const unsigned char name##_end[];
// clang-format on

ZOMU_EMBED(zomu_font_mono, ZOMU_FONT_MONO_FILE)
ZOMU_EMBED(zomu_font_body, ZOMU_FONT_BODY_FILE)
ZOMU_EMBED(zomu_portrait, ZOMU_PORTRAIT_FILE)

namespace zomu_gui {

EmbeddedFile font_monospace() {
    return {zomu_font_mono_start, zomu_font_mono_end};
}
EmbeddedFile font_body() {
    return {zomu_font_body_start, zomu_font_body_end};
}
EmbeddedFile portrait_jpeg() {
    return {zomu_portrait_start, zomu_portrait_end};
}

}  // namespace zomu_gui
