// Scratch-register marks for benchmarks on the board simulator.
#include "bench.h"

namespace {

constexpr unsigned long SIM_SCRATCH = 0xf1020f00;

notrace void mark(unsigned long v)
{
	if (!ovtest_platform_on_qemu())
		*reinterpret_cast<volatile unsigned long *>(SIM_SCRATCH) = v;
}

unsigned current_bench;

} // namespace

extern "C" notrace void ovbench_start(void)
{
	mark(0x80000000UL | ++current_bench);
}

extern "C" notrace void ovbench_stop_excluding(const char *name, unsigned long units, const char *unit,
					       unsigned long excluded)
{
	mark(current_bench);
	ovtest_printf("OVBENCH %u %s %lu %s %lu\n", current_bench, name, units, unit, excluded);
}

extern "C" notrace void ovbench_stop(const char *name, unsigned long units, const char *unit)
{
	ovbench_stop_excluding(name, units, unit, 0);
}
