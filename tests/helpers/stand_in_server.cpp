// A stand-in for the language-model server, built as "llama-server", and the child-process test
// program of the supervisor tests.
//
// Server mode (any command line with --port N): listens on 127.0.0.1:N and answers
//   GET /health                 503 (a loading error) for the first `loading_polls` polls, then
//                               200 with `health_body` (default {"status":"ok"});
//   POST /v1/chat/completions   the scripted `replies` in turn (the last one repeats).
// It writes its command line to stand-in-args.json, appends its process id to stand-in-pids and
// every request, as one JSON line, to stand-in-requests.jsonl. The configuration is stand-in.json;
// all these files sit beside the
// program (its own directory, found through /proc/self/exe). Configuration keys:
//   loading_polls (1), health_body, health_delay_ms (0), replies [{status, body | content, delay_ms}],
//   on_start: "serve" | "exit" | "hang" | "crash", ignore_sigterm (false).
//
// Helper mode (first argument --helper MODE):
//   exit N          exit with status N
//   sleep           sleep until killed (with --ignore-sigterm SIGTERM does nothing)
//   echo            write "out:<ENV BRANSEL_HELPER_VALUE>" to stdout, "err" to stderr, the working
//                   directory on a second stdout line
//   fds             print the open descriptor numbers, one a line
//   stdin           print how many bytes standard input held
//   grandchild      start a sleeping child, print its pid, then sleep
//   pgid            print whether the process leads its own process group ("leader" or "member")
//   flood N         write N bytes to stdout and N to stderr, then exit 0
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

[[noreturn]] void sleep_forever() {
    for (;;) ::pause();
}

int helper(const std::vector<std::string>& args) {
    const std::string mode = args.size() > 2 ? args[2] : "";
    const bool ignore_term = std::find(args.begin(), args.end(), "--ignore-sigterm") != args.end();
    if (ignore_term) std::signal(SIGTERM, SIG_IGN);
    if (mode == "exit") return args.size() > 3 ? std::atoi(args[3].c_str()) : 0;
    if (mode == "sleep") sleep_forever();
    if (mode == "echo") {
        const char* value = std::getenv("BRANSEL_HELPER_VALUE");
        std::cout << "out:" << (value ? value : "") << "\n" << fs::current_path().string() << "\n";
        std::cerr << "err";
        return 0;
    }
    if (mode == "fds") {
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            std::cout << entry.path().filename().string() << "\n";
        return 0;
    }
    if (mode == "stdin") {
        std::string all((std::istreambuf_iterator<char>(std::cin)), {});
        std::cout << all.size() << "\n";
        return 0;
    }
    if (mode == "grandchild") {
        const pid_t pid = ::fork();
        if (pid == 0) sleep_forever();
        std::cout << pid << std::endl;
        sleep_forever();
    }
    if (mode == "pgid") {
        std::cout << (::getpgrp() == ::getpid() ? "leader" : "member") << "\n";
        return 0;
    }
    if (mode == "flood") {
        const std::string chunk(args.size() > 3 ? std::stoul(args[3]) : 0, 'x');
        std::cout << chunk << std::flush;
        std::cerr << chunk << std::flush;
        return 0;
    }
    std::cerr << "unknown helper mode\n";
    return 2;
}

fs::path own_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

json read_config(const fs::path& dir) {
    std::ifstream in(dir / "stand-in.json");
    if (!in) return json::object();
    return json::parse(in, nullptr, false);
}

class Server {
public:
    Server(fs::path dir, json config) : dir_(std::move(dir)), config_(std::move(config)) {}

    int serve(int port) {
        server_.Get("/health", [this](const httplib::Request& req, httplib::Response& res) { health(req, res); });
        server_.Post("/v1/chat/completions",
                     [this](const httplib::Request& req, httplib::Response& res) { chat(req, res); });
        return server_.listen("127.0.0.1", port) ? 0 : 1;
    }

private:
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        std::ofstream out(dir_ / "stand-in-requests.jsonl", std::ios::app);
        out << json{{"method", req.method}, {"path", req.path}, {"body", req.body}}.dump() << "\n";
    }

    void health(const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::this_thread::sleep_for(std::chrono::milliseconds(config_.value("health_delay_ms", 0)));
        int loading = config_.value("loading_polls", 1);
        {
            std::lock_guard lock(mutex_);
            if (health_polls_++ < loading) {
                res.status = 503;
                res.set_content(R"({"error":{"code":503,"message":"Loading model"}})", "application/json");
                return;
            }
        }
        res.status = 200;
        const auto body = config_.find("health_body");
        if (body == config_.end()) {
            res.set_content(R"({"status":"ok"})", "application/json");
        } else {
            res.set_content(body->is_string() ? body->get<std::string>() : body->dump(), "application/json");
        }
    }

    void chat(const httplib::Request& req, httplib::Response& res) {
        record(req);
        json reply = {{"status", 200}, {"content", "{\"cleaned_text\": \"Hello.\"}"}};
        {
            std::lock_guard lock(mutex_);
            const auto replies = config_.value("replies", json::array());
            if (!replies.empty()) reply = replies.at(std::min(chat_count_, replies.size() - 1));
            ++chat_count_;
        }
        if (reply.contains("delay_ms"))
            std::this_thread::sleep_for(std::chrono::milliseconds(reply["delay_ms"].get<int>()));
        res.status = reply.value("status", 200);
        if (reply.contains("body")) {
            const auto& body = reply["body"];
            res.set_content(body.is_string() ? body.get<std::string>() : body.dump(), "application/json");
            return;
        }
        json answer = {
            {"id", "chatcmpl-1"},
            {"object", "chat.completion"},
            {"choices", json::array({{{"index", 0},
                                      {"finish_reason", "stop"},
                                      {"message", {{"role", "assistant"}, {"content", reply["content"]}}}}})}};
        res.set_content(answer.dump(), "application/json");
    }

    fs::path dir_;
    json config_;
    httplib::Server server_;
    std::mutex mutex_;
    int health_polls_ = 0;
    std::size_t chat_count_ = 0;
};

int server_mode(const std::vector<std::string>& args) {
    const fs::path dir = own_dir();
    std::ofstream(dir / "stand-in-args.json") << json(std::vector<std::string>(args.begin() + 1, args.end())).dump();
    std::ofstream(dir / "stand-in-pids", std::ios::app) << ::getpid() << std::endl;
    json config = read_config(dir);
    if (config.is_discarded()) config = json::object();
    if (config.value("ignore_sigterm", false)) std::signal(SIGTERM, SIG_IGN);
    const std::string on_start = config.value("on_start", "serve");
    if (on_start == "exit") return 1;
    if (on_start == "crash") std::abort();
    if (on_start == "hang") sleep_forever();
    int port = 0;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--port") port = std::atoi(args[i + 1].c_str());
    }
    if (port <= 0) return 2;
    return Server(dir, std::move(config)).serve(port);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() > 1 && args[1] == "--helper") return helper(args);
    return server_mode(args);
}
