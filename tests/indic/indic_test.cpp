#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/recording_emitter.h"
#include "indic/indic.h"
#include "indic/indic_fixture.h"

namespace app_lib::indic {
namespace {

TEST_F(IndicTest, LocationsFollowTheEnvironmentOnEveryCall) {
    EXPECT_EQ(repo_root(), root());
    EXPECT_EQ(python_path(), root() / ".venv-indic-gujarati" / "bin" / "python");
    EXPECT_EQ(log_path(), data_dir() / "indic-gujarati.log");
    EXPECT_EQ(temp_audio_dir(), data_dir() / "indic-gujarati-audio");
    {
        // Overriding the interpreter leaves venv_dir() under the root, and overriding the server
        // script leaves setup.sh and the README there too: the overrides are independent of the
        // rest of the layout.
        ScopedEnv python("BRANSEL_INDIC_PYTHON", "/opt/py");
        ScopedEnv script("BRANSEL_INDIC_SERVER_SCRIPT", "/elsewhere/server.py");
        EXPECT_EQ(python_path(), "/opt/py");
        EXPECT_EQ(venv_dir(), root() / ".venv-indic-gujarati");
        EXPECT_EQ(server_script_path(), "/elsewhere/server.py");
        EXPECT_EQ(setup_script_path(), root() / "experimental" / "indic-gujarati" / "setup.sh");
        EXPECT_EQ(setup_readme_path(), root() / "experimental" / "indic-gujarati" / "README.md");
    }
    {
        // The override is trimmed at its ends but not split: "python3.11 -I" stays one candidate
        // with its inner blank. It also replaces the default candidates instead of being put in
        // front of them.
        ScopedEnv bootstrap("BRANSEL_INDIC_BOOTSTRAP_PYTHON", " python3.11 -I ");
        EXPECT_EQ(bootstrap_python_candidates(), (std::vector<BootstrapCandidate>{{"python3.11 -I"}}));
    }
    // Order matters here, because the search takes the first candidate that works: python3 is
    // tried before python.
    ScopedEnv unset("BRANSEL_INDIC_BOOTSTRAP_PYTHON", std::nullopt);
    EXPECT_EQ(bootstrap_python_candidates(), (std::vector<BootstrapCandidate>{{"python3"}, {"python"}}));
    EXPECT_TRUE(model_name().ends_with("/indicconformer/models/indicconformer_stt_gu_hybrid_rnnt_large.nemo"));
}

// Calls engine_layout() directly with invented program folders, then checks the real location of
// the test program through repo_root(). The folder named by the source-tree file is never created,
// so the layout must accept its path as written, without the trailing newline.
TEST_F(IndicTest, DefaultLayoutFollowsWhereTheProgramRuns) {
    const fs::path data = tmp_.path() / "data";
    const fs::path prefix = tmp_.path() / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "bransel-tts" / "indic-gujarati");
    const fs::path build = tmp_.path() / "build";
    const fs::path source = tmp_.path() / "clone";
    fs::create_directories(build / "tests");
    std::ofstream(build / "bransel-source-tree") << source.string() << "\n";
    const fs::path runtime = data / "indic-gujarati-runtime";
    const fs::path scripts = fs::path("experimental") / "indic-gujarati";
    // Flattening the result into a pair gives a comparison and a readable failure message without
    // asking either of EngineLayout.
    const auto layout = [&](const fs::path& program_dir) {
        const EngineLayout found = engine_layout(program_dir, data);
        return std::pair{found.root, found.scripts};
    };
    // Rows pair a program folder with its expected root and scripts. An installed prefix keeps its
    // scripts under share but puts the root in the data folder. build/tests holds no source-tree
    // file, yet resolves like build, so the parent folder is consulted as well. tmp_.path() has
    // such a file only further down, which must not count, and an empty program folder falls back
    // to the runtime folder too.
    const std::pair<fs::path, std::pair<fs::path, fs::path>> defaults[] = {
        {prefix / "bin", {runtime, prefix / "share" / "bransel-tts" / "indic-gujarati"}},
        {build, {source, source / scripts}},
        {build / "tests", {source, source / scripts}},
        {tmp_.path(), {runtime, runtime / scripts}},
        {fs::path(), {runtime, runtime / scripts}},
    };
    for (const auto& [program_dir, expected] : defaults) {
        // A variable holding only blanks must behave exactly like an unset one. The override ends
        // with this inner loop, which brings the fixture's value back for the check after it.
        for (const auto& unset : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
            ScopedEnv variable("BRANSEL_INDIC_REPO_ROOT", unset);
            EXPECT_EQ(layout(program_dir), expected) << program_dir;
        }
        // The fixture's variable, blanks around it, wins over every default.
        EXPECT_EQ(layout(program_dir), std::pair(root(), root() / scripts)) << program_dir;
    }

