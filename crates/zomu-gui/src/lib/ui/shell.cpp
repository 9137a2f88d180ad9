#include "shell.h"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app.h"
#include "glyphs.h"
#include "platform.h"
#include "theme.h"
#include "ui.h"
#include "widgets.h"
#include "window_scale.h"

namespace zomu_gui {

namespace {

constexpr const char* TITLE = "Z.O.M.U.";
constexpr int START_WIDTH = 620, START_HEIGHT = 560;
constexpr int MIN_WIDTH = 480, MIN_HEIGHT = 460;
// While something animates, frames come at most this often, so the UI leaves the CPU to the job.
constexpr auto FRAME_INTERVAL = std::chrono::microseconds(1'000'000 / 60);
// Dear ImGui settles some layout and clicks one frame late: after input, draw this many frames.
constexpr int SETTLE_FRAMES = 3;

// How the window maps points to pixels. On X11 the toolkit works in pixels: the scale comes from the
// desktop's Xft.dpi, read once before the window opens, and every size in points is multiplied by it
// (`layout`), the fonts' sizes too. On SDL's Wayland driver the toolkit works in points (`layout` is 1) and
// the compositor's scale, the drawable's width over the window's, only sharpens the fonts: they are
// rasterised at `fonts` times their size and drawn at 1 / `fonts`, and built again when it changes.
struct Scale {
    float layout = 1;
    float fonts = 1;
};

struct Window {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool wayland = false;
    float layout_scale = 1;
};

bool is_wayland(const char* driver) {
    return driver != nullptr && std::strcmp(driver, "wayland") == 0;
}

bool is_real_display(const char* driver) {
    return driver != nullptr && (std::strcmp(driver, "x11") == 0 || is_wayland(driver));
}

// The compositor's scale on Wayland: the drawable's pixels per point of the window.
float drawable_scale(const Window& window) {
    int width = 0, height = 0, pixel_width = 0, pixel_height = 0;
    SDL_GetWindowSize(window.window, &width, &height);
    SDL_GL_GetDrawableSize(window.window, &pixel_width, &pixel_height);
    if (width <= 0 || pixel_width <= 0) return 1;
    return static_cast<float>(pixel_width) / static_cast<float>(width);
}

Scale scale_of(const Window& window) {
    if (window.wayland) return {1, drawable_scale(window)};
    return {window.layout_scale, window.layout_scale};
}

// Without a Wayland display, probing for one only prints the Wayland library's complaints: ask for X11
// alone. A driver the user chose through SDL's environment variable still wins over this hint.
void choose_video_driver() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland == nullptr || *wayland == '\0') SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
}

std::optional<std::string> open_window(Window& out) {
    choose_video_driver();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::string(SDL_GetError());
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!is_real_display(driver)) {
        std::string message = "no display to show a window on (video driver \"" +
                              std::string(driver != nullptr ? driver : "none") + "\"; X11 or Wayland needed)";
        SDL_Quit();
        return message;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    out.wayland = is_wayland(driver);
    // A change of Xft.dpi applies at the next start.
    out.layout_scale = out.wayland ? 1 : scale_from_dpi(xft_dpi_resource());
    const float s = out.layout_scale;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
    if (out.wayland) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    out.window = SDL_CreateWindow(TITLE, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  scaled_pixels(START_WIDTH, s), scaled_pixels(START_HEIGHT, s), flags);
    if (out.window == nullptr) {
        std::string message = SDL_GetError();
        SDL_Quit();
        return message;
    }
    SDL_SetWindowMinimumSize(out.window, scaled_pixels(MIN_WIDTH, s), scaled_pixels(MIN_HEIGHT, s));
    out.context = SDL_GL_CreateContext(out.window);
    if (out.context == nullptr) {
        std::string message = SDL_GetError();
        SDL_DestroyWindow(out.window);
        SDL_Quit();
        return message;
    }
    SDL_GL_MakeCurrent(out.window, out.context);
    SDL_GL_SetSwapInterval(1);  // vsync where the driver has it; frames are paced by sleeping anyway
    return std::nullopt;
}

void close_window(Window& window) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(window.context);
    SDL_DestroyWindow(window.window);
    SDL_Quit();
}

GlyphSupply glyph_supply(const Fonts& fonts) {
    GlyphSupply supply;
    for (int size : NAME_SIZES) supply.name_fonts.push_back(fonts.monospace(size));
    return supply;
}

// Loads the fonts for `scale` into the atlas, which must be empty.
Fonts load_scaled_fonts(Scale scale) {
    ImGui::GetIO().FontGlobalScale = scale.layout / scale.fonts;
    return load_fonts(scale.fonts);
}

