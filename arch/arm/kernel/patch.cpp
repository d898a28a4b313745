// Rewriting one word of the kernel's code: the store, then the data
// cache cleaned and the instruction cache invalidated over it, so that
// the next fetch sees the new instruction.  The kernel's text is mapped
// writable on this build: nothing to remap.  Neither function is traced:
// the function tracer rewrites its own call sites through them, and a
// site in the line the store is running from would be fetched before the
// clean reached it.
#include <asm/cacheflush.h>
#include <asm/insn.h>
#include <ovrin/irqflags.h>
#include <ovrin/jump_label.h>

extern "C" {

notrace void __patch_text_real(void *addr, unsigned int insn, bool)
{
	*static_cast<volatile u32 *>(addr) = insn;
	unsigned long start = reinterpret_cast<unsigned long>(addr);
	cpu_cache.coherent_kern_range(start, start + sizeof(u32));
}

notrace void patch_text(void *addr, unsigned int insn)
{
	ovrin::irq_save_guard g;
	__patch_text_real(addr, insn, true);
}

} // extern "C"

namespace {

void __arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type, bool is_static)
{
	void *addr = reinterpret_cast<void *>(entry->code);
	unsigned int insn =
		type == JUMP_LABEL_JMP ? unsigned(arm_gen_branch(entry->code, entry->target)) : ARM_NOP_INSN;
	if (is_static)
		__patch_text_real(addr, insn, true);
	else
		patch_text(addr, insn);
}

} // namespace

extern "C" {

void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type)
{
	__arch_jump_label_transform(entry, type, false);
}

// At start-up, before anything else runs: no need to mask interrupts.
void arch_jump_label_transform_static(struct jump_entry *entry, enum jump_label_type type)
{
	__arch_jump_label_transform(entry, type, true);
}

} // extern "C"
