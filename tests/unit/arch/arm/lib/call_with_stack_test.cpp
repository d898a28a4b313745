// Running a function on another stack: the argument arrives, the function
// really runs on the given stack, and the caller gets its result back on
// its own stack.
#include "ovtest.h"

#include <asm/system_misc.h>

namespace {
alignas(8) unsigned char other_stack[512];
unsigned long seen_sp;

unsigned long on_other_stack(unsigned long arg)
{
	unsigned long sp;
	__asm__ volatile("mov %0, sp" : "=r"(sp));
	seen_sp = sp;
	return arg * 3;
}
} // namespace

OVTEST(call_with_stack, runs_on_the_given_stack)
{
	unsigned long before;
	__asm__ volatile("mov %0, sp" : "=r"(before));
	EXPECT_EQ(call_with_stack(on_other_stack, 14, other_stack + sizeof(other_stack)), 42UL);
	unsigned long after;
	__asm__ volatile("mov %0, sp" : "=r"(after));
	EXPECT_EQ(after, before);
	unsigned long base = reinterpret_cast<unsigned long>(other_stack);
	EXPECT_GT(seen_sp, base);
	// Below the two words that keep the caller's sp and lr.
	EXPECT_LE(seen_sp, base + sizeof(other_stack) - 8);
}
