/*
 * Checks the log line that log_rates writes when the recording time and the seconds of audio in
 * the buffer disagree. Each case logs into its own directory, then the log file is read back and
 * searched.
 */
#include "dictation/pipeline.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::dictation::pipeline {
namespace {

// The mismatch line names the direction: a buffer of 2 s for 10 s of recording has 5x less audio.
TEST(PipelineRates, AMismatchSaysWhetherTheBufferHasMoreOrLessAudio) {
    // The factor is the larger value over the smaller: 2.0 / 1.0 gives 2.0x more. An empty string
    // means no mismatch line, as with 1.2 s of audio for 1.0 s.
    const std::vector<std::tuple<double, float, std::string>> cases = {
        {1.0, 2.0f, "buffer has 2.0x more audio than recording time!"},
        {10.0, 2.0f, "buffer has 5.0x less audio than recording time!"},
        {1.0, 1.2f, ""},
    };
    for (const auto& [wall, audio, line] : cases) {
        testing::TempDir logs;
        ASSERT_TRUE(log::init(logs.path()));
        log_rates(wall, audio, 16000);
        const std::string text = testing::read_file(logs.path() / log::file_name());
        if (line.empty()) {
            EXPECT_EQ(text.find("SAMPLE RATE MISMATCH"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("SAMPLE RATE MISMATCH: " + line), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace app_lib::dictation::pipeline
