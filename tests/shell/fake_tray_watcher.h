#pragma once
// A private session bus (dbus-daemon) and a stand-in tray host
// (org.kde.StatusNotifierWatcher) that a test can bring up late, and a stuck
// accessibility service.
#include <sys/types.h>

#include <string>
#include <vector>

// Starts a helper program (Xvfb, dbus-daemon) that writes one line, a display
// number or a bus address, to the descriptor named by `fdArgPrefix` + fd;
// returns that line, empty when it wrote none.
std::string spawnAndReadLine(std::vector<std::string> args, const std::string& fdArgPrefix, pid_t& pid);

struct SessionBus {
    pid_t pid = -1;
    std::string address;  // empty when dbus-daemon did not start
    explicit SessionBus(const std::string& folder);
    ~SessionBus();
};

// Owns a name on the bus, with one object, until destroyed; answers its
// calls on a thread of its own.
class FakeBusService {
public:
    // `answer` false: calls are taken and never answered (a stuck service).
    FakeBusService(const std::string& address, const char* name, const char* path, const char* xml, bool answer);
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;
    bool owned() const;

protected:
    struct State;
    State* state_;
};

// A tray host (org.kde.StatusNotifierWatcher) that takes every registration.
class FakeTrayWatcher : public FakeBusService {
public:
    explicit FakeTrayWatcher(const std::string& address);
    // The last registered item's menu answers a question within `timeoutMs`
    // (its program's GTK main loop runs).
    bool itemMenuAnswers(int timeoutMs) const;
};

// An accessibility service (org.a11y.Bus) that is stuck: it owns its name
// and never answers, as GetAddress of a hung at-spi-bus-launcher.
class SilentAccessibilityBus : public FakeBusService {
public:
    explicit SilentAccessibilityBus(const std::string& address);
};
