#include <algorithm>
#include <cctype>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/dirs.h"
#include "base/files.h"
#include "base/proc.h"
#include "commands/llm.h"
#include "fakes/command_context.h"
#include "fakes/local_http_server.h"
#include "helpers/stand_in.h"
#include "llm/llm.h"

namespace app_lib::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LlmHome;
using testing::read_file;

// Has to equal what the download builds from config(): base "/releases", tag "b8429", then
// "llama-", the tag and the platform "bin-ubuntu-x64". If one side changes alone, the server
// answers 404.
const std::string archive_path = "/releases/b8429/llama-b8429-bin-ubuntu-x64.tar.gz";
// Only the leading "/hub" comes from config(); the rest is fixed by the download code, and its
// last part is also the file name expected in llm_dir().
const std::string model_hub_path = "/hub/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/qwen2.5-3b-instruct-q4_k_m.gguf";

// The first element is the program and the rest are its arguments, so the command must not be
// empty. A failed launch, a timeout or a non-zero exit is recorded with EXPECT, so the caller
// carries on with the output there is, or with "" if there is none.
std::string run_tool(const std::vector<std::string>& command) {
    process::SpawnOptions options;
    options.program = command.front();
    options.args.assign(command.begin() + 1, command.end());
    options.stdout_to = process::Output::capture();
    options.stderr_to = process::Output::capture();
    auto done = process::run(options, 60s);
    EXPECT_TRUE(done && done->status.success()) << (done ? done->err : done.error().text);
    return done ? done->out : "";
}

// A gzip-compressed tar of `names` below `root` (-P keeps "../" in member names).
std::string make_tar(const fs::path& root, const std::vector<std::string>& names) {
    // The archive goes beside root, not into it, because release_archive() packs "." and tar would
    // otherwise meet its own output. A root of "work/release" gives "work/release.tar.gz".
    const fs::path out = root.parent_path() / (root.filename().string() + ".tar.gz");
    std::vector<std::string> command = {"/usr/bin/tar", "-czPf", out.string(), "-C", root.string()};
    command.insert(command.end(), names.begin(), names.end());
    run_tool(command);
    return read_file(out);
}

// sha256sum prints the 64 hex digits first and the file name after them, hence the substr. The
// temporary stream closes at the end of its statement, so the bytes are on disk before the tool
// reads them.
std::string sha256_of(const std::string& bytes, const fs::path& scratch) {
    std::ofstream(scratch, std::ios::binary) << bytes;
    return run_tool({"/usr/bin/sha256sum", scratch.string()}).substr(0, 64);
}

// Creates missing parent folders first, since ofstream makes none, and replaces the content of an
// existing file.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The release layout: a top folder, the program, versioned libraries with their links, a CPU
// backend, and files that are not wanted.
std::string release_archive(const fs::path& work) {
    const fs::path top = work / "release" / "llama-b8429";
    fs::create_directories(top);
    fs::copy_file(testing::stand_in_program, top / "llama-server");
    write(top / "libllama.so.0.0.8429", "libllama");
    // Link targets are bare names, so the chain libllama.so, libllama.so.0, libllama.so.0.0.8429
    // still resolves after the files have been moved to another folder.
    fs::create_symlink("libllama.so.0.0.8429", top / "libllama.so.0");
    fs::create_symlink("libllama.so.0", top / "libllama.so");
    write(top / "libggml-cpu-haswell.so", "cpu");
    write(top / "README.md", "readme");
    write(top / "llama-cli", "other tool");
    // Packing "." keeps the top folder in the member names, which lets the download test check
    // that llama-b8429 is stripped.
    return make_tar(work / "release", {"."});
}

// stat follows links, so for a link this is the mode of its target. The mask drops the file type
// bits and leaves a value comparable to 0755.
unsigned mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 0777;
}

