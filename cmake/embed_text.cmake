# Writes INPUT into OUTPUT as the C++ definition of shell::crash_plugin::NAME (a string view).
file(READ "${INPUT}" _hex HEX)
string(REGEX REPLACE "(..)" "'\\\\x\\1'," _bytes "${_hex}")
string(LENGTH "${_hex}" _length)
math(EXPR _length "${_length} / 2")
file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}.\n#include <string_view>\n"
    "namespace shell::crash_plugin {\nnamespace {\nconst char bytes[] = {${_bytes}};\n}\n"
    "extern const std::string_view ${NAME};\n"
    "const std::string_view ${NAME}(bytes, ${_length});\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
