// A fault met while the X server is gone (Mesa's GLX reads a reply that never
// came) ends the program through its display-loss shut-down; a fault while
// the server is there stays the crash it is.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/display_loss.h"

namespace {
void noteShutDown() { std::fputs("display-loss shut-down\n", stderr); }

void faultOnDisplay(const char* display) {
    setenv("DISPLAY", display, 1);
    installDisplayLossHandler(noteShutDown);
    // A page that may not be written: a fault, as a bad pointer of a library gives.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

// Listens where the X server of display `number` would (its abstract socket).
int listenAsServer(int number) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, path.c_str(), path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

TEST(DisplayLoss, AFaultWithTheServerGoneIsTheDisplaysLossAndOtherwiseACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(faultOnDisplay(":59998"), testing::ExitedWithCode(0), "display-loss shut-down");
    // The death test's own process finds the name taken, by this one.
    const int server = listenAsServer(59997);
    EXPECT_EXIT(faultOnDisplay(":59997"), [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; },
                "");
    EXPECT_GE(server, 0);
    close(server);
}
