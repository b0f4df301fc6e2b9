#include "platform/display_loss.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x_connections.h"

namespace {
std::atomic<bool> g_lost{false};
std::atomic<bool> g_installed{false};
std::atomic<DisplayLossAction> g_action{nullptr};
std::thread::id g_mainThread;
pid_t g_mainPid = 0;
// Set while this thread is in display calls that may fault on a lost server,
// and only when that server answered on its unix socket as they began.
thread_local bool t_faultMayBeLoss = false;
// Set once the main thread runs the shut-down: a fault in it is a crash, and
// it never runs twice.
std::atomic<bool> g_shuttingDown{false};
// A shut-down stuck on a lock that a faulting call left taken still ends.
constexpr unsigned kShutDownBoundSeconds = 30;

std::mutex g_keptMutex;
std::vector<Display*> g_kept;

bool onMainThread() { return getpid() == g_mainPid && std::this_thread::get_id() == g_mainThread; }

bool isKeptConnection(Display* display) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    return std::find(g_kept.begin(), g_kept.end(), display) != g_kept.end();
}

// Xlib calls this after the I/O error handler returned; returning here
// (instead of exit) leaves the connection failed for good.
void stayAfterIoError(Display*, void*) {}

[[noreturn]] void leaveAfterLoss() {
    g_lost.store(true);
    // The loss may come while this thread holds the X connections lock
    // (GTK's poll, the main thread's swap): another thread opening its
    // connection must not wait for it through the shut-down.
    releaseXConnections();
    if (!onMainThread()) parkThreadForever();
    // The shut-down itself met the loss again: it cannot run a second time.
    if (g_shuttingDown.exchange(true)) _exit(1);
    t_faultMayBeLoss = false;
    alarm(kShutDownBoundSeconds);
    const DisplayLossAction action = g_action.load();
    if (action) action();
    std::fflush(nullptr);
    _exit(0);
}

int onIoError(Display* display) {
    // A forked child (the error box's) has no shut-down of its own to run.
    if (getpid() != g_mainPid) _exit(1);
    g_lost.store(true);
    if (isKeptConnection(display)) return 0;
    leaveAfterLoss();
}

// The local X server's sockets (DISPLAY ":N", ":N.S", "unix:N"): the
// abstract one and the file; none for a remote or unnamed display.
sockaddr_un g_serverSockets[2];
socklen_t g_serverSocketLengths[2];
int g_serverSocketCount = 0;

void noteLocalServer() {
    const char* display = getenv("DISPLAY");
    if (!display) return;
    std::string name = display;
    if (name.rfind("unix:", 0) == 0) name.erase(0, 4);
    if (name.size() < 2 || name[0] != ':' || name.find_first_not_of("0123456789", 1) == 1) return;
    const std::string path = "/tmp/.X11-unix/X" + name.substr(1, name.find_first_not_of("0123456789", 1) - 1);
    for (int i = 0; i < 2; ++i) {
        sockaddr_un& address = g_serverSockets[i];
        address = {};
        address.sun_family = AF_UNIX;
        const size_t start = i == 0 ? 1 : 0;  // the abstract name starts with a zero byte
        std::memcpy(address.sun_path + start, path.c_str(), path.size());
        g_serverSocketLengths[i] = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + path.size() + (1 - start));
    }
    g_serverSocketCount = 2;
}

// How the local server's unix sockets take a connection. Async-signal-safe.
enum class ServerSockets { accept, refuse, unknown };

ServerSockets askServerSockets() {
    if (g_serverSocketCount == 0) return ServerSockets::unknown;
    bool refused = true;
    for (int i = 0; i < g_serverSocketCount; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return ServerSockets::unknown;
        const int result = connect(fd, reinterpret_cast<const sockaddr*>(&g_serverSockets[i]), g_serverSocketLengths[i]);
        const int error = errno;
        close(fd);
        if (result == 0) return ServerSockets::accept;
        if (error != ECONNREFUSED && error != ENOENT) refused = false;
    }
    return refused ? ServerSockets::refuse : ServerSockets::unknown;
}

