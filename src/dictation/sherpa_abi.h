// Our declarations of the sherpa-onnx 1.12.37 offline-recognizer C interface (x86-64 Linux).
// The library is loaded at run time; these layouts are checked below and the version is
// checked when it loads, since the layouts change between releases.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app_lib::dictation::sherpa_abi {

// open_library compares this with strcmp against the string the loaded library reports, so the two
// must match character for character. Raising it means checking every struct and assert below
// against the new release.
inline constexpr const char* library_version = "1.12.37";
// library_in appends this name to the directory it is given, and the full path is also the key of
// its map of loaded libraries.
inline constexpr const char* library_file = "libsherpa-onnx-c-api.so";

using Text = const char*;

// Two 4-byte integers make 8 bytes, so the pointer-aligned model_config that follows in
// OfflineRecognizerConfig starts at offset 8 with no padding. The sample_rate set here by
// load_model_dir is 16000, the same rate that transcribe passes with its samples.
struct FeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};

// The one model family that load_model_dir fills in. The struct holds bare pointers and owns
// nothing, so the strings behind them have to outlive the call that creates the recognizer.
struct TransducerModelConfig {
    Text encoder;
    Text decoder;
    Text joiner;
};

// The families that carry only a model path.
struct SingleModelConfig {
    // One pointer, 8 bytes: each family declared with this type takes exactly one pointer slot in
    // OfflineModelConfig.
    Text model;
};

// Four pointers take bytes 0 to 31 and three integers 32 to 43; pointer alignment then rounds the
// size from 44 up to 48.
struct WhisperModelConfig {
    Text encoder;
    Text decoder;
    Text language;
    Text task;
    std::int32_t tail_paddings;
    std::int32_t enable_token_timestamps;
    std::int32_t enable_segment_timestamps;
};

// Two pointers and one integer come to 20 bytes, padded to 24.
struct SenseVoiceModelConfig {
    Text model;
    Text language;
    std::int32_t use_itn;
};

struct MoonshineModelConfig {
    Text preprocessor;
    Text encoder;
    Text uncached_decoder;
    Text cached_decoder;
    Text merged_decoder;
};

struct FireRedAsrModelConfig {
    Text encoder;
    Text decoder;
};

// The integer sits at 32 after four pointers, and 4 bytes of tail padding bring the size to 40.
struct CanaryModelConfig {
    Text encoder;
    Text decoder;
    Text src_lang;
    Text tgt_lang;
    std::int32_t use_pnc;
};

// The pointers and 4-byte members are interleaved, so their order decides the padding. Six
// pointers end at 48, four 4-byte members end at 64, language takes 64 to 71, and itn at 72 is
// followed by 4 bytes of padding so that hotwords lands on 80.
struct FunAsrNanoModelConfig {
    Text encoder_adaptor;
    Text llm;
    Text embedding;
    Text tokenizer;
    Text system_prompt;
    Text user_prompt;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    Text language;
    std::int32_t itn;
    Text hotwords;
};

// Five 4-byte members run from 32 to 51, an odd number of them, so 4 bytes of padding come before
// hotwords at 56.
struct Qwen3AsrModelConfig {
    Text conv_frontend;
    Text encoder;
    Text decoder;
    Text tokenizer;
    std::int32_t max_total_len;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    Text hotwords;
};

// The two integers fill one 8-byte slot, 24 to 31, so this struct has no padding.
struct CohereTranscribeModelConfig {
    Text encoder;
    Text decoder;
    Text language;
    std::int32_t use_punct;
    std::int32_t use_itn;
};

// The library reads this struct by offset, so the member order is part of the interface. Families
// the program does not use still have to be declared, because leaving one out would shift
// everything after it; zeroed memory leaves their paths null.
struct OfflineModelConfig {
    TransducerModelConfig transducer;
    SingleModelConfig paraformer;
    SingleModelConfig nemo_ctc;
    WhisperModelConfig whisper;
    SingleModelConfig tdnn;
    Text tokens;
    // num_threads and debug share the 8 bytes from 104, which puts provider at 112 without
    // padding.
    std::int32_t num_threads;
    std::int32_t debug;
    Text provider;
    Text model_type;
    Text modeling_unit;
    Text bpe_vocab;
    Text telespeech_ctc;
    SenseVoiceModelConfig sense_voice;
    MoonshineModelConfig moonshine;
    FireRedAsrModelConfig fire_red_asr;
    SingleModelConfig dolphin;
    SingleModelConfig zipformer_ctc;
    CanaryModelConfig canary;
    SingleModelConfig wenet_ctc;
    SingleModelConfig omnilingual;
    SingleModelConfig medasr;
    FunAsrNanoModelConfig funasr_nano;
    SingleModelConfig fire_red_asr_ctc;
    Qwen3AsrModelConfig qwen3_asr;
    CohereTranscribeModelConfig cohere_transcribe;
};

