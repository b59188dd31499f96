# bransel_embed_file(<target> <file> <header> <function>): compiles <file> into <target> as the body of
# `std::string_view <function>()`, declared in <header>.
set(BRANSEL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)
function(bransel_embed_file target file header function)
  string(MAKE_C_IDENTIFIER ${function} id)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/embed_${id}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DHEADER=${header} -DFUNCTION=${function}
            -P ${BRANSEL_EMBED_SCRIPT}
    DEPENDS ${file} ${BRANSEL_EMBED_SCRIPT} VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
