#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "base/build_settings.h"
#include "base/resources.h"
#include "dictation/transcribe.h"
#include "support/files.h"
#include "support/fixture_model.h"
#include "support/temp_dir.h"
#include "support/wav_reader.h"

namespace app_lib::dictation::transcribe {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

const fs::path fixtures = BRANSEL_TEST_FIXTURES;
constexpr std::string_view model_id = "parakeet-tdt-0.6b";
constexpr const char* create_failed = "Failed to create sherpa-onnx recognizer \u2014 check model files";

void write_file(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

using testing::read_file;

LoadOptions options(const fs::path& library_dir, bool debug = false) {
    LoadOptions out;
    out.library_dir = library_dir;
    out.debug = debug;
    return out;
}

TEST(TranscribeModelInfo, EveryIdGivesTheOneKnownModel) {
    for (std::string_view id : {"parakeet-tdt-0.6b", "tiny", "whisper-base", ""}) {
        const ModelInfo info = model_info(id);
        EXPECT_EQ(info.archive_name, "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2") << id;
        EXPECT_EQ(info.dir_name, "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8") << id;
        EXPECT_EQ(info.download_url, std::string(build::model_download_base) +
                                         "/k2-fsa/sherpa-onnx/releases/download/asr-models/"
                                         "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2");
        EXPECT_EQ(info.size_bytes, 487000000u);
        EXPECT_EQ(model_size_bytes(id), 487000000u);
    }
    EXPECT_EQ(model_dir("/m", "tiny"), fs::path("/m/sherpa/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"));
}

TEST(TranscribeModelFiles, FindModelFileLowerCasesNamesAndNeedsOnnxEnding) {
    TempDir tmp;
    write_file(tmp.path() / "Encoder.INT8.ONNX", "x");
    write_file(tmp.path() / "decoder.onnx.bak", "x");
    fs::create_directory(tmp.path() / "joiner-dir.onnx");
    EXPECT_EQ(find_model_file(tmp.path(), "encoder"), tmp.path() / "Encoder.INT8.ONNX");
    EXPECT_EQ(find_model_file(tmp.path(), "decoder"), std::nullopt);
    EXPECT_EQ(find_model_file(tmp.path(), "joiner"), tmp.path() / "joiner-dir.onnx");
    EXPECT_EQ(find_model_file(tmp.path() / "missing", "encoder"), std::nullopt);
}

TEST(TranscribeModelFiles, TokensAloneCountAsInstalledButDoNotLoad) {
    TempDir tmp;
    EXPECT_FALSE(model_exists(tmp.path(), model_id));
    fs::create_directories(model_dir(tmp.path(), model_id));
    write_file(model_dir(tmp.path(), model_id) / "tokens.txt", "<blk> 0\n");
    EXPECT_TRUE(model_exists(tmp.path(), model_id));
    auto loaded = load_model(tmp.path(), model_id, false);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Encoder model file not found");
}

TEST(TranscribeThreads, HalfTheProcessorsWithinTwoToSix) {
    const std::pair<std::optional<unsigned>, int> cases[] = {
        {1, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {9, 4}, {10, 5}, {11, 5}, {12, 6}, {16, 6}, {0, 4}, {std::nullopt, 4}};
    for (const auto& [processors, threads] : cases) {
        EXPECT_EQ(recognizer_threads(processors), threads) << processors.value_or(0);
    }
}

TEST(TranscribeChunks, ThirtySecondWindowsOverlapByOneSecond) {
    struct Case {
        std::size_t samples;
        std::vector<std::pair<std::size_t, std::size_t>> chunks;  // start, length
    };
    const Case cases[] = {
        {0, {{0, 0}}},
        {480000, {{0, 480000}}},
        {480001, {{0, 480000}, {464000, 16001}}},
        {1120000, {{0, 480000}, {464000, 480000}, {928000, 192000}}},
    };
    for (const Case& c : cases) {
        std::vector<float> samples(c.samples);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
        const auto chunks = chunk_audio(samples, 16000, 30.0f, 1.0f);
        ASSERT_EQ(chunks.size(), c.chunks.size()) << c.samples;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].size(), c.chunks[i].second) << c.samples << " chunk " << i;
            if (!chunks[i].empty()) {
                EXPECT_EQ(chunks[i].front(), static_cast<float>(c.chunks[i].first));
            }
        }
    }
}

TEST(TranscribeChunks, DegenerateWindowsStillEnd) {
    std::vector<float> samples(10, 0.5f);
    EXPECT_EQ(chunk_audio(samples, 16000, 0.0f, 0.0f).size(), 10u);
    EXPECT_EQ(chunk_audio(samples, 10, 0.5f, 0.5f).size(), 2u);
}

