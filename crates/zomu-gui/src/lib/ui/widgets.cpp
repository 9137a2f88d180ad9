/*
 * Draws the pieces that the screens are built from in the current ImGui window, taking most sizes
 * in points and converting them with pt. The point scale is the one value kept here between calls;
 * a Box carries its own state from begin_box to end_box. Fonts, colours and style values are
 * pushed and popped within one function, so nothing leaks into what is drawn next. Names pass
 * through shorten_middle, have their glyphs noted, and are then placed by centred_label, with
 * text_tooltip giving the whole text.
 */
#include "widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zomu_gui {

namespace {
const ImVec2 BUTTON_PADDING{12, 8};
constexpr const char* ELLIPSIS = "…";
constexpr float TOOLTIP_SHARE = 0.9f;  // a name's tooltip wraps at this share of the window's width
// Stays 1 until set_point_scale is called; at 1.5, pt(12) gives 18.
float units_per_point = 1;
}  // namespace

void set_point_scale(float scale) {
    units_per_point = scale;
}
float pt(float points) {
    return points * units_per_point;
}
ImVec2 pt(ImVec2 points) {
    return {pt(points.x), pt(points.y)};
}

// Style colours take floats from 0 to 1, so a channel of 51 becomes 0.2; draw lists take the
// packed form of to_imu32.
ImVec4 to_imvec4(Rgba c) {
    return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}
ImU32 to_imu32(Rgba c) {
    return IM_COL32(c[0], c[1], c[2], c[3]);
}

void begin_central_panel() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Set on each call, so the panel follows the window when it is resized.
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // No title, frame or resize grip; a scroll bar only while the content is taller than the window.
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("central panel", nullptr, flags);
    // Begin has already read the border size, so popping here keeps the change away from tooltips
    // and other windows.
    ImGui::PopStyleVar();
}

void end_central_panel() {
    // ImGui wants End after every Begin, even one that returned false, so that result is not
    // checked.
    ImGui::End();
}

void space(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(points));
}

void label(std::string_view text, ImFont* font, Rgba colour) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
    // Passing both ends means the view needs no terminating null, and a % in a name is not taken
    // as a format.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// At scale 2 a room of 50 gives 12.5 points, floored to 12, so 24 units. A negative room, from
// text wider than its space, gives 0 and the text starts at the left edge.
float centring_offset(float room) {
    // Text is drawn from a whole pixel: whole points keep the place that it has at scale 1, scaled.
    return std::max(0.0f, std::floor(room / 2 / units_per_point) * units_per_point);
}

void centred_label(std::string_view text, ImFont* font, Rgba colour, float left, float width) {
    // CalcTextSize measures in the current font, so the font has to be pushed before measuring.
    ImGui::PushFont(font);
    const float text_width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    ImGui::PopFont();
    ImGui::SetCursorScreenPos({left + centring_offset(width - text_width), ImGui::GetCursorScreenPos().y});
    label(text, font, colour);
}

bool button(const char* label, const ButtonLook& look, ImVec2 size) {
    if (look.font != nullptr) ImGui::PushFont(look.font);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, pt(BUTTON_PADDING));
    if (look.rounding >= 0) ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, pt(look.rounding));
    // Counts the pushed colours so that the single pop below matches whichever of them were set.
    int colours = 0;
    if (look.text) {
        ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(*look.text));
        ++colours;
    }
    if (look.fill) {
        // a filled button keeps its fill under the pointer
        ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(*look.fill));
        // The pressed colour is not pushed, so a filled button takes the theme's while held down.
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(*look.fill));
        colours += 2;
    }
    // The small button takes the horizontal padding and drops the vertical one by itself.
    const bool clicked = look.small ? ImGui::SmallButton(label) : ImGui::Button(label, size);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopStyleColor(colours);
    ImGui::PopStyleVar(look.rounding >= 0 ? 2 : 1);
    if (look.font != nullptr) ImGui::PopFont();
    return clicked;
}

// Has to follow the same padding rules as button(): at scale 1, text of 80 x 14 gives 104 x 30, or
// 104 x 14 for a small button.
ImVec2 button_size(const char* label, const ButtonLook& look) {
    if (look.font != nullptr) ImGui::PushFont(look.font);
    // The last argument leaves out anything from "##" on, which ImGui does not draw in a button's
    // label.
    const ImVec2 text = ImGui::CalcTextSize(label, nullptr, true);
    if (look.font != nullptr) ImGui::PopFont();
    const ImVec2 padding = pt(BUTTON_PADDING);
    const float padding_y = look.small ? 0 : padding.y;
    return {text.x + 2 * padding.x, text.y + 2 * padding_y};
}

