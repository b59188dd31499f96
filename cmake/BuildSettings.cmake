# Build settings: values fixed at build time, written into generated/build_settings.h.
set(BRANSEL_APP_VERSION "${PROJECT_VERSION}")
set(BRANSEL_AUTH_BASE_URL_DEFAULT "https://account.bransel.example" CACHE STRING
    "Account service base address used when BRANSEL_AUTH_BASE_URL is unset")
set(BRANSEL_FEEDBACK_WEBHOOK_URL "" CACHE STRING "Feedback webhook address; empty disables feedback")
set(BRANSEL_SUPPORT_EMAIL "support@bransel.example" CACHE STRING "Support address named when feedback is off")
set(BRANSEL_MODEL_DOWNLOAD_BASE "https://github.com" CACHE STRING
    "Release-download base address of the site that publishes the speech models")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)
