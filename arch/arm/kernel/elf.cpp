// The processor's side of loading an ELF program: which files it can run
// and the personality a new program starts with.
#include <asm/elf.h>
#include <asm/thread_info.h>
#include <ovrin/sched.h>

static bool eabi_file(u32 eflags)
{
	return (eflags & EF_ARM_EABI_MASK) != EF_ARM_EABI_UNKNOWN;
}

extern "C" int elf_check_arch(const struct elf32_hdr *hdr)
{
	if (hdr->e_machine != EM_ARM)
		return 0;
	// A Thumb entry point needs Thumb; an ARM one must be word aligned.
	if (hdr->e_entry & 1) {
		if (!(elf_hwcap & HWCAP_THUMB))
			return 0;
	} else if (hdr->e_entry & 3) {
		return 0;
	}
	u32 eflags = hdr->e_flags;
	if (!eabi_file(eflags)) {
		if ((eflags & EF_ARM_APCS_26) && !(elf_hwcap & HWCAP_26BIT))
			return 0;
		if ((eflags & (EF_ARM_VFP_FLOAT | EF_ARM_SOFT_FLOAT)) == EF_ARM_VFP_FLOAT && !(elf_hwcap & HWCAP_VFP))
			return 0;
	}
	return 1;
}

extern "C" void elf_set_personality(const struct elf32_hdr *hdr)
{
	u32 eflags = hdr->e_flags;
	struct task_struct *t = get_current();
	unsigned int personality = (t->personality & ~PER_MASK) | PER_OVRIN;

	if (!eabi_file(eflags) && (eflags & EF_ARM_APCS_26))
		personality &= ~ADDR_LIMIT_32BIT;
	else
		personality |= ADDR_LIMIT_32BIT;
	t->personality = personality;

	if ((elf_hwcap & HWCAP_IWMMXT) && (eflags & (EF_ARM_EABI_MASK | EF_ARM_SOFT_FLOAT)))
		set_thread_flag(TIF_USING_IWMMXT);
	else
		clear_thread_flag(TIF_USING_IWMMXT);
}

// Below architecture level ARMv6 a readable page is always executable,
// so every program here is told so, whatever its stack said.
extern "C" int arm_elf_read_implies_exec(int)
{
	return 1;
}
