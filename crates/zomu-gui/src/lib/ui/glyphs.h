#pragma once
// Characters beyond the atlas that the fonts were built with. The screens note the characters of names that
// the font drawing them lacks; between frames the shell looks them up (the embedded faces first, then the
// installed outline fonts through fontconfig) and rebuilds the atlas once for all that were new. A
// character that no font has stays drawn as U+FFFD.

#include <imgui.h>

#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zomu_gui {

// A face whose characters were merged into the name fonts.
struct MergedFace {
    const unsigned char* data = nullptr;  // owned by the supply's files or by the program image
    int size = 0;
    int index = 0;               // the face's index in a font collection
    const ImWchar* ranges = {};  // owned by the supply's ranges
};

struct GlyphSupply {
    std::vector<ImFont*> name_fonts;  // every font that draws names; each gets every glyph that is added
    std::set<ImWchar> noted;          // lacking characters seen since the last lookup
    std::set<ImWchar> tried;          // characters looked up before, found or not: never looked up again
    // Installed font files read so far, by path and face index; the atlas reads them in place.
    std::map<std::pair<std::string, int>, std::vector<unsigned char>> files;
    std::list<std::vector<ImWchar>> ranges;  // the glyph ranges of the added fonts; the atlas keeps pointers
    std::vector<MergedFace> merged;          // every face added, in order, to add again to new name fonts
};

// Notes the characters of `text` that `font` has no glyph for. UTF-8 is read as the toolkit reads it:
// what is not valid UTF-8 is U+FFFD, which the atlas has.
void note_glyphs(GlyphSupply& supply, const ImFont* font, std::string_view text);

// Between frames (never between NewFrame and Render): finds the noted characters in the fonts, adds them
// to every name font, rebuilds the atlas and uploads it again. Returns whether the atlas changed; the caller
// then draws one more frame.
bool add_noted_glyphs(GlyphSupply& supply);

// After the atlas was cleared and the name fonts loaded anew (at another scale): merges every face found so
// far into the new name fonts again. The caller builds the atlas.
void merge_found_glyphs(const GlyphSupply& supply);

}  // namespace zomu_gui