    // This test program runs from its build folder.
    ScopedEnv unset("BRANSEL_INDIC_REPO_ROOT", std::nullopt);
    // The fixtures folder sits inside tests, so going up twice, from <tree>/tests/<folder>, gives
    // <tree>.
    const fs::path source_tree = fs::path(BRANSEL_TEST_FIXTURES).parent_path().parent_path();
    EXPECT_EQ(repo_root(), source_tree);
    EXPECT_EQ(server_script_path(), source_tree / scripts / "server.py");
    // The resolved root is passed on even though the variable is unset here, so a child process
    // sees the same root as the program.
    EXPECT_EQ(engine_env(),
              (std::vector<std::pair<std::string, std::string>>{{"BRANSEL_INDIC_REPO_ROOT", source_tree.string()}}));
}

TEST_F(IndicTest, MarkerLogAndRuntimePaths) {
    ScopedEnv model("BRANSEL_INDIC_MODEL", "abc");
    ASSERT_TRUE(mark_ready());
    // The comparison is exact: two-space indentation, language before model, and no newline at the
    // end.
    EXPECT_EQ(read_file(ready_marker_path()), "{\n  \"language\": \"gu\",\n  \"model\": \"abc\"\n}");
    clear_ready_marker();
    EXPECT_FALSE(fs::exists(ready_marker_path()));
    // Clearing a marker that is already gone must be harmless, so the call is repeated.
    clear_ready_marker();

    // append_log() adds no newline of its own: "one" followed by "two\n" reads back as "onetwo\n".
    ASSERT_TRUE(append_log("one"));
    ASSERT_TRUE(append_log("two\n"));
    EXPECT_EQ(read_file(log_path()), "onetwo\n");

    // Both files are absent at first, and the interpreter is reported. Once it exists, the same
    // call moves on to the script, which fixes the order of the checks.
    auto missing = ensure_runtime_paths();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "indic_dev_not_ready: python runtime missing at " + python_path().string());
    write_executable(python_path(), "#!/bin/sh\n");
    missing = ensure_runtime_paths();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "indic_dev_not_ready: server script missing at " + server_script_path().string());
}

// Compares whole log contents, so the header format, the order of the streams and the absence of
// extra lines are all pinned down. The log is removed between cases because a command appends to
// it.
TEST_F(IndicTest, LoggedCommandsWriteHeaderThenOutputsAndMarkFailures) {
    const std::string check = ". Check " + log_path().string();
    const fs::path script = tmp_.path() / "noisy.sh";
    // The script alternates between the two streams to show that the log does not keep that order:
    // all of stdout is written first, then all of stderr. With no argument, ${1:-0} makes the exit
    // code 0.
    write_executable(script, "#!/bin/sh\necho err1 >&2\necho out1\necho err2 >&2\necho out2\nexit ${1:-0}\n");

    ASSERT_TRUE(run_command_logged(script.string(), {}, tmp_.path(), "noisy", 10));
    EXPECT_EQ(read_file(log_path()), "\n[noisy] " + script.string() + "\nout1\nout2\nerr1\nerr2\n");

    fs::remove(log_path());
    auto failed = run_command_logged("/bin/sh", {"-c", "exit 1"}, tmp_.path(), "quiet", 10);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "indic_dev_not_ready: quiet failed" + check);
    EXPECT_EQ(read_file(log_path()), "\n[quiet] /bin/sh -c exit 1\n");

    fs::remove(log_path());
    // A program that cannot be started gives the system's error text instead of the plain "failed"
    // message. The header is in the log all the same, so the attempt leaves a trace.
    auto missing = run_command_logged("/no/such/program", {"x"}, tmp_.path(), "gone", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "indic_dev_not_ready: gone failed to start: No such file or directory" + check);
    EXPECT_EQ(read_file(log_path()), "\n[gone] /no/such/program x\n");

    fs::remove(log_path());
    // The limit is one second against a sleep of thirty. The "early" line was printed before the
    // timeout but is not expected in the log, which keeps just the header.
    auto slow = run_command_logged("/bin/sh", {"-c", "echo early; sleep 30"}, tmp_.path(), "slow", 1);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), "indic_dev_not_ready: slow timed out" + check);
    EXPECT_EQ(read_file(log_path()), "\n[slow] /bin/sh -c echo early; sleep 30\n");

    fs::remove(log_path());
    // The parent of root() serves as working folder because root() itself has not been created in
    // this test. The final "1" shows that PYTHONUNBUFFERED reaches the child process.
    ASSERT_TRUE(run_command_logged("/bin/sh", {"-c", "pwd; echo $PYTHONUNBUFFERED"}, root().parent_path(), "env", 10));
    EXPECT_EQ(read_file(log_path()),
              "\n[env] /bin/sh -c pwd; echo $PYTHONUNBUFFERED\n" + root().parent_path().string() + "\n1\n");
}