// A server that is ending closes our connection a moment before its
// listening sockets: asked again for up to a second.
bool localServerGone() {
    const timespec pause{0, 25 * 1000 * 1000};
    for (int i = 0; i < 40; ++i) {
        const ServerSockets answer = askServerSockets();
        if (answer == ServerSockets::refuse) return true;
        if (answer == ServerSockets::unknown) return false;
        nanosleep(&pause, nullptr);
    }
    return false;
}

// Mesa's GLX asks the server through xcb and reads a reply that never came
// (the server gone halfway) as if it had: the process faults before Xlib
// ever sees the loss. Only such a fault is that loss: one the kernel raised
// in display calls begun with the local server there, not in the shut-down,
// with the server gone now. The main thread then runs the shut-down; another
// thread (the tray's, in GTK's start) waits for it as at an I/O error.
struct sigaction g_previousFault[2];
constexpr int kFaultSignals[2] = {SIGSEGV, SIGBUS};

void onFault(int signal, siginfo_t* info, void*) {
    const bool sent = info->si_code <= 0;  // by kill or raise: nothing faulted
    const bool inShutDown = g_shuttingDown.load() && onMainThread();
    if (sent || !t_faultMayBeLoss || inShutDown || getpid() != g_mainPid || !localServerGone()) {
        // A crash: the fault happens again under the handler that was there
        // before (the default, or the sanitizer's report); a sent signal is
        // sent again.
        sigaction(signal, &g_previousFault[signal == SIGSEGV ? 0 : 1], nullptr);
        if (sent) raise(signal);
        return;
    }
    leaveAfterLoss();
}

void installFaultHandler() {
    noteLocalServer();
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 2; ++i) sigaction(kFaultSignals[i], &action, &g_previousFault[i]);
}

// xcb polls the server's socket, then writes to it without MSG_NOSIGNAL: a
// server that goes in between raises SIGPIPE, whose default ends the process
// unsaved before Xlib learns of the loss. Caught, the write fails with EPIPE
// and the loss takes its way through the I/O error handler. A handler rather
// than SIG_IGN: the programs we start get the default back.
void onBrokenPipe(int) {}

void installBrokenPipeHandler() {
    struct sigaction action {};
    action.sa_handler = onBrokenPipe;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}
}  // namespace

void installDisplayLossHandler(DisplayLossAction onMainThread) {
    g_mainThread = std::this_thread::get_id();
    g_mainPid = getpid();
    g_action.store(onMainThread);
    if (!g_installed.exchange(true)) {
        installFaultHandler();
        installBrokenPipeHandler();
    }
    XConnectionsHeld held;
    XSetIOErrorHandler(onIoError);
}

DisplayCallsMayFault::DisplayCallsMayFault() : m_before(t_faultMayBeLoss) {
    if (g_installed.load() && getpid() == g_mainPid && !g_shuttingDown.load())
        t_faultMayBeLoss = askServerSockets() == ServerSockets::accept;
}

DisplayCallsMayFault::~DisplayCallsMayFault() { t_faultMayBeLoss = m_before; }

void reinstallDisplayLossHandler() {
    if (!g_installed.load()) return;
    XConnectionsHeld held;
    XSetIOErrorHandler(onIoError);
}

void keepConnectionThroughDisplayLoss(_XDisplay* display) {
    if (!display) return;
    {
        std::lock_guard<std::mutex> lock(g_keptMutex);
        g_kept.push_back(display);
    }
    XSetIOErrorExitHandler(display, stayAfterIoError, nullptr);
}

// XOpenDisplay asks the server before it returns: a server that goes
// meanwhile reaches our I/O error handler before the connection can be kept,
// and the opening thread waits there for good. So the connection is opened
// on a thread of its own, which may wait; the caller learns of the loss and
// goes on to its own stop.
_XDisplay* openConnectionKeptThroughDisplayLoss() {
    auto opened = std::make_shared<std::promise<Display*>>();
    std::future<Display*> connection = opened->get_future();
    std::thread([opened] { opened->set_value(XOpenDisplay(nullptr)); }).detach();
    while (connection.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (displayLost()) return nullptr;
    Display* display = connection.get();
    keepConnectionThroughDisplayLoss(display);
    return display;
}

bool displayLost() { return g_lost.load(); }

void parkThreadForever() {
    for (;;) sleep(3600);
}