TEST(TranscribeMerge, SeamsAreRemoved) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, ""},
        {{"  ", "\n", ""}, ""},
        {{" one "}, "one"},
        {{"Hello world.", "world. How are you"}, "Hello world. How are you"},
        {{"the End,", "end of it"}, "the End, of it"},
        {{"a b c", "b c"}, "a b c"},
        {{"x a a", "a a y"}, "x a a y"},
        {{"a b", "c  d"}, "a b c  d"},
        {{"", "a b", "  ", "b c"}, "a b c"},
        {{"don't", "dont stop"}, "don't dont stop"},
        {{"CAFÉ", "café noir"}, "CAFÉ noir"},
        {{"ΟΔΟΣ", "οδος μας"}, "ΟΔΟΣ μας"},
        {{"«quoted»", "quoted again"}, "«quoted» quoted again"},
        {{"1 2 3 4 5 6 7 8 9", "1 2 3 4 5 6 7 8 9 10"}, "1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9 10"},
        {{"0 1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8 9"}, "0 1 2 3 4 5 6 7 8 9"},
        {{"a b", "a b", "b c"}, "a b c"},
    };
    for (const auto& [texts, merged] : cases) {
        EXPECT_EQ(merge_transcriptions(texts), merged) << ::testing::PrintToString(texts);
    }
}

// ---- with the real library and the synthetic model ----------------------------------------

class TranscribeLibrary : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testing::install_fixture_model(fixtures, models_.path()); }

    Result<std::shared_ptr<SherpaRecognizer>> load(bool beam, bool debug = false) {
        return load_model(models_.path(), model_id, beam, options("", debug));
    }

    TempDir models_;
    fs::path dir_;
};

TEST_F(TranscribeLibrary, EveryConfiguredValueArrivesAndTheFixtureDecodes) {
    for (const bool beam : {true, false}) {
        ::testing::internal::CaptureStderr();
        auto recognizer = load(beam, true);
        const std::string dump = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(recognizer) << recognizer.error();

        const int threads = recognizer_threads(process::usable_cores());
        for (const std::string& expected : std::vector<std::string>{
                 "sampling_rate=16000", "feature_dim=80",
                 "encoder_filename=\"" + (dir_ / "encoder.onnx").string() + "\"",
                 "decoder_filename=\"" + (dir_ / "decoder.onnx").string() + "\"",
                 "joiner_filename=\"" + (dir_ / "joiner.onnx").string() + "\"",
                 "tokens=\"" + (dir_ / "tokens.txt").string() + "\"", "num_threads=" + std::to_string(threads) + ",",
                 "debug=True", "provider=\"cpu\"", "model_type=\"\"",
                 std::string("decoding_method=\"") + (beam ? "modified_beam_search" : "greedy_search") + "\"",
                 std::string("max_active_paths=") + (beam ? "8" : "4") + ",", "lm_config=OfflineLMConfig(model=\"\"",
                 "hotwords_file=\"\"", "rule_fsts=\"\""}) {
            EXPECT_THAT(dump, HasSubstr(expected)) << (beam ? "beam" : "greedy");
        }

        auto hello = transcribe(**recognizer, testing::read_wav_mono16(fixtures / "wav/hello16k.wav"));
        ASSERT_TRUE(hello) << hello.error();
        EXPECT_EQ(*hello, "hello world this is a test");
        auto silence = transcribe(**recognizer, testing::read_wav_mono16(fixtures / "wav/silence2s.wav"));
        ASSERT_TRUE(silence) << silence.error();
        EXPECT_EQ(*silence, "");
    }
}

TEST_F(TranscribeLibrary, DebugIsOffByDefault) {
    ::testing::internal::CaptureStderr();
    auto recognizer = load(false);
    const std::string dump = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recognizer) << recognizer.error();
    EXPECT_THAT(dump, ::testing::Not(HasSubstr("OfflineRecognizerConfig(")));
}

TEST_F(TranscribeLibrary, TwoThreadsDecodeWithOneRecognizer) {
    auto recognizer = load(false);
    ASSERT_TRUE(recognizer) << recognizer.error();
    const std::vector<float> samples = testing::read_wav_mono16(fixtures / "wav/hello16k.wav");
    Result<std::string> results[2];
    std::thread other([&] { results[1] = transcribe(**recognizer, samples); });
    results[0] = transcribe(**recognizer, samples);
    other.join();
    for (const auto& r : results) EXPECT_EQ(r.value_or(r.error()), "hello world this is a test");
}