// A pointer and a float come to 12 bytes, padded to 16.
struct OfflineLmConfig {
    Text model;
    float scale;
};

struct HomophoneReplacerConfig {
    Text dict_dir;
    Text lexicon;
    Text rule_fsts;
};

// The struct whose address goes to create_recognizer. The nested structs are held by value, so a
// size change in one of them moves the members behind it here: 8 + 504 puts lm_config at 512, and
// 16 more put decoding_method at 528.
struct OfflineRecognizerConfig {
    FeatureConfig feat_config;
    OfflineModelConfig model_config;
    OfflineLmConfig lm_config;
    Text decoding_method;
    // Ends at 540, so 4 bytes of padding precede hotwords_file at 544; hotwords_score and
    // blank_penalty are followed by the same gap.
    std::int32_t max_active_paths;
    Text hotwords_file;
    float hotwords_score;
    Text rule_fsts;
    Text rule_fars;
    float blank_penalty;
    HomophoneReplacerConfig hr;
};

// Opaque handles.
struct OfflineRecognizer;
// Left undefined like OfflineRecognizer: code here can only pass the pointers on, and the
// library's own destroy functions must release them.
struct OfflineStream;

using CreateOfflineRecognizerFn = const OfflineRecognizer* (*)(const OfflineRecognizerConfig*);
using DestroyOfflineRecognizerFn = void (*)(const OfflineRecognizer*);
using CreateOfflineStreamFn = const OfflineStream* (*)(const OfflineRecognizer*);
using AcceptWaveformOfflineFn = void (*)(const OfflineStream*, std::int32_t sample_rate, const float* samples,
                                         std::int32_t n);
using DecodeOfflineStreamFn = void (*)(const OfflineRecognizer*, const OfflineStream*);
using GetOfflineStreamResultAsJsonFn = const char* (*)(const OfflineStream*);
using DestroyOfflineStreamResultJsonFn = void (*)(const char*);
using DestroyOfflineStreamFn = void (*)(const OfflineStream*);
using GetVersionStrFn = const char* (*)();

// Sizes and offsets of the 1.12.37 layout.
static_assert(sizeof(FeatureConfig) == 8 && alignof(FeatureConfig) == 4);
static_assert(sizeof(TransducerModelConfig) == 24);
static_assert(sizeof(SingleModelConfig) == 8);
static_assert(sizeof(WhisperModelConfig) == 48);
// An integer inserted before the last one would use up the tail padding and leave the size at 48,
// so offsets are checked as well as the size.
static_assert(offsetof(WhisperModelConfig, tail_paddings) == 32);
static_assert(offsetof(WhisperModelConfig, enable_segment_timestamps) == 40);
static_assert(sizeof(SenseVoiceModelConfig) == 24);
static_assert(offsetof(SenseVoiceModelConfig, use_itn) == 16);
static_assert(sizeof(MoonshineModelConfig) == 40);
static_assert(sizeof(FireRedAsrModelConfig) == 16);
static_assert(sizeof(CanaryModelConfig) == 40);
static_assert(offsetof(CanaryModelConfig, use_pnc) == 32);
static_assert(sizeof(FunAsrNanoModelConfig) == 88);
// Swapping two of these 4-byte members would keep the size at 88, so each one is pinned by its own
// offset.
static_assert(offsetof(FunAsrNanoModelConfig, max_new_tokens) == 48);
static_assert(offsetof(FunAsrNanoModelConfig, temperature) == 52);
static_assert(offsetof(FunAsrNanoModelConfig, top_p) == 56);
static_assert(offsetof(FunAsrNanoModelConfig, seed) == 60);
static_assert(offsetof(FunAsrNanoModelConfig, language) == 64);
static_assert(offsetof(FunAsrNanoModelConfig, itn) == 72);
static_assert(offsetof(FunAsrNanoModelConfig, hotwords) == 80);
static_assert(sizeof(Qwen3AsrModelConfig) == 64);
static_assert(offsetof(Qwen3AsrModelConfig, max_total_len) == 32);
static_assert(offsetof(Qwen3AsrModelConfig, max_new_tokens) == 36);
static_assert(offsetof(Qwen3AsrModelConfig, temperature) == 40);
static_assert(offsetof(Qwen3AsrModelConfig, top_p) == 44);
static_assert(offsetof(Qwen3AsrModelConfig, seed) == 48);
static_assert(offsetof(Qwen3AsrModelConfig, hotwords) == 56);
static_assert(sizeof(CohereTranscribeModelConfig) == 32);
static_assert(offsetof(CohereTranscribeModelConfig, use_punct) == 24);
static_assert(offsetof(CohereTranscribeModelConfig, use_itn) == 28);
static_assert(sizeof(OfflineLmConfig) == 16);
static_assert(sizeof(HomophoneReplacerConfig) == 24);

