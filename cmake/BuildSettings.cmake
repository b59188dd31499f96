# Build settings: values fixed at build time, written into generated/base/build_settings.h.
set(BRANSEL_APP_VERSION "${PROJECT_VERSION}")
set(BRANSEL_FEEDBACK_WEBHOOK_URL "" CACHE STRING "Feedback webhook address; empty disables feedback")
set(BRANSEL_SUPPORT_EMAIL "support@bransel.example" CACHE STRING "Support address named when feedback is off")
set(BRANSEL_MODEL_DOWNLOAD_BASE "https://github.com" CACHE STRING
    "Release-download base address of the site that publishes the speech models")
set(LLAMA_SERVER_RELEASE_BASE "https://github.com/ggml-org/llama.cpp/releases/download" CACHE STRING
    "Address under which the language-model server's releases are published (no trailing slash)")
set(LLAMA_SERVER_RELEASE_TAG "b8429" CACHE STRING "Release tag of the language-model server")
set(LLAMA_SERVER_PLATFORM "bin-ubuntu-x64" CACHE STRING "Platform part of the server archive's name")
set(LLAMA_SERVER_ARCHIVE_SHA256 "" CACHE STRING
    "SHA-256 (64 hex digits) of the server release archive; without it the server download is refused")
set(LLM_MODEL_HUB_BASE "https://huggingface.co" CACHE STRING "Address of the model hub (no trailing slash)")
set(BRANSEL_INDIC_MODEL_DEFAULT
    "https://objectstore.e2enetworks.net/indicconformer/models/indicconformer_stt_gu_hybrid_rnnt_large.nemo"
    CACHE STRING "Gujarati speech model used when BRANSEL_INDIC_MODEL is unset")
# A program run from this build folder finds the source tree here; no path of this machine is
# compiled into the program.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/bransel-source-tree CONTENT "${PROJECT_SOURCE_DIR}\n")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/base/build_settings.h @ONLY)