TEST_F(IndicTest, BootstrapSearchSkipsFailingCandidates) {
    {
        // /bin/false starts but exits with 1, so being able to run is not enough for a candidate.
        // As the sole candidate it leaves the search with nothing, and the error points to the
        // README.
        ScopedEnv none("BRANSEL_INDIC_BOOTSTRAP_PYTHON", "/bin/false");
        auto found = resolve_bootstrap_python();
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(),
                  "indic_dev_not_ready: no bootstrap Python found. Check " + setup_readme_path().string());
    }
    ScopedEnv unset("BRANSEL_INDIC_BOOTSTRAP_PYTHON", std::nullopt);
    const fs::path bin = tmp_.path() / "bin";
    write_executable(bin / "python3", "#!/bin/sh\nexit 1\n");
    write_executable(bin / "python", "#!/bin/sh\nexit 0\n");
    // PATH is replaced, not extended, so an installed Python cannot be picked up. The two scripts
    // still run because they name /bin/sh by its full path. python3 exits with 1 and is passed
    // over, and python exits with 0 and is chosen.
    ScopedEnv path("PATH", bin.string());
    auto found = resolve_bootstrap_python();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->program, "python");
}

TEST_F(IndicTest, ImportCheckRunsAgainstStubPackages) {
    EXPECT_FALSE(runtime_imports_available());  // no interpreter: nothing runs
    EXPECT_TRUE(calls().empty());
    install_ready_runtime();
    EXPECT_TRUE(runtime_imports_available());  // fork directory absent: installed packages decide

    // The fork directory comes first on the module path.
    const fs::path fork_asr = nemo_fork_dir() / "nemo" / "collections" / "asr";
    fs::create_directories(fork_asr);
    // The empty __init__.py files make the fork a regular Python package. Without them it would be
    // a namespace package, and Python prefers a regular package of that name even when it comes
    // later on the module path.
    std::ofstream(nemo_fork_dir() / "nemo" / "__init__.py") << "";
    std::ofstream(nemo_fork_dir() / "nemo" / "collections" / "__init__.py") << "";
    // Raising on import makes the fork's copy tell itself apart: the check can fail here only if
    // this copy was loaded before the installed stub.
    std::ofstream(fork_asr / "__init__.py") << "raise ImportError('fork copy')\n";
    EXPECT_FALSE(runtime_imports_available());
    // The fork has to go before the next check, so that the failure there comes from the removed
    // stub and not from the raising copy.
    fs::remove_all(nemo_fork_dir());

    fs::remove_all(root() / ".venv-indic-gujarati" / "site" / "nemo");
    EXPECT_FALSE(runtime_imports_available());
    // A path is embedded in the script as a Python string literal, so its quotes must be escaped:
    // /a "b" becomes "/a \"b\"".
    EXPECT_EQ(import_check_script("/a \"b\"").find("fork_dir = Path(\"/a \\\"b\\\"\")\n") != std::string::npos, true);
}

