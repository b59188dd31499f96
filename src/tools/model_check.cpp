// bransel-model-check MODEL_DIR beam|greedy
// Builds a recognizer from the model directory with the library beside this program, in this
// process, and exits 0 when that worked. The program runs it before loading a set of model
// files itself, because the library ends its process on some files it cannot use.
#include <cstdio>
#include <cstring>

#include "dictation/transcribe.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "beam") != 0 && std::strcmp(argv[2], "greedy") != 0)) {
        std::fprintf(stderr, "usage: %s MODEL_DIR beam|greedy\n", argv[0]);
        return 2;
    }
    app_lib::dictation::transcribe::LoadOptions options;
    options.check_in_child = false;
    const auto recognizer =
        app_lib::dictation::transcribe::load_model_dir(argv[1], std::strcmp(argv[2], "beam") == 0, options);
    if (!recognizer) {
        std::fprintf(stderr, "%s\n", recognizer.error().c_str());
        return 1;
    }
    return 0;
}
