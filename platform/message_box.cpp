#include "platform/message_box.h"

#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/display_loss.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "platform/x_connections.h"

namespace {
bool envSet(const char* name) {
    const char* value = getenv(name);
    return value && value[0];
}

// SDL draws the box in a child process it forks, then waits for it. The X
// connections lock is held only up to that fork: the child must not start
// with another thread halfway into Xlib (it would inherit Xlib's lock taken),
// and the wait for the answer must hold up no other thread (the tray's GTK).
thread_local bool t_showingBox = false;
thread_local bool t_boxForked = false;
pid_t g_boxParent = 0;
int g_boxPidWriter = -1;  // where the box's child tells its pid

void afterForkInParent() {
    if (!t_showingBox || t_boxForked) return;
    t_boxForked = true;
    unlockXConnections();
}

void afterForkInChild() {
    if (!t_showingBox) return;
    // The box goes with the program, however the program ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != g_boxParent) _exit(0);
    // The box may be zenity's, started from here: it keeps the user's
    // accessibility. No other thread runs in this process to read the
    // environment meanwhile.
    giveUserAccessibilityBridgeBack();
    const pid_t self = getpid();
    if (write(g_boxPidWriter, &self, sizeof self) != sizeof self) return;
}

struct BoxWatch {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
};

// Whether `pid` is a child of ours that still runs: SDL's wait has not
// taken it, so its number cannot be another process's.
bool childStillRuns(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Until the box is answered: a stop (a signal, the display gone) closes it,
// so the program goes on to end as at any stop. SDL may fork more than once
// (its X11 box, then zenity where that could not be drawn): the latest child
// is the box.
void closeBoxOnStop(BoxWatch& watch, int pidReader) {
    pid_t box = 0, next = 0;
    std::unique_lock<std::mutex> lock(watch.mutex);
    while (!watch.done) {
        while (read(pidReader, &next, sizeof next) == sizeof next) box = next;
        if (box > 0 && (shutdownSignalReceived() || displayLost()) && childStillRuns(box)) kill(box, SIGKILL);
        watch.answered.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void showBox(const std::string& text, const std::string& caption) {
    static const bool handlersSet = pthread_atfork(nullptr, afterForkInParent, afterForkInChild) == 0;
    int pidPipe[2];
    if (!handlersSet || pipe2(pidPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_boxParent = getpid();
    g_boxPidWriter = pidPipe[1];
    BoxWatch watch;
    std::thread watcher;
    try {
        watcher = std::thread(closeBoxOnStop, std::ref(watch), pidPipe[0]);
    } catch (...) {
        // No thread to close the box at a stop: the text is on stderr.
        close(pidPipe[0]);
        close(pidPipe[1]);
        return;
    }
    lockXConnections();  // let go at SDL's fork (or below, where it did not fork)
    t_showingBox = true;
    t_boxForked = false;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr);
    t_showingBox = false;
    if (!t_boxForked) unlockXConnections();
    {
        std::lock_guard<std::mutex> guard(watch.mutex);
        watch.done = true;
    }
    watch.answered.notify_all();
    watcher.join();
    close(pidPipe[0]);
    close(pidPipe[1]);
}
}  // namespace

bool messageBoxCanShowDialog() {
    if (envSet("VARNHOLT_NO_MSGBOX")) return false;
    return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY");
}

void showMessageBox(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    if (!messageBoxCanShowDialog()) return;
    // One box at a time: the fork handlers serve the one being shown.
    static std::mutex oneBox;
    std::lock_guard<std::mutex> guard(oneBox);
    showBox(text, caption);
}
