// Interrupt masking on the ARMv5 core: the I bit (bit 7) of the CPSR.
// FIQs are left alone; nothing in the kernel shares data with an FIQ handler.
#pragma once

#include <asm/psr.h>
#include <ovrin/compiler.h>

// Masks IRQs and returns the previous CPSR.
static __always_inline unsigned long arch_local_irq_save(void)
{
	unsigned long flags, tmp;
	__asm__ __volatile__("mrs	%0, cpsr\n\t"
			     "orr	%1, %0, #" __stringify(PSR_I_BIT) "\n\t"
									  "msr	cpsr_c, %1"
			     : "=r"(flags), "=r"(tmp)
			     :
			     : "memory", "cc");
	return flags;
}

static __always_inline void arch_local_irq_enable(void)
{
	unsigned long tmp;
	__asm__ __volatile__("mrs	%0, cpsr\n\t"
			     "bic	%0, %0, #" __stringify(PSR_I_BIT) "\n\t"
									  "msr	cpsr_c, %0"
			     : "=r"(tmp)
			     :
			     : "memory", "cc");
}

static __always_inline void arch_local_irq_disable(void)
{
	unsigned long tmp;
	__asm__ __volatile__("mrs	%0, cpsr\n\t"
			     "orr	%0, %0, #" __stringify(PSR_I_BIT) "\n\t"
									  "msr	cpsr_c, %0"
			     : "=r"(tmp)
			     :
			     : "memory", "cc");
}

static __always_inline unsigned long arch_local_save_flags(void)
{
	unsigned long flags;
	__asm__ __volatile__("mrs	%0, cpsr" : "=r"(flags) : : "memory", "cc");
	return flags;
}

// Only the control byte is written back: the condition flags of the
// caller must survive, and the mode bits are the same anyway.
static __always_inline void arch_local_irq_restore(unsigned long flags)
{
	__asm__ __volatile__("msr	cpsr_c, %0" : : "r"(flags) : "memory", "cc");
}

static __always_inline bool arch_irqs_disabled_flags(unsigned long flags)
{
	return flags & PSR_I_BIT;
}

static __always_inline bool arch_irqs_disabled(void)
{
	return arch_irqs_disabled_flags(arch_local_save_flags());
}
