// Test side of the stand-in language-model server (helpers/stand_in_server.cpp): installing it,
// scripting it and reading what it recorded.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/llm.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::testing {

inline const std::filesystem::path stand_in_program = BRANSEL_STAND_IN_SERVER;

// True when no process with this id runs any more (gone, or a zombie awaiting its parent).
inline bool process_ended(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A private data directory (XDG_DATA_HOME) whose llm directory can hold the stand-in.
class LlmHome {
public:
    LlmHome() : env_("XDG_DATA_HOME", dir_.path().string()) {}

    std::filesystem::path dir() const { return llm::llm_dir(); }
    // The data directory the home lives in.
    const std::filesystem::path& root() const { return dir_.path(); }

    void install_server(const nlohmann::json& config = nlohmann::json::object()) {
        std::filesystem::create_directories(dir());
        std::filesystem::copy_file(stand_in_program, llm::binary_path(),
                                   std::filesystem::copy_options::overwrite_existing);
        configure(config);
    }
    void install_model() {
        std::filesystem::create_directories(dir());
        std::ofstream(llm::model_path()) << "GGUF";
    }
    void configure(const nlohmann::json& config) { std::ofstream(dir() / "stand-in.json") << config.dump(); }

    nlohmann::json args() const { return nlohmann::json::parse(read_file(dir() / "stand-in-args.json")); }
    std::vector<nlohmann::json> requests(const std::string& path) const {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_file(dir() / "stand-in-requests.jsonl"));
        for (std::string line; std::getline(in, line);) {
            auto request = nlohmann::json::parse(line);
            if (request["path"] == path) out.push_back(std::move(request));
        }
        return out;
    }
    std::vector<std::uint32_t> pids() const {
        std::vector<std::uint32_t> out;
        std::istringstream in(read_file(dir() / "stand-in-pids"));
        for (std::uint32_t pid; in >> pid;) out.push_back(pid);
        return out;
    }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// A reply of the stand-in's chat endpoint carrying `content`.
inline nlohmann::json chat_reply(const std::string& content) { return {{"status", 200}, {"content", content}}; }

}  // namespace app_lib::testing