// Joins a progress event with the status event directly after it into one (percent, text) pair.
// Events without such a neighbour are dropped, so a test that must rule out extra events also has
// to look at sent(). Writing the bound as i + 1 < size() keeps an empty list from wrapping around,
// as size() - 1 would.
std::vector<std::pair<int, std::string>> progress(const testing::RecordingEmitter& events) {
    std::vector<std::pair<int, std::string>> out;
    auto sent = events.sent();
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
        if (sent[i].first == "indic-dev-prepare-progress" && sent[i + 1].first == "indic-dev-prepare-status") {
            out.emplace_back(sent[i].second.get<int>(), sent[i + 1].second.get<std::string>());
        }
    }
    return out;
}

// Starts with the server script alone, so no step can be skipped. The events, the recorded calls,
// the log and the marker are four separate views of the same run.
TEST_F(IndicTest, PreparationFromAFreshRootRunsTheFiveCommandsInOrder) {
    install_server_script();
    ScopedEnv model("BRANSEL_INDIC_MODEL", "gu-model");
    testing::RecordingEmitter events;
    auto prepared = prepare_runtime(events);
    ASSERT_TRUE(prepared) << prepared.error() << "\n" << read_file(log_path());

    using P = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(progress(events), (P{{5, "Checking Gujarati runtime..."},
                                   {15, "Creating Gujarati Python environment..."},
                                   {45, "Installing Gujarati runtime packages..."},
                                   {68, "Cloning AI4Bharat NeMo for Gujarati runtime..."},
                                   {82, "Downloading Gujarati model..."},
                                   {100, "Gujarati runtime is ready."}}));
    const std::string py = python_path().string();
    // Six calls are expected for five logged commands: the leading --version call is the probe of
    // the bootstrap candidate, which has no label in the list below. The environment must exist
    // before its own interpreter can run pip, and the model is fetched last, once packages and
    // fork are in place.
    EXPECT_EQ(
        calls(),
        (std::vector<std::string>{
            "bootstrap-python --version",
            "bootstrap-python -m venv " + venv_dir().string(),
            "venv-python -m pip install --upgrade pip setuptools wheel",
            "venv-python -m pip install torch torchaudio nemo_toolkit[asr]",
            "git clone --depth 1 --branch nemo-v2 https://github.com/AI4Bharat/NeMo.git " + nemo_fork_dir().string(),
            "venv-python " + server_script_path().string() + " --prepare-only --language gu --model gu-model",
        }));
    const std::string log = read_file(log_path());
    for (const char* label :
         {"create-venv", "bootstrap-pip", "install-runtime", "clone-ai4bharat-nemo", "warmup-model"}) {
        // Matching the newline, the brackets and the blank finds a command header, not a mention
        // of the label inside some output.
        EXPECT_NE(log.find("\n[" + std::string(label) + "] "), std::string::npos) << label;
    }
    EXPECT_NE(log.find("prepared gu-model\n"), std::string::npos);
    EXPECT_EQ(read_file(ready_marker_path()), "{\n  \"language\": \"gu\",\n  \"model\": \"gu-model\"\n}");
    EXPECT_TRUE(status().ready);

    // Ready now: one event, no command.
    fs::remove(calls_file());
    testing::RecordingEmitter again;
    ASSERT_TRUE(prepare_runtime(again));
    EXPECT_EQ(progress(again), (P{{100, "Gujarati runtime is ready."}}));
    // One pair is two sent events, so a size of 2 rules out events that progress() would have
    // ignored.
    EXPECT_EQ(again.sent().size(), 2u);
}

