# Tests run by ctest that use the target build's outputs.  Host GoogleTest
# suites register themselves next to their programs in tools/.
set(OVRIN_TARGET_OUT ${CMAKE_BINARY_DIR}/target)

# The bare-metal unit-test image under QEMU: the semihosting exit status
# carries the result.
find_program(QEMU_ARM qemu-system-arm REQUIRED)
add_test(NAME unit.qemu
    COMMAND ${CMAKE_SOURCE_DIR}/tests/unit/run-qemu ${QEMU_ARM} ${OVRIN_TARGET_OUT}/unittest.elf)
set_tests_properties(unit.qemu PROPERTIES TIMEOUT 120)
