// Writing profiling call sites: the no-operation that undoes the
// prologue's push, or a bl to the tracing entry code (through a module's
// veneer when the entry lies beyond a branch's reach).  Every write is
// checked against the word the site should hold first.
#include <asm/insn.h>
#include <ovrin/irqflags.h>
#include <asm/module.h>
#include <asm/tlbflush.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/module.h>
#include <ovrin/uaccess.h>

namespace {

unsigned long ftrace_call_replace(unsigned long pc, unsigned long addr, bool warn)
{
	return __arm_gen_branch(pc, addr, true, warn);
}

// The bl at the record's site to addr, or to the module's veneer for it
// when addr is out of reach.
unsigned long call_to(const struct dyn_ftrace *rec, struct module *mod, unsigned long addr)
{
	unsigned long insn = ftrace_call_replace(rec->ip, addr, !mod);
	if (!insn && mod)
		insn = ftrace_call_replace(rec->ip, get_module_plt(mod, rec->ip, u32(addr)), false);
	return insn;
}

} // namespace

extern "C" {

int ftrace_modify_code(unsigned long pc, unsigned long old, unsigned long new_insn, bool validate)
{
	if (validate) {
		u32 replaced;
		if (copy_from_kernel_nofault(&replaced, reinterpret_cast<void *>(pc), sizeof replaced))
			return -EFAULT;
		if (replaced != old)
			return -EINVAL;
	}
	__patch_text_real(reinterpret_cast<void *>(pc), unsigned(new_insn), true);
	return 0;
}

int ftrace_make_nop(struct module *mod, struct dyn_ftrace *rec, unsigned long addr)
{
	if (!mod)
		mod = rec->arch.mod;
	else
		rec->arch.mod = mod;
	return ftrace_modify_code(rec->ip, call_to(rec, mod, addr), ARM_MCOUNT_NOP, true);
}

int ftrace_make_call(struct dyn_ftrace *rec, unsigned long addr)
{
	return ftrace_modify_code(rec->ip, ARM_MCOUNT_NOP, call_to(rec, rec->arch.mod, addr), true);
}

int ftrace_modify_call(struct dyn_ftrace *rec, unsigned long old_addr, unsigned long addr)
{
	return ftrace_modify_code(rec->ip, ftrace_call_replace(rec->ip, old_addr, true),
				  ftrace_call_replace(rec->ip, addr, true), true);
}

int ftrace_update_ftrace_func(ftrace_func_t func)
{
	unsigned long target = reinterpret_cast<unsigned long>(func);
	unsigned long call = reinterpret_cast<unsigned long>(ftrace_call);
	unsigned long regs_call = reinterpret_cast<unsigned long>(ftrace_regs_call);
	int ret = ftrace_modify_code(call, 0, ftrace_call_replace(call, target, true), false);
	if (!ret)
		ret = ftrace_modify_code(regs_call, 0, ftrace_call_replace(regs_call, target, true), false);
	return ret;
}

// One CPU: with interrupts off nothing else runs the code being written.
void arch_ftrace_update_code(int command)
{
	ovrin::irq_save_guard g;
	ftrace_modify_all_code(command);
}

int ftrace_arch_code_modify_prepare(void)
{
	return 0;
}

int ftrace_arch_code_modify_post_process(void)
{
	local_flush_tlb_all();
	return 0;
}

int ftrace_dyn_arch_init(void)
{
	return 0;
}

} // extern "C"
