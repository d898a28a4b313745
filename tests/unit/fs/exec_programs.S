/*
 * The user programs the exec tests run, included whole: the exec test
 * program linked above the image's one-to-one memory.
 */
#include "fixture.inc"

	fixture	exec_program_high, exec-high
