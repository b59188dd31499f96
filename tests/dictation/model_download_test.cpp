/*
 * Runs download_model end to end against a local HTTP server: it fetches a bzip2 tar, unpacks it
 * below a temporary directory and reports percents through an emitter. The fixture holds the
 * directory, server and emitter that the tests and their helpers share. A typical test registers a
 * handler, starts the server, runs the download, then checks the result, the files left on disk
 * and the events sent. Some handlers cut the body short, omit its length or hold it back, so that
 * failures and overlapping calls happen at a known point.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <atomic>
#include <future>
#include <thread>

#include "dictation/model_download.h"
#include "dictation/transcribe.h"
#include "fakes/local_http_server.h"
#include "fakes/recording_emitter.h"
#include "support/files.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace app_lib::dictation::transcribe {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TarBuilder;

// Serves both as the top directory inside the test archive and as the directory name expected
// after installing, so the two sides cannot drift apart.
const std::string model_name = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
const std::string archive_name = model_name + ".tar.bz2";

using testing::read_file;
using testing::write_file;

// A model archive with enough incompressible bytes to arrive in several pieces.
std::string model_archive(TarBuilder tar = {}) {
    // The fixed seed and wrapping 32-bit arithmetic give the same bytes on each run. Left as
    // zeros, the buffer would compress to almost nothing and the body would no longer span several
    // pieces.
    std::string noise(600'000, '\0');
    std::uint32_t x = 7;
    for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    // Entries already in the passed builder stay ahead of these, which lets a test put odd entries
    // before the good ones.
    tar.directory(model_name + "/")
        .file(model_name + "/tokens.txt", "<blk> 0\n")
        .file(model_name + "/encoder.int8.onnx", noise)
        .symlink(model_name + "/link", "tokens.txt");
    return testing::bzip2(tar.tar());
}

// Keeps the order of sending, which the callers' sorting and last-value checks depend on, and
// fails the calling test if an event has another name.
std::vector<std::uint32_t> percents(const testing::RecordingEmitter& emitter) {
    std::vector<std::uint32_t> out;
    for (const auto& [name, payload] : emitter.sent()) {
        EXPECT_EQ(name, "model-download-progress");
        out.push_back(payload.get<std::uint32_t>());
    }
    return out;
}

class ModelDownload : public ::testing::Test {
protected:
    void serve(std::string body) {
        // The handler runs after serve() has returned, so it holds its own copy of the body.
        server_.server().Get("/model.tar.bz2", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/x-bzip2");
        });
    }
    void start() { server_.start(); }

    Status download(std::string path = "/model.tar.bz2") {
        DownloadOptions options;
        options.url = server_.url(path);
        options.stall_timeout = std::chrono::milliseconds(2000);
        return download_model(models_.path(), "parakeet-tdt-0.6b", emitter_, options);
    }

    fs::path sherpa() const { return sherpa_dir(models_.path()); }
    std::vector<std::string> sherpa_listing() const {
        std::vector<std::string> names;
        // Directory iteration has no defined order, hence the sort. The iterator throws if the
        // directory is missing, so even an empty listing proves that sherpa() exists.
        for (const auto& e : fs::directory_iterator(sherpa())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are destroyed in reverse order, so the server goes away before the directory is
    // removed. Each test gets a fresh fixture and therefore starts with no files and no events.
    testing::TempDir models_;
    fakes::LocalHttpServer server_;
    testing::RecordingEmitter emitter_;
};

TEST_F(ModelDownload, ProgressThenTheModelInPlaceAndNothingElse) {
    serve(model_archive());
    start();
    ASSERT_TRUE(download()) << download().error();

    const auto sent = percents(emitter_);
    // Three closing values, 95, 96 and 100, plus at least one from the transfer itself. This also
    // keeps the size() - 3 index below in range.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(sent[sent.size() - 3], 95u);
    EXPECT_EQ(sent[sent.size() - 2], 96u);
    EXPECT_EQ(sent.back(), 100u);
    EXPECT_LT(sent.front(), 95u);

    EXPECT_THAT(sherpa_listing(), ElementsAre(model_name));
    EXPECT_TRUE(model_exists(models_.path(), "parakeet-tdt-0.6b"));
    // An empty model id must lead to the same directory that the download with a named id has
    // filled.
    EXPECT_EQ(read_file(model_dir(models_.path(), "") / "tokens.txt"), "<blk> 0\n");
    EXPECT_EQ(fs::file_size(model_dir(models_.path(), "") / "encoder.int8.onnx"), 600'000u);
    // symlink_status looks at the link itself; a plain exists() would follow it and report a
    // dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(model_dir(models_.path(), "") / "link")));
}

TEST_F(ModelDownload, ASecondDownloadReplacesTheModelDirectory) {
    serve(model_archive());
    start();
    fs::create_directories(model_dir(models_.path(), ""));
    // This file is not in the archive, so it would survive if the new files were merely unpacked
    // over the old directory.
    write_file(model_dir(models_.path(), "") / "stale.onnx", "old");
    ASSERT_TRUE(download());
    EXPECT_FALSE(fs::exists(model_dir(models_.path(), "") / "stale.onnx"));
    EXPECT_THAT(sherpa_listing(), ElementsAre(model_name));
}

TEST_F(ModelDownload, WithoutALengthProgressCountsAgainstTheModelSize) {
    const std::string body = model_archive();
    server_.server().Get("/model.tar.bz2", [body](const httplib::Request&, httplib::Response& res) {
        // A chunked response carries no Content-Length. The loop sends 65,536 bytes at a time and
        // std::min trims the last piece: 600,000 bytes would make nine full pieces and one of
        // 10,176.
        res.set_chunked_content_provider("application/x-bzip2", [body](size_t, httplib::DataSink& sink) {
            for (std::size_t at = 0; at < body.size(); at += 65536) {
                sink.write(body.data() + at, std::min<std::size_t>(65536, body.size() - at));
            }
            sink.done();
            return true;
        });
    });
    start();
    ASSERT_TRUE(download());
    const auto sent = percents(emitter_);
    // At least one transfer value must precede the final 96 and 100, otherwise the check on the
    // leading zeros would pass on an empty range.
    ASSERT_GE(sent.size(), 3u);
    // 600 KB of 487 MB is 0 percent.
    EXPECT_THAT(std::vector(sent.begin(), sent.end() - 2), ::testing::Each(0u));
    EXPECT_THAT(std::vector(sent.end() - 2, sent.end()), ElementsAre(96u, 100u));
}

TEST_F(ModelDownload, ANotFoundAnswerNamesTheStatusAndLeavesThePartFileAlone) {
    start();
    fs::create_directories(sherpa());
    // No handler is registered for /missing, so the server answers 404. The old content shows
    // whether the part file is opened for writing before the status has been checked.
    write_file(sherpa() / (archive_name + ".part"), "earlier");
    auto result = download("/missing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Download failed with status: 404 Not Found");
    EXPECT_EQ(read_file(sherpa() / (archive_name + ".part")), "earlier");
    EXPECT_TRUE(emitter_.sent().empty());
}

TEST_F(ModelDownload, ATruncatedBodyIsADownloadErrorAndNothingIsInstalled) {
    const std::string body = model_archive();
    server_.server().Get("/model.tar.bz2", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/x-bzip2",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     // The response promises body.size() bytes. The first call, at
                                     // offset 0, writes half of them; the next starts exactly at
                                     // that half and returns false, which drops the connection
                                     // early.
                                     if (offset >= body.size() / 2) return false;  // hang up
                                     sink.write(body.data() + offset, body.size() / 2 - offset);
                                     return true;
                                 });
    });
    start();
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), ::testing::StartsWith("Download error: "));
    EXPECT_FALSE(fs::exists(sherpa() / archive_name));
    EXPECT_FALSE(model_exists(models_.path(), ""));
    for (std::uint32_t p : percents(emitter_)) EXPECT_LE(p, 95u);
}

TEST_F(ModelDownload, TheRequestFailsWhenNoServerListens) {
    DownloadOptions options;
    // The server is never started here. The error prefix differs from that of a broken body,
    // because no response arrives at all.
    options.url = "http://127.0.0.1:1/model.tar.bz2";
    auto result = download_model(models_.path(), "", emitter_, options);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), ::testing::StartsWith("Download request failed: "));
}

TEST_F(ModelDownload, EntriesLeavingTheDirectoryAreRefusedAndTheRestInstalls) {
    TarBuilder evil;
    // These entries come before the model's own, so the install succeeds only if each is skipped
    // without ending the extraction.
    evil.file("../../outside.txt", "no").file("/abs-outside.txt", "no").file("../sibling.txt", "no");
    serve(model_archive(evil));
    start();
    ASSERT_TRUE(download());
    EXPECT_TRUE(model_exists(models_.path(), ""));
    EXPECT_FALSE(fs::exists(models_.path().parent_path() / "outside.txt"));
    EXPECT_FALSE(fs::exists(models_.path() / "sibling.txt"));
    EXPECT_FALSE(fs::exists("/abs-outside.txt"));
    std::vector<std::string> everything;
    // Listing the whole tree also catches a leftover archive, part file or symlink. The separate
    // checks above cover places outside this tree, which the listing cannot see.
    for (const auto& e : fs::recursive_directory_iterator(models_.path())) {
        everything.push_back(fs::relative(e.path(), models_.path()).generic_string());
    }
    std::sort(everything.begin(), everything.end());
    EXPECT_THAT(everything, ElementsAre("sherpa", "sherpa/" + model_name, "sherpa/" + model_name + "/encoder.int8.onnx",
                                        "sherpa/" + model_name + "/tokens.txt"));
}

TEST_F(ModelDownload, AnArchiveWithoutTokensIsIncompleteAndRemoved) {
    TarBuilder tar;
    tar.directory(model_name + "/").file(model_name + "/encoder.onnx", "e");
    serve(testing::bzip2(tar.tar()));
    start();
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Model extraction incomplete: tokens.txt missing");
    EXPECT_THAT(sherpa_listing(), ::testing::IsEmpty());
}

TEST_F(ModelDownload, AFailedExtractionKeepsTheArchive) {
    // The bzip2 layer is valid, so the failure comes from reading the tar inside it, after the
    // download has completed. The archive therefore remains under its final name, and 96 is sent
    // but not 100.
    serve(testing::bzip2("this is not a tar archive, only some text that is long enough......"));
    start();
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), ::testing::StartsWith("Failed to read tar"));
    EXPECT_THAT(sherpa_listing(), ElementsAre(archive_name));
    EXPECT_THAT(percents(emitter_), ::testing::Contains(96u));
    EXPECT_THAT(percents(emitter_), ::testing::Not(::testing::Contains(100u)));
}

TEST_F(ModelDownload, ASecondCallWhileOneRunsIsRefused) {
    const std::string body = model_archive();
    std::promise<void> requested, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls = 0;
    server_.server().Get("/model.tar.bz2", [&, body](const httplib::Request&, httplib::Response& res) {
        // The last download calls this handler again, and setting a promise twice throws, so only
        // the first request signals.
        if (calls++ == 0) requested.set_value();
        released.wait();
        res.set_content(body, "application/x-bzip2");
    });
    start();
    auto first = std::async(std::launch::async, [&] { return download(); });
    // Waits until the first download has reached the server and is held there; without this the
    // second call could start first and not be refused.
    requested.get_future().wait();

    // A separate emitter keeps the first download's events, sent from another thread, out of the
    // check that the refused call emits nothing.
    testing::RecordingEmitter second_events;
    DownloadOptions options;
    options.url = server_.url("/model.tar.bz2");
    auto second = download_model(models_.path(), "parakeet-tdt-0.6b", second_events, options);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "A download of this model is already in progress");
    EXPECT_TRUE(second_events.sent().empty());

    // Must come before first.get(), which waits for a response the handler is still holding. The
    // shared future then stays ready, so the later request passes straight through.
    release.set_value();
    auto done = first.get();
    EXPECT_TRUE(done) << done.error();
    // Once it has finished, the next one runs.
    EXPECT_TRUE(download());
}

TEST_F(ModelDownload, AStalledTransferEnds) {
    const std::string body = model_archive();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server_.server().Get("/model.tar.bz2", [&, body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/x-bzip2",
                                 [body, released](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) {
                                         released.wait();
                                         return false;
                                     }
                                     // Delivers 1,000 bytes so that the transfer has begun, after
                                     // which the next call blocks. The 300 ms stall timeout then
                                     // has to end the download.
                                     sink.write(body.data(), 1000);
                                     return true;
                                 });
    });
    start();
    DownloadOptions options;
    options.url = server_.url("/model.tar.bz2");
    options.stall_timeout = std::chrono::milliseconds(300);
    auto result = download_model(models_.path(), "", emitter_, options);
    // Lets the blocked provider return. It stands before the ASSERT because a failing ASSERT
    // leaves the test at once.
    release.set_value();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), ::testing::StartsWith("Download error: "));
}

}  // namespace
}  // namespace app_lib::dictation::transcribe
