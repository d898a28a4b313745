# Tests run by ctest that use the target build's outputs.  Host GoogleTest
# suites register themselves next to their programs in tools/.
set(OVRIN_TARGET_OUT ${CMAKE_BINARY_DIR}/target)
