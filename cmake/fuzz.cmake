# The system-call fuzzer on the board (usr/fuzz, docs/fuzzing.md): the
# program fuzz, booted as /init from the
# initramfs fuzz.cpio with fz-exit (what its exec children run); and
# ovrin-fuzz-rt, the runtime reduced programs (usr/tests/fuzz_*.c) link.
# The generator's sources also build for the host (tools/fuzz), where the
# same seed gives the same records.
set(OVRIN_FUZZ_KEYS ca leaf other rsa2048-pub rsa512-priv v1 builtin-ca)
set(OVRIN_FUZZ_KEY_FILES "")
foreach(k ${OVRIN_FUZZ_KEYS})
    list(APPEND OVRIN_FUZZ_KEY_FILES ${KSRC}/tests/fixtures/keys/${k}.der)
endforeach()
set(OVRIN_FUZZ_KEYFILES_C ${GEN}/fuzz_keyfiles.c)
string(REPLACE ";" "\\;" key_list "${OVRIN_FUZZ_KEY_FILES}")
add_custom_command(OUTPUT ${OVRIN_FUZZ_KEYFILES_C}
    COMMAND ${CMAKE_COMMAND} -DOUT=${OVRIN_FUZZ_KEYFILES_C} -DFILES=${key_list} -P ${KSRC}/cmake/fuzz-keyfiles.cmake
    DEPENDS ${OVRIN_FUZZ_KEY_FILES} ${KSRC}/cmake/fuzz-keyfiles.cmake
    COMMENT "Listing the fuzzer's key files"
    VERBATIM)

# What a worker runs on and reduced programs call.
set(fuzz_rt runtime environment ops ops_held exec policy buf repro kmsg faults stopped)
list(TRANSFORM fuzz_rt PREPEND ${KSRC}/usr/fuzz/)
list(TRANSFORM fuzz_rt APPEND .c)
add_library(ovrin-fuzz-rt STATIC ${fuzz_rt})
ovrin_user_target(ovrin-fuzz-rt)
# Its divisions need the compiler's helpers, after it on the line.
target_link_libraries(ovrin-fuzz-rt PUBLIC ovrin-user ${OVRIN_LIBGCC})

# The generator and the monitor.
file(GLOB fuzz_calls CONFIGURE_DEPENDS ${KSRC}/usr/fuzz/calls_*.c)
ovrin_user_program(fuzz SOURCES ${KSRC}/usr/fuzz/fuzz.c ${KSRC}/usr/fuzz/guided.c ${KSRC}/usr/fuzz/port.c
    ${KSRC}/usr/fuzz/gen.c ${KSRC}/usr/fuzz/gen_step.c ${KSRC}/usr/fuzz/emit.c ${KSRC}/usr/fuzz/stream.c ${fuzz_calls}
    ${OVRIN_FUZZ_KEYFILES_C})
target_include_directories(user-fuzz PRIVATE ${KSRC}/usr/fuzz)
target_link_libraries(user-fuzz PRIVATE ovrin-fuzz-rt)
ovrin_user_program(fz-exit SOURCES ${KSRC}/usr/fuzz/exit.c)
# The packet family's module too, which the root phase loads itself.
ovrin_user_initramfs(fuzz PROGRAMS fz-exit INIT fuzz
    LINES "dir lib 755 0" "dir lib/modules 755 0"
          "copy lib/modules/af_packet.ko 644 ${CMAKE_BINARY_DIR}/modules/image/af_packet.ko"
    DEPENDS ${CMAKE_BINARY_DIR}/modules/image/af_packet.ko)
