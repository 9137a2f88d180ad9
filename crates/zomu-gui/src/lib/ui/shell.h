#pragma once
// The program's single window: opens it, installs the theme, creates ZomuApp and runs the event loop on
// the calling thread until the window is closed.

#include <optional>
#include <string>

namespace zomu_gui {

// Returns when the window has been closed, or at once with the windowing layer's description of the
// failure when the window or its OpenGL context cannot be created. Only a real window counts: without a
// display (no X11 or Wayland) this fails rather than run invisibly.
std::optional<std::string> run_desktop();

}  // namespace zomu_gui