// Keeps the order of sending, which the tests rely on when they look for rising values.
std::vector<std::uint32_t> progress(const testing::RecordingEmitter& events) {
    std::vector<std::uint32_t> out;
    for (const auto& [name, payload] : events.sent()) {
        if (name == "llm-download-progress") out.push_back(payload.get<std::uint32_t>());
    }
    return out;
}

// gtest builds a new fixture for each test, so the recorded events and received requests do not
// carry over. The server is not started here: a test calls serve(), or adds its own routes and
// starts it.
struct LlmDownload : ::testing::Test {
    LlmHome home;
    testing::TempDir work;
    testing::CommandContext c{testing::fresh_state()};
    fakes::LocalHttpServer server;
    std::string archive;
    // Plain filler instead of a real model: the download stores the bytes without looking at their
    // format, and one string comparison then checks the whole file.
    std::string model = std::string(300'000, 'm');

    void SetUp() override {
        c.state->with([&](auto& s) { s.auth.status = store::state::AuthStatus::Authenticated; });
        archive = release_archive(work.path());
    }
    // The handlers capture the fixture and read archive and model when a request arrives, not when
    // the route is added.
    void serve() {
        server.server().Get(archive_path, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(archive, "application/gzip");
        });
        server.server().Get(model_hub_path, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(model, "application/octet-stream");
        });
        server.start();
    }
    // The tests call this after the server has started, because both base URLs come from it.
    DownloadConfig config(std::string digest) const {
        DownloadConfig config;
        config.release_base = server.url("/releases");
        config.release_tag = "b8429";
        config.platform = "bin-ubuntu-x64";
        config.model_hub_base = server.url("/hub");
        config.archive_sha256 = std::move(digest);
        config.stall_timeout = 5s;
        return config;
    }
    // Hashes the archive in memory, so the result fits what serve() sends but not what a test's
    // own route sends.
    std::string digest() { return sha256_of(archive, work.path() / "scratch"); }
};

// Follows one installation from download to shutdown. The steps build on each other: start_llm
// runs the program that the download unpacked, and the cleanup call needs it running.
TEST_F(LlmDownload, DownloadUnpacksFlatRunsAndPolishes) {
    serve();
    std::string upper = digest();
    // sha256sum prints lower case, so an upper-case digest shows that the comparison ignores case.
    // The lambda takes unsigned char because toupper is undefined for negative char values.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    const Status done = commands::download_llm(c.ctx, config(upper));
    ASSERT_TRUE(done) << done.error();

    const fs::path dir = llm_dir();
    EXPECT_EQ(mode_of(binary_path()), 0755u);
    EXPECT_EQ(read_file(model_path()), model);
    EXPECT_EQ(read_file(dir / "libllama.so.0.0.8429"), "libllama");
    // read_symlink returns the stored target, which proves that the links stayed links and were
    // not turned into copies. Reading libllama.so below then goes through both of them to the real
    // file.
    EXPECT_EQ(fs::read_symlink(dir / "libllama.so.0"), "libllama.so.0.0.8429");
    EXPECT_EQ(fs::read_symlink(dir / "libllama.so"), "libllama.so.0");
    EXPECT_EQ(read_file(dir / "libllama.so"), "libllama");
    EXPECT_TRUE(fs::exists(dir / "libggml-cpu-haswell.so"));
    for (const char* absent :
         {"README.md", "llama-cli", "llama-b8429", "llama-server.tar.gz", "llama-server.tar.gz.tmp",
          ".staging-llama-server", "qwen2.5-3b-instruct-q4_k_m.gguf.tmp"}) {
        // symlink_status does not follow links, so a dangling link under one of these names counts
        // as present too; exists() on the bare path would miss it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / absent))) << absent;
    }

    // The program's values up to 90, then 95 and 100, then the model's up to 100.
    const auto values = progress(c.events);
    // The model's progress may contain 95 as well, but find stops at the first one, which belongs
    // to the program.
    const auto ninety_five = std::find(values.begin(), values.end(), 95u);
    ASSERT_NE(ninety_five, values.end());
    ASSERT_EQ(*(ninety_five + 1), 100u);
    EXPECT_TRUE(std::is_sorted(values.begin(), ninety_five));
    EXPECT_EQ(*(ninety_five - 1), 90u);
    // Starts two places on, behind the program's 95 and 100, because the values may drop back when
    // the model begins. One is_sorted over the whole list would reject that.
    EXPECT_TRUE(std::is_sorted(ninety_five + 2, values.end()));
    EXPECT_EQ(values.back(), 100u);

    // Nothing more to fetch: no request, no event.
    const auto requests = server.received().size();
    const auto events = c.events.sent().size();
    // Both counts were taken after the first download, so any growth must come from this second
    // call.
    ASSERT_TRUE(commands::download_llm(c.ctx, config(digest())));
    EXPECT_EQ(server.received().size(), requests);
    EXPECT_EQ(c.events.sent().size(), events);

    // The unpacked program serves.
    ASSERT_TRUE(commands::start_llm(c.ctx, {100, 20ms, 2000ms}));
    EXPECT_EQ(*commands::test_llm_cleanup(c.ctx, "hello", std::string("message")), "Hello.");
    // Stopped here so that the process does not outlive the test.
    ASSERT_TRUE(commands::stop_llm(c.ctx));
}

