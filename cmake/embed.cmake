# Turns the built page into a C++ source holding its bytes unchanged.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from the built page; do not edit.\n#include <cstddef>\nnamespace qx {\nextern const unsigned char pageBytes[] = {\n${bytes}0};\nextern const std::size_t pageSize = ${size};\n}\n")