TEST_F(TranscribeLibrary, MissingOrDamagedFilesAreLoadErrorsAndTheProcessSurvives) {
    const std::string onnx_joiner = read_file(dir_ / "joiner.onnx");
    const std::pair<std::function<void(const fs::path&)>, std::string> cases[] = {
        {[](const fs::path& d) { fs::remove_all(d); }, "Model directory not found: " + dir_.string()},
        {[](const fs::path& d) { fs::remove(d / "encoder.onnx"); }, "Encoder model file not found"},
        {[](const fs::path& d) { fs::remove(d / "decoder.onnx"); }, "Decoder model file not found"},
        {[](const fs::path& d) { fs::remove(d / "joiner.onnx"); }, "Joiner model file not found"},
        {[](const fs::path& d) { fs::remove(d / "tokens.txt"); }, "tokens.txt not found"},
        {[](const fs::path& d) { write_file(d / "joiner.onnx", "this is not a model\n"); }, create_failed},
        {[](const fs::path& d) { write_file(d / "decoder.onnx", ""); }, create_failed},
        {[&](const fs::path& d) { write_file(d / "joiner.onnx", onnx_joiner.substr(0, 300)); }, create_failed},
        {[](const fs::path& d) {
             fs::remove(d / "encoder.onnx");
             fs::create_directory(d / "encoder.onnx");
         },
         create_failed},
        // Well-formed ONNX in the wrong place: only the library can tell.
        {[](const fs::path& d) {
             fs::copy_file(d / "joiner.onnx", d / "encoder.onnx", fs::copy_options::overwrite_existing);
         },
         create_failed},
        {[](const fs::path& d) { write_file(d / "tokens.txt", "no ids here\n"); }, create_failed},
        // A model type the library does not know ends its process: only the check in a
        // process of its own sees that.
        {[](const fs::path& d) {
             std::string encoder = read_file(d / "encoder.onnx");
             encoder.replace(encoder.find("zipformer"), 9, "bogusform");
             write_file(d / "encoder.onnx", encoder);
         },
         create_failed},
    };
    for (const auto& [damage, error] : cases) {
        testing::install_fixture_model(fixtures, models_.path());
        damage(dir_);
        ::testing::internal::CaptureStderr();
        auto recognizer = load(true);
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(recognizer) << error;
        EXPECT_EQ(recognizer.error(), error);
        fs::remove_all(dir_);
    }
}

