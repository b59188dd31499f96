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

using testing::read_file;
using testing::write_file;

// Replaces the bytes `from` with `to` (as long) in the model `file`: a metadata key renamed, or a
// value changed.
void rename_metadata(const fs::path& file, std::string_view from, std::string_view to) {
    std::string bytes = read_file(file);
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(from.size(), to.size());
    bytes.replace(at, from.size(), to);
    write_file(file, bytes);
}

// The encoder's vocabulary size as its metadata holds it (key, length, text), and one more.
constexpr std::string_view vocab_seven(
    "vocab_size\x12\x01"
    "7",
    13);
constexpr std::string_view vocab_eight(
    "vocab_size\x12\x01"
    "8",
    13);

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
                 "encoder_filename=\"" + (dir_ / "encoder.int8.onnx").string() + "\"",
                 "decoder_filename=\"" + (dir_ / "decoder.int8.onnx").string() + "\"",
                 "joiner_filename=\"" + (dir_ / "joiner.int8.onnx").string() + "\"",
                 "tokens=\"" + (dir_ / "tokens.txt").string() + "\"", "num_threads=" + std::to_string(threads) + ",",
                 "debug=True", "provider=\"cpu\"", "model_type=\"nemo_transducer\"",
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
    const std::string onnx_joiner = read_file(dir_ / "joiner.int8.onnx");
    const std::pair<std::function<void(const fs::path&)>, std::string> cases[] = {
        {[](const fs::path& d) { fs::remove_all(d); }, "Model directory not found: " + dir_.string()},
        {[](const fs::path& d) { fs::remove(d / "encoder.int8.onnx"); }, "Encoder model file not found"},
        {[](const fs::path& d) { fs::remove(d / "decoder.int8.onnx"); }, "Decoder model file not found"},
        {[](const fs::path& d) { fs::remove(d / "joiner.int8.onnx"); }, "Joiner model file not found"},
        {[](const fs::path& d) { fs::remove(d / "tokens.txt"); }, "tokens.txt not found"},
        {[](const fs::path& d) { write_file(d / "joiner.int8.onnx", "this is not a model\n"); }, create_failed},
        {[](const fs::path& d) { write_file(d / "decoder.int8.onnx", ""); }, create_failed},
        {[&](const fs::path& d) { write_file(d / "joiner.int8.onnx", onnx_joiner.substr(0, 300)); }, create_failed},
        {[](const fs::path& d) {
             fs::remove(d / "encoder.int8.onnx");
             fs::create_directory(d / "encoder.int8.onnx");
         },
         create_failed},
        // Well-formed ONNX in the wrong place: only the library can tell.
        {[](const fs::path& d) {
             fs::copy_file(d / "joiner.int8.onnx", d / "encoder.int8.onnx", fs::copy_options::overwrite_existing);
         },
         create_failed},
        {[](const fs::path& d) { write_file(d / "tokens.txt", "no ids here\n"); }, create_failed},
        // An encoder lacking a value the library reads, which ends its process without it.
        {[](const fs::path& d) { rename_metadata(d / "encoder.int8.onnx", "pred_hidden", "pred_hiddex"); },
         create_failed},
        // A vocabulary that is not the token list's ends the library's process: only the check in a
        // process of its own sees that.
        {[](const fs::path& d) { rename_metadata(d / "encoder.int8.onnx", vocab_seven, vocab_eight); }, create_failed},
        // A model the library builds but cannot decode with: the features it is given are not the
        // 128 its encoder takes.
        {[](const fs::path& d) { rename_metadata(d / "encoder.int8.onnx", "feat_dim", "feat_dix"); }, create_failed},
        // A model of another family.
        {[](const fs::path& d) {
             fs::remove_all(d);
             testing::install_fixture_model(fixtures, d.parent_path().parent_path(), testing::zipformer_fixture);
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

TEST_F(TranscribeLibrary, AppleDoubleFilesBesideTheModelAreNotTakenForIt) {
    // The metadata files an archive made on macOS carries, written last: a listing may give them first.
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
        write_file(dir_ / (std::string("._") + name), std::string("\0\x05\x16\x07\0\x02\0\0Mac OS X", 16));
    }
    EXPECT_EQ(find_model_file(dir_, "encoder"), dir_ / "encoder.int8.onnx");
    fs::remove(dir_ / "encoder.int8.onnx");
    EXPECT_EQ(find_model_file(dir_, "encoder"), std::nullopt);
    testing::install_fixture_model(fixtures, models_.path());
    ::testing::internal::CaptureStderr();
    auto recognizer = load(false);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recognizer) << recognizer.error();
}

TEST_F(TranscribeLibrary, ATokenListWithARepeatedSymbolLoadsAsTheLibraryReadsIt) {
    std::string tokens = read_file(dir_ / "tokens.txt");
    tokens.replace(0, tokens.find(' '),
                   "\xe2\x96\x81"
                   "a");  // "<unk> 0" becomes a second "_a"
    write_file(dir_ / "tokens.txt", tokens);
    ::testing::internal::CaptureStderr();
    auto recognizer = load(false);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recognizer) << recognizer.error();
    auto hello = transcribe(**recognizer, testing::read_wav_mono16(fixtures / "wav/hello16k.wav"));
    EXPECT_EQ(hello.value_or(hello.error()), "hello world this is a test");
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
    EXPECT_THAT(read_file(data_.path() / "model-check.json"), HasSubstr((dir_ / "encoder.int8.onnx").string()));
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

    const fs::path encoder = dir_ / "encoder.int8.onnx";
    fs::last_write_time(encoder, fs::last_write_time(encoder) + std::chrono::hours(1));
    EXPECT_FALSE(load_with(refusing_.path()));
}

