// What the main screen shows about jobs: the working box, the error box and the result card.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "platform.h"
#include "screen_text.h"
#include "ui.h"
#include "widgets.h"

namespace zomu_gui {

namespace {

// Sizes are in points and go through pt() where they are used.
constexpr float SPINNER_SIZE = 22;
constexpr float SPINNER_THICKNESS = 3;
constexpr float SPINNER_TURNS_PER_SECOND = 1.2f;
constexpr float BAR_HEIGHT = 20;
constexpr float BAR_ROUNDING = 6;
constexpr float PROGRESS_HEIGHT = 6;
constexpr float PROGRESS_ROUNDING = 3;
constexpr float PI = 3.14159265358979f;

// A three-quarter ring that turns with time.
void draw_spinner(Rgba colour) {
    const float size = pt(SPINNER_SIZE), thickness = pt(SPINNER_THICKNESS);
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    // Drawing through the draw list does not move the layout cursor. The Dummy reserves the square
    // and becomes the last item, whose rectangle draw_working_box reads.
    ImGui::Dummy({size, size});
    // The stroke is centred on its path, so the radius leaves room for it: at 22 and 3 points the
    // radius is 8 and the outer edge 9.5, inside the half size of 11.
    const float radius = size / 2 - thickness;
    const ImVec2 centre{corner.x + size / 2, corner.y + size / 2};
    // The angle comes from the clock, not from a frame count, so the speed does not depend on the
    // frame rate: 1.2 turns a second is one turn in about 0.83 s.
    const float start = static_cast<float>(ImGui::GetTime()) * SPINNER_TURNS_PER_SECOND * 2 * PI;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, radius, start, start + 1.5f * PI, 24);
    draw->PathStroke(to_imu32(colour), 0, thickness);
}

// The saving figure and the bar after an archive job.
void draw_saving(const Receipt& receipt, float e, const Fonts& fonts, float width) {
    label(saving_text(receipt.job.in_bytes, receipt.job.out_bytes, e), fonts.monospace(30), receipt.accent);
    const float height = pt(BAR_HEIGHT), rounding = pt(BAR_ROUNDING);
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    ImGui::Dummy({width, height});
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(strip, {strip.x + width, strip.y + height}, to_imu32(TRACK), rounding);
    // The same `e` drives the figure above and this bar, so both move together during the reveal.
    const float fill = width * bar_fraction(receipt.job.in_bytes, receipt.job.out_bytes, e);
    if (fill > 0) {
        draw->AddRectFilled(strip, {strip.x + fill, strip.y + height}, to_imu32(receipt.accent), rounding);
    }
}

// Button presses are noted here while the card is drawn and acted on after end_box, because
// dismissing destroys the receipt that the drawing code still refers to.
struct CardRequests {
    std::optional<std::string> open;
    bool dismiss = false;
};

void draw_card_buttons(const Receipt& receipt, const Fonts& fonts, const Box& box, CardRequests& requests) {
    const ButtonLook another{fonts.monospace(), INK, GREEN};
    if (receipt.job.open_dir) {
        if (button("Open folder", {fonts.monospace(), TEXT, TRACK})) requests.open = *receipt.job.open_dir;
        // Measured with the same look that draws the button below, so the fit test matches what is
        // drawn. If "Open folder" ends at 250, the spacing is 8 and "Do another" is 100 wide, 358
        // fits an inner edge of 400 and they share a row; ending at 300 gives 408, and it drops to
        // the next line.
        const float needed = ImGui::GetStyle().ItemSpacing.x + button_size("Do another", another).x;
        if (ImGui::GetItemRectMax().x + needed <= box.inner_left + box.inner_width) ImGui::SameLine();
    }
    if (button("Do another", another)) requests.dismiss = true;
}

// Scrolls a box that has just appeared (the last item) into view, over as many frames as the layout takes
// to settle. Returns true when that is done.
bool reveal_new_box(FrameContext& frame) {
    constexpr int MOST_ATTEMPTS = 8;
    // The count goes up only when scrolling is not finished. The eighth such try gives up and
    // reports done, so a box that never settles cannot keep asking for frames. The count is reset
    // for the next box, as the error box and the card share it.
    if (bring_last_item_into_view() || ++frame.memory.attempts >= MOST_ATTEMPTS) {
        frame.memory.attempts = 0;
        return true;
    }
    frame.request_frame = true;
    return false;
}

// "Cancel" at the right end of the row from `row_top` to `row_bottom`, centred on the row's height; leaves
// the cursor at the start of the next line. Once a cancel was asked for, the button is shown disabled.
void draw_cancel_button(ZomuApp& app, const Fonts& fonts, const Box& box, float row_top, float row_bottom) {
    const ButtonLook look{fonts.monospace(), TEXT, TRACK};
    const ImVec2 size = button_size("Cancel", look);
    // A button taller than the row sticks out evenly on both sides: a row from 100 to 124 and a
    // height of 30 give a top of 97. The next line then starts below the button's bottom, 127,
    // rather than the row's.
    const float top = (row_top + row_bottom - size.y) / 2;
    ImGui::SetCursorScreenPos({box.inner_left + box.inner_width - size.x, top});
    ImGui::BeginDisabled(app.progress.stopping);
    if (button("Cancel", look)) cancel_job(app);
    ImGui::EndDisabled();
    const float below = std::max(row_bottom, top + size.y) + ImGui::GetStyle().ItemSpacing.y;
    ImGui::SetCursorScreenPos({box.inner_left, below});
}

// The thin bar of the share done, then the line that puts it in words.
void draw_progress(const ProgressView& progress, const Fonts& fonts, float width) {
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    ImGui::Dummy({width, pt(PROGRESS_HEIGHT)});
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(strip, {strip.x + width, strip.y + pt(PROGRESS_HEIGHT)}, to_imu32(TRACK),
                        pt(PROGRESS_ROUNDING));
    // Clamped so that the fill stays within the track whatever fraction is reported.
    const float fill = width * static_cast<float>(std::clamp(progress.fraction, 0.0, 1.0));
    if (fill > 0) {
        draw->AddRectFilled(strip, {strip.x + fill, strip.y + pt(PROGRESS_HEIGHT)}, to_imu32(GREEN),
                            pt(PROGRESS_ROUNDING));
    }
    // The wrap position is relative to the window, so it is built from GetCursorPosX and not from
    // the screen position in `strip`.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    label(progress_line(progress), fonts.monospace(12), TEXT);
    ImGui::PopTextWrapPos();
}

}  // namespace