// A digest that does not match ends the command before unpacking and before the model is fetched.
TEST_F(LlmDownload, DigestMismatchUnpacksNothing) {
    serve();
    const Status done = commands::download_llm(c.ctx, config(std::string(64, '0')));
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("does not have the expected SHA-256 digest"), std::string::npos) << done.error();
    EXPECT_FALSE(binary_exists());
    EXPECT_FALSE(model_exists());
    // The archive stays under its final name, which shows that the transfer was complete and that
    // the check afterwards failed.
    EXPECT_TRUE(fs::exists(llm_dir() / "llama-server.tar.gz"));
    const auto values = progress(c.events);
    // Values above 90 belong to the steps after the digest check, so none may show up here.
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](auto v) { return v <= 90; }));
}

TEST_F(LlmDownload, WithoutADigestOrAProgramOnPathTheDownloadIsRefusedInOneSentence) {
    serve();
    fs::create_directories(work.path() / "empty");
    // An existing but empty folder hides a llama-server installed on the test machine. The tools
    // used by the fixture are called by absolute path and don't depend on PATH.
    const testing::ScopedEnv path("PATH", (work.path() / "empty").string());
    const Status done = commands::download_llm(c.ctx, config(""));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "Smart Cleanup needs the llama-server program: install llama.cpp so that the llama-server command is "
              "found on your PATH (the section on Smart Cleanup in " +
                  paths::path_text(paths::readme_path()) + " says how), then try again.");
    // The refusal comes before the first request, so the model is not fetched either, although its
    // route is ready.
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(progress(c.events).empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(binary_path())));
}

