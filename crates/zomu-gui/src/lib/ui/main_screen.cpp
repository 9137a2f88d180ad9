// The frame update and the main screen: header, drop zone, path field and the action area.

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "names_line.h"
#include "screen_text.h"
#include "ui.h"
#include "widgets.h"

namespace zomu_gui {

namespace {

constexpr float SEPARATOR_HEIGHT = 6;
constexpr float SEPARATOR_STROKE = 1;
constexpr float ACTION_HEIGHT = 52;
constexpr float ROUNDING = 10;

void draw_header(const Fonts& fonts, float left, float width) {
    centred_label("Z.O.M.U.", fonts.monospace(34), GREEN, left, width);
    centred_label("shrink anything · get it back perfectly", fonts.monospace(12), SLATE, left, width);
}

// A horizontal line across the column in the middle of a 6-point strip.
void draw_separator(float left, float width) {
    const float y = ImGui::GetCursorScreenPos().y + pt(SEPARATOR_HEIGHT) / 2;
    ImGui::GetWindowDrawList()->AddLine({left, y}, {left + width, y}, ImGui::GetColorU32(ImGuiCol_Separator),
                                        pt(SEPARATOR_STROKE));
    ImGui::Dummy({width, pt(SEPARATOR_HEIGHT)});
}

// The names of the dropped items, each shortened as far as needed; while the pointer rests on a line that
// leaves out a name or a part of one, the names show whole in a tooltip.
void draw_names_line(const ZomuApp& app, FrameContext& frame, const Box& box) {
    ImFont* font = frame.fonts.monospace(11);
    const auto width_of = [font](std::string_view text) {
        return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
    };
    const NamesLine line = names_line(app.inputs, box.inner_width, width_of);
    note_glyphs(frame.glyphs, font, line.text);
    centred_label(line.text, font, SLATE, box.inner_left, box.inner_width);
    if (line.complete || !ImGui::IsItemHovered()) return;
    const std::string names = names_tooltip(app.inputs);
    note_glyphs(frame.glyphs, font, names);
    text_tooltip(names, font);
}

void draw_drop_zone(ZomuApp& app, FrameContext& frame) {
    Box box;
    begin_box(box, {.fill = PANEL,
                    .margin = {22, 22},
                    .rounding = ROUNDING,
                    .border = frame.hovering ? 2.0f : 1.0f,
                    .border_colour = frame.hovering ? GREEN : SLATE,
                    .full_width = true});
    name_label(frame.glyphs, drop_headline(app.inputs, frame.hovering), frame.fonts.monospace(15),
               drop_headline_colour(app.inputs, frame.hovering), box.inner_left, box.inner_width);
    if (app.inputs.size() >= 2) draw_names_line(app, frame, box);
    if (!app.inputs.empty()) {
        space(4);
        ButtonLook look;
        look.small = true;
        const float width = button_size("clear", look).x;
        ImGui::SetCursorScreenPos(
            {box.inner_left + (box.inner_width - width) / 2, ImGui::GetCursorScreenPos().y});
        if (button("clear", look)) app.inputs.clear();
    }
    end_box(box);
}

// The text field just drawn, while it is being edited: the toolkit keeps its horizontal scroll from edit to
// edit, so a short path pasted after a long one would show scrolled, its start hidden, although it fits.
// A text that fits is shown from its start; the caret, somewhere in it, stays in view. Takes effect from
// the next frame, which it asks for.
void show_from_start_when_it_fits(FrameContext& frame) {
    ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetItemID());
    if (state == nullptr || state->ScrollX == 0) return;
    const float room = ImGui::GetItemRectSize().x - 2 * ImGui::GetStyle().FramePadding.x;
    const char* text = state->TextA.Data;
    if (text == nullptr || ImGui::CalcTextSize(text, text + state->CurLenA).x >= room) return;
    state->ScrollX = 0;
    frame.request_frame = true;
}

void draw_path_field(ZomuApp& app, FrameContext& frame) {
    const Fonts& fonts = frame.fonts;
    ImGui::PushFont(fonts.monospace(11));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted("…or paste a path (file or folder):");
    ImGui::PopStyleColor();
    ImGui::PopFont();

    ImGui::PushFont(fonts.monospace());
    ImGui::SetNextItemWidth(-FLT_MIN);
    // A typed path takes over from dropped ones.
    if (ImGui::InputTextWithHint("##path", "/path/to/file-or-folder", &app.path_input)) app.inputs.clear();
    show_from_start_when_it_fits(frame);
    note_glyphs(frame.glyphs, fonts.monospace(), app.path_input);
    ImGui::PopFont();
}

void draw_action_button(ZomuApp& app, const Fonts& fonts) {
    const std::vector<std::string> effective = effective_inputs(app);
    ImGui::BeginDisabled(effective.empty());
    const bool clicked = button(action_label(effective), {fonts.monospace(20), INK, GREEN, ROUNDING},
                                {ImGui::GetContentRegionAvail().x, pt(ACTION_HEIGHT)});
    ImGui::EndDisabled();
    if (clicked) start_job(app);
}

}  // namespace

void update(ZomuApp& app, FrameContext& frame) {
    if (app.show_welcome) {
        draw_welcome(app, frame);
        return;
    }
    const bool busy = poll_job(app);
    if (busy) frame.request_frame = true;
    take_drop(app, std::move(frame.dropped));
    draw_main_screen(app, frame, busy);
}

void draw_main_screen(ZomuApp& app, FrameContext& frame, bool busy) {
    begin_central_panel();
    const float left = ImGui::GetCursorScreenPos().x;
    const float width = ImGui::GetContentRegionAvail().x;
    space(14);
    draw_header(frame.fonts, left, width);
    space(10);
    draw_separator(left, width);
    space(22);
    draw_drop_zone(app, frame);
    space(8);
    draw_path_field(app, frame);
    space(14);
    if (busy) {
        draw_working_box(app, frame);
    } else {
        draw_action_button(app, frame.fonts);
    }
    space(10);
    draw_options(app, frame);
    // A box that goes away is forgotten, so that the same text or card coming back is brought into view.
    if (app.error.empty()) frame.memory.error_shown.clear();
    if (!app.receipt) frame.memory.receipt_shown.reset();
    if (!app.error.empty()) draw_error_box(app, frame);
    if (app.receipt) draw_result_card(app, frame);
    end_central_panel();
}

}  // namespace zomu_gui