void draw_working_box(ZomuApp& app, FrameContext& frame) {
    Box box;
    // As wide as the column, so that the bar under the row keeps its length whatever the texts say.
    begin_box(box, {.fill = PANEL, .margin = {16, 14}, .rounding = 10, .full_width = true});
    const float row_top = ImGui::GetCursorScreenPos().y;
    draw_spinner(GREEN);
    float row_bottom = ImGui::GetItemRectMax().y;
    ImGui::SameLine();
    label(working_text(app.started, Clock::now()), frame.fonts.monospace(18), GREEN);
    // The row is as tall as the taller of spinner and text; the cancel button is centred on that.
    row_bottom = std::max(row_bottom, ImGui::GetItemRectMax().y);
    draw_cancel_button(app, frame.fonts, box, row_top, row_bottom);
    draw_progress(app.progress, frame.fonts, box.inner_width);
    end_box(box);
}

void draw_error_box(const ZomuApp& app, FrameContext& frame) {
    space(12);
    Box box;
    begin_box(box, {.fill = ERROR_FILL, .margin = {12, 12}, .rounding = 8});
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + box.inner_width);
    ImGui::PushFont(frame.fonts.monospace());
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(error_colour(app)));
    ImGui::TextUnformatted(app.error.c_str());
    // Records characters the font lacks; the event loop adds them to the atlas between frames and
    // draws again.
    note_glyphs(frame.glyphs, frame.fonts.monospace(), app.error);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::PopTextWrapPos();
    end_box(box);
    // Has to follow end_box directly, since the reveal works on the last item. The text is
    // remembered only once the reveal is done, so later frames carry on until then, and the same
    // error does not pull the view back after the user scrolls away.
    if (frame.memory.error_shown != app.error && reveal_new_box(frame)) frame.memory.error_shown = app.error;
}

// Requires app.receipt to hold a value. `receipt` refers into it and must not be used after the
// reset near the end.
void draw_result_card(ZomuApp& app, FrameContext& frame) {
    const Receipt& receipt = *app.receipt;
    const Reveal reveal = reveal_at(Clock::now() - receipt.finished_at);
    const Fonts& fonts = frame.fonts;
    CardRequests requests;

    space(16);
    Box box;
    begin_box(box, {.fill = PANEL,
                    .margin = {18, 18},
                    .rounding = 10,
                    .border = 1,
                    .border_colour = receipt.accent,
                    .full_width = receipt.job.shrunk});
    label(std::string(receipt.job.verb) + "!", fonts.monospace(22), receipt.accent);
    space(8);
    if (receipt.job.shrunk) {
        draw_saving(receipt, reveal.e, fonts, box.inner_width);
    } else {
        label(commas(receipt.job.out_bytes) + " restored", fonts.monospace(24), receipt.accent);
    }
    space(8);
    label(sizes_line(receipt.job.in_bytes, receipt.job.out_bytes, receipt.job.secs), fonts.monospace(12),
          TEXT);
    if (receipt.job.verified) label("verified lossless", fonts.monospace(12), GREEN);
    space(6);
    // Built once, so that the text drawn and the text checked for lacking glyphs are the same.
    const std::string saved = "saved to  " + receipt.job.saved;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + box.inner_width);  // a long name wraps
    label(saved, fonts.monospace(12), CYAN);
    ImGui::PopTextWrapPos();
    note_glyphs(frame.glyphs, fonts.monospace(12), saved);
    space(12);
    draw_card_buttons(receipt, fonts, box, requests);
    end_box(box);
    // Cards are told apart by finish time, so a second job with identical figures still scrolls
    // into view.
    if (frame.memory.receipt_shown != receipt.finished_at && reveal_new_box(frame)) {
        frame.memory.receipt_shown = receipt.finished_at;
    }

    if (requests.open) start_opener(opener_target(*requests.open));
    // Also empties the chosen inputs and the typed path, so the next job starts from a blank form.
    // Only `reveal`, a copy, is read after this.
    if (requests.dismiss) {
        app.receipt.reset();
        app.inputs.clear();
        app.path_input.clear();
    }
    // Keeps frames coming while the reveal runs; once p reaches 1 this card no longer asks, and
    // the loop can go back to waiting for events.
    if (reveal.p < 1) frame.request_frame = true;
}

}  // namespace zomu_gui
