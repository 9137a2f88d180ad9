// The welcome page: title, the round picture, a caption and the button that leads to the main screen.

#include <GL/gl.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "embedded.h"
#include "ui.h"
#include "widgets.h"

namespace zomu_gui {

namespace {

constexpr float PICTURE_SIZE = 170;
constexpr float PICTURE_ROUNDING = 85;  // half the size: a circle

struct Pixels {
    int width = 1;
    int height = 1;
    std::vector<std::uint8_t> rgba;
};

// The embedded JPEG as 8-bit RGBA, alpha 255; nothing when it does not decode.
std::optional<Pixels> decode_portrait() {
    const EmbeddedFile jpeg = portrait_jpeg();
    tjhandle decoder = tjInitDecompress();
    if (decoder == nullptr) return std::nullopt;
    Pixels pixels;
    int subsampling = 0, colourspace = 0;
    // turbojpeg reads the buffer only; the cast is for its non-const parameter.
    unsigned char* data = const_cast<unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    bool ok = tjDecompressHeader3(decoder, data, size, &pixels.width, &pixels.height, &subsampling,
                                  &colourspace) == 0;
    if (ok) {
        pixels.width = std::max(pixels.width, 1);
        pixels.height = std::max(pixels.height, 1);
        pixels.rgba.resize(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) *
                           4);
        ok = tjDecompress2(decoder, data, size, pixels.rgba.data(), pixels.width, 0, pixels.height, TJPF_RGBA,
                           0) == 0;
    }
    tjDestroy(decoder);
    if (!ok) return std::nullopt;
    return pixels;
}

GLuint upload_texture(const Pixels& pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels.width, pixels.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.rgba.data());
    return texture;
}

// The texture is made on the first frame and kept for the life of the window. A picture that does not
// decode leaves a texture of one transparent pixel, so the page still shows everything else.
std::uint64_t portrait_texture() {
    std::optional<Pixels> pixels = decode_portrait();
    if (!pixels) pixels = Pixels{1, 1, {0, 0, 0, 0}};
    return upload_texture(*pixels);
}

void draw_picture(std::uint64_t texture, float left, float width) {
    const float size = pt(PICTURE_SIZE);
    const float x = left + (width - size) / 2;
    const ImVec2 top_left{x, ImGui::GetCursorScreenPos().y};
    const ImVec2 bottom_right{top_left.x + size, top_left.y + size};
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
    ImGui::GetWindowDrawList()->AddImageRounded(id, top_left, bottom_right, {0, 0}, {1, 1}, IM_COL32_WHITE,
                                                pt(PICTURE_ROUNDING));
    ImGui::SetCursorScreenPos(top_left);
    ImGui::Dummy({size, size});
}

}  // namespace

void draw_welcome(ZomuApp& app, FrameContext& frame) {
    if (!app.portrait) app.portrait = portrait_texture();

    begin_central_panel();
    const float left = ImGui::GetCursorScreenPos().x;
    const float width = ImGui::GetContentRegionAvail().x;
    space(28);
    centred_label("Z.O.M.U.", frame.fonts.monospace(30), GREEN, left, width);
    space(16);
    draw_picture(*app.portrait, left, width);
    centred_label("Brivon — the original Z.O.M.U.", frame.fonts.monospace(11), SLATE, left, width);
    space(32);

    const char* continue_label = "  Continue  ";
    const ButtonLook look{frame.fonts.monospace(), INK, GREEN};
    const ImVec2 size = button_size(continue_label, look);
    ImGui::SetCursorScreenPos({left + (width - size.x) / 2, ImGui::GetCursorScreenPos().y});
    if (button(continue_label, look)) app.show_welcome = false;
    end_central_panel();
}

}  // namespace zomu_gui
