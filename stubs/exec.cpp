// Stand-in for program execution's dump-ability setting until it is built:
// the mode lives in the low two bits of the address space's flags.
#include <ovrin/mm_struct.h>
#include <ovrin/sched_mm.h>

extern "C" void set_dumpable(struct mm_struct *mm, int value)
{
	if (value < 0 || value > 2)
		return;
	mm->flags = (mm->flags & ~3UL) | static_cast<unsigned long>(value);
}

extern "C" int get_dumpable(struct mm_struct *mm)
{
	return static_cast<int>(mm->flags & 3);
}
