#pragma once
// The X server going away (log-out, a killed X server) must not end the
// program through Xlib's exit(): that skips every save and runs the static
// destructors while other threads still work. Our X I/O error handler takes
// over instead: on the main thread it runs the program's own display-free
// shut-down (which ends the process, within a bound); a connection
// registered with keepConnectionThroughDisplayLoss only fails from then on,
// so the thread that holds it goes on and stops like the others; any other
// thread that meets the lost connection (the tray's GTK thread) waits there
// for that shut-down. A forked child (the error box's) just ends.
// A fault (SIGSEGV, SIGBUS) is taken as that loss only inside the faulting
// thread's display calls marked with DisplayCallsMayFault, with the local X
// server gone: Mesa's GLX reads a reply that never came and faults before
// Xlib sees anything (SDL's GL start on the main thread, GDK's on the
// tray's). Any other fault, and one in the shut-down, stays a crash.
// A write to a server that went fails (EPIPE) instead of ending the process
// by SIGPIPE, so that loss too reaches the I/O error handler.

struct _XDisplay;  // Xlib's Display

// What the main thread runs when the connection is lost. It must end the
// process (it saves, then _exit); if it returns, the process ends with 0.
using DisplayLossAction = void (*)();

// Remembers the calling thread as the main thread and installs the handlers.
// Call before the first X call: Xlib's own handler would end with exit(1).
void installDisplayLossHandler(DisplayLossAction onMainThread);
// Installs the handler again after another library (GDK) put its own in.
void reinstallDisplayLossHandler();
// For a connection whose thread must see the shut-down (an engine worker):
// when the display goes, its calls return failures instead of parking or
// ending the process. The connection is never used again after that.
void keepConnectionThroughDisplayLoss(_XDisplay* display);
// Opens a connection to the display and keeps it as above; nullptr when
// none opens, or when the display went while it was being opened.
_XDisplay* openConnectionKeptThroughDisplayLoss();
// Marks, for its scope, the calling thread's calls into the window system
// and the GL driver that may fault when the server goes halfway (video
// start, window and context creation, the GL driver's load, GTK's start).
// Only a server that answers on its local unix socket as the scope begins
// counts: over TCP, or with no server, nothing tells that it went, and a
// fault stays a crash.
class DisplayCallsMayFault {
public:
    DisplayCallsMayFault();
    ~DisplayCallsMayFault();
    DisplayCallsMayFault(const DisplayCallsMayFault&) = delete;
    DisplayCallsMayFault& operator=(const DisplayCallsMayFault&) = delete;

private:
    bool m_before;
};
// True once an X connection of this process was lost.
bool displayLost();
// Parks the calling thread for good (the process ends elsewhere).
[[noreturn]] void parkThreadForever();
