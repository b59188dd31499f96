// The shortcut's edges from the desktop's signals, releases inferred where the desktop drops them.
#include "platform/portal/releases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app_lib::platform::portal {
namespace {

using namespace std::chrono_literals;

// One signal at a time after the start: 'A' Activated, 'D' Deactivated, 'T' the caller's timer
// reaching the deadline the inference gave (the time given is ignored then).
struct Signal {
    char kind;
    std::chrono::milliseconds at;
};

struct Case {
    const char* name;
    std::vector<Signal> signals;
    std::string edges;  // 'P' pressed, 'R' released, in order
};

std::string run(const std::vector<Signal>& signals) {
    ReleaseInference inference;
    const auto start = ReleaseInference::Clock::time_point{} + 1h;
    std::string edges;
    for (const Signal& signal : signals) {
        std::vector<Edge> given;
        if (signal.kind == 'A') given = inference.activated(start + signal.at);
        if (signal.kind == 'D') given = inference.deactivated();
        if (signal.kind == 'T') {
            EXPECT_TRUE(inference.deadline()) << "a timer without a deadline";
            given = inference.deadline_passed();
        }
        for (Edge edge : given) edges += edge == Edge::Pressed ? 'P' : 'R';
    }
    return edges;
}

TEST(PortalReleases, EdgesFollowTheSignalsAndEndEveryHold) {
    const std::vector<Case> cases = {
        {"a tap", {{'A', 0ms}, {'D', 100ms}}, "PR"},
        {"a hold with repeats, then its release", {{'A', 0ms}, {'A', 500ms}, {'A', 530ms}, {'D', 540ms}}, "PR"},
        {"repeats that stop without a release end the hold",
         {{'A', 0ms}, {'A', 500ms}, {'A', 530ms}, {'T', 0ms}},
         "PR"},
        {"the late release after an inferred one is ignored", {{'A', 0ms}, {'A', 500ms}, {'T', 0ms}, {'D', 0ms}}, "PR"},
        {"a tap whose release was dropped ends at the next press", {{'A', 0ms}, {'A', 3000ms}, {'D', 3100ms}}, "PRPR"},
        {"after an inferred release a press is a press", {{'A', 0ms}, {'A', 500ms}, {'T', 0ms}, {'A', 900ms}}, "PRP"},
        {"a release with no press", {{'D', 0ms}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.signals), c.edges) << c.name;
}

TEST(PortalReleases, TheDeadlineFollowsTheLatestRepeat) {
    ReleaseInference inference;
    const auto start = ReleaseInference::Clock::time_point{} + 1h;
    (void)inference.activated(start);
    EXPECT_FALSE(inference.deadline()) << "no repeat yet: the key may not repeat at all";
    (void)inference.activated(start + 500ms);
    (void)inference.activated(start + 530ms);
    EXPECT_EQ(inference.deadline(), start + 530ms + ReleaseInference::repeat_bound);
    (void)inference.deactivated();
    EXPECT_FALSE(inference.deadline());
}

}  // namespace
}  // namespace app_lib::platform::portal
