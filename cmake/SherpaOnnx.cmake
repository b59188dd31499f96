# The sherpa-onnx C library and the ONNX Runtime it needs, from the npm package pinned in
# third_party/sherpa-onnx (fetched by scripts/bootstrap), copied beside each program that
# loads it at run time. The library finds ONNX Runtime beside itself ($ORIGIN).
set(BRANSEL_SHERPA_ONNX_DIR
    ${PROJECT_SOURCE_DIR}/third_party/sherpa-onnx/node_modules/sherpa-onnx-linux-x64)
set(BRANSEL_SHERPA_ONNX_LIBS libsherpa-onnx-c-api.so libonnxruntime.so)

# Builds a recognizer from a model in a process of its own before the program loads it.
add_executable(bransel-model-check ${PROJECT_SOURCE_DIR}/src/tools/model_check.cpp)
target_compile_options(bransel-model-check PRIVATE ${BRANSEL_WARNINGS})
target_link_libraries(bransel-model-check PRIVATE bransel_dictation)
set_target_properties(bransel-model-check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)

# Adds a target copying the libraries and the model check program into the output directory
# of each named target.
function(bransel_sherpa_onnx_beside)
  if(NOT EXISTS ${BRANSEL_SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so)
    message(WARNING "sherpa-onnx library missing in ${BRANSEL_SHERPA_ONNX_DIR}; run scripts/bootstrap")
    return()
  endif()
  set(outputs)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${target} BINARY_DIR)
    endif()
    foreach(lib ${BRANSEL_SHERPA_ONNX_LIBS})
      if(NOT "${dir}/${lib}" IN_LIST outputs)
        add_custom_command(OUTPUT ${dir}/${lib}
          COMMAND ${CMAKE_COMMAND} -E copy_if_different ${BRANSEL_SHERPA_ONNX_DIR}/${lib} ${dir}/${lib}
          DEPENDS ${BRANSEL_SHERPA_ONNX_DIR}/${lib}
          COMMENT "Copying ${lib} beside ${target}")
        list(APPEND outputs ${dir}/${lib})
      endif()
    endforeach()
    if(NOT "${dir}/bransel-model-check" IN_LIST outputs)
      add_custom_command(OUTPUT ${dir}/bransel-model-check
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:bransel-model-check> ${dir}/bransel-model-check
        DEPENDS bransel-model-check
        COMMENT "Copying bransel-model-check beside ${target}")
      list(APPEND outputs ${dir}/bransel-model-check)
    endif()
  endforeach()
  add_custom_target(sherpa_onnx_libs ALL DEPENDS ${outputs})
  foreach(target ${ARGN})
    if(TARGET ${target})
      add_dependencies(${target} sherpa_onnx_libs)
    endif()
  endforeach()
endfunction()

bransel_sherpa_onnx_beside(bransel-tts ${BRANSEL_UNIT_TEST_PROGRAMS} bench_recognition_bench bench_dictation_bench
  bench_model_load_bench)

# A library of another release, for the test that the version is checked.
if(TARGET bransel_tests_dictation)
  add_library(sherpa_version_stub SHARED ${PROJECT_SOURCE_DIR}/tests/support/sherpa_version_stub.c)
  set_target_properties(sherpa_version_stub PROPERTIES
    OUTPUT_NAME sherpa-onnx-c-api
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/other-sherpa-release)
  add_dependencies(bransel_tests_dictation sherpa_version_stub)
  target_compile_definitions(bransel_tests_dictation PRIVATE
    BRANSEL_OTHER_SHERPA_RELEASE_DIR="${PROJECT_BINARY_DIR}/tests/other-sherpa-release")
endif()