TEST_F(TranscribeCheckRecord, ACheckKilledFromOutsideIsToldApartFromFilesItRefused) {
    const std::string not_checked = ": the model files were not checked";
    const std::string refused = ": the library cannot use these model files";
    struct Case {
        const char* ending;
        std::string error, logged;
    };
    const Case cases[] = {
        {"kill -KILL $$", "The model check was killed by signal 9 (SIGKILL); the model files were not checked",
         "was killed by signal 9 (SIGKILL)" + not_checked},
        {"kill -TERM $$", "The model check was killed by signal 15 (SIGTERM); the model files were not checked",
         "was killed by signal 15 (SIGTERM)" + not_checked},
        // What the library's uncaught exceptions end in.
        {"kill -ABRT $$", create_failed, "was killed by signal 6 (SIGABRT)" + refused},
        {"exit 1", create_failed, "exited with status 1" + refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        write_file(refusing_.path() / model_check_program, std::string("#!/bin/sh\n") + c.ending + "\n");
        ::testing::internal::CaptureStdout();
        auto loaded = load_with(refusing_.path());
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.error);
        EXPECT_THAT(log, HasSubstr("[WARN] The model check of " + dir_.string() + " " + c.logged));
    }
    EXPECT_FALSE(fs::exists(data_.path() / "model-check.json"));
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
    const fs::path encoder = dir_ / "encoder.int8.onnx";
    const std::string good = read_file(encoder);
    std::string other_vocabulary = good;  // a vocabulary not the token list's, which ends the library's process
    other_vocabulary.replace(other_vocabulary.find(vocab_seven), vocab_seven.size(), vocab_eight);
    ASSERT_TRUE(load_large());

    const auto time = fs::last_write_time(encoder);
    std::ofstream(encoder, std::ios::binary | std::ios::in | std::ios::out) << other_vocabulary;  // in place
    fs::last_write_time(encoder, time);
    auto rewritten = load_large();
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error(), create_failed);

    write_file(encoder, good);
    fs::last_write_time(encoder, time);
    ASSERT_TRUE(load_large());
    const fs::path elsewhere = data_.path() / "encoder.int8.onnx";
    write_file(elsewhere, other_vocabulary);
    fs::last_write_time(elsewhere, time);
    fs::remove(encoder);
    fs::create_symlink(elsewhere, encoder);
    auto linked = load_large();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), create_failed);
}

TEST_F(TranscribeLibrary, TokensLackingAnEmittedIdFailTheDecodeNotTheProcess) {
    // As many tokens as the model has ids, "<blk>" last, but none for "world" (2) to "test" (6).
    write_file(dir_ / "tokens.txt", "<unk> 0\n\xe2\x96\x81hello 1\nb 10\nc 11\nd 12\ne 13\nf 14\n<blk> 7\n");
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
