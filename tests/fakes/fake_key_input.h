// Key input for tests: listeners that receive the key sequences a test injects. Events are
// delivered synchronously on the injecting thread, to every listener that runs at that moment.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/key_listener.h"

namespace app_lib::fakes {

class FakeKeyInput final : public platform::KeyInput {
public:
    std::unique_ptr<platform::KeyListener> create_listener() override;
    bool trusted() override;

    void set_trusted(bool trusted);
    // Every later listener start fails with this text (empty: starts succeed).
    void set_start_error(std::string error);

    void down(std::uint16_t code);
    void up(std::uint16_t code);
    // Presses the codes in order, then releases them in reverse order.
    void tap_keys(const std::vector<std::uint16_t>& codes);
    // The source goes away: every running listener is told so and stops.
    void lose(const std::string& reason);

    // Names of the listener threads that run now.
    std::vector<std::string> running() const;
    // The withheld key codes of each running listener.
    std::vector<std::vector<std::uint16_t>> withheld() const;
    std::size_t starts() const;
    // Waits until a listener of that thread name runs; false on time-out.
    bool wait_running(const std::string& thread_name,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    class Listener;
    void deliver(const platform::KeyEvent& event);
    void attach(Listener* listener);
    void detach(Listener* listener);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Listener*> running_;
    std::size_t starts_ = 0;
    bool trusted_ = true;
    std::string start_error_;
};

}  // namespace app_lib::fakes
