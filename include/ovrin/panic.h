// Stopping the system, reporting oopses and warnings, and the taint mask.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/notifier.h>
#include <ovrin/reboot.h>
#include <ovrin/stdarg.h>

struct pt_regs;

// One taint flag: its letter when set and when clear, and whether modules
// record it too.
struct taint_flag {
	char c_true;
	char c_false;
	bool module;
};

// The optional message of a WARN site.
struct warn_args {
	const char *fmt;
	va_list args;
};

// panic_print bits.
#define PANIC_PRINT_TASK_INFO 0x01
#define PANIC_PRINT_MEM_INFO 0x02
#define PANIC_PRINT_TIMER_INFO 0x04
#define PANIC_PRINT_LOCK_INFO 0x08
#define PANIC_PRINT_FTRACE_INFO 0x10
#define PANIC_PRINT_ALL_PRINTK_MSG 0x20

#define PANIC_CPU_INVALID -1

__BEGIN_DECLS
// Prints "Kernel panic - not syncing: " and the message, and stops the system.
__noreturn __printf(1, 2) void panic(const char *fmt, ...);
void nmi_panic(struct pt_regs *regs, const char *msg);
__noreturn void panic_smp_self_stop(void);
__noreturn void nmi_panic_self_stop(struct pt_regs *regs);

extern int panic_timeout;
extern int panic_on_oops;
extern int panic_on_warn;
extern unsigned int warn_limit;
extern int warn_count;
extern unsigned long panic_print;
extern unsigned long panic_on_taint;
extern bool panic_on_taint_nousertaint;
extern int pause_on_oops;
extern bool crash_kexec_post_notifiers;
extern int panic_cpu;
extern enum reboot_mode panic_reboot_mode;
extern struct atomic_notifier_head panic_notifier_list;
extern long (*panic_blink)(int state);
extern unsigned long tainted_mask;
extern const struct taint_flag taint_flags[];

// Where a panic ends: called with true just before the restart, with false
// just before the final endless loop.  Normally unset; the unit tests set it
// to watch a panic and resume, and the test image to end its run.
extern void (*panic_end_hook)(bool restart);

int test_taint(unsigned flag);
unsigned long get_taint(void);
const char *print_tainted(void);

void oops_enter(void);
void oops_exit(void);
bool oops_may_print(void);
void print_oops_end_marker(void);
// A zero oops identifier is filled from the random pool; otherwise the
// next report gets the next number (also a late initcall).
int init_oops_id(void);

void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs, struct warn_args *args);
void check_panic_on_warn(const char *origin);
__noreturn void __stack_chk_fail(void);
// The canary the stack protector checks frames against (set at start-up).
extern unsigned long __stack_chk_guard;
__END_DECLS