TEST_F(LlmDownload, WithoutADigestTheLlamaServerOnPathIsUsedWhereItIsInstalled) {
    serve();
    const fs::path bin = work.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(testing::stand_in_program, bin / "llama-server");
    // PATH is searched from left to right, so the copy in bin wins over one in /usr/bin.
    const testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

    const Status done = commands::download_llm(c.ctx, config(""));
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(server.received().size(), 1u);  // the model only
    EXPECT_EQ(server.received()[0].path, model_hub_path);
    // The program is linked, not copied, which is why removing it from bin further down makes the
    // installation incomplete.
    EXPECT_EQ(fs::read_symlink(binary_path()), bin / "llama-server");
    EXPECT_EQ(read_file(model_path()), model);
    EXPECT_EQ(commands::to_json(commands::get_llm_status(c.ctx)).dump(),
              R"({"binaryDownloaded":true,"modelDownloaded":true,"serverRunning":false,"serverStarting":false,)"
              R"("startError":null})");

    ASSERT_TRUE(commands::start_llm(c.ctx, {100, 20ms, 2000ms}));
    const auto pid = parse_pid(read_file(pid_file_path()));
    ASSERT_TRUE(pid);
    // The running process reports a resolved path, so the expected one is made canonical too; the
    // temporary folder may itself lie behind a link.
    EXPECT_EQ(process::executable_of(*pid), fs::canonical(bin / "llama-server"));

    // The stale-server check accepts the system program and still refuses any other.
    process::SpawnOptions other;
    // Stands for an unrelated process whose id has ended up in the pid file. It sleeps for 30
    // seconds, long enough to be still running when checked.
    other.program = "/usr/bin/sleep";
    other.args = {"30"};
    auto sleeper = process::start_child(other);
    ASSERT_TRUE(sleeper) << sleeper.error();
    std::ofstream(pid_file_path()) << *(*sleeper)->id();
    kill_stale_server();
    // Must come before kill_and_wait, which would end the process itself and make the check
    // meaningless.
    EXPECT_FALSE(testing::process_ended(*(*sleeper)->id()));
    (*sleeper)->kill_and_wait();

    std::ofstream(pid_file_path()) << *pid;
    kill_stale_server();
    // The process may need a moment to end after the kill, so the check is repeated instead of
    // made once. stop_llm must then succeed although its server is already gone.
    EXPECT_TRUE(testing::eventually([&] { return testing::process_ended(*pid); }));
    ASSERT_TRUE(commands::stop_llm(c.ctx));

    // A link whose program was uninstalled reads as absent, and the next "download" links again.
    fs::remove(bin / "llama-server");
    EXPECT_FALSE(binary_exists());
    fs::copy_file(testing::stand_in_program, bin / "llama-server");
    // PATH still begins with bin, so the lookup finds the program that was just put back.
    EXPECT_TRUE(commands::download_llm(c.ctx, config("")));
    EXPECT_TRUE(binary_exists());
}

