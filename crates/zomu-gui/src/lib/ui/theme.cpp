#include "theme.h"

#include <cassert>

#include "embedded.h"
#include "widgets.h"

namespace zomu_gui {

namespace {

constexpr float BODY_SIZE = 14;
const ImVec2 ITEM_SPACING{8, 8};
constexpr float SELECTION_ALPHA = 60 / 255.0f;

const ImWchar* glyph_ranges() {
    static ImVector<ImWchar> ranges;
    if (!ranges.empty()) return ranges.Data;
    static const ImWchar scripts[] = {
        0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
        0x0370, 0x03FF,  // Greek and Coptic
        0x0400, 0x052F,  // Cyrillic and its supplement
        0,
    };
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(scripts);
    for (ImWchar mark : {0x00B7, 0x2014, 0x2026, 0x2192, 0x201C, 0x201D, 0xFFFD}) builder.AddChar(mark);
    builder.BuildRanges(&ranges);
    return ranges.Data;
}

ImFont* add_font(EmbeddedFile file, float size) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the data lives in the program image
    config.OversampleH = 2;
    // The atlas only reads the data; the cast is for its non-const parameter.
    void* data = const_cast<unsigned char*>(file.data());
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data, static_cast<int>(file.size()), size, &config,
                                                      glyph_ranges());
}

}  // namespace

ImFont* Fonts::monospace(int size) const {
    for (std::size_t i = 0; i < std::size(MONO_SIZES); ++i) {
        if (MONO_SIZES[i] == size) return mono[i];
    }
    assert(false && "monospace size not loaded");
    return body;
}

Fonts load_fonts() {
    Fonts fonts;
    fonts.body = add_font(font_body(), BODY_SIZE);  // first added: the default font
    for (std::size_t i = 0; i < std::size(MONO_SIZES); ++i) {
        fonts.mono[i] = add_font(font_monospace(), static_cast<float>(MONO_SIZES[i]));
    }
    return fonts;
}

void install_theme() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Text] = to_imvec4(TEXT);
    colours[ImGuiCol_WindowBg] = to_imvec4(INK);
    colours[ImGuiCol_PopupBg] = to_imvec4(INK);
    colours[ImGuiCol_FrameBg] = to_imvec4(PANEL);
    colours[ImGuiCol_Button] = to_imvec4(PANEL);
    colours[ImGuiCol_FrameBgHovered] = to_imvec4(TRACK);
    colours[ImGuiCol_ButtonHovered] = to_imvec4(TRACK);
    ImVec4 selection = to_imvec4(CYAN);
    selection.w = SELECTION_ALPHA;
    colours[ImGuiCol_TextSelectedBg] = selection;
    colours[ImGuiCol_NavHighlight] = to_imvec4(CYAN);
    style.ItemSpacing = ITEM_SPACING;
}

}  // namespace zomu_gui
