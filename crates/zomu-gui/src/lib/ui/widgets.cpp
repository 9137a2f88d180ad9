#include "widgets.h"

#include <algorithm>

namespace zomu_gui {

namespace {
const ImVec2 BUTTON_PADDING{12, 8};
}

ImVec4 to_imvec4(Rgba c) {
    return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}
ImU32 to_imu32(Rgba c) {
    return IM_COL32(c[0], c[1], c[2], c[3]);
}

void begin_central_panel() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("central panel", nullptr, flags);
    ImGui::PopStyleVar();
}

void end_central_panel() {
    ImGui::End();
}

void space(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

void label(std::string_view text, ImFont* font, Rgba colour) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void centred_label(std::string_view text, ImFont* font, Rgba colour, float left, float width) {
    ImGui::PushFont(font);
    const float text_width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    ImGui::PopFont();
    ImGui::SetCursorScreenPos(
        {left + std::max(0.0f, (width - text_width) / 2), ImGui::GetCursorScreenPos().y});
    label(text, font, colour);
}

bool filled_button(const char* label, const ButtonLook& look, ImVec2 size) {
    ImGui::PushFont(look.font);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, BUTTON_PADDING);
    if (look.rounding >= 0) ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, look.rounding);
    const ImVec4 fill = to_imvec4(look.fill);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(look.text));
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(look.rounding >= 0 ? 2 : 1);
    ImGui::PopFont();
    return clicked;
}

ImVec2 filled_button_size(const char* label, ImFont* font) {
    ImGui::PushFont(font);
    const ImVec2 text = ImGui::CalcTextSize(label, nullptr, true);
    ImGui::PopFont();
    return {text.x + 2 * BUTTON_PADDING.x, text.y + 2 * BUTTON_PADDING.y};
}

void begin_box(Box& box, const BoxLook& look) {
    box.look = look;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    box.splitter.Split(draw, 2);
    box.splitter.SetCurrentChannel(draw, 1);
    box.start = ImGui::GetCursorScreenPos();
    box.outer_width = ImGui::GetContentRegionAvail().x;
    box.inner_left = box.start.x + look.margin.x;
    box.inner_width = std::max(1.0f, box.outer_width - 2 * look.margin.x);
    ImGui::SetCursorScreenPos({box.inner_left, box.start.y + look.margin.y});
    ImGui::BeginGroup();
}

void end_box(Box& box) {
    ImGui::EndGroup();
    const ImVec2 content_max = ImGui::GetItemRectMax();
    const float right =
        box.look.full_width ? box.start.x + box.outer_width : content_max.x + box.look.margin.x;
    const ImVec2 end{right, content_max.y + box.look.margin.y};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    box.splitter.SetCurrentChannel(draw, 0);
    draw->AddRectFilled(box.start, end, to_imu32(box.look.fill), box.look.rounding);
    if (box.look.border > 0) {
        draw->AddRect(box.start, end, to_imu32(box.look.border_colour), box.look.rounding, 0,
                      box.look.border);
    }
    box.splitter.Merge(draw);
    // The group already moved the cursor; reserve the whole box, margins included, as one item instead.
    ImGui::SetCursorScreenPos(box.start);
    ImGui::Dummy({end.x - box.start.x, end.y - box.start.y});
}

}  // namespace zomu_gui
