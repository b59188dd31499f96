// The Gujarati engine's files in a temporary root: the stand-in interpreter, bootstrap and server
// script of tests/helpers/indic, and the environment that points the engine at them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "indic/indic.h"
#include "support/data_dir_fixture.h"

namespace app_lib::indic {

namespace fs = std::filesystem;
using testing::ScopedEnv;

inline const fs::path helpers_dir = fs::path(BRANSEL_TEST_FIXTURES).parent_path() / "helpers" / "indic";

// The stream is a temporary, so it is flushed and closed at the semicolon, before the mode changes
// and before a test runs the file; Linux refuses to execute a file still open for writing. Parent
// folders come first because ofstream does not create them.
inline void write_executable(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
}

class IndicTest : public testing::DataDirTest {
protected:
    // The space in the folder name makes the tests fail if a path is split on blanks on its way to
    // a command.
    fs::path root() const { return tmp_.path() / "engine root"; }
    fs::path calls_file() const { return tmp_.path() / "calls.txt"; }
    // A missing file reads as an empty list, so a test can remove it to start a new record.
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
        // ASSERT_TRUE returns from this helper alone, so a calling test carries on after a failed
        // step here. The interpreter has to be copied before the pip command that it runs.
        install_server_script();
        fs::create_directories(root() / ".venv-indic-gujarati" / "bin");
        fs::copy_file(helpers_dir / "venv-python", python_path(), fs::copy_options::overwrite_existing);
        ASSERT_TRUE(run_command_logged(python_path().string(), {"-m", "pip", "install", "nemo_toolkit[asr]"}, root(),
                                       "stubs", 10));
        ASSERT_TRUE(mark_ready());
    }

    // The blanks and the newline around the value check that it is trimmed. These members are
    // initialised after the base class, so tmp_ already exists for them.
    ScopedEnv root_env_{"BRANSEL_INDIC_REPO_ROOT", "  " + root().string() + " \n"};
    ScopedEnv python_env_{"BRANSEL_INDIC_PYTHON", std::nullopt};
    ScopedEnv script_env_{"BRANSEL_INDIC_SERVER_SCRIPT", std::nullopt};
    ScopedEnv model_env_{"BRANSEL_INDIC_MODEL", std::nullopt};
    ScopedEnv bootstrap_env_{"BRANSEL_INDIC_BOOTSTRAP_PYTHON", (helpers_dir / "bootstrap-python").string()};
    // The helpers folder goes in front so that its git is found before an installed one, while the
    // old PATH still serves the other tools.
    ScopedEnv path_env_{"PATH", helpers_dir.string() + ":" + std::string(std::getenv("PATH"))};
    ScopedEnv calls_env_{"STAND_IN_CALLS", calls_file().string()};
};

}  // namespace app_lib::indic