TEST_F(IndicTest, BrokenImportsAreProbedOnceThenReinstalled) {
    install_ready_runtime();
    // The marker stays while a package disappears, so preparation has to notice the failing import
    // and cannot rely on the marker.
    fs::remove_all(root() / ".venv-indic-gujarati" / "site" / "nemo");
    // A .git folder is enough for the fork to count as cloned, which is why neither the 68 step
    // nor a git call is expected. The environment exists too, so step 15 is missing as well,
    // though the bootstrap interpreter is still probed.
    fs::create_directories(nemo_fork_dir() / ".git");
    // Drops the pip call recorded while the fixture installed its stubs, which would otherwise
    // head the list.
    fs::remove(calls_file());
    const fs::path probes = tmp_.path() / "probes.txt";
    ScopedEnv probes_env("STAND_IN_PROBES", probes.string());
    testing::RecordingEmitter events;
    ASSERT_TRUE(prepare_runtime(events));

    using P = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(progress(events), (P{{5, "Checking Gujarati runtime..."},
                                   {45, "Installing Gujarati runtime packages..."},
                                   {82, "Downloading Gujarati model..."},
                                   {100, "Gujarati runtime is ready."}}));
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "bootstrap-python --version",
                           "venv-python -m pip install --upgrade pip setuptools wheel",
                           "venv-python -m pip install torch torchaudio nemo_toolkit[asr]",
                           "venv-python " + server_script_path().string() + " --prepare-only --language gu --model " +
                               model_name(),
                       }));
    // A single line means the import check ran once in the whole preparation: its result is reused
    // and not asked for again before the reinstall.
    EXPECT_EQ(read_file(probes), "probe\n");
}

TEST_F(IndicTest, AFailingStepStopsThePreparationWithItsText) {
    install_server_script();
    ScopedEnv git_fails("STAND_IN_GIT_EXIT", "128");
    testing::RecordingEmitter events;
    auto prepared = prepare_runtime(events);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "indic_dev_not_ready: clone-ai4bharat-nemo failed. Check " + log_path().string());
    // The last event is the one sent before the clone began, so a failing step leaves the progress
    // at 68 and never reaches 82 or 100.
    EXPECT_EQ(progress(events).back().first, 68);
    EXPECT_FALSE(fs::exists(ready_marker_path()));
    EXPECT_NE(read_file(log_path()).find("fatal: stand-in clone failure\n"), std::string::npos);
    // rfind() with position 0 can match only at the start, so 0 means the last recorded call
    // begins with "git clone" and the model step was not run after it.
    EXPECT_EQ(calls().back().rfind("git clone", 0), 0u);

    // The script is checked before the first event is sent, so this failure returns an error and
    // emits nothing.
    fs::remove(server_script_path());
    testing::RecordingEmitter none;
    auto missing = prepare_runtime(none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "indic_dev_not_ready: server script missing at " + server_script_path().string());
    EXPECT_TRUE(none.sent().empty());
}

TEST_F(IndicTest, StatusNeedsInterpreterScriptMarkerAndImports) {
    RuntimeStatus nothing = status();
    EXPECT_FALSE(nothing.ready);
    EXPECT_EQ(nothing.engine_status, "error");
    EXPECT_EQ(nothing.engine_message, "Prepare Gujarati runtime to enable local dictation.");
    // Compares the encoded text, which fixes the camelCase keys and their order as well as the
    // values. The log path is inserted as it is, so the comparison relies on a temporary path that
    // needs no JSON escaping.
    EXPECT_EQ(json::Encoder<RuntimeStatus>::encode(nothing).dump(),
              R"({"ready":false,"pythonExists":false,"setupScriptExists":false,"serverScriptExists":false,)"
              R"("modelPrepared":false,"serverRunning":false,"serverStarting":false,"engineStatus":"error",)"
              R"("engineMessage":"Prepare Gujarati runtime to enable local dictation.","logPath":")" +
                  log_path().string() + "\"}");
    install_ready_runtime();
    RuntimeStatus ready = status();
    EXPECT_TRUE(ready.ready);
    // The fixture does not install setup.sh, so its absence shows in its own field without holding
    // back readiness.
    EXPECT_FALSE(ready.setup_script_exists);
    EXPECT_EQ(ready.engine_status, "idle");
    EXPECT_EQ(ready.engine_message, "Gujarati runtime is downloaded and ready to start.");
    // Removing the packages breaks the imports but leaves the marker, so ready turns false while
    // model_prepared stays true. The two fields must not be derived from each other.
    fs::remove_all(root() / ".venv-indic-gujarati" / "site");
    RuntimeStatus broken = status();
    EXPECT_FALSE(broken.ready);
    EXPECT_TRUE(broken.model_prepared);
}

}  // namespace
}  // namespace app_lib::indic
