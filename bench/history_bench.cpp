// Load and save of a full (1000-entry) history in a temporary data directory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "store/history.h"

namespace {

using Clock = std::chrono::steady_clock;

// The vector comes by value, so sorting leaves the caller's samples in run order. It must not be
// empty; with the 21 runs of main, index 10 has ten samples on each side.
double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <class F>
double time_ms(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

app_lib::store::history::Entries sample_history() {
    app_lib::store::history::Entries entries;
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
    const std::string sentence = "Please send the quarterly report to the team before Friday's meeting. ";
    for (int i = 0; i < 1000; ++i) {
        std::string text;
        // Entries cycle through one to four sentences: for i = 6, i % 4 is 2, so k runs from 0 to
        // 2 and the text holds three copies.
        for (int k = 0; k <= i % 4; ++k) text += sentence;
        // The last entry falls 999 * 37 minutes, about 25.7 days, after a start 30 days back, so
        // no timestamp lies in the future. The microseconds give the times differing fractions of
        // a second.
        const auto when = start + std::chrono::minutes(i * 37) + std::chrono::microseconds(i * 1237);
        entries.push_back({text, app_lib::rfc3339::format_utc(when), 12u * (1 + i % 4), 850u + i % 300,
                           4000u + i % 9000, i % 3 == 0});
    }
    return entries;
}

}  // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "bransel-bench-XXXXXX").string();
    // mkdtemp replaces the six X in place, so dir holds the real path from here on.
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);

    const auto entries = app_lib::store::state::share(sample_history());
    // This untimed save also writes the file that the first timed load reads.
    if (auto saved = app_lib::store::history::save_history(entries); !saved) {
        std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
        return 1;
    }
    constexpr int runs = 21;
    std::vector<double> loads, saves;
    std::size_t loaded = 0;
    for (int i = 0; i < runs; ++i) {
        loads.push_back(time_ms([&] { loaded = app_lib::store::history::load_history().size(); }));
        saves.push_back(time_ms([&] { (void)app_lib::store::history::save_history(entries); }));
    }
    // The size has to be read before the directory is removed.
    const auto bytes = std::filesystem::file_size(app_lib::store::history::history_path());
    std::filesystem::remove_all(dir);

    std::printf("history of %zu entries, %ju bytes, median of %d runs\n", loaded, static_cast<std::uintmax_t>(bytes),
                runs);
    std::printf("load_history: %.3f ms\n", median_ms(loads));
    std::printf("save_history: %.3f ms (fsync included)\n", median_ms(saves));
    return loaded == entries.size() ? 0 : 1;
}
