# Writes a C++ source that holds the bytes of INPUT as `const unsigned char NAME[]` and its size
# as `const std::size_t NAME_size`, in namespace kqx::assets.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT_NAME}; do not edit.\n#include <cstddef>\nnamespace kqx::assets {\nextern const unsigned char ${NAME}[];\nextern const std::size_t ${NAME}_size;\nconst unsigned char ${NAME}[] = {\n  ${bytes}\n};\nconst std::size_t ${NAME}_size = ${size};\n}  // namespace kqx::assets\n")
