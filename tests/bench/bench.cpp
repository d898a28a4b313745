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

} // namespace

extern "C" notrace void ovbench_start(unsigned id)
{
	mark(0x80000000UL | id);
}

extern "C" notrace void ovbench_stop(unsigned id, const char *name, unsigned long units, const char *unit)
{
	mark(id);
	ovtest_printf("OVBENCH %u %s %lu %s\n", id, name, units, unit);
}
