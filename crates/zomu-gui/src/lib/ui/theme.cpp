#include "theme.h"

#include <stb_truetype.h>

#include <cassert>
#include <cmath>

#include "embedded.h"
#include "widgets.h"

namespace zomu_gui {

namespace {

constexpr float BODY_SIZE = 14;
const ImVec2 ITEM_SPACING{8, 8};
// The toolkit blends the selection over the field in sRGB with straight alpha. CYAN at alpha 60 blended in
// linear light over PANEL reads (8, 111, 135); this colour gives that in the toolkit's blend.
constexpr Rgba SELECTION{6, 212, 255, 123};
constexpr float SCROLLBAR_WIDTH = 8;

// The glyphs of Latin, Greek and Cyrillic file names, the marks the screens print and U+FFFD (drawn for
// what is not UTF-8 or has no glyph anywhere).
const ImWchar* name_ranges() {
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
    for (ImWchar mark : {0x00B7, 0x2014, 0x2026, 0x2192, 0x201C, 0x201D, IM_UNICODE_CODEPOINT_INVALID}) {
        builder.AddChar(mark);
    }
    builder.BuildRanges(&ranges);
    return ranges.Data;
}

// Common punctuation and symbols of names, for the fonts that draw names. Characters beyond both sets are
// added when a name first shows them (glyphs.h).
const ImWchar COMMON_RANGES[] = {
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x206F,  // General Punctuation
    0x20A0, 0x20CF,  // Currency Symbols
    0x2100, 0x214F,  // Letterlike Symbols
    0x2190, 0x21FF,  // Arrows
    0,
};

// The atlas is packed in the order that fonts are added, at this width. The common ranges come after all the
// first sets, at a fixed width, so that the first sets keep their places in the atlas: the text that they
// draw is then sampled, and drawn, exactly as without the common ranges.
// At a larger scale the atlas widens with it, so that it grows less tall.
constexpr int ATLAS_WIDTH = 2048;

// The atlas puts a font's baseline at its ascent, rounded to whole pixels: floor(ascent + 1). At a larger
// scale that rounding falls elsewhere than the scaled baseline of scale 1, so text would sit up to a pixel
// off the place that every other size has scaled to. The offset moves the glyphs back there; it is 0 at
// scale 1.
float baseline_offset(EmbeddedFile file, float points, float scale) {
    stbtt_fontinfo info;
    if (stbtt_InitFont(&info, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0)) == 0) return 0;
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    const auto baseline = [&](float pixels) {
        return std::floor(static_cast<float>(ascent) * stbtt_ScaleForPixelHeight(&info, pixels) + 1);
    };
    return baseline(points) * scale - baseline(points * scale);
}

// A font of `points` drawn `scale` pixels to the point.
ImFont* add_font(EmbeddedFile file, float points, float scale, const ImWchar* ranges,
                 ImFont* merge_into = nullptr) {
    const float size = points * scale;
    ImFontConfig config;
    config.GlyphOffset.y = baseline_offset(file, points, scale);
    config.FontDataOwnedByAtlas = false;  // the data lives in the program image
    config.OversampleH = 2;
    config.MergeMode = merge_into != nullptr;
    config.DstFont = merge_into;
    // The atlas only reads the data; the cast is for its non-const parameter.
    void* data = const_cast<unsigned char*>(file.data());
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data, static_cast<int>(file.size()), size, &config,
                                                      ranges);
}

}  // namespace

ImFont* Fonts::monospace(int size) const {
    for (std::size_t i = 0; i < std::size(MONO_SIZES); ++i) {
        if (MONO_SIZES[i] == size) return mono[i];
    }
    assert(false && "monospace size not loaded");
    return body;
}

Fonts load_fonts(float scale) {
    Fonts fonts;
    fonts.body = add_font(font_body(), BODY_SIZE, scale, name_ranges());  // first added: the default font
    for (std::size_t i = 0; i < std::size(MONO_SIZES); ++i) {
        fonts.mono[i] = add_font(font_monospace(), static_cast<float>(MONO_SIZES[i]), scale, name_ranges());
    }
    // The larger sizes print only the screens' own texts.
    add_font(font_body(), BODY_SIZE, scale, COMMON_RANGES, fonts.body);
    for (int size : NAME_SIZES) {
        add_font(font_monospace(), static_cast<float>(size), scale, COMMON_RANGES, fonts.monospace(size));
    }
    ImGui::GetIO().Fonts->TexDesiredWidth = ATLAS_WIDTH * static_cast<int>(std::ceil(scale));
    return fonts;
}

void install_theme(float scale) {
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
    colours[ImGuiCol_TextSelectedBg] = to_imvec4(SELECTION);
    colours[ImGuiCol_NavHighlight] = to_imvec4(CYAN);
    // A thin scroll bar, shown only while the content is taller than the window.
    colours[ImGuiCol_ScrollbarBg] = to_imvec4(TRACK);
    colours[ImGuiCol_ScrollbarGrab] = to_imvec4(SLATE);
    colours[ImGuiCol_ScrollbarGrabHovered] = to_imvec4(SLATE);
    colours[ImGuiCol_ScrollbarGrabActive] = to_imvec4(SLATE);
    style.ScrollbarSize = SCROLLBAR_WIDTH;
    style.ItemSpacing = ITEM_SPACING;
    // Every size in points, strokes included (the toolkit leaves those out).
    style.ScaleAllSizes(scale);
    for (float* stroke : {&style.WindowBorderSize, &style.ChildBorderSize, &style.PopupBorderSize,
                          &style.FrameBorderSize, &style.TabBorderSize}) {
        *stroke *= scale;
    }
}

}  // namespace zomu_gui
