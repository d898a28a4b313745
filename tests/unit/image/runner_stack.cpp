// How much of the runner's stack a case left unused.  The stack is a
// thread's (8 KiB), and the kernel's calls under a case go deeper in some
// states than in others: a slab made while the random generator must
// hash its pool (empty, or its reseed due after a minute of jiffies)
// takes some 900 bytes more.  The runner now reseeds before each case,
// but other state differs between orders of the suites too, so a case
// whose own frames leave little room may pass in most orders and run the
// stack past its end in a few.  So the free part is painted before each
// case, and a case that left less than a margin of it untouched fails in
// every order, with the figure.
#include <asm/thread_info.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>

#include "image.h"

namespace {

constexpr unsigned long PAINT = 0x57ac6e9dUL;
// What must stay untouched: more than the pool's hashing takes.
constexpr unsigned long MARGIN = 1024;
// The frames of the runner's own calls below the one that paints.
constexpr unsigned long BELOW_PAINTER = 256;

unsigned long *lowest_word()
{
	return end_of_stack(current) + 1;
}

} // namespace

extern "C" void unit_paint_runner_stack(void)
{
	unsigned long sp;
	__asm__ volatile("mov %0, sp" : "=r"(sp));
	for (unsigned long *p = lowest_word(); reinterpret_cast<unsigned long>(p) < sp - BELOW_PAINTER; p++)
		*p = PAINT;
}

extern "C" const char *unit_runner_stack_check(void)
{
	static char why[96];
	const unsigned long *lo = lowest_word(), *p = lo, *const end = lo + THREAD_SIZE / sizeof(*lo);
	while (p < end && *p == PAINT)
		p++;
	const unsigned long unused = reinterpret_cast<unsigned long>(p) - reinterpret_cast<unsigned long>(lo);
	if (unused >= MARGIN)
		return nullptr;
	snprintf(why, sizeof why, "the case left only %lu bytes of the runner's stack unused, not %lu", unused, MARGIN);
	return why;
}