std::string shorten_middle(std::string_view text, ImFont* font, float width) {
    const auto width_of = [font](std::string_view s) {
        return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
    };
    if (width_of(text) <= width) return std::string(text);
    // where each character starts, read as the toolkit reads UTF-8
    std::vector<std::size_t> starts;
    // Cuts are made only at these starts, so a multi-byte character is never split.
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        unsigned int c = 0;
        at += static_cast<std::size_t>(ImTextCharFromUtf8(&c, text.data() + at, text.data() + text.size()));
    }
    const std::size_t count = starts.size();
    // The start gets the odd character: keeping 5 of "abcdefgh" gives "abc…gh". Keeping 0 gives
    // the ellipsis alone.
    const auto keep = [&](std::size_t kept) {
        const std::size_t head = (kept + 1) / 2, tail = kept / 2;
        const std::size_t tail_start = tail == 0 ? text.size() : starts[count - tail];
        return std::string(text.substr(0, starts[head])) + ELLIPSIS + std::string(text.substr(tail_start));
    };
    // The widths grow with the characters kept: find the most that fit, fewer than all.
    std::size_t low = 0, high = count - 1;
    while (low < high) {
        // Rounds up so that low = middle makes progress; with low 3 and high 4, rounding down
        // would try 3 forever.
        const std::size_t middle = (low + high + 1) / 2;
        if (width_of(keep(middle)) <= width) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return keep(low);
}

void name_label(GlyphSupply& glyphs, std::string_view text, ImFont* font, Rgba colour, float left,
                float width) {
    const std::string shown = shorten_middle(text, font, width);
    note_glyphs(glyphs, font, shown);
    centred_label(shown, font, colour, left, width);
    if (shown.size() == text.size() || !ImGui::IsItemHovered()) return;
    // The tooltip also draws the middle that was cut out, whose characters were not noted above.
    note_glyphs(glyphs, font, text);
    text_tooltip(text, font);
}

void text_tooltip(std::string_view text, ImFont* font) {
    ImGui::BeginTooltip();
    ImGui::PushFont(font);
    ImGui::PushTextWrapPos(ImGui::GetMainViewport()->WorkSize.x * TOOLTIP_SHARE);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    ImGui::EndTooltip();
}

// Measures the last submitted item, so call it straight after that item, and again on the next
// frame while it returns false.
bool bring_last_item_into_view() {
    const ImVec2 item_min = ImGui::GetItemRectMin(), item_max = ImGui::GetItemRectMax();
    const float margin = ImGui::GetStyle().WindowPadding.y;
    const float top = ImGui::GetWindowPos().y, bottom = top + ImGui::GetWindowHeight();
    float move = 0;
    if (item_max.y - item_min.y + 2 * margin > bottom - top || item_min.y < top) {
        move = item_min.y - margin - top;  // too tall to show whole, or above: its top edge at the top
    } else if (item_max.y > bottom) {
        // In a window from 0 to 600 with a margin of 8, an item ending at 640 moves by 48.
        move = item_max.y + margin - bottom;
    }
    // A remainder under one unit counts as placed, so rounding cannot keep the scroll going.
    if (std::abs(move) < 1) return true;
    ImGui::SetScrollY(ImGui::GetScrollY() + move);
    return false;
}

void begin_box(Box& box, const BoxLook& look) {
    box.look = look;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Content is drawn before the box's size is known, so it goes to channel 1 and leaves channel
    // 0 for the background.
    box.splitter.Split(draw, 2);
    box.splitter.SetCurrentChannel(draw, 1);
    box.start = ImGui::GetCursorScreenPos();
    box.outer_width = ImGui::GetContentRegionAvail().x;
    const ImVec2 margin = pt(look.margin);
    box.inner_left = box.start.x + margin.x;
    box.inner_width = std::max(1.0f, box.outer_width - 2 * margin.x);
    ImGui::SetCursorScreenPos({box.inner_left, box.start.y + margin.y});
    // The group gathers the content into one item, whose rectangle end_box reads.
    ImGui::BeginGroup();
}

void end_box(Box& box) {
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    const ImVec2 margin = pt(box.look.margin);
    const float rounding = pt(box.look.rounding);
    // With a start of 20, an outer width of 400 and a margin of 10, content ending at 150 puts the
    // edge at 160, or at 420 for full width.
    const float right = box.look.full_width ? box.start.x + box.outer_width : content_max.x + margin.x;
    const ImVec2 end{right, content_max.y + margin.y};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    box.splitter.SetCurrentChannel(draw, 0);
    draw->AddRectFilled(box.start, end, to_imu32(box.look.fill), rounding);
    if (box.look.border > 0) {
        draw->AddRect(box.start, end, to_imu32(box.look.border_colour), rounding, 0, pt(box.look.border));
    }
    // Joins the channels in order, 0 before 1, which puts the fill and border under the content.
    box.splitter.Merge(draw);
    // The group already moved the cursor; reserve the whole box, margins included, as one item instead.
    ImGui::SetCursorScreenPos(box.start);
    // Leaves the whole box as the last item, so bring_last_item_into_view can follow end_box
    // directly.
    ImGui::Dummy({end.x - box.start.x, end.y - box.start.y});
}

}  // namespace zomu_gui
