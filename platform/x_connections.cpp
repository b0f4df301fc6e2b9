/*
 * Implements the lock the header describes as a hand-made recursive lock: a mutex guards an owner
 * thread and a level count, and waiters wake when the count drops to zero. releaseXConnections and
 * retakeXConnections let a thread give up all its levels across a blocking wait and take back
 * exactly as many. One process-wide X error handler drops errors from displays marked quiet and
 * passes all others to the handler it replaced.
 */
#include "platform/x_connections.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {
struct XConnectionLock {
    std::mutex mutex;
    std::condition_variable freed;
    std::thread::id owner;
    int levels = 0;
};
XConnectionLock g_xLock;

// Written under g_xLock only; read by the handler on any thread.
std::atomic<XErrorHandler> g_previousHandler{nullptr};
std::mutex g_quietMutex;
std::vector<Display*> g_quiet;

bool isQuiet(Display* display) {
    std::lock_guard<std::mutex> guard(g_quietMutex);
    return std::find(g_quiet.begin(), g_quiet.end(), display) != g_quiet.end();
}

int onXError(Display* display, XErrorEvent* event) {
    if (isQuiet(display)) return 0;
    const XErrorHandler previous = g_previousHandler.load();
    // With no earlier handler, errors are ignored.
    return previous ? previous(display, event) : 0;
}
}  // namespace

void lockXConnections() { retakeXConnections(1); }

void unlockXConnections() {
    std::lock_guard<std::mutex> guard(g_xLock.mutex);
    // An unlock from a thread that does not hold the lock, or one unlock too many, changes
    // nothing.
    if (g_xLock.owner != std::this_thread::get_id() || g_xLock.levels == 0) return;
    if (--g_xLock.levels == 0) {
        g_xLock.owner = std::thread::id();
        g_xLock.freed.notify_all();
    }
}

int releaseXConnections() {
    std::lock_guard<std::mutex> guard(g_xLock.mutex);
    // Returning zero for a thread without the lock makes the later retake do nothing.
    if (g_xLock.owner != std::this_thread::get_id()) return 0;
    const int levels = g_xLock.levels;
    g_xLock.levels = 0;
    g_xLock.owner = std::thread::id();
    g_xLock.freed.notify_all();
    return levels;
}

void retakeXConnections(int levels) {
    if (levels <= 0) return;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(g_xLock.mutex);
    // Passes when the lock is free or already this thread's, which makes locking recursive: two
    // levels held here plus lockXConnections gives three.
    g_xLock.freed.wait(lock, [&] { return g_xLock.levels == 0 || g_xLock.owner == self; });
    g_xLock.owner = self;
    g_xLock.levels += levels;
}

bool xConnectionsHeldHere() {
    std::lock_guard<std::mutex> guard(g_xLock.mutex);
    return g_xLock.levels > 0 && g_xLock.owner == std::this_thread::get_id();
}

void installXErrorHandler() {
    XConnectionsHeld held;
    const XErrorHandler previous = XSetErrorHandler(onXError);
    // Installing again must not record onXError as its own predecessor, or every error would call
    // it endlessly.
    if (previous != onXError) g_previousHandler.store(previous);
}

void keepXConnectionQuiet(_XDisplay* display) {
    if (!display) return;
    std::lock_guard<std::mutex> guard(g_quietMutex);
    g_quiet.push_back(display);
}
