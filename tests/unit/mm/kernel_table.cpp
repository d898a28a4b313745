// The kernel's first-level table in the unit-test image (the kernel image
// has it below its text): the MMU stays off, so it only holds what the
// memory code maps, for the tests to read back.
#include <asm/pgtable.h>

extern "C" {
alignas(16384) pmd_t swapper_pg_dir[4096];
}
