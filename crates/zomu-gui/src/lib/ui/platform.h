#pragma once
// Glue to the desktop beneath SDL: the X resource that gives the desktop's scale, drags hovering over the
// window, and the desktop's opener.

#include <SDL2/SDL.h>

#include <optional>
#include <string>

namespace zomu_gui {

// The value of the Xft.dpi resource in the X server's resource database (the root window's
// RESOURCE_MANAGER property), read over a connection of its own to the display that SDL uses; nothing
// when the display or the resource is not there.
std::optional<std::string> xft_dpi_resource();

// SDL reports dropped files but not files dragged over the window. On X11 the drag protocol's own messages
// tell: XdndEnter when a drag comes over the window, XdndLeave when it goes away, XdndDrop when it lands.
struct DragWatch {
    unsigned long enter = 0;  // atoms of the three messages; all 0 when no watch is possible
    unsigned long leave = 0;
    unsigned long drop = 0;
};

// Asks SDL to pass the window system's own events on, when the window is on X11.
DragWatch watch_drags(SDL_Window* window);

// true when `event` says a drag came over the window, false when it went away or was dropped, nothing
// otherwise.
std::optional<bool> drag_hover_change(const DragWatch& watch, const SDL_Event& event);

// Lets the kernel reap child processes as they end, so that openers leave no zombies. Call once at start.
void reap_children_automatically();

// Starts "xdg-open folder" and does not wait for it; a failure to start is ignored.
void start_opener(const std::string& folder);

}  // namespace zomu_gui
