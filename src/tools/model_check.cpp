// bransel-model-check MODEL_DIR beam|greedy
// Builds a recognizer from the model directory with the library beside this program, in this
// process, and decodes a short silence with it; exits 0 when both worked. The program runs it before
// loading a set of model files itself, because the library ends its process on some files it cannot
// use, and builds recognizers from some it cannot decode with.
#include <cstdio>
#include <cstring>
#include <vector>

#include "dictation/transcribe.h"

int main(int argc, char** argv) {
    namespace transcribe = app_lib::dictation::transcribe;
    if (argc != 3 || (std::strcmp(argv[2], "beam") != 0 && std::strcmp(argv[2], "greedy") != 0)) {
        std::fprintf(stderr, "usage: %s MODEL_DIR beam|greedy\n", argv[0]);
        return 2;
    }
    transcribe::LoadOptions options;
    options.check_in_child = false;
    const auto recognizer = transcribe::load_model_dir(argv[1], std::strcmp(argv[2], "beam") == 0, options);
    if (!recognizer) {
        std::fprintf(stderr, "%s\n", recognizer.error().c_str());
        return 1;
    }
    const std::vector<float> silence(16000 / 4, 0.0f);  // a quarter of a second
    const auto decoded = transcribe::transcribe(**recognizer, silence);
    if (!decoded) {
        std::fprintf(stderr, "The model does not decode: %s\n", decoded.error().c_str());
        return 1;
    }
    return 0;
}
