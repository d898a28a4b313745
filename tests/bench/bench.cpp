// Scratch-register marks for benchmarks on the board simulator.
#include "bench.h"

namespace {

constexpr unsigned long SIM_SCRATCH = 0xf1020f00;

bool on_simulator()
{
	unsigned long midr;
	__asm__ volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
	return (midr >> 24) != 0x41 || (midr & 0xfff0) == 0x9260; // Marvell, or the old Feroceon ID
}

notrace void mark(unsigned long v)
{
	if (on_simulator())
		*reinterpret_cast<volatile unsigned long *>(SIM_SCRATCH) = v;
}

unsigned current_bench;

} // namespace

extern "C" notrace void ovbench_start(void)
{
	mark(0x80000000UL | ++current_bench);
}

extern "C" notrace void ovbench_stop(const char *name, unsigned long units, const char *unit)
{
	mark(current_bench);
	ovtest_printf("OVBENCH %u %s %lu %s\n", current_bench, name, units, unit);
}
