// Abort classification: the fault-status tables and the handlers the
// abort models and the table entries call.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct pt_regs;
struct mm_struct;

// One fault status: handler (0 = dealt with), then the signal, its code
// and the name used when the fault is not dealt with.
struct fsr_info {
	int (*fn)(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
	int sig;
	int code;
	const char *name;
};

#define FSR_WRITE (1u << 11)
#define FSR_LNX_PF (1u << 31) // set on prefetch aborts: an instruction fetch

__BEGIN_DECLS
// Data aborts and prefetch aborts, indexed by status bits 0-3 and bit 10.
extern struct fsr_info fsr_info[32], ifsr_info[32];
void do_DataAbort(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
void do_PrefetchAbort(unsigned long addr, unsigned int ifsr, struct pt_regs *regs);
int do_page_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
int do_translation_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
int do_sect_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
int do_bad(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
int do_bad_area(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
void hook_fault_code(int nr, int (*fn)(unsigned long, unsigned int, struct pt_regs *), int sig, int code,
		     const char *name);
void hook_ifault_code(int nr, int (*fn)(unsigned long, unsigned int, struct pt_regs *), int sig, int code,
		      const char *name);
void show_pte(const char *lvl, struct mm_struct *mm, unsigned long addr);
bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size);
int exceptions_init(void);
void early_abt_enable(void);
// The abort models: entered from the exception entry, not from C.
void v5t_early_abort(void);
void legacy_pabort(void);
__END_DECLS
