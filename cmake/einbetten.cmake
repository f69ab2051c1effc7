# Writes the file EIN as a C++ byte array `lagomat::seite` into AUS.
file(READ ${EIN} hex HEX)
string(LENGTH "${hex}" laenge)
math(EXPR anzahl "${laenge} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${AUS} "// Generated from the control page; do not edit.\n#include <cstddef>\n#include <string_view>\nnamespace lagomat {\nnamespace { constexpr unsigned char bytes[] = {\n${bytes}0};\n}\nextern const std::string_view seite;\nconst std::string_view seite(reinterpret_cast<const char*>(bytes), ${anzahl});\n}\n")
