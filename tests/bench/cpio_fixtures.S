/*
 * The archive the unpacking benchmark times (one MiB of text in one file),
 * plain and compressed, made by the build and included whole.
 */
#include "fixture.inc"

	fixture	bench_cpio, bench.cpio
	fixture	bench_cpio_gz, bench.cpio.gz
	fixture	bench_cpio_xz, bench.cpio.xz
	fixture	bench_cpio_zst, bench.cpio.zst
