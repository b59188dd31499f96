/*
 * Turns the signals' times into edges: activated moves the hold on, and deactivated ends it, also
 * for deadline_passed, so each hold is released once.
 */
#include "platform/portal/releases.h"

namespace app_lib::platform::portal {

std::vector<Edge> ReleaseInference::activated(Clock::time_point now) {
    // Without repeats, a second activation at 500 ms gives no edge, while one at 1200 ms gives
    // Released, then Pressed.
    const bool repeat = held_ && (repeating_ || now - last_ <= first_repeat_bound);
    std::vector<Edge> edges;
    if (!repeat) {
        if (held_) edges.push_back(Edge::Released);
        edges.push_back(Edge::Pressed);
    }
    held_ = true;
    repeating_ = repeat;
    last_ = now;
    return edges;
}

std::vector<Edge> ReleaseInference::deactivated() {
    if (!held_) return {};  // the release was inferred before
    held_ = false;
    repeating_ = false;
    return {Edge::Released};
}

std::optional<ReleaseInference::Clock::time_point> ReleaseInference::deadline() const {
    if (!held_ || !repeating_) return std::nullopt;
    return last_ + repeat_bound;
}

std::vector<Edge> ReleaseInference::deadline_passed() {
    if (!deadline()) return {};
    return deactivated();
}

}  // namespace app_lib::platform::portal