Fonts start_imgui(const Window& window, Scale scale) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is kept between runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking caret would need frames while nothing happens
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;  // Tab and arrows move focus, Space activates
    install_theme(scale.layout);
    set_point_scale(scale.layout);
    Fonts fonts = load_scaled_fonts(scale);
    ImGui_ImplSDL2_InitForOpenGL(window.window, window.context);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    return fonts;
}

// What the events since the previous frame amount to.
struct Events {
    bool quit = false;
    bool input = false;  // anything that may change what the screen shows
    std::vector<std::string> dropped;
};

void handle_event(const SDL_Event& event, const DragWatch& watch, bool& hovering, Events& events) {
    switch (event.type) {
        case SDL_QUIT: events.quit = true; return;
        case SDL_DROPFILE:
            events.dropped.push_back(event.drop.file);
            SDL_free(event.drop.file);
            events.input = true;
            return;
        case SDL_DROPTEXT: SDL_free(event.drop.file); return;  // raw data without a path
        case SDL_SYSWMEVENT:
            if (const std::optional<bool> hover = drag_hover_change(watch, event)) {
                events.input = events.input || *hover != hovering;
                hovering = *hover;
            }
            return;
        default: break;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) events.quit = true;
    ImGui_ImplSDL2_ProcessEvent(&event);
    events.input = true;
}

// Blocks for the next event when nothing needs frames, then takes every event that is waiting.
Events collect_events(bool wait, const DragWatch& watch, bool& hovering) {
    Events events;
    SDL_Event event;
    if (wait && SDL_WaitEvent(&event)) handle_event(event, watch, hovering, events);
    while (SDL_PollEvent(&event)) handle_event(event, watch, hovering, events);
    return events;
}

// What lives from frame to frame beside ZomuApp.
struct Screens {
    Fonts fonts;
    GlyphSupply glyphs;
    ScreenMemory memory;
    Scale scale;
};

// Between frames: builds the fonts again when the compositor's scale has changed (on Wayland only; on
// X11 the scale is fixed for the run). Returns whether it did.
bool follow_scale(const Window& window, Screens& screens) {
    const Scale now = scale_of(window);
    if (now.fonts == screens.scale.fonts) return false;
    screens.scale = now;
    ImGui::GetIO().Fonts->Clear();
    screens.fonts = load_scaled_fonts(now);
    screens.glyphs.name_fonts = glyph_supply(screens.fonts).name_fonts;
    merge_found_glyphs(screens.glyphs);
    ImGui::GetIO().Fonts->Build();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    return true;
}

// Builds and shows one frame; returns whether the screens asked for another one.
bool draw_frame(const Window& window, ZomuApp& app, Screens& screens, bool hovering,
                std::vector<std::string> dropped) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    FrameContext frame{screens.fonts, screens.glyphs, screens.memory, hovering, std::move(dropped)};
    update(app, frame);
    ImGui::Render();
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(INK[0] / 255.0f, INK[1] / 255.0f, INK[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window.window);
    return frame.request_frame;
}

void run_loop(const Window& window, Fonts fonts, Scale scale) {
    ZomuApp app;
    GlyphSupply glyphs = glyph_supply(fonts);
    Screens screens{fonts, std::move(glyphs), {}, scale};
    const DragWatch watch = watch_drags(window.window);
    bool hovering = false;
    bool animating = false;
    int settle = SETTLE_FRAMES;
    for (;;) {
        Events events = collect_events(!animating && settle == 0, watch, hovering);
        if (events.quit) return;
        settle = events.input ? SETTLE_FRAMES : std::max(0, settle - 1);
        const auto frame_start = std::chrono::steady_clock::now();
        animating = draw_frame(window, app, screens, hovering, std::move(events.dropped));
        // Between frames, while the atlas is not in use: one rebuild for all the characters the frame lacked,
        // then frames as after input, so that the text is drawn with them and sizes that follow it settle.
        if (add_noted_glyphs(screens.glyphs)) settle = SETTLE_FRAMES;
        if (window.wayland && follow_scale(window, screens)) settle = SETTLE_FRAMES;
        if (animating || settle > 0) std::this_thread::sleep_until(frame_start + FRAME_INTERVAL);
    }
}

}  // namespace

std::optional<std::string> run_desktop() {
    Window window;
    if (std::optional<std::string> failure = open_window(window)) return failure;
    reap_children_automatically();
    const Scale scale = scale_of(window);
    const Fonts fonts = start_imgui(window, scale);
    run_loop(window, fonts, scale);
    close_window(window);
    return std::nullopt;
}

}  // namespace zomu_gui
