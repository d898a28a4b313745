// Undefined-instruction hooks, the oops report and the small traps the rest
// of the kernel calls.
#pragma once

// bad_mode reasons.
#define BAD_PREFETCH 0
#define BAD_DATA 1
#define BAD_ADDREXCPTN 2
#define BAD_IRQ 3
#define BAD_UNDEFINSTR 4

#ifndef __ASSEMBLY__
#include <asm/ptrace.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/user_ptr.h>

struct task_struct;

struct undef_hook {
	struct list_head node;
	u32 instr_mask;
	u32 instr_val;
	u32 cpsr_mask;
	u32 cpsr_val;
	// 0 when it dealt with the instruction.
	int (*fn)(struct pt_regs *regs, unsigned int instr);
};

// Die-notifier event of an oops.
#define DIE_OOPS 1

__BEGIN_DECLS
void register_undef_hook(struct undef_hook *hook);
void unregister_undef_hook(struct undef_hook *hook);
void do_undefinstr(struct pt_regs *regs);
void arm_notify_die(const char *str, struct pt_regs *regs, int signo, int si_code, user_ptr<void> addr,
		    unsigned long err, unsigned long trap);
void die(const char *str, struct pt_regs *regs, int err);
void bad_mode(struct pt_regs *regs, int reason);
void baddataabort(int code, unsigned long instr, struct pt_regs *regs);
void __show_regs(struct pt_regs *regs);
void show_regs(struct pt_regs *regs);
void dump_mem(const char *lvl, const char *str, unsigned long bottom, unsigned long top);
void dump_backtrace_entry(unsigned long where, unsigned long from, unsigned long frame, const char *loglvl);
void dump_backtrace_stm(u32 *stack, u32 instruction, const char *loglvl);
void handle_fiq_as_nmi(struct pt_regs *regs);
void early_trap_init(void *vectors_base);
void trap_init(void);
void __pte_error(const char *file, int line, unsigned long long val);
void __pmd_error(const char *file, int line, unsigned long long val);
void __pgd_error(const char *file, int line, const u32 *pgd);
__noreturn void __readwrite_bug(const char *fn);
void check_other_bugs(void);

// Number of oopses since boot, shown after "#" in the report title.
extern int die_counter;
// The kernel address of the vectors page (set by early_trap_init).
extern void *vectors_page;
// The top-level interrupt handler the IRQ vector calls (set once, through
// the interrupt core's set_handle_irq).
extern void (*handle_arch_irq)(struct pt_regs *);
// The ARM private calls (0xf0000 + n) and what lies above them.
long arm_syscall(int no, struct pt_regs *regs);
// The return to user mode found the kernel's address limit still set.
void addr_limit_check_failed(void);

// The vectors page image, copied to the vectors page by early_trap_init.
extern const char __vectors_start[], __vectors_end[];
extern const char __stubs_start[], __stubs_end[];
extern const char __kuser_helper_start[], __kuser_helper_end[];
void show_stack(struct task_struct *tsk, unsigned long *sp, const char *loglvl);
// Called by the compiler's support library on a fatal error: an oops.
void abort(void);
__END_DECLS
#endif
