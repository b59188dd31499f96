/*
 * Takes the speech model commands through their whole path: an archive built in memory is served
 * over local HTTP, downloaded, unpacked under a temporary data directory and loaded into the
 * shared state. XDG_DATA_HOME points at that directory before a test body runs, so the paths the
 * commands work out land there. A test that downloads calls serve() before local(), which asks the
 * server for its URL. With use_installed_models() the context answers from the files on disk, so a
 * load gives a real recognizer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/dirs.h"
#include "commands/dispatch.h"
#include "commands/model.h"
#include "dictation/transcribe.h"
#include "fakes/command_context.h"
#include "fakes/local_http_server.h"
#include "support/files.h"
#include "support/fixture_model.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/wav_reader.h"

namespace app_lib::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandContext;
using testing::TarBuilder;

const fs::path fixtures = BRANSEL_TEST_FIXTURES;
const std::string model_name = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";

using testing::read_file;

// The fixture model packed the way the published archive is, as an archiver on macOS writes it: the
// AppleDouble metadata "._NAME" ahead of each file.
std::string fixture_archive(bool with_encoder = true) {
    TarBuilder tar;
    tar.directory(model_name + "/").directory(model_name + "/test_wavs/");
    tar.file(model_name + "/test_wavs/0.wav", read_file(fixtures / "wav/hello16k.wav"));
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
        // Skips the encoder together with its metadata file: the archive still unpacks, but the
        // model it gives cannot load.
        if (!with_encoder && std::string_view(name) == "encoder.int8.onnx") continue;
        // The length is given because the literal begins with a null byte, at which a plain C
        // string would end: 8 bytes before the text and 8 of text make 16.
        tar.file(model_name + "/._" + name, std::string("\0\x05\x16\x07\0\x02\0\0Mac OS X", 16));
        tar.file(model_name + "/" + name, read_file(fixtures / testing::nemo_fixture / name));
    }
    return testing::bzip2(tar.tar());
}

store::state::AppState signed_in() {
    store::state::AppState s = testing::fresh_state();
    s.auth.status = store::state::AuthStatus::Authenticated;
    s.auth.user_id = "user-1";
    return s;
}

class ModelCommands : public ::testing::Test {
protected:
    // The handler copies the body, since it runs on a later request, when the parameter is gone.
    void serve(std::string body) {
        server_.server().Get("/m.tar.bz2", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/x-bzip2");
        });
        server_.start();
    }
    dictation::transcribe::DownloadOptions local() const {
        dictation::transcribe::DownloadOptions options;
        options.url = server_.url("/m.tar.bz2");
        return options;
    }

    // The data directory's speech models in place of the fake's answers.
    void use_installed_models(CommandContext& c) { c.fake_models.real = &installed_; }

    commands::InstalledSpeechModels installed_;
    testing::TempDir home_;
    // Declared after home_, whose path it reads, and so destroyed before it.
    testing::ScopedEnv data_home_{"XDG_DATA_HOME", home_.path().string()};
    fakes::LocalHttpServer server_;
};

TEST_F(ModelCommands, SignedOutDownloadIsRefusedWithoutEvents) {
    CommandContext c(testing::fresh_state());
    auto result = download_model(c.ctx, "parakeet-tdt-0.6b");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "auth_required");
    EXPECT_TRUE(c.events.sent().empty());
    // The refusal comes before anything touches the disk: not even the models directory is made.
    EXPECT_FALSE(fs::exists(paths::models_dir()));
}

TEST_F(ModelCommands, DownloadInstallsAndLoadsTheRecognizerThatDictationUses) {
    serve(fixture_archive());
    CommandContext c(signed_in());
    use_installed_models(c);
    // Set ahead of the download, because the load happens inside that same call.
    c.state->with([&](auto& s) { s.settings.beam_search = true; });
    ASSERT_FALSE(speech_model_exists("parakeet-tdt-0.6b"));

    auto result = download_model_from(c.ctx, "parakeet-tdt-0.6b", local());
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(speech_model_exists("parakeet-tdt-0.6b"));
    EXPECT_EQ(c.events.sent().back().second, 100);
    for (const auto& e : fs::directory_iterator(dictation::transcribe::model_dir(paths::models_dir(), ""))) {
        EXPECT_FALSE(e.path().filename().string().starts_with("._")) << e.path();
    }

    // Copies the shared pointer out, so the transcription below runs without the state's lock.
    auto recognizer = c.state->with([](auto& s) { return s.recognizer; });
    ASSERT_TRUE(recognizer);
    auto text = dictation::transcribe::transcribe(*recognizer, testing::read_wav_mono16(fixtures / "wav/hello16k.wav"));
    EXPECT_EQ(text.value_or(text.error()), "hello world this is a test");

    // The launch's load keeps a recognizer another load set meanwhile and fills an empty one;
    // the old recognizer lives while held.
    load_configured_model(c.ctx);
    EXPECT_EQ(c.state->with([](auto& s) { return s.recognizer; }), recognizer);
    c.state->with([&](auto& s) { s.recognizer.reset(); });
    load_configured_model(c.ctx);
    const auto reloaded = c.state->with([](auto& s) { return s.recognizer; });
    ASSERT_TRUE(reloaded);
    EXPECT_NE(reloaded, recognizer);
    // The state gave up its reference at the reset, so the local one is the last: nothing else
    // keeps a replaced recognizer in memory.
    EXPECT_EQ(recognizer.use_count(), 1);
}

TEST_F(ModelCommands, AModelThatDoesNotLoadKeepsThePreviousRecognizer) {
    serve(fixture_archive(false));
    CommandContext c(signed_in());
    use_installed_models(c);
    auto result = download_model_from(c.ctx, "parakeet-tdt-0.6b", local());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Model downloaded but failed to load: Encoder model file not found");
    // None was set before the download, so the failed load must leave the slot empty.
    EXPECT_FALSE(c.state->with([](auto& s) { return s.recognizer; }));
}

TEST_F(ModelCommands, StatusAnswersForAnyIdWithTheOneModel) {
    dispatch::Table table;
    register_model_commands(table);
    CommandContext c(testing::fresh_state());
    const dispatch::Command* status = table.find("get_model_status");
    ASSERT_NE(status, nullptr);
    ASSERT_NE(table.find("download_model"), nullptr);

    auto answer = (*status)(c.ctx, dispatch::Args::from_json("get_model_status", {{"model", "whisper-base"}}));
    ASSERT_TRUE(answer) << answer.error();
    // The unknown id comes back as it was sent, and a signed-out state gets an answer too.
    // Comparing text fixes the order of the keys as well.
    EXPECT_EQ(json::to_compact(*answer), R"({"model":"whisper-base","downloaded":false,"sizeBytes":487000000})");

    testing::install_fixture_model(fixtures, paths::models_dir());
    EXPECT_TRUE(get_model_status("whisper-base").downloaded);
}

TEST_F(ModelCommands, FilesThatAppearWhileRunningAreLoadedWhenTheStatusFindsThem) {
    dispatch::Table table;
    register_model_commands(table);
    CommandContext c(signed_in());
    use_installed_models(c);
    const dispatch::Command* status = table.find("get_model_status");
    const auto args = dispatch::Args::from_json("get_model_status", {{"model", "parakeet-tdt-0.6b"}});
    ASSERT_TRUE((*status)(c.ctx, args));
    // A zero wait asks without blocking. The check fails only if no load is pending and a
    // recognizer is there, which without files cannot be.
    EXPECT_FALSE(wait_for_model_load(c.ctx, std::chrono::milliseconds(0)) &&
                 c.state->with([](auto& s) { return s.recognizer; }));

    testing::install_fixture_model(fixtures, paths::models_dir());
    // The status call itself starts the load and returns before it must be done, hence the wait
    // that follows.
    ASSERT_TRUE((*status)(c.ctx, args));
    // A limit against a hang only: under the sanitizers on a busy machine the load took 37 s.
    ASSERT_TRUE(wait_for_model_load(c.ctx, std::chrono::seconds(100)));
    const auto loaded = c.state->with([](auto& s) { return s.recognizer; });
    ASSERT_TRUE(loaded);
    // A recognizer in place is not loaded again.
    EXPECT_FALSE(load_model_that_appeared(c.ctx));
    // Compares pointers, so a reload of the same files would show.
    EXPECT_EQ(c.state->with([](auto& s) { return s.recognizer; }), loaded);
}

}  // namespace
}  // namespace app_lib::commands
