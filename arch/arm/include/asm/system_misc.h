// The board's power hooks and the halt, power-off and restart paths.
#pragma once

#include <asm/mach.h>
#include <ovrin/compiler.h>

__BEGIN_DECLS
// Set by board or driver code at start-up; null means "not provided".
extern void (*arm_pm_idle)(void);
extern void (*arm_pm_restart)(enum reboot_mode mode, const char *cmd);
extern void (*pm_power_off)(void);

void machine_halt(void) __noreturn;
void machine_power_off(void);
void machine_restart(char *cmd) __noreturn;
void machine_emergency_restart(void) __noreturn;
void machine_shutdown(void);

void arch_cpu_idle(void);
void arch_cpu_idle_prepare(void);
void arch_cpu_idle_enter(void);
void arch_cpu_idle_exit(void);

// Jumps to addr with the MMU and caches off, as a boot loader would be entered.
__noreturn void soft_restart(unsigned long addr);
// Calls fn(arg) on the stack that ends at sp; what fn returns.
unsigned long call_with_stack(unsigned long (*fn)(unsigned long), unsigned long arg, void *sp);
__END_DECLS
