/*
 * Owns the program's one SDL window and turns SDL's event queue into WindowEvent values.
 * initWindowSystem must run first: it starts SDL's video and events, registers one user event type
 * for tray commands, loads the GL driver and sets the GL attributes every later context gets.
 * createMainSdlWindow refuses to run before that. Calls that can open X connections or swap Xlib's
 * handlers hold the X connections lock, so they never overlap GTK's work on the tray thread. The
 * tray event type sits behind its own mutex because postTrayCommandEvent reads it apart from the
 * start that writes it.
 */
#include "platform/window_sdl.h"

#include <SDL.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>

#include "platform/display_loss.h"
#include "platform/x_connections.h"

namespace {
SDL_Window* g_window = nullptr;
uint32_t g_trayEventType = 0;
std::mutex g_trayEventMutex;
// pollWindowEvent hands out a pointer to this event as event.raw, so that pointer stays valid only
// until the next poll.
SDL_Event g_lastEvent;

WindowEventKind kindOf(const SDL_Event& e) {
    if (e.type == SDL_QUIT) return WindowEventKind::quit;
    // Zero means no type was registered, so no event is ever taken for a tray command before
    // registration succeeds.
    if (g_trayEventType != 0 && e.type == g_trayEventType) return WindowEventKind::trayCommand;
    if (e.type != SDL_WINDOWEVENT) return WindowEventKind::other;
    switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: return WindowEventKind::close;
        case SDL_WINDOWEVENT_SIZE_CHANGED: return WindowEventKind::resized;
        case SDL_WINDOWEVENT_MINIMIZED: return WindowEventKind::minimized;
        default: return WindowEventKind::other;
    }
}

std::string variable(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

std::string namedDisplay() {
    const std::string x = variable("DISPLAY"), wayland = variable("WAYLAND_DISPLAY");
    // DISPLAY wins over WAYLAND_DISPLAY; empty when neither is set, which initWindowSystem reads
    // as no display being asked for.
    return !x.empty() ? x : wayland;
}

// SDL fell back to a driver without a screen, not asked for by SDL_VIDEODRIVER.
bool fellBackToNoScreen() {
    // A driver named on purpose, even one without a screen, counts as wanted.
    if (!variable("SDL_VIDEODRIVER").empty()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

bool g_displayMissed = false;  // the last start did not open the named display
}  // namespace

WindowSystemStart initWindowSystem() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // SDL opens its connections and sets Xlib's handlers here and in the
    // window calls below: never while GTK runs on the tray thread.
    XConnectionsHeld held;
    // Mesa's GLX faults in the driver's load when the server goes halfway.
    DisplayCallsMayFault mayFault;
    const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    // Only a named display can be missed: with DISPLAY set and SDL falling back to the dummy
    // driver, the start reports displayNotOpened; with nothing named, a failed start is just
    // failed.
    g_displayMissed = !namedDisplay().empty() && (!started || fellBackToNoScreen());
    if (g_displayMissed) {
        // Undoes the start so SDL is not left running on a driver without a screen.
        if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return WindowSystemStart::displayNotOpened;
    }
    if (!started) return WindowSystemStart::failed;
    {
        std::lock_guard<std::mutex> guard(g_trayEventMutex);
        // Registers once across repeated starts. SDL_RegisterEvents gives (uint32_t)-1 when no
        // event numbers are left, which leaves the type at zero and makes postTrayCommandEvent
        // return false.
        if (g_trayEventType == 0) {
            const uint32_t type = SDL_RegisterEvents(1);
            if (type != static_cast<uint32_t>(-1)) g_trayEventType = type;
        }
    }
    // The GL driver stays loaded for the whole run: hiding and showing the
    // window then only makes a new context, and the driver's own allocations
    // stay reachable until the process ends.
    static const bool driverLoaded = SDL_GL_LoadLibrary(nullptr) == 0;
    // The static keeps the result of the first load, so a failed load fails every later start too.
    if (!driverLoaded) return WindowSystemStart::failed;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    // A core 3.3 profile matches the "#version 330 core" the Dear ImGui OpenGL back end is started
    // with.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    return WindowSystemStart::started;
}

std::string windowSystemDescription() {
    const std::string display = namedDisplay().empty() ? "no display named" : "display " + namedDisplay();
    if (g_displayMissed) return display + " could not be opened";
    const char* driver = SDL_GetCurrentVideoDriver();
    return std::string(driver ? driver : "no video driver") + ", " + display;
}

void quitWindowSystem() { destroyMainSdlWindow(); }

bool createMainSdlWindow(const std::string& title, int width, int height, int minimumWidth, int minimumHeight) {
    // A second call keeps the existing window and ignores the new title and sizes.
    if (g_window) return true;
    // SDL would start its video part on its own, on whatever driver it finds.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    XConnectionsHeld held;
    DisplayCallsMayFault mayFault;
    // Made hidden; showMainSdlWindow shows it once the program decides to.
    g_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                width, height,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN |
                                    SDL_WINDOW_ALLOW_HIGHDPI);
    if (g_window) SDL_SetWindowMinimumSize(g_window, minimumWidth, minimumHeight);
    return g_window != nullptr;
}

void destroyMainSdlWindow() {
    XConnectionsHeld held;
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
}

SDL_Window* mainSdlWindow() { return g_window; }

void showMainSdlWindow(bool show) {
    if (!g_window) return;
    XConnectionsHeld held;
    if (show) {
        SDL_ShowWindow(g_window);
        SDL_RaiseWindow(g_window);
    } else {
        SDL_HideWindow(g_window);
    }
}

bool mainSdlWindowShown() {
    return g_window && (SDL_GetWindowFlags(g_window) & SDL_WINDOW_SHOWN) != 0;
}

void setMainSdlWindowIcon(std::span<const uint8_t> rgba, int width, int height) {
    // The buffer must hold four bytes a pixel: a 32 by 32 icon needs at least 4096.
    if (!g_window || rgba.size() < static_cast<size_t>(width) * height * 4) return;
    // The surface points at the caller's pixels rather than a copy, so it is freed right after use
    // while the span is still alive.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(rgba.data()), width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    SDL_SetWindowIcon(g_window, surface);
    SDL_FreeSurface(surface);
}

// With a null event SDL only waits until one is queued or the timeout passes; the event stays
// queued for pollWindowEvent.
void waitForWindowEvent(int timeoutMs) { SDL_WaitEventTimeout(nullptr, timeoutMs); }

bool pollWindowEvent(WindowEvent& event) {
    if (!SDL_PollEvent(&g_lastEvent)) return false;
    event.kind = kindOf(g_lastEvent);
    // user.code carries the command given to postTrayCommandEvent; other kinds report zero.
    event.trayCommand = event.kind == WindowEventKind::trayCommand ? g_lastEvent.user.code : 0;
    event.raw = &g_lastEvent;
    return true;
}

bool postTrayCommandEvent(int command) {
    uint32_t type;
    {
        std::lock_guard<std::mutex> guard(g_trayEventMutex);
        type = g_trayEventType;
    }
    // Before a type is registered, tray commands are dropped and reported as not posted.
    if (type == 0) return false;
    SDL_Event e{};
    e.type = type;
    e.user.code = command;
    // SDL_PushEvent returns 1 only when the event was queued; a filtered or failed push gives
    // false.
    return SDL_PushEvent(&e) == 1;
}
