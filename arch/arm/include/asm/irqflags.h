// Interrupt masking on the ARMv5 core: the I bit of the CPSR.  ARMv5 has no
// cpsid/cpsie, so every change is a read-modify-write of the control field.
#pragma once

#include <ovrin/compiler.h>

#define PSR_I_BIT 0x80

static __always_inline unsigned long arch_local_save_flags(void)
{
	unsigned long flags;
	__asm__ __volatile__("mrs %0, cpsr" : "=r"(flags) :: "memory", "cc");
	return flags;
}

static __always_inline unsigned long arch_local_irq_save(void)
{
	unsigned long flags, tmp;
	__asm__ __volatile__("mrs %0, cpsr\n\t"
			     "orr %1, %0, #0x80\n\t"
			     "msr cpsr_c, %1"
			     : "=r"(flags), "=r"(tmp) :: "memory", "cc");
	return flags;
}

static __always_inline void arch_local_irq_restore(unsigned long flags)
{
	__asm__ __volatile__("msr cpsr_c, %0" :: "r"(flags) : "memory", "cc");
}

static __always_inline void arch_local_irq_disable(void)
{
	arch_local_irq_restore(arch_local_save_flags() | PSR_I_BIT);
}

static __always_inline void arch_local_irq_enable(void)
{
	arch_local_irq_restore(arch_local_save_flags() & ~PSR_I_BIT);
}

static __always_inline bool arch_irqs_disabled_flags(unsigned long flags)
{
	return flags & PSR_I_BIT;
}
