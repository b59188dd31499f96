/*
 * Passes key events injected by a test to the listeners that are running. A listener joins the
 * shared `running_` list when it starts and leaves it when it stops or is destroyed; down() and
 * up() walk that list through deliver(). One mutex guards the list and the settings, and it is
 * held while handlers run. A handler therefore must not stop its listener or call back into this
 * object on the same thread.
 */
#include "fakes/fake_key_input.h"

#include <algorithm>

namespace app_lib::fakes {

class FakeKeyInput::Listener final : public platform::KeyListener {
public:
    explicit Listener(FakeKeyInput& input) : input_(input) {}
    // `running_` holds raw pointers, so the listener has to leave the list before its memory goes.
    // Detaching one that is not listed does nothing.
    ~Listener() override { stop(); }

    Status start(const std::string& thread_name, platform::KeyListenerHandlers handlers,
                 const std::vector<std::uint16_t>& withheld) override {
        {
            // Locked in its own block because attach() takes the same mutex.
            std::lock_guard lock(input_.mutex_);
            if (!input_.start_error_.empty()) return fail(input_.start_error_);
        }
        name_ = thread_name;
        withheld_ = withheld;
        handlers_ = std::move(handlers);
        // Last, because from here on another thread may deliver events and read the fields set
        // above.
        input_.attach(this);
        return {};
    }
    void stop() override { input_.detach(this); }

    const std::string& name() const { return name_; }
    const std::vector<std::uint16_t>& withheld() const { return withheld_; }
    const platform::KeyListenerHandlers& handlers() const { return handlers_; }

private:
    FakeKeyInput& input_;
    std::string name_;
    std::vector<std::uint16_t> withheld_;
    platform::KeyListenerHandlers handlers_;
};

std::unique_ptr<platform::KeyListener> FakeKeyInput::create_listener() { return std::make_unique<Listener>(*this); }

bool FakeKeyInput::trusted() {
    std::lock_guard lock(mutex_);
    return trusted_;
}

void FakeKeyInput::set_trusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void FakeKeyInput::set_start_error(std::string error) {
    std::lock_guard lock(mutex_);
    start_error_ = std::move(error);
}

void FakeKeyInput::attach(Listener* listener) {
    {
        std::lock_guard lock(mutex_);
        running_.push_back(listener);
        // Counts successful starts only, and never goes down.
        ++starts_;
    }
    changed_.notify_all();
}

void FakeKeyInput::detach(Listener* listener) {
    std::lock_guard lock(mutex_);
    std::erase(running_, listener);
}

// Holding the lock across the handlers makes stop() wait for a delivery in progress.
void FakeKeyInput::deliver(const platform::KeyEvent& event) {
    std::lock_guard lock(mutex_);
    for (Listener* listener : running_) listener->handlers().on_event(event);
}

void FakeKeyInput::down(std::uint16_t code) { deliver({platform::KeyEvent::Kind::Down, code}); }

void FakeKeyInput::up(std::uint16_t code) { deliver({platform::KeyEvent::Kind::Up, code}); }

void FakeKeyInput::tap_keys(const std::vector<std::uint16_t>& codes) {
    for (auto code : codes) down(code);
    // For codes 1, 2 this gives down 1, down 2, up 2, up 1.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) up(*it);
}

void FakeKeyInput::lose(const std::string& reason) {
    std::lock_guard lock(mutex_);
    for (Listener* listener : running_)
        if (listener->handlers().on_lost) listener->handlers().on_lost(reason);
    // After this a listener's own stop() finds nothing to remove, which is harmless.
    running_.clear();
}

std::vector<std::string> FakeKeyInput::running() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const Listener* listener : running_) names.push_back(listener->name());
    return names;
}

std::vector<std::vector<std::uint16_t>> FakeKeyInput::withheld() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::uint16_t>> out;
    for (const Listener* listener : running_) out.push_back(listener->withheld());
    return out;
}

std::size_t FakeKeyInput::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

bool FakeKeyInput::wait_running(const std::string& thread_name, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a listener that already runs gives true at once.
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(running_.begin(), running_.end(),
                           [&](const Listener* l) { return l->name() == thread_name; });
    });
}

}  // namespace app_lib::fakes