TEST_F(LlmDownload, ErrorStatusCreatesNoFileAndOldModelsGoFirst) {
    server.start();  // answers 404 to everything
    auto missing = download_binary(c.events, config(digest()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Download failed with status: 404 Not Found");
    EXPECT_FALSE(fs::exists(llm_dir() / "llama-server.tar.gz.tmp"));

    write(llm_dir() / "old-model.gguf", "old");
    write(llm_dir() / "notes.txt", "keep");
    // Contains ".gguf" twice but does not end in it. It has to survive, so the removal of old
    // models must go by the ending.
    write(llm_dir() / "qwen2.5-3b-instruct-q4_k_m.gguf.part.gguf.x", "keep");
    ASSERT_FALSE(download_model(c.events, config(digest())));
    EXPECT_FALSE(fs::exists(llm_dir() / "old-model.gguf"));  // removed, although the download failed
    EXPECT_TRUE(fs::exists(llm_dir() / "notes.txt"));
    EXPECT_TRUE(fs::exists(llm_dir() / "qwen2.5-3b-instruct-q4_k_m.gguf.part.gguf.x"));
}

TEST_F(LlmDownload, ProgressWithoutADeclaredLengthAssumesFifteenMillionBytes) {
    server.server().Get(archive_path, [](const httplib::Request&, httplib::Response& res) {
        // A chunked answer carries no Content-Length, so the download cannot know the total and
        // has to assume one.
        res.set_chunked_content_provider("application/gzip", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= 7'500'000) {
                sink.done();
                return true;
            }
            // Sends 30 chunks of 250,000 bytes; the minimum keeps the last one from passing
            // 7,500,000.
            const std::string chunk(std::min<std::size_t>(250'000, 7'500'000 - offset), 'z');
            return sink.write(chunk.data(), chunk.size());
        });
    });
    server.start();
    ASSERT_FALSE(download_binary(c.events, config(digest())));  // junk: its digest differs
    const auto values = progress(c.events);
    ASSERT_FALSE(values.empty());
    // Half of the assumed 15,000,000 bytes arrived, and the program's transfer counts up to 90, so
    // the last value is 45.
    EXPECT_EQ(values.back(), 45u);
}

TEST(LlmArchive, WantedNames) {
    for (const char* name : {"llama-server", "libllama.so", "libllama.so.0", "libllama.so.0.0.8429", "libggml.dylib",
                             "libggml-cpu-haswell.so"}) {
        EXPECT_TRUE(is_wanted_binary(name)) << name;
    }
    // Near misses: a version after ".so." must be present and consist of digits and dots, the
    // ending is case-sensitive, and the program name must match exactly.
    for (const char* name : {"llama-server.exe", "llama-server2", "README.md", "libllama.so.x", "libllama.so.",
                             "lib.SO", "libllama.so.0a", "llama-cli", ""}) {
        EXPECT_FALSE(is_wanted_binary(name)) << name;
    }
}

TEST(LlmArchive, ParentPathsAndLinkOnlyProgramsAreRefused) {
    testing::TempDir work;
    // The root lies one level down so that "../llama-server" names a real file that tar can pack.
    const fs::path root = work.path() / "tree" / "inner";
    fs::create_directories(root);
    fs::copy_file(testing::stand_in_program, work.path() / "tree" / "llama-server");
    // Ends in ".so" like a wanted library, but the two dots in its name get it refused.
    write(root / "lib..so", "dots");
    write(root / "libok.so.1", "ok");
    fs::create_symlink("../inner/libok.so.1", root / "libup.so");
    const fs::path dest = work.path() / "dest";
    fs::create_directories(dest);

    // "../llama-server" leaves the archive: refused, so there is no program.
    std::ofstream(work.path() / "parent.tar.gz", std::ios::binary)
        << make_tar(root, {"../llama-server", "lib..so", "libok.so.1", "libup.so"});
    auto parent = extract_binary_archive(work.path() / "parent.tar.gz", dest);
    ASSERT_FALSE(parent);
    // libok.so.1 in this archive is acceptable by itself, yet without a program nothing is
    // installed, not even the good files.
    EXPECT_EQ(parent.error(), "llama-server binary not found in archive");
    EXPECT_TRUE(fs::is_empty(dest));  // nothing moved in

    // The program only as a link.
    fs::create_symlink("libok.so.1", root / "llama-server");
    std::ofstream(work.path() / "link.tar.gz", std::ios::binary) << make_tar(root, {"llama-server", "libok.so.1"});
    // The name alone is not enough: the program has to be a regular file in the archive.
    EXPECT_EQ(extract_binary_archive(work.path() / "link.tar.gz", dest).error(),
              "llama-server binary not found in archive");
    EXPECT_TRUE(fs::is_empty(dest));

    // With the program: "lib..so" is skipped, the rest lands flat.
    fs::remove(root / "llama-server");
    // The link had to be removed first, because copy_file without options fails if the target
    // exists.
    fs::copy_file(testing::stand_in_program, root / "llama-server");
    std::ofstream(work.path() / "good.tar.gz", std::ios::binary)
        << make_tar(work.path() / "tree", {"inner/llama-server", "inner/lib..so", "inner/libok.so.1"});
    // Packed from "tree", so the members carry an "inner/" prefix that must be gone in dest. One
    // refused name drops that member and does not fail the archive.
    ASSERT_TRUE(extract_binary_archive(work.path() / "good.tar.gz", dest));
    EXPECT_TRUE(fs::exists(dest / "llama-server"));
    EXPECT_TRUE(fs::exists(dest / "libok.so.1"));
    EXPECT_FALSE(fs::exists(dest / "lib..so"));
    EXPECT_FALSE(fs::exists(dest / "inner"));
}

}  // namespace
}  // namespace app_lib::llm
