// Branch encoding for code the kernel writes: the offset from the branch
// + 8 in words, within the 24-bit field's reach.
#include <asm/insn.h>
#include <ovrin/bug.h>

extern "C" unsigned long __arm_gen_branch(unsigned long pc, unsigned long addr, bool link, bool warn)
{
	long offset = long(addr) - long(pc) - 8;
	if ((unsigned long)(offset + 0x2000000) >= 0x3fffffd) {
		WARN_ON_ONCE(warn);
		return 0;
	}
	unsigned long opcode = link ? 0xeb000000 : 0xea000000;
	return opcode | (((unsigned long)offset >> 2) & 0xffffff);
}