// The last member starts at 472 and takes 32 bytes, which gives 504.
static_assert(sizeof(OfflineModelConfig) == 504);
// Each offset is the end of the member before, rounded up to the alignment. For example whisper is
// at 24 + 8 + 8 = 40 and tdnn at 40 + 48 = 88, so the first assert to fail points at the member
// that moved.
static_assert(offsetof(OfflineModelConfig, transducer) == 0);
static_assert(offsetof(OfflineModelConfig, paraformer) == 24);
static_assert(offsetof(OfflineModelConfig, nemo_ctc) == 32);
static_assert(offsetof(OfflineModelConfig, whisper) == 40);
static_assert(offsetof(OfflineModelConfig, tdnn) == 88);
static_assert(offsetof(OfflineModelConfig, tokens) == 96);
static_assert(offsetof(OfflineModelConfig, num_threads) == 104);
static_assert(offsetof(OfflineModelConfig, debug) == 108);
static_assert(offsetof(OfflineModelConfig, provider) == 112);
static_assert(offsetof(OfflineModelConfig, model_type) == 120);
static_assert(offsetof(OfflineModelConfig, modeling_unit) == 128);
static_assert(offsetof(OfflineModelConfig, bpe_vocab) == 136);
static_assert(offsetof(OfflineModelConfig, telespeech_ctc) == 144);
static_assert(offsetof(OfflineModelConfig, sense_voice) == 152);
static_assert(offsetof(OfflineModelConfig, moonshine) == 176);
static_assert(offsetof(OfflineModelConfig, fire_red_asr) == 216);
static_assert(offsetof(OfflineModelConfig, dolphin) == 232);
static_assert(offsetof(OfflineModelConfig, zipformer_ctc) == 240);
static_assert(offsetof(OfflineModelConfig, canary) == 248);
static_assert(offsetof(OfflineModelConfig, wenet_ctc) == 288);
static_assert(offsetof(OfflineModelConfig, omnilingual) == 296);
static_assert(offsetof(OfflineModelConfig, medasr) == 304);
static_assert(offsetof(OfflineModelConfig, funasr_nano) == 312);
static_assert(offsetof(OfflineModelConfig, fire_red_asr_ctc) == 400);
static_assert(offsetof(OfflineModelConfig, qwen3_asr) == 408);
static_assert(offsetof(OfflineModelConfig, cohere_transcribe) == 472);

// hr starts at 584 and takes 24 bytes, which gives 608. A mismatch would make the library read
// pointers from the wrong places, so it stops the build instead.
static_assert(sizeof(OfflineRecognizerConfig) == 608);
static_assert(offsetof(OfflineRecognizerConfig, feat_config) == 0);
static_assert(offsetof(OfflineRecognizerConfig, model_config) == 8);
static_assert(offsetof(OfflineRecognizerConfig, lm_config) == 512);
static_assert(offsetof(OfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(OfflineRecognizerConfig, max_active_paths) == 536);
static_assert(offsetof(OfflineRecognizerConfig, hotwords_file) == 544);
static_assert(offsetof(OfflineRecognizerConfig, hotwords_score) == 552);
static_assert(offsetof(OfflineRecognizerConfig, rule_fsts) == 560);
static_assert(offsetof(OfflineRecognizerConfig, rule_fars) == 568);
static_assert(offsetof(OfflineRecognizerConfig, blank_penalty) == 576);
static_assert(offsetof(OfflineRecognizerConfig, hr) == 584);

}  // namespace app_lib::dictation::sherpa_abi
