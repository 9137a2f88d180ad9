#pragma once
// What the screens share: the fonts, the per-frame context from the shell, and the screens themselves.
// Each screen is a free function that rebuilds its part of the window from ZomuApp on every frame.

#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "glyphs.h"

namespace zomu_gui {

// Monospace sizes the screens use, in points; the theme's default text size is MONO_DEFAULT.
inline constexpr int MONO_DEFAULT = 14;
inline constexpr int MONO_SIZES[] = {11, 12, 13, 14, 15, 18, 20, 22, 24, 30, 34};

struct Fonts {
    ImFont* body = nullptr;  // DejaVu Sans at the default size; the atlas's default font
    ImFont* mono[std::size(MONO_SIZES)] = {};
    // The monospace font of `size` points; `size` must be one of MONO_SIZES.
    ImFont* monospace(int size = MONO_DEFAULT) const;
};

// Monospace sizes that draw names (the drop zone, the path field, the error box, the result card): each
// gets the glyphs that names need beyond the atlas.
inline constexpr int NAME_SIZES[] = {11, 12, 14, 15};

// What the main screen keeps from one frame to the next beside ZomuApp: the error box and the result card
// that it has scrolled into view, so that each is brought into view once, when it appears.
struct ScreenMemory {
    std::string error_shown;
    std::optional<Clock::time_point> receipt_shown;  // the card's finished_at
    int attempts = 0;                                // frames spent bringing the newest box into view
};

// Handed to the frame update by the shell once per frame.
struct FrameContext {
    const Fonts& fonts;
    GlyphSupply& glyphs;
    ScreenMemory& memory;
    bool hovering = false;             // files are being dragged over the window
    std::vector<std::string> dropped;  // paths dropped on the window since the previous frame, as text
    bool request_frame = false;        // set by the screens: draw another frame without waiting for input
};

// The frame update: the welcome page until it is dismissed, then the main screen.
void update(ZomuApp& app, FrameContext& frame);

void draw_welcome(ZomuApp& app, FrameContext& frame);
void draw_main_screen(ZomuApp& app, FrameContext& frame, bool busy);
void draw_options(ZomuApp& app, FrameContext& frame);
void draw_working_box(ZomuApp& app, FrameContext& frame);
void draw_error_box(const ZomuApp& app, FrameContext& frame);
void draw_result_card(ZomuApp& app, FrameContext& frame);

}  // namespace zomu_gui
