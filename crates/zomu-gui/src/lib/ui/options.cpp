// The two options of the main screen and the masked password field.

#include <imgui.h>
#include <imgui_stdlib.h>

#include "ui.h"
#include "widgets.h"

namespace zomu_gui {

namespace {

constexpr float TOOLTIP_WIDTH = 320;

// A checkbox whose tooltip shows while the pointer rests on the box or its label.
void checkbox_with_tooltip(const char* text, bool& value, const char* tooltip, const Fonts& fonts) {
    ImGui::PushFont(fonts.monospace(13));
    ImGui::Checkbox(text, &value);
    ImGui::PopFont();
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(pt(TOOLTIP_WIDTH));
        ImGui::TextUnformatted(tooltip);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

}  // namespace

void draw_options(ZomuApp& app, FrameContext& frame) {
    checkbox_with_tooltip(
        "Double-check the result (slower, safest)", app.verify,
        "Compress, then immediately decompress and compare byte-for-byte before writing — a "
        "guaranteed perfect round-trip.",
        frame.fonts);
    checkbox_with_tooltip(
        "Password-protect (AES-256)", app.lock,
        "Lock the .zomu with a password. Only someone with the password can open it. Also enter "
        "the password here to open a locked archive.",
        frame.fonts);
    if (app.lock) {
        ImGui::PushFont(frame.fonts.monospace());
        ImGui::SetNextItemWidth(-FLT_MIN);
        ImGui::InputTextWithHint("##password", "password", &app.password, ImGuiInputTextFlags_Password);
        ImGui::PopFont();
    }
}

}  // namespace zomu_gui
