#pragma once
// Small layout pieces built on Dear ImGui that the screens share: gaps, centred labels, filled buttons and
// framed boxes whose size follows their content.

#include <imgui.h>

#include <string_view>

#include "app.h"

namespace zomu_gui {

ImVec4 to_imvec4(Rgba colour);
ImU32 to_imu32(Rgba colour);

// Opens the window-filling panel that every screen draws into; close it with end_central_panel.
void begin_central_panel();
void end_central_panel();

// An empty vertical gap of `points` on top of the normal gap between items.
void space(float points);

// A label in `font` and `colour`.
void label(std::string_view text, ImFont* font, Rgba colour);
// A label centred horizontally between `left` and `left + width` (screen coordinates).
void centred_label(std::string_view text, ImFont* font, Rgba colour, float left, float width);

struct ButtonLook {
    ImFont* font = nullptr;
    Rgba text{};
    Rgba fill{};
    float rounding = -1;  // negative: the theme's
};
// A button with its own font, text colour and fill, and the button padding of the theme.
bool filled_button(const char* label, const ButtonLook& look, ImVec2 size = {0, 0});
// The size that filled_button will take for `label` when given no size.
ImVec2 filled_button_size(const char* label, ImFont* font);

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
