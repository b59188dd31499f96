// The shortcut's press and release from the desktop's signals, when its release may not come: GNOME
// drops `Deactivated` when the modifiers change during the hold. While held the desktop repeats
// `Activated` (every 30 ms on GNOME, after about 500 ms), so once repeats have come, their end is the
// release; before any repeat, the next press after the first repeat's time ends the hold too, so a
// hold never stays on.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace app_lib::platform::portal {

enum class Edge { Pressed, Released };

class ReleaseInference {
public:
    using Clock = std::chrono::steady_clock;
    // An `Activated` up to this long after the press is the first repeat; later, a new press.
    static constexpr std::chrono::milliseconds first_repeat_bound{1000};
    // Repeats further apart than this have stopped: the trigger was let go. Wide, as a busy desktop
    // delays its repeats; it only delays a release the desktop dropped, the others come at once.
    static constexpr std::chrono::milliseconds repeat_bound{500};

    // The edges to report for each signal, in order.
    std::vector<Edge> activated(Clock::time_point now);
    std::vector<Edge> deactivated();
    // When the repeats are due to have stopped, for the caller's timer; none while no repeat came.
    std::optional<Clock::time_point> deadline() const;
    // The caller's timer reached the deadline.
    std::vector<Edge> deadline_passed();

private:
    bool held_ = false;
    bool repeating_ = false;
    Clock::time_point last_;  // of the press or the latest repeat
};

}  // namespace app_lib::platform::portal
