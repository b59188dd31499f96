/*
 * Covers the Gujarati runtime from its file locations up to a running server: finding paths,
 * preparing a Python environment, checking imports, and then warming, using and stopping the
 * server through the commands. Helper scripts take the place of Python, git and the server, and
 * note their calls in a file that the tests compare. The fixture points the environment variables
 * at a temporary root, and the code under test reads them again on later calls. Preparation leaves
 * a marker file behind, which a ready status needs together with the interpreter, the server
 * script and working imports.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/indic.h"
#include "fakes/command_context.h"
#include "indic/indic_dev.h"
#include "support/data_dir_fixture.h"

namespace app_lib::indic_dev {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// A sibling of the fixtures directory, reached through its parent.
const fs::path helpers_dir = fs::path(BRANSEL_TEST_FIXTURES).parent_path() / "helpers" / "indic";

void write_executable(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary and closes at the end of this statement. That has to happen before
    // the script is run, since Linux refuses to execute a file that is open for writing.
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
}

// Sets up a private root and environment for each test. The variables are members, so they hold
// for the whole test and are restored afterwards; a test overrides one by declaring its own
// ScopedEnv on top.
class IndicDevTest : public testing::DataDirTest {
protected:
    // The space in the name makes sure that paths are passed on as one argument.
    fs::path root() const { return tmp_.path() / "engine root"; }
    fs::path calls_file() const { return tmp_.path() / "calls.txt"; }
    // Returns the recorded command lines in the order they ran. A file that does not exist gives
    // an empty list, which is how a test sees that nothing was called.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(calls_file());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The engine repository with the stand-in server script.
    void install_server_script() const {
        fs::create_directories(root() / "experimental" / "indic-gujarati");
        fs::copy_file(helpers_dir / "server.py", root() / "experimental" / "indic-gujarati" / "server.py",
                      fs::copy_options::overwrite_existing);
    }
    // A prepared runtime: interpreter with stub packages, script, marker.
    void install_ready_runtime() const {
        install_server_script();
        fs::create_directories(root() / ".venv-indic-gujarati" / "bin");
        fs::copy_file(helpers_dir / "venv-python", python_path(), fs::copy_options::overwrite_existing);
        // Lets the helper interpreter's pip command create the stub packages. This is a recorded
        // call and also writes to the log, so tests that compare calls afterwards delete the calls
        // file first.
        ASSERT_TRUE(run_command_logged(python_path().string(), {"-m", "pip", "install", "nemo_toolkit[asr]"}, root(),
                                       "stubs", 10));
        // Needed in addition to the files: without the marker the status would not be ready.
        ASSERT_TRUE(mark_ready());
    }

    // The padding around the path checks that the value is trimmed; repo_root() must still equal
    // root().
    ScopedEnv root_env_{"BRANSEL_INDIC_REPO_ROOT", "  " + root().string() + " \n"};
    // Unset on purpose, here and in the next two lines, so that settings on the developer's
    // machine cannot change the defaults under test.
    ScopedEnv python_env_{"BRANSEL_INDIC_PYTHON", std::nullopt};
    ScopedEnv script_env_{"BRANSEL_INDIC_SERVER_SCRIPT", std::nullopt};
    ScopedEnv model_env_{"BRANSEL_INDIC_MODEL", std::nullopt};
    ScopedEnv bootstrap_env_{"BRANSEL_INDIC_BOOTSTRAP_PYTHON", (helpers_dir / "bootstrap-python").string()};
    // The helpers come first, so the git helper is found before an installed git. The rest of the
    // path stays, as the scripts use ordinary tools.
    ScopedEnv path_env_{"PATH", helpers_dir.string() + ":" + std::string(std::getenv("PATH"))};
    ScopedEnv calls_env_{"STAND_IN_CALLS", calls_file().string()};
};

TEST_F(IndicDevTest, LocationsFollowTheEnvironmentOnEveryCall) {
    EXPECT_EQ(repo_root(), root());
    EXPECT_EQ(python_path(), root() / ".venv-indic-gujarati" / "bin" / "python");
    EXPECT_EQ(log_path(), data_dir() / "indic-gujarati.log");
    EXPECT_EQ(temp_audio_dir(), data_dir() / "indic-gujarati-audio");
    {
        // The overrides are independent of the root. Another interpreter leaves the environment
        // directory where it was, and another server script leaves the setup script and the readme
        // in place. When the block ends, the defaults apply again.
        ScopedEnv python("BRANSEL_INDIC_PYTHON", "/opt/py");
        ScopedEnv script("BRANSEL_INDIC_SERVER_SCRIPT", "/elsewhere/server.py");
        EXPECT_EQ(python_path(), "/opt/py");
        EXPECT_EQ(venv_dir(), root() / ".venv-indic-gujarati");
        EXPECT_EQ(server_script_path(), "/elsewhere/server.py");
        EXPECT_EQ(setup_script_path(), root() / "experimental" / "indic-gujarati" / "setup.sh");
        EXPECT_EQ(setup_readme_path(), root() / "experimental" / "indic-gujarati" / "README.md");
    }
    {
        // A blank value counts as unset: the root falls back to a default instead of becoming a
        // path made of spaces.
        ScopedEnv blank("BRANSEL_INDIC_REPO_ROOT", "   ");
        EXPECT_NE(repo_root(), fs::path("   "));
        EXPECT_FALSE(repo_root().empty());
    }
    {
        ScopedEnv bootstrap("BRANSEL_INDIC_BOOTSTRAP_PYTHON", " python3.11 -I ");
        // An explicit value is trimmed but not split at its inner space, and it replaces the
        // default candidates instead of joining them.
        EXPECT_EQ(bootstrap_python_candidates(), (std::vector<BootstrapCandidate>{{"python3.11 -I"}}));
    }
    ScopedEnv unset("BRANSEL_INDIC_BOOTSTRAP_PYTHON", std::nullopt);
    EXPECT_EQ(bootstrap_python_candidates(), (std::vector<BootstrapCandidate>{{"python3"}, {"python"}}));
    // Just the end of the path is compared, because its beginning depends on the machine.
    EXPECT_TRUE(model_name().ends_with("/indicconformer/models/indicconformer_stt_gu_hybrid_rnnt_large.nemo"));
}

TEST_F(IndicDevTest, MarkerLogAndRuntimePaths) {
    ScopedEnv model("BRANSEL_INDIC_MODEL", "abc");
    ASSERT_TRUE(mark_ready());
    // The marker records which model was prepared, and the file ends without a line break.
    EXPECT_EQ(read_file(ready_marker_path()), "{\n  \"language\": \"gu\",\n  \"model\": \"abc\"\n}");
    clear_ready_marker();
    EXPECT_FALSE(fs::exists(ready_marker_path()));
    // Clearing a marker that is already gone must do no harm.
    clear_ready_marker();

    ASSERT_TRUE(append_log("one"));
    ASSERT_TRUE(append_log("two\n"));
    // Text is appended as given. No line break is added after "one", so callers have to bring
    // their own.
    EXPECT_EQ(read_file(log_path()), "onetwo\n");

    auto missing = ensure_dev_runtime_paths();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "indic_dev_not_ready: python runtime missing at " + python_path().string());
    // With an interpreter in place the check gets one step further and reports the script, which
    // shows the order: interpreter first, then script.
    write_executable(python_path(), "#!/bin/sh\n");
    missing = ensure_dev_runtime_paths();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "indic_dev_not_ready: server script missing at " + server_script_path().string());
}

TEST_F(IndicDevTest, LoggedCommandsWriteHeaderThenOutputsAndMarkFailures) {
    const std::string check = ". Check " + log_path().string();
    const fs::path script = tmp_.path() / "noisy.sh";
    // Writes to both streams in turns and exits with its first argument, or with 0 if there is
    // none.
    write_executable(script, "#!/bin/sh\necho err1 >&2\necho out1\necho err2 >&2\necho out2\nexit ${1:-0}\n");

    ASSERT_TRUE(run_command_logged(script.string(), {}, tmp_.path(), "noisy", 10));
    // The standard output is logged as a block before the error output, so the order between the
    // two is lost: err1, out1, err2, out2 becomes out1, out2, err1, err2. The header starts with a
    // line break to set it apart from earlier text.
    EXPECT_EQ(read_file(log_path()), "\n[noisy] " + script.string() + "\nout1\nout2\nerr1\nerr2\n");

    // The log is appended to, so it is removed between cases to let each comparison cover the
    // whole file.
    fs::remove(log_path());
    auto failed = run_command_logged("/bin/sh", {"-c", "exit 1"}, tmp_.path(), "quiet", 10);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "indic_dev_not_ready: quiet failed" + check);
    EXPECT_EQ(read_file(log_path()), "\n[quiet] /bin/sh -c exit 1\n");

    fs::remove(log_path());
    auto missing = run_command_logged("/no/such/program", {"x"}, tmp_.path(), "gone", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "indic_dev_not_ready: gone failed to start: No such file or directory" + check);
    // The header is written before the program is started, so the log names the command even if it
    // could not run.
    EXPECT_EQ(read_file(log_path()), "\n[gone] /no/such/program x\n");

    fs::remove(log_path());
    auto slow = run_command_logged("/bin/sh", {"-c", "echo early; sleep 30"}, tmp_.path(), "slow", 1);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), "indic_dev_not_ready: slow timed out" + check);
    // After a time-out the output so far is dropped: "early" was printed but is not in the log.
    // The limit of 1 second also keeps the test from waiting for the 30 seconds of sleep.
    EXPECT_EQ(read_file(log_path()), "\n[slow] /bin/sh -c echo early; sleep 30\n");

    fs::remove(log_path());
    // Prints the two things a command gets besides its arguments: the working directory and
    // PYTHONUNBUFFERED set to 1.
    ASSERT_TRUE(run_command_logged("/bin/sh", {"-c", "pwd; echo $PYTHONUNBUFFERED"}, root().parent_path(), "env", 10));
    EXPECT_EQ(read_file(log_path()),
              "\n[env] /bin/sh -c pwd; echo $PYTHONUNBUFFERED\n" + root().parent_path().string() + "\n1\n");
}

TEST_F(IndicDevTest, BootstrapSearchSkipsFailingCandidates) {
    {
        // The configured program runs but exits with a failure. There is no fallback to python3 or
        // python, so the search ends with an error.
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
    // Replaces the whole search path, so a real Python on the machine cannot answer. The scripts
    // still run because they name /bin/sh in full. python3 is tried first and fails, so python is
    // chosen.
    ScopedEnv path("PATH", bin.string());
    auto found = resolve_bootstrap_python();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->program, "python");
}

TEST_F(IndicDevTest, ImportCheckRunsAgainstStubPackages) {
    EXPECT_FALSE(runtime_imports_available());  // no interpreter: nothing runs
    EXPECT_TRUE(calls().empty());
    install_ready_runtime();
    EXPECT_TRUE(runtime_imports_available());  // fork directory absent: installed packages decide

    // The fork directory comes first on the module path.
    const fs::path fork_asr = nemo_fork_dir() / "nemo" / "collections" / "asr";
    fs::create_directories(fork_asr);
    std::ofstream(nemo_fork_dir() / "nemo" / "__init__.py") << "";
    std::ofstream(nemo_fork_dir() / "nemo" / "collections" / "__init__.py") << "";
    // This copy raises on import, so a failing check proves that it was loaded in preference to
    // the working installed package.
    std::ofstream(fork_asr / "__init__.py") << "raise ImportError('fork copy')\n";
    EXPECT_FALSE(runtime_imports_available());
    // Removed so that the next failure can come from nothing but the missing installed package.
    fs::remove_all(nemo_fork_dir());

    fs::remove_all(root() / ".venv-indic-gujarati" / "site" / "nemo");
    EXPECT_FALSE(runtime_imports_available());
    // The path is placed in a Python string literal, so its quotes must be escaped; otherwise a
    // root with a quote in its name would break the script.
    EXPECT_EQ(import_check_script("/a \"b\"").find("fork_dir = Path(\"/a \\\"b\\\"\")\n") != std::string::npos, true);
}

// Joins a percentage with the text sent directly after it. A percentage without a text behind it,
// or a text without one before it, is left out, so the result also proves that the two come in
// pairs.
std::vector<std::pair<int, std::string>> progress(const testing::RecordingEmitter& events) {
    std::vector<std::pair<int, std::string>> out;
    auto sent = events.sent();
    // Written as i + 1 < size because size - 1 would wrap around when nothing was sent.
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
        if (sent[i].first == "indic-dev-prepare-progress" && sent[i + 1].first == "indic-dev-prepare-status") {
            out.emplace_back(sent[i].second.get<int>(), sent[i + 1].second.get<std::string>());
        }
    }
    return out;
}

TEST_F(IndicDevTest, PreparationFromAFreshRootRunsTheFiveCommandsInOrder) {
    install_server_script();
    ScopedEnv model("BRANSEL_INDIC_MODEL", "gu-model");
    testing::RecordingEmitter events;
    auto prepared = prepare_runtime(events);
    ASSERT_TRUE(prepared) << prepared.error() << "\n" << read_file(log_path());

    using P = std::vector<std::pair<int, std::string>>;
    // A step's percentage is sent when it begins, so 82 stands for the model download starting and
    // 100 for the end.
    EXPECT_EQ(progress(events), (P{{5, "Checking Gujarati runtime..."},
                                   {15, "Creating Gujarati Python environment..."},
                                   {45, "Installing Gujarati runtime packages..."},
                                   {68, "Cloning AI4Bharat NeMo for Gujarati runtime..."},
                                   {82, "Downloading Gujarati model..."},
                                   {100, "Gujarati runtime is ready."}}));
    const std::string py = python_path().string();
    // Six lines for five commands: the first is the version probe that selects the bootstrap
    // Python. That Python creates the environment, and from then on the environment's own
    // interpreter does the work. The model comes last because it needs the installed packages and
    // the cloned sources.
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
    // These are the labels of the five logged commands. The version probe is not among them.
    for (const char* label :
         {"create-venv", "bootstrap-pip", "install-runtime", "clone-ai4bharat-nemo", "warmup-model"}) {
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
    // One percentage and one text: a ready runtime skips even the "Checking" step.
    EXPECT_EQ(again.sent().size(), 2u);
}

TEST_F(IndicDevTest, BrokenImportsAreProbedOnceThenReinstalled) {
    install_ready_runtime();
    // Leaves interpreter, script and marker in place but breaks the import, so the marker alone
    // must not count as ready.
    fs::remove_all(root() / ".venv-indic-gujarati" / "site" / "nemo");
    // A .git directory is enough for the sources to count as cloned.
    fs::create_directories(nemo_fork_dir() / ".git");
    fs::remove(calls_file());
    const fs::path probes = tmp_.path() / "probes.txt";
    ScopedEnv probes_env("STAND_IN_PROBES", probes.string());
    testing::RecordingEmitter events;
    ASSERT_TRUE(prepare_runtime(events));

    using P = std::vector<std::pair<int, std::string>>;
    // The steps at 15 and 68 are missing because the environment and the clone already exist.
    // Packages and model are redone, although the marker was there.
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
    // The import check starts an interpreter, so its result has to be reused within one
    // preparation instead of being worked out again.
    EXPECT_EQ(read_file(probes), "probe\n");
}

TEST_F(IndicDevTest, AFailingStepStopsThePreparationWithItsText) {
    install_server_script();
    // The clone is the fourth of the five commands, so the failure comes after the packages were
    // installed and before the model is fetched.
    ScopedEnv git_fails("STAND_IN_GIT_EXIT", "128");
    testing::RecordingEmitter events;
    auto prepared = prepare_runtime(events);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "indic_dev_not_ready: clone-ai4bharat-nemo failed. Check " + log_path().string());
    // The last progress names the step that failed; 82 and 100 are not reached.
    EXPECT_EQ(progress(events).back().first, 68);
    // The marker is written at the end, so a broken-off preparation cannot pass for a finished
    // one.
    EXPECT_FALSE(fs::exists(ready_marker_path()));
    EXPECT_NE(read_file(log_path()).find("fatal: stand-in clone failure\n"), std::string::npos);
    EXPECT_EQ(calls().back().rfind("git clone", 0), 0u);

    // A missing server script is found before the first event, so the user sees an error and no
    // progress.
    fs::remove(server_script_path());
    testing::RecordingEmitter none;
    auto missing = prepare_runtime(none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "indic_dev_not_ready: server script missing at " + server_script_path().string());
    EXPECT_TRUE(none.sent().empty());
}

TEST_F(IndicDevTest, StatusNeedsInterpreterScriptMarkerAndImports) {
    IndicDevStatus nothing = status();
    EXPECT_FALSE(nothing.ready);
    EXPECT_EQ(nothing.engine_status, "error");
    EXPECT_EQ(nothing.engine_message, "Prepare Gujarati runtime to enable local dictation.");
    // Compared as text, which fixes the key names and their order as well as the values.
    EXPECT_EQ(to_json(nothing).dump(),
              R"({"ready":false,"pythonExists":false,"setupScriptExists":false,"serverScriptExists":false,)"
              R"("modelPrepared":false,"serverRunning":false,"serverStarting":false,"engineStatus":"error",)"
              R"("engineMessage":"Prepare Gujarati runtime to enable local dictation.","logPath":")" +
                  log_path().string() + "\"}");
    install_ready_runtime();
    IndicDevStatus ready = status();
    EXPECT_TRUE(ready.ready);
    // The runtime is ready without the setup script; its presence is reported but not required.
    EXPECT_FALSE(ready.setup_script_exists);
    EXPECT_EQ(ready.engine_status, "idle");
    EXPECT_EQ(ready.engine_message, "Gujarati runtime is downloaded and ready to start.");
    // Deletes the packages but not the marker. The model therefore still counts as prepared while
    // the runtime as a whole is not ready.
    fs::remove_all(root() / ".venv-indic-gujarati" / "site");
    IndicDevStatus broken = status();
    EXPECT_FALSE(broken.ready);
    EXPECT_TRUE(broken.model_prepared);
}

ServerTiming fast_timing() { return {240, std::chrono::milliseconds(50), std::chrono::milliseconds(2000)}; }

TEST_F(IndicDevTest, TranscriptionPostsAPrivateWavAndMapsAnswers) {
    install_ready_runtime();
    const fs::path requests = tmp_.path() / "requests.jsonl";
    // Has to come before the warm-up: a server already running would not see the variable.
    ScopedEnv record("STAND_IN_REQUESTS", requests.string());
    testing::CommandContext context(testing::fresh_state());
    auto warmed = commands::warm_indic_dev_server(context.ctx, fast_timing());
    ASSERT_TRUE(warmed) << warmed.error();

    const std::vector<float> samples{1.5f, -1.5f, 0.5f};
    auto text = transcribe_gujarati(*warmed, samples);
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text, "\u0aa8\u0aae\u0ab8\u0acd\u0aa4\u0ac7");
    auto line = json::parse(read_file(requests));
    ASSERT_TRUE(line);
    // A header of 44 bytes plus three 16-bit samples. The size was taken by the server, so the
    // file existed during the request.
    EXPECT_EQ((*line)["audioSize"], 44 + 6);
    EXPECT_EQ((*line)["contentType"], "application/json");
    const auto& body = (*line)["body"];
    // Position 0 means that audioPath is the first key of the body, which reading the parsed
    // object would not reveal.
    EXPECT_EQ(json::to_compact(body).find("{\"audioPath\":"), 0u);
    EXPECT_EQ(body["decoder"], "ctc");
    EXPECT_EQ(body["languageId"], "gu");
    EXPECT_TRUE(fs::is_empty(temp_audio_dir()));
    // The guard from lock() is a temporary that lasts until the end of the statement, so the state
    // stays locked while the server stops.
    stop_server(*context.state->lock()->indic_process);
}

struct Scripted {
    int status;
    std::string body;
    std::string expected;  // "=" prefix: the text; otherwise the error
    // Rows name it just for NotReady, the case in which the runtime has to be prepared rather than
    // the request repeated.
    TranscribeError code = TranscribeError::Failed;
};

TEST_F(IndicDevTest, TranscriptionAnswersTable) {
    // Scripted answers reach a fresh stand-in each time (the server reads them at start).
    install_ready_runtime();
    // An answer with no text, or a null one, gives the fixed code transcription_failed. An error
    // field is passed on word for word, even if empty, unless it speaks of a missing module; then
    // it becomes indic_dev_not_ready. With a status other than 200 the body is quoted in the
    // message, so an empty body leaves a trailing space.
    const std::vector<Scripted> cases{
        {200, R"({"text": "  words here \n"})", "=words here"},
        {200, "{}", "transcription_failed"},
        {200, R"({"text": null})", "transcription_failed"},
        {200, R"({"text": "x", "error": "bad audio"})", "bad audio"},
        {200, R"({"text": "x", "error": "ModuleNotFoundError: torch"})", "indic_dev_not_ready",
         TranscribeError::NotReady},
        {200, R"({"error": ""})", ""},
        {500, "Traceback: No module named 'nemo'", "indic_dev_not_ready", TranscribeError::NotReady},
        {500, "", "Gujarati runtime server returned "},
        {201, R"({"text": "x"})", "Gujarati runtime server returned {\"text\": \"x\"}"},
    };
    for (const auto& c : cases) {
        ScopedEnv status_env("STAND_IN_STATUS", std::to_string(c.status));
        ScopedEnv body_env("STAND_IN_BODY", c.body);
        // The new state knows of no earlier server, which forces a start with the variables set
        // just above.
        testing::CommandContext context(testing::fresh_state());
        auto port = commands::warm_indic_dev_server(context.ctx, fast_timing());
        ASSERT_TRUE(port) << port.error();
        auto text = transcribe_gujarati(*port, {0.0f});
        // An empty expected text does not start with "=", so the row with the empty error takes
        // the failure branch.
        if (c.expected.starts_with("=")) {
            ASSERT_TRUE(text) << c.body << ": " << text.error().text;
            EXPECT_EQ(*text, c.expected.substr(1));
        } else {
            ASSERT_FALSE(text) << c.body;
            EXPECT_EQ(text.error().text, c.expected) << c.body;
            EXPECT_EQ(text.error().code, c.code) << c.body;
        }
        EXPECT_TRUE(fs::is_empty(temp_audio_dir())) << c.body;
    }
    // Port 1 is used as one where no server answers. The failure must still remove the audio file,
    // which is written before the request.
    auto refused = transcribe_gujarati(1, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text.rfind("Gujarati runtime request failed: ", 0), 0u);
    EXPECT_EQ(refused.error().code, TranscribeError::Failed);
    EXPECT_TRUE(fs::is_empty(temp_audio_dir()));
}

TEST_F(IndicDevTest, TemporaryWavIsPrivateAndScaled) {
    // Two values outside the range, two inside it and one that is no number: between them they
    // cover limiting, scaling, cutting towards zero and the replacement by 0.
    auto wav = write_temp_wav({1.5f, -1.5f, 0.5f, -0.5f, std::nanf("")});
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_TRUE(
        std::regex_match(wav->filename().string(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.wav")));
    struct stat file_info {
    }, dir_info{};
    ASSERT_EQ(::stat(wav->c_str(), &file_info), 0);
    ASSERT_EQ(::stat(temp_audio_dir().c_str(), &dir_info), 0);
    // Speech recordings are private, so the permissions are checked on the file and on its
    // directory.
    EXPECT_EQ(file_info.st_mode & 0777, 0600u);
    EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
    const std::string bytes = read_file(*wav);
    ASSERT_EQ(bytes.size(), 44u + 10u);
    std::vector<std::int16_t> values(5);
    // Skips the header and reads the samples in the machine's byte order, which fits WAV data on
    // little-endian machines.
    std::memcpy(values.data(), bytes.data() + 44, 10);
    EXPECT_EQ(values, (std::vector<std::int16_t>{32767, -32767, 16383, -16383, 0}));
    auto empty = write_temp_wav({});
    ASSERT_TRUE(empty);
    // An empty recording still makes a valid file of header size.
    EXPECT_EQ(fs::file_size(*empty), 44u);
}

TEST_F(IndicDevTest, HealthMustBeExactlyOkWithStatus200) {
    install_ready_runtime();
    // The comparison is case-sensitive, so this server replies to the polls but does not become
    // ready.
    ScopedEnv health("STAND_IN_HEALTH", R"({"status": "OK"})");
    const ServerTiming quick{3, std::chrono::milliseconds(200), std::chrono::milliseconds(1000)};
    testing::CommandContext context(testing::fresh_state());
    auto port = commands::warm_indic_dev_server(context.ctx, quick);
    ASSERT_FALSE(port);
    // Points to the readme, whereas a failing command points to the log.
    EXPECT_EQ(port.error(), "indic_dev_not_ready: Gujarati runtime server did not become ready within 3s. Check " +
                                setup_readme_path().string());
}

// Picks the engine events and joins status and message into one line, so that a whole sequence can
// be compared at once.
std::vector<std::string> engine_states(const testing::RecordingEmitter& events) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events.sent()) {
        if (name == "indic-dev-engine-state") {
            out.push_back(payload["status"].get<std::string>() + ": " + payload["message"].get<std::string>());
        }
    }
    return out;
}

TEST_F(IndicDevTest, ConcurrentWarmUpsShareOneServer) {
    install_ready_runtime();
    testing::CommandContext context(testing::fresh_state());
    // Filled with failures first, so a thread that brought no result would fail the test.
    Result<std::uint16_t> first = fail(""), second = fail("");
    std::thread a([&] { first = commands::warm_indic_dev_server(context.ctx, fast_timing()); });
    std::thread b([&] { second = commands::warm_indic_dev_server(context.ctx, fast_timing()); });
    // Joining both threads makes their writes visible here; earlier reads would be a data race.
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, *second);
    // The second caller adds a "ready" but no "starting", since it waits for the server that the
    // first one launches.
    EXPECT_EQ(engine_states(context.events),
              (std::vector<std::string>{"starting: Starting Gujarati engine...", "ready: Gujarati engine is warm.",
                                        "ready: Gujarati engine is warm."}));

    // A live server: nothing is started, "ready" once more.
    const auto pid = context.state->lock()->indic_process->id();
    ASSERT_TRUE(commands::warm_indic_dev_server(context.ctx, fast_timing()));
    // The same process id proves that the live server was reused, not replaced by another on the
    // same port.
    EXPECT_EQ(context.state->lock()->indic_process->id(), pid);
    EXPECT_EQ(engine_states(context.events).size(), 4u);
}

TEST_F(IndicDevTest, StatusCommandFollowsTheServerAndForgetsAKilledOne) {
    install_ready_runtime();
    testing::CommandContext context(testing::fresh_state());
    IndicDevStatus idle = commands::get_indic_dev_status(context.ctx);
    EXPECT_EQ(idle.engine_status, "idle");
    EXPECT_EQ(idle.engine_message, "Gujarati runtime is downloaded and ready to start.");

    ASSERT_TRUE(commands::warm_indic_dev_server(context.ctx, fast_timing()));
    // Forces the status command to fall back on its default text for a running server, which it
    // also stores again.
    context.state->lock()->indic_message.clear();
    IndicDevStatus running = commands::get_indic_dev_status(context.ctx);
    EXPECT_TRUE(running.server_running);
    EXPECT_EQ(running.engine_status, "ready");
    EXPECT_EQ(running.engine_message, "Gujarati engine is warm.");
    EXPECT_EQ(context.state->lock()->indic_message, "Gujarati engine is warm.");

    const auto pid = *context.state->lock()->indic_process->id();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    IndicDevStatus after;
    // The end of the process may take a moment to show, so the status is asked up to 100 times
    // with 50 ms between, about 5 seconds.
    for (int i = 0; i < 100; ++i) {
        after = commands::get_indic_dev_status(context.ctx);
        if (!after.server_running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(after.server_running);
    // A killed server leads back to "idle" and not to "error": the runtime is still prepared and
    // can be started again.
    EXPECT_EQ(after.engine_status, "idle");
    auto locked = context.state->lock();
    EXPECT_FALSE(locked->indic_process);
    // The port has to go together with the process, or later requests would be sent to a server
    // that no longer exists.
    EXPECT_FALSE(locked->indic_port);
}

TEST_F(IndicDevTest, FailedStartIsRecordedAndReported) {
    testing::CommandContext context(testing::fresh_state());
    auto warmed = commands::warm_indic_dev_server(context.ctx, fast_timing());
    ASSERT_FALSE(warmed);
    EXPECT_EQ(warmed.error(), "indic_dev_not_ready: python runtime missing at " + python_path().string());
    // The start is announced before the paths are checked, so even this early failure is preceded
    // by "starting".
    EXPECT_EQ(engine_states(context.events), (std::vector<std::string>{"starting: Starting Gujarati engine...",
                                                                       "error: Gujarati engine failed to start."}));
    {
        // Limited to this block, because the status command below reads the same state.
        auto locked = context.state->lock();
        EXPECT_FALSE(locked->indic_starting);
        EXPECT_EQ(locked->indic_error, warmed.error());
    }
    IndicDevStatus reported = commands::get_indic_dev_status(context.ctx);
    EXPECT_EQ(reported.engine_status, "error");
    EXPECT_EQ(reported.engine_message, "Gujarati engine failed to start. Check the Gujarati runtime log.");
    // Takes away the general message to show what lies behind it: the stored error of the failed
    // warm-up.
    context.state->lock()->indic_message.clear();
    EXPECT_EQ(commands::get_indic_dev_status(context.ctx).engine_message, warmed.error());
    // No command was run and no server started, so nothing was logged.
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(IndicDevTest, StopAtExitLeavesNoServer) {
    install_ready_runtime();
    testing::CommandContext context(testing::fresh_state());
    ASSERT_TRUE(commands::warm_indic_dev_server(context.ctx, fast_timing()));
    const auto pid = *context.state->lock()->indic_process->id();
    commands::stop_indic_on_exit(context.ctx);
    EXPECT_FALSE(context.state->lock()->indic_process);
    // Asks whether the process exists without sending it a signal. ESRCH means that it has ended
    // and has been reaped, as a zombie would still be found.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_NE(log_text().find("Gujarati runtime server stopped"), std::string::npos);
}

TEST_F(IndicDevTest, PrepareCommandIsGatedThenWarmsTheEngine) {
    install_ready_runtime();
    testing::CommandContext locked_out(testing::fresh_state());
    auto refused = commands::prepare_indic_dev_runtime(locked_out.ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "auth_required");
    // Without a signed-in user the command must do nothing visible, not even report a first step.
    EXPECT_TRUE(locked_out.events.sent().empty());

    auto signed_in = testing::fresh_state();
    // Set before the state moves into the context, so the command finds the user signed in from
    // the start.
    signed_in.auth.status = state::AuthStatus::Authenticated;
    testing::CommandContext context(std::move(signed_in));
    auto prepared = commands::prepare_indic_dev_runtime(context.ctx);
    ASSERT_TRUE(prepared) << prepared.error();
    std::vector<std::string> statuses;
    for (const auto& [name, payload] : context.events.sent()) {
        if (name == "indic-dev-prepare-status") statuses.push_back(payload.get<std::string>());
    }
    // Prepare and warm-up appear as one sequence: the ready runtime first, then the engine's two
    // messages, repeated under the prepare event.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Gujarati runtime is ready.", "Starting Gujarati engine...",
                                                  "Gujarati engine is warm."}));
    EXPECT_TRUE(context.state->lock()->indic_port);
}

}  // namespace
}  // namespace app_lib::indic_dev
