// The soft restart: jump to an address with the MMU and caches off, as a
// boot loader would be entered.  It leaves the current stack and mapping
// behind, so its last steps run on a small stack of their own through the
// identity mapping.
#include <asm/cacheflush.h>
#include <asm/idmap.h>
#include <asm/memory.h>
#include <asm/proc-fns.h>
#include <asm/system_misc.h>
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>

extern "C" {
// The stack of the restart's last steps (it grows down from the end).
u8 soft_restart_stack[128] __aligned(8);
// Physical minus identity-map address of the reset code (0: the same).
unsigned long arch_phys_to_idmap_offset;
}

namespace {
typedef void (*phys_reset_t)(unsigned long addr, bool hvc);

unsigned long soft_restart_on_stack(unsigned long addr)
{
	setup_mm_for_reboot();
	feroceon_flush_kern_cache_all();
	cpu_feroceon_proc_fin();
	feroceon_flush_kern_cache_all();

	// Through the identity mapping: the reset code turns the MMU off
	// under itself.
	unsigned long reset = virt_to_phys(reinterpret_cast<void *>(&cpu_feroceon_reset)) + arch_phys_to_idmap_offset;
	reinterpret_cast<phys_reset_t>(reset)(addr, false);
	BUG();
}

inline void local_fiq_disable(void)
{
	unsigned long tmp;
	__asm__ __volatile__("mrs %0, cpsr\n\torr %0, %0, #0x40\n\tmsr cpsr_c, %0" : "=r"(tmp) : : "memory", "cc");
}
} // namespace

extern "C" __noreturn void soft_restart(unsigned long addr)
{
	local_irq_disable();
	local_fiq_disable();
	outer_disable();
	call_with_stack(soft_restart_on_stack, addr, soft_restart_stack + sizeof(soft_restart_stack));
	BUG();
}
