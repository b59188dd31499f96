// The text stage (rule cleanup with smart formatting, dictionary, snippets) of the first dictation
// after launch against the second, each pair in a fresh process that starts as the program does; the
// first dictation comes one second after launch, the second one second later.
// Usage: bench_first_dictation_bench [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/recording.h"
#include "dictation/text_rules.h"
#include "fakes/command_context.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace app_lib;

// Counted from the end of prepare_text_stage, so work done inside that call does not shorten the
// pause.
constexpr std::chrono::seconds kFirstDictationAfter{1};
constexpr std::chrono::seconds kBetweenDictations{1};

// Filler words, spoken punctuation, a spoken address and the dictionary's "kubectl" give the stage
// varied input.
const char* kTranscript =
    "um so basically the report is due on friday comma and step two is about thirty percent done period "
    "i think we should email john at example dot com new line uh kubectl rollout sig three you know";

// 20 numbered entries and "kubectl" make the 21 that main prints; the two must change together.
std::vector<store::state::DictionaryEntry> dictionary() {
    std::vector<store::state::DictionaryEntry> entries;
    for (int i = 0; i < 20; ++i) entries.push_back({"term" + std::to_string(i), "Term " + std::to_string(i)});
    entries.push_back({"kubectl", "kube control"});
    return entries;
}

// "sig 0" to "sig 9", the 10 snippets named in main's output.
std::vector<store::state::SnippetEntry> snippets() {
    std::vector<store::state::SnippetEntry> entries;
    for (int i = 0; i < 10; ++i) {
        entries.push_back({"sig " + std::to_string(i), "Signature " + std::to_string(i)});
    }
    return entries;
}

// A copy of what the stage needs from the state, so the measured calls neither lock nor copy it.
struct Lists {
    bool smart_formatting;
    std::vector<store::state::DictionaryEntry> dictionary;
    std::vector<store::state::SnippetEntry> snippets;
};

// An empty result aborts, so a stage that returned nothing cannot pass for a fast one.
double text_stage_ms(const Lists& s) {
    const auto start = Clock::now();
    const std::string out = dictation::text_rules::apply(kTranscript, s.smart_formatting, s.dictionary, s.snippets);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (out.empty()) std::abort();
    return ms;
}

// One launch: prints the first and the second text stage in milliseconds.
int child() {
    store::state::AppState initial = testing::fresh_state();
    initial.settings.smart_formatting = true;
    initial.dictionary = dictionary();
    initial.snippets = snippets();
    testing::CommandContext host(std::move(initial));
    commands::prepare_text_stage(host.ctx);  // as the program's setup step does
    std::this_thread::sleep_for(kFirstDictationAfter);
    // The lock lasts for the copy alone and is released before the first measurement.
    const Lists snapshot = [&] {
        store::state::Lock s(*host.ctx.state);
        return Lists{s->settings.smart_formatting, s->dictionary, s->snippets};
    }();
    const double first = text_stage_ms(snapshot);
    std::this_thread::sleep_for(kBetweenDictations);
    const double second = text_stage_ms(snapshot);
    // The parent parses this line, two numbers with a space between; nothing else may come before
    // it on standard output.
    std::printf("%.4f %.4f\n", first, second);
    return 0;
}

// Runs this same program anew with --child. The exec replaces the forked image, so nothing
// initialised in an earlier launch carries over.
bool run_child(const char* self, double& first, double& second) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl(self, self, "--child", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this copy closed, a child that ends without printing makes the read return 0 instead of
    // blocking.
    close(fds[1]);
    char buffer[128] = {};
    // One read is enough for the child's single short line. The last byte of the buffer stays
    // zero, which ends the string for sscanf.
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    int status = 0;
    // Reaps the child and gets its exit code; a failed exec shows up as 127 and makes the launch
    // count as failed.
    waitpid(pid, &status, 0);
    return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(buffer, "%lf %lf", &first, &second) == 2;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Tested first, since atoi would read "--child" as 0 runs.
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child();
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    std::vector<double> firsts, seconds;
    for (int run = 0; run < runs; ++run) {
        double first = 0, second = 0;
        // execl does not search PATH, so the bench must be started by a path, such as
        // ./bench_first_dictation_bench.
        if (!run_child(argv[0], first, second)) {
            std::fprintf(stderr, "launch %d failed\n", run + 1);
            return 1;
        }
        firsts.push_back(first);
        seconds.push_back(second);
    }
    const double first = median(firsts), second = median(seconds);
    std::printf("text stage of a 40-word dictation (21 dictionary entries, 10 snippets), %d launches, median\n", runs);
    std::printf("  first dictation after launch  %8.3f ms\n", first);
    std::printf("  second dictation              %8.3f ms\n", second);
    std::printf("  first / second %.2fx (target at most 1.5x)\n", first / second);
    return 0;
}
