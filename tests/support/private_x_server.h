// A private Xvfb for one test: its own display number, so keys pressed there reach no other
// test running at the same time. DISPLAY points at it while the object lives.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.h"

extern char** environ;

namespace app_lib::testing {

class PrivateXServer {
public:
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        const_cast<char*>("-screen"),
                        const_cast<char*>("0"),         const_cast<char*>("640x480x24"), nullptr};
        const bool spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (spawned && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!spawned) pid_ = 0;
        if (!number.empty()) {
            display_ = ":" + number;
            env_.emplace("DISPLAY", display_);
        }
    }

    ~PrivateXServer() { kill(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

    // Ends the server (as a crash or a logout would) and reaps it.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    std::string display_;
    std::optional<ScopedEnv> env_;
};

}  // namespace app_lib::testing