// A token list the library would read as no tokens at all, or not finish reading, is refused at
// once with the load error.
TEST_F(TranscribeLibrary, TokensThatAreNotARegularListOfTokensAreRefusedAtOnce) {
    std::string large;
    for (int i = 0; large.size() <= (4u << 20); ++i)
        large += "token" + std::to_string(i) + " " + std::to_string(i) + "\n";
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"a link to /dev/zero", [](const fs::path& t) { fs::create_symlink("/dev/zero", t); }},
        {"a FIFO", [](const fs::path& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
        {"a directory", [](const fs::path& t) { fs::create_directory(t); }},
        {"empty", [](const fs::path& t) { write_file(t, ""); }},
        {"blank lines only", [](const fs::path& t) { write_file(t, "\n  \n"); }},
        {"larger than a token list", [&](const fs::path& t) { write_file(t, large); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        testing::install_fixture_model(fixtures, models_.path());
        fs::remove(dir_ / "tokens.txt");
        make(dir_ / "tokens.txt");
        const auto start = std::chrono::steady_clock::now();
        auto recognizer = load(false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        ASSERT_FALSE(recognizer);
        EXPECT_EQ(recognizer.error(), create_failed);
        fs::remove_all(dir_);
    }
}

// The library and a model check program that refuses every model: a load succeeds only when the
// record says these very files passed before.
class TranscribeCheckRecord : public TranscribeLibrary {
protected:
    void SetUp() override {
        TranscribeLibrary::SetUp();
        const fs::path own = fs::read_symlink("/proc/self/exe").parent_path();
        for (const char* library : {"libsherpa-onnx-c-api.so", "libonnxruntime.so"}) {
            fs::create_symlink(own / library, refusing_.path() / library);
        }
        write_file(refusing_.path() / model_check_program, "#!/bin/sh\nexit 1\n");
        fs::permissions(refusing_.path() / model_check_program, fs::perms::owner_all);
    }

    Result<std::shared_ptr<SherpaRecognizer>> load_with(const fs::path& library_dir) {
        LoadOptions o = options(library_dir);
        o.check_record = data_.path() / "model-check.json";
        return load_model(models_.path(), model_id, false, o);
    }

    TempDir refusing_, data_;
};

TEST_F(TranscribeCheckRecord, FilesThatPassedAreNotCheckedAgainUntilOneChanges) {
    auto refused = load_with(refusing_.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), create_failed);
    EXPECT_FALSE(fs::exists(data_.path() / "model-check.json"));

    auto checked = load_with("");
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_THAT(read_file(data_.path() / "model-check.json"), HasSubstr((dir_ / "encoder.onnx").string()));
    auto remembered = load_with(refusing_.path());
    EXPECT_TRUE(remembered) << remembered.error();

    // A small file whose contents changed under the same size and time, and a newer encoder; a
    // file written again, even with the same bytes, has a new change time.
    const fs::path tokens = dir_ / "tokens.txt";
    const auto time = fs::last_write_time(tokens);
    std::string text = read_file(tokens);
    std::swap(text[0], text[1]);
    write_file(tokens, text);
    fs::last_write_time(tokens, time);
    EXPECT_FALSE(load_with(refusing_.path()));
    std::swap(text[0], text[1]);
    write_file(tokens, text);
    fs::last_write_time(tokens, time);
    EXPECT_FALSE(load_with(refusing_.path()));
    ASSERT_TRUE(load_with(""));
    EXPECT_TRUE(load_with(refusing_.path()));

    fs::last_write_time(dir_ / "encoder.onnx", fs::last_write_time(dir_ / "encoder.onnx") + std::chrono::hours(1));
    EXPECT_FALSE(load_with(refusing_.path()));
}

TEST_F(TranscribeCheckRecord, ALargeFileChangedUnderItsSizeAndTimeOrSwappedForALinkIsCheckedAgain) {
    const auto load_large = [&] {
        LoadOptions o = options("");
        o.check_record = data_.path() / "model-check.json";
        o.digest_limit = 0;  // every file as large as the encoder: identified without its bytes
        ::testing::internal::CaptureStderr();
        auto loaded = load_model(models_.path(), model_id, false, o);
        ::testing::internal::GetCapturedStderr();
        return loaded;
    };
    const fs::path encoder = dir_ / "encoder.onnx";
    const std::string good = read_file(encoder);
    std::string unknown_type = good;  // a model type that ends the library's process
    unknown_type.replace(unknown_type.find("zipformer"), 9, "bogusform");
    ASSERT_TRUE(load_large());

    const auto time = fs::last_write_time(encoder);
    std::ofstream(encoder, std::ios::binary | std::ios::in | std::ios::out) << unknown_type;  // in place
    fs::last_write_time(encoder, time);
    auto rewritten = load_large();
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error(), create_failed);

    write_file(encoder, good);
    fs::last_write_time(encoder, time);
    ASSERT_TRUE(load_large());
    const fs::path elsewhere = data_.path() / "encoder.onnx";
    write_file(elsewhere, unknown_type);
    fs::last_write_time(elsewhere, time);
    fs::remove(encoder);
    fs::create_symlink(elsewhere, encoder);
    auto linked = load_large();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), create_failed);
}

TEST_F(TranscribeLibrary, TokensLackingAnEmittedIdFailTheDecodeNotTheProcess) {
    write_file(dir_ / "tokens.txt", "<blk> 0\n<sos/eos> 1\n<unk> 2\n\xe2\x96\x81hello 3\n");
    ::testing::internal::CaptureStderr();
    auto recognizer = load(false);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recognizer) << recognizer.error();
    auto text = transcribe(**recognizer, testing::read_wav_mono16(fixtures / "wav/hello16k.wav"));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "No recognition result");
}

TEST(TranscribeLibraryDir, ADirectoryWithoutTheLibraryIsALoadError) {
    TempDir models, empty;
    testing::install_fixture_model(fixtures, models.path());
    auto recognizer = load_model(models.path(), model_id, false, options(empty.path()));
    ASSERT_FALSE(recognizer);
    EXPECT_THAT(recognizer.error(), HasSubstr("Failed to load speech library"));
}

TEST(TranscribeLibraryDir, ALibraryOfAnotherReleaseIsRefused) {
    TempDir models;
    testing::install_fixture_model(fixtures, models.path());
    const fs::path other = BRANSEL_OTHER_SHERPA_RELEASE_DIR;
    auto recognizer = load_model(models.path(), model_id, false, options(other));
    ASSERT_FALSE(recognizer);
    EXPECT_EQ(recognizer.error(), "Speech library " + (other / "libsherpa-onnx-c-api.so").string() +
                                      " is version 1.12.34, expected 1.12.37");
}

}  // namespace
}  // namespace app_lib::dictation::transcribe
