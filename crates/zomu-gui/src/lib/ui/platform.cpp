/*
 * Ties the window to the X11 desktop and to child processes. watch_drags has to run before
 * drag_hover_change is of use, since it both turns on SDL's system events and fetches the atoms
 * that the other compares against. reap_children_automatically changes SIGCHLD handling for the
 * whole process, and start_opener undoes that for its child alone. Failures end quietly, as an
 * empty optional, a zeroed DragWatch or a plain return.
 */
#include "platform.h"

#include <signal.h>
#include <spawn.h>

#include <cstring>

// SDL_syswm.h brings in Xlib and its macros (None, Bool, Status); keep it to this file.
#include <SDL2/SDL_syswm.h>
#include <X11/Xresource.h>

extern char** environ;

namespace zomu_gui {

std::optional<std::string> xft_dpi_resource() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    std::optional<std::string> dpi;
    if (const char* resources = XResourceManagerString(display)) {
        XrmInitialize();
        if (XrmDatabase database = XrmGetStringDatabase(resources)) {
            char* type = nullptr;
            XrmValue value{};
            // value.addr points into the database's own memory, so the text has to be copied out
            // before XrmDestroyDatabase.
            if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
                dpi = std::string(value.addr, strnlen(value.addr, value.size));  // the size counts a NUL
            }
            XrmDestroyDatabase(database);
        }
    }
    XCloseDisplay(display);
    return dpi;
}

DragWatch watch_drags(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    Display* display = info.info.x11.display;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    // False makes the X server create a name it does not know yet. With True, an atom nobody had
    // used would come back as 0, which drag_hover_change takes for "no watch".
    return {XInternAtom(display, "XdndEnter", False), XInternAtom(display, "XdndLeave", False),
            XInternAtom(display, "XdndDrop", False)};
}

std::optional<bool> drag_hover_change(const DragWatch& watch, const SDL_Event& event) {
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr) return std::nullopt;
    if (event.syswm.msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    // XEvent is a union: xclient holds meaningful data only once the type is known to be
    // ClientMessage.
    if (x.type != ClientMessage || watch.enter == 0) return std::nullopt;
    const Atom type = x.xclient.message_type;
    if (type == watch.enter) return true;
    if (type == watch.leave || type == watch.drop) return false;
    return std::nullopt;
}

void reap_children_automatically() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    action.sa_flags = SA_NOCLDWAIT;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
}

void start_opener(const std::string& folder) {
    // The opener itself waits for the programs it starts: give it the default SIGCHLD handling back.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // argv wants writable char pointers, hence the copies. No shell splits them, so a folder name
    // with spaces stays one argument.
    std::string program = "xdg-open";
    std::string argument = folder;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    posix_spawnp(&child, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
}

}  // namespace zomu_gui
