#pragma once
// Small layout pieces built on Dear ImGui that the screens share: gaps, centred labels, filled buttons and
// framed boxes whose size follows their content.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "glyphs.h"

namespace zomu_gui {

// The screens give their sizes in points. The shell sets how many of the toolkit's units a point takes
// before the first frame; pt turns points into those units.
void set_point_scale(float units_per_point);
float pt(float points);
ImVec2 pt(ImVec2 points);

ImVec4 to_imvec4(Rgba colour);
ImU32 to_imu32(Rgba colour);

// Opens the window-filling panel that every screen draws into; close it with end_central_panel.
void begin_central_panel();
void end_central_panel();

// An empty vertical gap of `points` on top of the normal gap between items.
void space(float points);

// Where an item `room` narrower than its space starts for it to be centred: half of `room`, in whole
// points.
float centring_offset(float room);

// A label in `font` and `colour`.
void label(std::string_view text, ImFont* font, Rgba colour);
// A label centred horizontally between `left` and `left + width` (screen coordinates).
void centred_label(std::string_view text, ImFont* font, Rgba colour, float left, float width);

struct ButtonLook {
    ImFont* font = nullptr;    // nullptr: the current font
    std::optional<Rgba> text;  // absent: the theme's text colour
    std::optional<Rgba> fill;  // absent: the theme's fills at rest, under the pointer and pressed
    float rounding = -1;       // in points; negative: the theme's
    bool small = false;        // no vertical padding, for a button inside a line of text
};
// Every button of the window: the button padding of the theme (12 x 8 points; a small button has none
// vertically), its own font, colours and rounding, and the hand pointer while the pointer is over it. `size`
// is in the toolkit's units, as ImGui::Button takes it.
bool button(const char* label, const ButtonLook& look, ImVec2 size = {0, 0});
// The size that button() will take for `label` when given no size.
ImVec2 button_size(const char* label, const ButtonLook& look);

// `text` centred between `left` and `left + width`, shortened in the middle with "…" when it is wider; while
// the pointer rests on a shortened line, the whole text shows in a tooltip. Notes the characters it draws
// that its font lacks.
void name_label(GlyphSupply& glyphs, std::string_view text, ImFont* font, Rgba colour, float left,
                float width);

// `text` in `font` in a tooltip by the pointer, wrapped at most of the window's width.
void text_tooltip(std::string_view text, ImFont* font);

// The longest shortening of `text` (the start and the end, "…" between) that is at most `width` wide in
// `font`; `text` itself when it fits.
std::string shorten_middle(std::string_view text, ImFont* font, float width);

// Scrolls the current window just far enough that the last item shows whole, or, when it is taller than the
// window, that its top edge shows. Returns true once it is so placed; the scroll is applied on the next
// frame.
bool bring_last_item_into_view();

// Sizes in points.
struct BoxLook {
    Rgba fill{};
    ImVec2 margin{};  // inner margin, left/right and top/bottom
    float rounding = 0;
    float border = 0;  // stroke width; 0 draws no border
    Rgba border_colour{};
    bool full_width = false;  // span the column instead of hugging the content
};

// A framed box around whatever is drawn between begin_box and end_box. The content goes on the front
// channel; the box is painted behind it once its size is known.
struct Box {
    BoxLook look;
    ImDrawListSplitter splitter;
    ImVec2 start;
    float outer_width = 0;
    float inner_left = 0;   // screen x where the content starts
    float inner_width = 0;  // width available to the content
};
void begin_box(Box& box, const BoxLook& look);
void end_box(Box& box);

}  // namespace zomu_gui
