/*
 * Finds a top-level window on an X display by its exact title and reports its state to tests:
 * whether it is viewable, whether it shows more than one colour, whether it is unmapped, and its
 * minimum-size hint. It can also ask the window to close. Each query walks the whole tree from the
 * root again, so nothing about the window is cached between calls. The constructor opens the
 * display and installs a process-wide handler that discards X errors. Every query returns false,
 * or does nothing, when the display could not be opened.
 */
#include "x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace {
// Windows come and go while the tree is walked: an error about one that has
// gone is expected, and Xlib's default handler would end the test program.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Depth-first search that checks this window's name first and then each child in the order
// XQueryTree returns them. It stops at the first match and returns 0 when nothing under `under`
// has the title.
Window findByTitle(Display* display, Window under) {
    char* title = nullptr;
    if (XFetchName(display, under, &title) && title) {
        const bool match = std::string(title) == "Varnholt";
        // The name is freed before the early return, so it is released on both the match and the
        // miss path.
        XFree(title);
        if (match) return under;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count)) {
        // A child that vanished mid-walk makes its own fetch and query fail; the ignoring handler
        // turns that into a plain miss.
        for (unsigned i = 0; i < count && !found; ++i) found = findByTitle(display, children[i]);
        // `children` can be null when `count` is zero.
        if (children) XFree(children);
    }
    return found;
}
}  // namespace

XWindowFinder::XWindowFinder(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // The handler is installed even when the open failed, and it replaces any handler set before
    // for the whole process.
    XSetErrorHandler(ignoreXError);
}

XWindowFinder::~XWindowFinder() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool XWindowFinder::viewable() {
    Display* display = static_cast<Display*>(display_);
    if (!display) return false;
    const Window window = findByTitle(display, DefaultRootWindow(display));
    XWindowAttributes attributes;
    return window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

bool XWindowFinder::drawn() {
    Display* display = static_cast<Display*>(display_);
    if (!display) return false;
    const Window window = findByTitle(display, DefaultRootWindow(display));
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    // Only the part on the screen can be read (a larger window starts partly
    // off it).
    int left = 0, top = 0;
    Window child = 0;
    // Gives the window's origin in root coordinates; for example, a window placed at x = -100
    // yields `left` = -100.
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &left, &top, &child);
    const int x0 = std::max(0, -left), y0 = std::max(0, -top);
    // Example: a 2000-wide window at `left` = -100 on a 1920-wide screen gives x0 = 100 and width
    // = min(2000, 2020) - 100 = 1900.
    const int width = std::min(attributes.width, WidthOfScreen(attributes.screen) - left) - x0;
    const int height = std::min(attributes.height, HeightOfScreen(attributes.screen) - top) - y0;
    if (width <= 0 || height <= 0) return false;
    XImage* image = XGetImage(display, window, x0, y0, width, height, AllPlanes, ZPixmap);
    if (!image) return false;
    // Samples every fourth pixel in both directions and stops at the first that differs from the
    // top-left one, so a window filled with a single colour counts as not drawn.
    const unsigned long first = XGetPixel(image, 0, 0);
    bool other = false;
    for (int y = 0; y < height && !other; y += 4)
        for (int x = 0; x < width && !other; x += 4) other = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return other;
}

bool XWindowFinder::hidden() {
    Display* display = static_cast<Display*>(display_);
    if (!display) return false;
    const Window window = findByTitle(display, DefaultRootWindow(display));
    XWindowAttributes attributes;
    // Only IsUnmapped counts; a missing window, or one that is mapped but not viewable, gives
    // false.
    return window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsUnmapped;
}

bool XWindowFinder::minimumSize(int& width, int& height) {
    Display* display = static_cast<Display*>(display_);
    if (!display) return false;
    const Window window = findByTitle(display, DefaultRootWindow(display));
    XSizeHints hints{};
    long supplied = 0;
    // Without PMinSize the outputs are left untouched and false is returned.
    if (!window || !XGetWMNormalHints(display, window, &hints, &supplied) || !(hints.flags & PMinSize)) return false;
    width = hints.min_width;
    height = hints.min_height;
    return true;
}

// Sends the WM_PROTOCOLS / WM_DELETE_WINDOW client message that a window manager sends on close,
// and returns without waiting for the window to go.
void XWindowFinder::close() {
    Display* display = static_cast<Display*>(display_);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = findByTitle(display, DefaultRootWindow(display));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    // The flush pushes the request out now, because no later call on this connection would send
    // it.
    XFlush(display);
}
