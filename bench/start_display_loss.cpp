// A display lost at any moment of a start: the X server of a private desktop
// (Xvfb, a session bus with a stand-in tray host) is killed 0, 10, ..., 400 ms
// after the program was started, several desktops at a time, and each run's
// end is checked: no signal (a crash), exit code 0, and once the run marker
// was written (the trace's "Configuration loaded") the saves traced to "End
// Execution" and the marker gone. A crashed run's core (RLIMIT_CORE is raised
// for the program, core_pattern "core") is kept in /tmp/varnholt-cores,
// with the stderr and trace of every run that did not end cleanly.
// With "stop" as the fourth argument the display stays: each start runs until
// its main loop and tells whether the tray host shows the icon, then ends on
// SIGTERM (rounds x "at a time" runs). Not a test: run by hand.
//   build/bench/bench_start_display_loss [path/to/varnholt] [at a time, default 8] [rounds, default 1] [stop]
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "window_desktop.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
std::string g_binary;

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The program on the desktop, its working folder the desktop's root (where a
// core lands), its stderr into `errorFile`.
pid_t startProgram(const WindowDesktop& desktop, const std::vector<std::string>& args, const std::string& errorFile) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(desktop.root.c_str()) != 0) _exit(126);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(err, 2);
    std::vector<std::string> envText;
    for (const auto& [name, value] : desktop.env) envText.push_back(name + "=" + value);
    std::vector<char*> argv{const_cast<char*>(g_binary.c_str())}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(g_binary.c_str(), argv.data(), envp.data());
    _exit(127);
}

// "clean", or what went wrong.
bool g_stopMode = false;

std::string oneRun(int offsetMs, int index) {
    WindowDesktop desktop;
    if (!desktop.ready()) return "no desktop";
    const FakeTrayWatcher watcher(desktop.bus->address);
    const std::string errorFile = desktop.root + "/stderr.txt";
    int status = 0;
    waitpid(startProgram(desktop, {"install"}, errorFile), &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "install failed";
    const pid_t pid = startProgram(desktop, {}, errorFile);
    const std::string config = desktop.home + "/.local/share/Morvane/QZR/ConfigData";
    const auto started = Clock::now();
    std::string trayLine;
    if (g_stopMode) {
        while (fileText(config + "/logString.txt").find("Start Event Loop & UI") == std::string::npos &&
               Clock::now() - started < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string trace = fileText(config + "/logString.txt");
        if (trace.find("Tray Icon: shown") == std::string::npos) trayLine = ", no tray icon";
        kill(pid, SIGTERM);
    } else {
        std::this_thread::sleep_until(started + std::chrono::milliseconds(offsetMs));
        kill(desktop.xvfb, SIGKILL);
        waitpid(desktop.xvfb, nullptr, 0);
        desktop.xvfb = -1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string trace = fileText(config + "/logString.txt");
    std::string result = "clean";
    if (WIFSIGNALED(status)) {
        result = "signal " + std::to_string(WTERMSIG(status));
        if (fs::exists(desktop.root + "/core")) {
            fs::create_directories("/tmp/varnholt-cores");
            const std::string kept = "/tmp/varnholt-cores/" + std::to_string(offsetMs) + "-" + std::to_string(index);
            fs::copy_file(desktop.root + "/core", kept + ".core", fs::copy_options::overwrite_existing);
            result += " (core " + kept + ".core)";
        }
    } else if (WEXITSTATUS(status) != 0) {
        result = "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (result != "clean") {
        fs::create_directories("/tmp/varnholt-cores");
        std::ofstream("/tmp/varnholt-cores/" + std::to_string(offsetMs) + "-" + std::to_string(index) + ".stderr.txt")
            << fileText(errorFile) << "--- trace\n" << trace;
    }
    const bool markerWritten = trace.find("Configuration loaded") != std::string::npos;
    if (fs::exists(config + "/Running.mark"))
        result += ", marker left";
    else if (markerWritten && trace.find("End Execution") == std::string::npos)
        result += ", not saved";
    return result + trayLine;
}
}  // namespace

int main(int argc, char** argv) {
    g_binary = fs::absolute(argc > 1 ? argv[1] : "build/varnholt");
    const int atATime = argc > 2 ? atoi(argv[2]) : 8;
    const int rounds = argc > 3 ? atoi(argv[3]) : 1;
    g_stopMode = argc > 4 && std::string(argv[4]) == "stop";
    std::vector<std::pair<int, int>> runs;  // offset, round
    for (int round = 0; round < rounds; ++round) {
        if (g_stopMode)
            for (int i = 0; i < atATime; ++i) runs.push_back({0, round * atATime + i});
        else
            for (int offset = 0; offset <= 400; offset += 10) runs.push_back({offset, round});
    }
    std::mutex mutex;
    std::map<std::string, int> counts;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < atATime; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < runs.size();) {
                const std::string result = oneRun(runs[i].first, runs[i].second);
                std::lock_guard<std::mutex> guard(mutex);
                ++counts[result.substr(0, result.find(" (core"))];
                if (result != "clean") std::printf("%3d ms: %s\n", runs[i].first, result.c_str());
                std::fflush(stdout);
            }
        });
    for (std::thread& worker : workers) worker.join();
    std::printf(g_stopMode ? "%zu starts with a tray host, ended by SIGTERM, %d at a time:\n"
                           : "%zu runs, the display killed 0-400 ms after the start in 10 ms steps, %d at a time:\n",
                runs.size(), atATime);
    for (const auto& [result, count] : counts) std::printf("  %s: %d\n", result.c_str(), count);
    return 0;
}
