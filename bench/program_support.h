#pragma once
// The real program started from a benchmark: a home of its own, one watch
// folder (with its sub-folders, every extension, numbered versions) and its
// archive, the product's timings but for the settle time given.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/data_packet.h"
#include "foundation/data_record.h"
#include "foundation/global_defaults.h"
#include "platform/text.h"

inline double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

inline std::string programPath() {
    if (const char* path = getenv("VARNHOLT_BINARY")) return path;
    return VARNHOLT_BINARY_PATH;
}

// Writes `size` bytes (a multiple of 1 MiB) whose blocks all differ.
inline void writeBigFile(const std::string& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (uint64_t written = 0; written < size; written += block.size()) {
        for (size_t j = 0; j < block.size(); j += 512) block[j] = static_cast<char>(written / 512 + j);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// The program with a home of its own and one watch folder (with its
// sub-folders, every extension, numbered versions).
struct Program {
    std::string root;
    std::string home;
    std::string watch;
    std::string archive;
    uint32_t settleMs = 10000;
    std::string moreTimings;  // appended to VARNHOLT_TEST_TIMINGS: ",name=value..." (a later name wins)
    pid_t pid = -1;

    Program(const std::string& folder, uint32_t settle)
        : root(folder), home(root + "/home"), watch(root + "/watch"), archive(root + "/archive"), settleMs(settle) {}
    std::string configFolder() const { return home + "/.local/share/Morvane/QZR/ConfigData"; }
    std::string recordsFile() const { return home + "/.local/share/Morvane/QZR/FileMetaData/abc.md"; }

    pid_t spawn(const std::vector<std::string>& args) const {
        const std::map<std::string, std::string> env = {
            {"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_RUNTIME_DIR", root + "/run"},
            {"SDL_VIDEODRIVER", "offscreen"},
            {"VARNHOLT_NO_MSGBOX", "1"},
            {"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"},
            {"VARNHOLT_TEST_TIMINGS",
             "settleMs=" + std::to_string(settleMs) + ",shutdownGraceMs=300,watcherStopMs=500" + moreTimings},
        };
        std::vector<std::string> envText;
        for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
        const std::string binary = programPath();
        const pid_t child = fork();
        if (child != 0) return child;
        const int out = open((root + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& text : envText) envp.push_back(text.data());
        envp.push_back(nullptr);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }

    void install() {
        std::filesystem::remove_all(root);
        for (const std::string& folder : {home + "/.config", home + "/.local/share", root + "/run", watch, archive})
            std::filesystem::create_directories(folder);
        chmod((root + "/run").c_str(), 0700);
        int status = 0;
        waitpid(spawn({"install"}), &status, 0);
        DataRecord user;
        addRecordSection(user, "user");
        const RecordSectionHandle section = getRecordSection(user, "user");
        setRecordWString(section, "fi", utf8ToWide("I[||]" + watch + "[||]p[||]u[||]" + archive + "[||]s"),
                         kRecordAppend);
        setRecordWString(section, "ei", utf8ToWide("t[||]" + watch + "[||]*[||]*"), kRecordAppend);
        if (!saveDataRecordFile(user, "user", utf8ToWide(configFolder() + "/User.dat"), kDataFilePassPhrase))
            std::abort();
    }

    // Starts the program and waits until a file written into the watch
    // folder is archived: the watch is up.
    // A write made before the watch is open may be missed: it is made again
    // every second until archived.
    void start() {
        pid = spawn({});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (int round = 0; !std::filesystem::exists(archive + "/probe.txt"); ++round) {
            if (std::chrono::steady_clock::now() > deadline) std::abort();
            if (round % 40 == 0) std::ofstream(watch + "/probe.txt") << "probe " << round;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Then the program is left to finish with it (a rewrite made while
        // it was copied is copied after another settle time).
        while (recordCount() == 0) {
            if (std::chrono::steady_clock::now() > deadline) std::abort();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * settleMs + 1000));
    }

    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }

    // The records the file lists; 0 when it cannot be read.
    size_t recordCount() const {
        DataRecord records;
        if (!loadDataRecordFile(records, "abc", utf8ToWide(recordsFile()), "")) return 0;
        return getRecordValueCount(getRecordSection(records, "abc"), "item");
    }
};
