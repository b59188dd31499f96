# Writes OUT: a C++ source defining `std::string_view FUNCTION()` over the bytes of IN.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from ${IN}.\n#include \"${HEADER}\"\n\nnamespace {\nconst unsigned char bytes[${size} + 1] = {${bytes}0};\n}\n\nstd::string_view ${FUNCTION}() { return {reinterpret_cast<const char*>(bytes), ${size}}; }\n")
