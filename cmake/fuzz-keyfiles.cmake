# Writes the fuzzer's key files (usr/fuzz/keyfiles.h) as C:
#   cmake -DOUT=keyfiles.c "-DFILES=a.der;b.der" -P fuzz-keyfiles.cmake
# Run by the target build and by the host's, so that both generators put
# the same bytes into their records.
set(text "/* Made by cmake/fuzz-keyfiles.cmake from tests/fixtures/keys. */\n#include \"keyfiles.h\"\n\n")
set(table "")
set(i 0)
foreach(f ${FILES})
    file(READ ${f} hex HEX)
    string(LENGTH "${hex}" n)
    math(EXPR len "${n} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND text "static const unsigned char key${i}[] = {${bytes}};\n")
    string(APPEND table "\t{key${i}, ${len}},\n")
    math(EXPR i "${i} + 1")
endforeach()
string(APPEND text "\nconst struct fz_keyfile fz_keyfiles[] = {\n${table}};\nconst unsigned int fz_nkeyfiles = ${i};\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
