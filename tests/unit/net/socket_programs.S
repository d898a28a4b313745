/*
 * The sockets test program, included whole: linked above the image's
 * one-to-one memory, run with the test family registered.
 */
#include "fixture.inc"

	fixture	sockets_program_high, sockets-high
