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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/display_loss.h"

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
