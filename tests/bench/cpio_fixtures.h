// The archive the unpacking benchmark times (cpio_fixtures.S): one MiB of
// text in one file, plain and compressed, each between its two labels.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
extern char bench_cpio_begin[], bench_cpio_end[], bench_cpio_gz_begin[], bench_cpio_gz_end[];
extern char bench_cpio_xz_begin[], bench_cpio_xz_end[], bench_cpio_zst_begin[], bench_cpio_zst_end[];
__END_DECLS
