// A fault met in a thread's display calls while the X server is gone (Mesa's
// GLX reads a reply that never came) is the display's loss: the main thread
// runs the display-loss shut-down; every other fault stays the crash it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/display_loss.h"
#include "platform/foreground_window.h"

namespace {
void noteShutDown() { std::fputs("display-loss shut-down\n", stderr); }

// A page that may not be written: a fault, as a bad pointer of a library gives.
void writeToNoPage() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

// A shut-down that faults, run as after an X I/O error (outside any signal
// handler); a second run of it tells so.
void faultInShutDown() {
    static int runs = 0;
    if (++runs > 1) _exit(0);
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    writeToNoPage();
}

// Listens where the X server of display `number` would (its abstract socket).
int listenAsServer(int number) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, path.c_str(), path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) std::abort();
    return fd;
}

struct Fault {
    bool serverAtStart = true;    // the server answers as the display calls begin
    bool inDisplayCalls = true;
    bool serverGone = true;       // ... and is gone at the fault
    bool otherThread = false;
    bool sent = false;            // raised, not met
    bool inChild = false;         // in a forked child (the error box's)
    DisplayLossAction shutDown = noteShutDown;
};

bool crashed(int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }

void faultWith(Fault fault) {
    const int number = 40000 + getpid() % 20000;  // a name of this process's own
    setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
    const int server = fault.serverAtStart ? listenAsServer(number) : -1;
    installDisplayLossHandler(fault.shutDown);
    std::optional<DisplayCallsMayFault> calls;
    if (fault.inDisplayCalls) calls.emplace();
    if (fault.serverGone) close(server);
    if (fault.sent) raise(SIGSEGV);
    if (fault.inChild) {
        const pid_t child = fork();
        if (child == 0) writeToNoPage();
        int status = 0;
        waitpid(child, &status, 0);
        std::fputs(crashed(status) ? "the child crashed\n" : "the child ended otherwise\n", stderr);
        _exit(0);
    }
    if (fault.otherThread) std::thread(writeToNoPage).join();
    writeToNoPage();
}

// Another thread's fault in its own display calls (GTK's start on the tray
// thread): that thread waits, and the main thread learns of the loss.
void faultInAnotherThreadsCalls() {
    const int number = 40000 + getpid() % 20000;
    setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
    const int server = listenAsServer(number);
    installDisplayLossHandler(noteShutDown);
    std::thread([server] {
        DisplayCallsMayFault calls;
        close(server);
        writeToNoPage();
    }).detach();
    while (!displayLost()) usleep(1000);
    std::fputs("display lost on the other thread\n", stderr);
    _exit(0);
}

// An X server's answer to a client's set-up: one screen of one depth and
// visual, little-endian as the client asked.
std::string setUpReply() {
    std::string reply;
    const auto add = [&reply](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) reply += static_cast<char>(value >> (8 * i));
    };
    add(1, 1), add(0, 1), add(11, 2), add(0, 2), add(29, 2);         // success, version 11.0, 29 words follow
    add(1, 4), add(0x00400000, 4), add(0x001fffff, 4), add(256, 4);  // release, ids, motion buffer
    add(4, 2), add(65535, 2), add(1, 1), add(1, 1);                  // vendor length, request size, screens, formats
    add(0, 1), add(0, 1), add(32, 1), add(32, 1), add(8, 1), add(255, 1), add(0, 4);
    reply += "fake";
    add(24, 1), add(32, 1), add(32, 1), add(0, 1), add(0, 4);            // the pixmap format
    add(0x25, 4), add(0x20, 4), add(0xffffff, 4), add(0, 4), add(0, 4);  // root, colormap, white, black, masks
    add(800, 2), add(600, 2), add(200, 2), add(150, 2), add(1, 2), add(1, 2);
    add(0x21, 4), add(0, 1), add(0, 1), add(24, 1), add(1, 1);  // root visual, stores, unders, depth, depths
    add(24, 1), add(0, 1), add(1, 2), add(0, 4);                // the depth and its one visual
    add(0x21, 4), add(4, 1), add(8, 1), add(256, 2), add(0xff0000, 4), add(0xff00, 4), add(0xff, 4), add(0, 4);
    return reply;
}

// Answers one client's set-up, then goes at its first request: the server
// is lost while XOpenDisplay still waits for an answer.
void serveSetUpThenGo(int listener) {
    const int client = accept(listener, nullptr, nullptr);
    char request[1024];
    if (read(client, request, sizeof request) <= 0) std::abort();  // the set-up, one write
    const std::string reply = setUpReply();
    if (write(client, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) std::abort();
    (void)!read(client, request, sizeof request);
    close(client);
    close(listener);
}

// The foreground monitor opens its connection as the server goes: the
// monitor must come back with no window, not wait there for good, nor end
// the process through Xlib's exit.
void loseTheServerAsTheMonitorConnects() {
    const int number = 40000 + getpid() % 20000;
    setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
    std::thread server(serveSetUpThenGo, listenAsServer(number));
    installDisplayLossHandler(noteShutDown);
    std::atomic<bool> back{false};
    std::thread([&back] {
        if (currentForegroundWindow() == 0) back.store(true);
    }).detach();
    server.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!back.load() && std::chrono::steady_clock::now() < deadline) usleep(10000);
    std::fputs(back.load() && displayLost() ? "the monitor went on\n" : "the monitor waits for good\n", stderr);
    _exit(0);
}

// A write to the X server's socket after the server went (xcb polled, then
// the server died before its write): it fails; the loss then takes its way
// through the I/O error, instead of SIGPIPE ending the process unsaved.
void writeToAServerThatWent() {
    installDisplayLossHandler(noteShutDown);
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) std::abort();
    close(sockets[1]);
    const bool failed = write(sockets[0], "x", 1) < 0 && errno == EPIPE;
    std::fputs(failed ? "the write failed\n" : "the write went through\n", stderr);
    _exit(0);
}
}  // namespace

TEST(DisplayLoss, OnlyAFaultInDisplayCallsWithTheLocalServerGoneIsTheDisplaysLoss) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(faultWith({}), testing::ExitedWithCode(0), "display-loss shut-down");
    EXPECT_EXIT(faultWith({.serverGone = false}), crashed, "");
    EXPECT_EXIT(faultWith({.serverAtStart = false}), crashed, "");  // TCP, or no server at all
    EXPECT_EXIT(faultWith({.inDisplayCalls = false}), crashed, "");
    EXPECT_EXIT(faultWith({.otherThread = true}), crashed, "");  // outside its own display calls
    EXPECT_EXIT(faultInAnotherThreadsCalls(), testing::ExitedWithCode(0), "display lost on the other thread");
    EXPECT_EXIT(faultWith({.sent = true}), crashed, "");
    EXPECT_EXIT(faultWith({.inChild = true}), testing::ExitedWithCode(0), "the child crashed");
    EXPECT_EXIT(faultWith({.shutDown = faultInShutDown}), crashed, "");
}

TEST(DisplayLoss, AServerLostAsTheForegroundMonitorConnectsLeavesTheMonitorGoingOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loseTheServerAsTheMonitorConnects(), testing::ExitedWithCode(0), "the monitor went on");
}

TEST(DisplayLoss, AWriteToAServerThatWentFailsWithoutEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(writeToAServerThatWent(), testing::ExitedWithCode(0), "the write failed");
}
