#include "glyphs.h"

#include <fontconfig/fontconfig.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>
#include <stb_truetype.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <tuple>

#include "embedded.h"

namespace zomu_gui {

namespace {

// The face that the atlas reads a glyph from: font data in memory and the face's index in a collection.
struct FontFace {
    const unsigned char* data = nullptr;
    int size = 0;
    int index = 0;
    bool operator<(const FontFace& other) const {
        return std::tie(data, index) < std::tie(other.data, other.index);
    }
};

// Whether the atlas's rasteriser can draw `c` from `face`.
bool has_glyph(const FontFace& face, ImWchar c) {
    const int offset = stbtt_GetFontOffsetForIndex(face.data, face.index);
    stbtt_fontinfo info;
    if (offset < 0 || stbtt_InitFont(&info, face.data, offset) == 0) return false;
    return stbtt_FindGlyphIndex(&info, c) != 0;
}

FontFace embedded_face(EmbeddedFile file) {
    return {file.data(), static_cast<int>(file.size()), 0};
}

std::optional<std::vector<unsigned char>> read_font_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return std::nullopt;
    return data;
}

// An installed font that the atlas can use: outlines (TrueType or CFF), not a colour font.
bool usable(FcPattern* font) {
    FcBool outline = FcFalse, colour = FcFalse;
    FcChar8* format = nullptr;
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) return false;
    if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) return false;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
    const std::string_view kind(reinterpret_cast<const char*>(format));
    return kind == "TrueType" || kind == "CFF";
}

// The face of an installed font, read on first use and kept: the atlas reads it in place.
std::optional<FontFace> installed_face(GlyphSupply& supply, FcPattern* font) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    index &= 0xFFFF;  // the upper bits name an instance of a variable font; the atlas draws its default
    const auto key = std::make_pair(std::string(reinterpret_cast<const char*>(file)), index);
    auto found = supply.files.find(key);
    if (found == supply.files.end()) {
        std::optional<std::vector<unsigned char>> data = read_font_file(key.first.c_str());
        if (!data || data->empty()) return std::nullopt;
        found = supply.files.emplace(key, std::move(*data)).first;
    }
    return FontFace{found->second.data(), static_cast<int>(found->second.size()), index};
}

// Assigns each of `wanted` that an installed font has to the best such font, as fontconfig ranks them for
// a monospace text that needs these characters.
void find_installed(GlyphSupply& supply, std::vector<ImWchar>& wanted,
                    std::map<FontFace, std::set<ImWchar>>& out) {
    if (wanted.empty() || !FcInit()) return;
    FcCharSet* characters = FcCharSetCreate();
    for (ImWchar c : wanted) FcCharSetAddChar(characters, c);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddCharSet(pattern, FC_CHARSET, characters);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans Mono"));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddBool(pattern, FC_COLOR, FcFalse);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    for (int i = 0; fonts != nullptr && i < fonts->nfont && !wanted.empty(); ++i) {
        FcPattern* font = fonts->fonts[i];
        FcCharSet* has = nullptr;
        if (!usable(font) || FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch) continue;
        std::optional<FontFace> face;
        std::erase_if(wanted, [&](ImWchar c) {
            if (!FcCharSetHasChar(has, c)) return false;
            if (!face) face = installed_face(supply, font);
            if (!face || !has_glyph(*face, c)) return false;
            out[*face].insert(c);
            return true;
        });
    }
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(characters);
}

// Where each character comes from: the embedded faces, then the installed fonts. Characters that no font
// has are left out.
std::map<FontFace, std::set<ImWchar>> find_faces(GlyphSupply& supply, const std::set<ImWchar>& characters) {
    const FontFace embedded[] = {embedded_face(font_monospace()), embedded_face(font_body())};
    std::map<FontFace, std::set<ImWchar>> faces;
    std::vector<ImWchar> elsewhere;
    for (ImWchar c : characters) {
        bool found = false;
        for (const FontFace& face : embedded) {
            if (!found && has_glyph(face, c)) {
                faces[face].insert(c);
                found = true;
            }
        }
        if (!found) elsewhere.push_back(c);
    }
    find_installed(supply, elsewhere, faces);
    return faces;
}

// The toolkit's zero-terminated list of inclusive ranges covering exactly `characters`.
std::vector<ImWchar> ranges_of(const std::set<ImWchar>& characters) {
    std::vector<ImWchar> ranges;
    for (ImWchar c : characters) {
        if (!ranges.empty() && ranges.back() + 1 == c) {
            ranges.back() = c;
        } else {
            ranges.push_back(c);
            ranges.push_back(c);
        }
    }
    ranges.push_back(0);
    return ranges;
}

// The settings that `font` was added with (its size in pixels, its glyphs' offset); known before the atlas
// is built, unlike the font's own FontSize.
const ImFontConfig* added_config(const ImFont* font) {
    for (const ImFontConfig& config : ImGui::GetIO().Fonts->ConfigData) {
        if (config.DstFont == font && !config.MergeMode) return &config;
    }
    return nullptr;
}

void merge_into_name_fonts(const GlyphSupply& supply, const MergedFace& face) {
    for (ImFont* font : supply.name_fonts) {
        const ImFontConfig* own = added_config(font);
        if (own == nullptr) continue;
        ImFontConfig config;
        config.GlyphOffset = own->GlyphOffset;  // on the font's own baseline
        config.MergeMode = true;
        config.DstFont = font;
        config.FontNo = face.index;
        config.FontDataOwnedByAtlas = false;  // the supply or the program image owns the data
        config.OversampleH = 2;               // as the embedded faces are built
        // The atlas only reads the data; the cast is for its non-const parameter.
        void* data = const_cast<unsigned char*>(face.data);
        ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data, face.size, own->SizePixels, &config, face.ranges);
    }
}

void merge_face(GlyphSupply& supply, const FontFace& face, const std::set<ImWchar>& characters) {
    const ImWchar* ranges = supply.ranges.emplace_back(ranges_of(characters)).data();
    supply.merged.push_back({face.data, face.size, face.index, ranges});
    merge_into_name_fonts(supply, supply.merged.back());
}

}  // namespace

void note_glyphs(GlyphSupply& supply, const ImFont* font, std::string_view text) {
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end) {
        unsigned int c = 0;
        at += ImTextCharFromUtf8(&c, at, end);
        if (c < 0x20 || c == IM_UNICODE_CODEPOINT_INVALID) continue;
        const auto wide = static_cast<ImWchar>(c);
        if (font->FindGlyphNoFallback(wide) == nullptr && !supply.tried.contains(wide))
            supply.noted.insert(wide);
    }
}

bool add_noted_glyphs(GlyphSupply& supply) {
    if (supply.noted.empty()) return false;
    const std::set<ImWchar> characters = std::move(supply.noted);
    supply.noted.clear();
    supply.tried.insert(characters.begin(), characters.end());
    const std::map<FontFace, std::set<ImWchar>> faces = find_faces(supply, characters);
    if (faces.empty()) return false;
    for (const auto& [face, found] : faces) merge_face(supply, face, found);
    ImGui::GetIO().Fonts->Build();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    return true;
}

void merge_found_glyphs(const GlyphSupply& supply) {
    for (const MergedFace& face : supply.merged) merge_into_name_fonts(supply, face);
}

}  // namespace zomu_gui
