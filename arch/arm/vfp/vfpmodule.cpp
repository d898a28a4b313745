// VFP coprocessor support: the unit's detection at start-up, each thread's
// register file in memory with the hardware switched lazily (a thread's
// registers are loaded only when it next runs a VFP instruction), the
// bounces the hardware hands back finished in software, and the signal
// frames' and tracers' view of the registers; the registers saved when the
// CPU powers down.
#include "vfp.h"

#include <asm/elf.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/setup.h>
#include <asm/sigframe.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <ovrin/cpu_pm.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/init.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>

namespace {

// The control registers, through their coprocessor 10 encodings.
inline u32 fmrx_fpsid()
{
	u32 v;
	__asm__ volatile("mrc p10, 7, %0, cr0, cr0, 0" : "=r"(v));
	return v;
}

inline u32 fmrx_fpscr()
{
	u32 v;
	__asm__ volatile("mrc p10, 7, %0, cr1, cr0, 0" : "=r"(v));
	return v;
}

inline u32 fmrx_fpexc()
{
	u32 v;
	__asm__ volatile("mrc p10, 7, %0, cr8, cr0, 0" : "=r"(v));
	return v;
}

inline u32 fmrx_fpinst2()
{
	u32 v;
	__asm__ volatile("mrc p10, 7, %0, cr10, cr0, 0" : "=r"(v));
	return v;
}

inline void fmxr_fpscr(u32 v)
{
	__asm__ volatile("mcr p10, 7, %0, cr1, cr0, 0" : : "r"(v) : "memory");
}

inline void fmxr_fpexc(u32 v)
{
	__asm__ volatile("mcr p10, 7, %0, cr8, cr0, 0" : : "r"(v) : "memory");
}

constexpr unsigned int CPU = 0;

bool vfp_state_in_hw(struct thread_info *thread)
{
	return vfp_current_hw_state[CPU] == &thread->vfpstate;
}

void vfp_thread_flush(struct thread_info *thread)
{
	union vfp_state *vfp = &thread->vfpstate;
	if (vfp_current_hw_state[CPU] == vfp)
		vfp_current_hw_state[CPU] = nullptr;
	fmxr_fpexc(fmrx_fpexc() & ~FPEXC_EN);
	memset(vfp, 0, sizeof(*vfp));
	vfp->hard.fpexc = FPEXC_EN;
	vfp->hard.fpscr = FPSCR_ROUND_NEAREST;
}

void vfp_thread_exit(struct thread_info *thread)
{
	// The registers in the hardware are abandoned with their owner.
	if (vfp_current_hw_state[CPU] == &thread->vfpstate)
		vfp_current_hw_state[CPU] = nullptr;
}

void vfp_thread_copy(struct thread_info *thread)
{
	struct thread_info *parent = current_thread_info();
	vfp_sync_hwstate(parent);
	thread->vfpstate = parent->vfpstate;
}

int vfp_notifier(struct notifier_block *, unsigned long cmd, void *v)
{
	auto *thread = static_cast<struct thread_info *>(v);
	switch (cmd) {
	case THREAD_NOTIFY_SWITCH:
		// The outgoing thread keeps its registers in the unit until
		// another thread needs it.
		fmxr_fpexc(fmrx_fpexc() & ~FPEXC_EN);
		break;
	case THREAD_NOTIFY_FLUSH:
		vfp_thread_flush(thread);
		break;
	case THREAD_NOTIFY_EXIT:
		vfp_thread_exit(thread);
		break;
	case THREAD_NOTIFY_COPY:
		vfp_thread_copy(thread);
		break;
	}
	return NOTIFY_DONE;
}

struct notifier_block vfp_notifier_block = {.notifier_call = vfp_notifier};

// The unit loses its registers while the CPU is powered down: the live
// ones go to the thread running, those of a thread switched away from to
// that thread, and nobody owns the unit afterwards.
void vfp_pm_suspend()
{
	struct thread_info *ti = current_thread_info();
	u32 fpexc = fmrx_fpexc();
	if (fpexc & FPEXC_EN) {
		pr_debug("%s: saving vfp state\n", __func__);
		vfp_save_state(&ti->vfpstate, fpexc);
		fmxr_fpexc(fpexc & ~FPEXC_EN);
	} else if (vfp_current_hw_state[CPU]) {
		fmxr_fpexc(fpexc | FPEXC_EN);
		vfp_save_state(vfp_current_hw_state[CPU], fpexc);
		fmxr_fpexc(fpexc);
	}
	vfp_current_hw_state[CPU] = nullptr;
}

int vfp_cpu_pm_notifier(struct notifier_block *, unsigned long cmd, void *)
{
	switch (cmd) {
	case CPU_PM_ENTER:
		vfp_pm_suspend();
		break;
	case CPU_PM_ENTER_FAILED:
	case CPU_PM_EXIT:
		// The next use reloads its thread's registers.  Coprocessor
		// access needs no enabling on this core.
		fmxr_fpexc(fmrx_fpexc() & ~FPEXC_EN);
		break;
	}
	return NOTIFY_OK;
}

struct notifier_block vfp_cpu_pm_notifier_block = {.notifier_call = vfp_cpu_pm_notifier};

void vfp_raise_sigfpe(int sicode, struct pt_regs *regs)
{
	struct thread_struct *t = task_thread(get_current());
	t->trap_no = 6;
	t->error_code = 0;
	// Sent, not forced: a program that ignores or blocks SIGFPE goes on
	// past the instruction.
	send_sig_fault(SIGFPE, sicode, user_ptr<void>(regs->ARM_pc - 4), get_current());
}

__cold void vfp_panic(const char *reason, u32 inst)
{
	pr_err("VFP: Error: %s\n", reason);
	pr_err("VFP: EXC 0x%08x SCR 0x%08x INST 0x%08x\n", fmrx_fpexc(), fmrx_fpscr(), inst);
	for (unsigned int i = 0; i < 32; i += 2)
		pr_err("VFP: s%2u: 0x%08x s%2u: 0x%08x\n", i, vfp_get_float(i), i + 1, vfp_get_float(i + 1));
}

u32 vfp_emulate_instruction(u32 inst, u32 fpscr, struct pt_regs *)
{
	u32 exceptions = VFP_EXCEPTION_ERROR;
	pr_debug("VFP: emulate: INST=0x%08x SCR=0x%08x\n", inst, fpscr);
	if ((inst & 0x0f000010) == 0x0e000000) {
		if ((inst & 0xf00) == 0xa00)
			exceptions = vfp_single_cpdo(inst, fpscr);
		else
			exceptions = vfp_double_cpdo(inst, fpscr);
	}
	return exceptions & ~VFP_NAN_FLAG;
}

int vfp_detect(struct pt_regs *regs, unsigned int)
{
	VFP_arch = ~0u;
	regs->ARM_pc += 4;
	return 0;
}

struct undef_hook vfp_detect_hook = {
	.instr_mask = 0x0c000e00,
	.instr_val = 0x0c000a00,
	.cpsr_mask = 0x1f,
	.cpsr_val = 0x13,
	.fn = vfp_detect,
};

int vfp_starting_cpu(unsigned int)
{
	return 0;
}

int vfp_dying_cpu(unsigned int cpu)
{
	vfp_current_hw_state[cpu] = nullptr;
	return 0;
}

} // namespace

extern "C" {

union vfp_state *vfp_current_hw_state[1];
unsigned int VFP_arch;
void (*vfp_vector)(void) = vfp_null_entry;

void vfp_raise_exceptions(u32 exceptions, u32 inst, u32 fpscr, struct pt_regs *regs)
{
	pr_debug("VFP: raising exceptions %08x\n", exceptions);
	if (exceptions == VFP_EXCEPTION_ERROR) {
		vfp_panic("unhandled bounce", inst);
		vfp_raise_sigfpe(FPE_FLTINV, regs);
		return;
	}
	// A comparison's flags replace the old ones; the rest accumulate.
	if (exceptions & (FPSCR_N | FPSCR_Z | FPSCR_C | FPSCR_V))
		fpscr &= ~(FPSCR_N | FPSCR_Z | FPSCR_C | FPSCR_V);
	fpscr |= exceptions;
	fmxr_fpscr(fpscr);

	int si_code = 0;
	if ((exceptions & FPSCR_DZC) && (fpscr & FPSCR_DZE))
		si_code = FPE_FLTDIV;
	if ((exceptions & FPSCR_IXC) && (fpscr & FPSCR_IXE))
		si_code = FPE_FLTRES;
	if ((exceptions & FPSCR_UFC) && (fpscr & FPSCR_UFE))
		si_code = FPE_FLTUND;
	if ((exceptions & FPSCR_OFC) && (fpscr & FPSCR_OFE))
		si_code = FPE_FLTOVF;
	if ((exceptions & FPSCR_IOC) && (fpscr & FPSCR_IOE))
		si_code = FPE_FLTINV;
	if (si_code)
		vfp_raise_sigfpe(si_code, regs);
}

void VFP_bounce(u32 trigger, u32 fpexc, struct pt_regs *regs)
{
	pr_debug("VFP: bounce: trigger %08x fpexc %08x\n", trigger, fpexc);
	// Nothing pending any more, the unit still on.
	fmxr_fpexc(fpexc & ~(FPEXC_EX | FPEXC_DEX | FPEXC_FP2V | FPEXC_VV | FPEXC_TRAP_MASK));
	u32 fpsid = fmrx_fpsid();
	u32 orig_fpscr = fmrx_fpscr(), fpscr = orig_fpscr;

	// A synchronous bounce of the inexact trap: the instruction itself.
	if ((fpsid & FPSID_ARCH_MASK) == (1u << FPSID_ARCH_BIT) && (fpscr & FPSCR_IXE))
		goto emulate;

	if (!(fpexc & FPEXC_EX) && !(fpexc & FPEXC_DEX)) {
		// Neither a pending exception nor a synchronous bounce.
		vfp_raise_exceptions(VFP_EXCEPTION_ERROR, trigger, fpscr, regs);
		return;
	}
	// An iterated vector op: the iterations left.
	if (fpexc & (FPEXC_EX | FPEXC_VV)) {
		u32 len = (fpexc + (1u << FPEXC_LENGTH_BIT)) & FPEXC_LENGTH_MASK;
		fpscr &= ~FPSCR_LENGTH_MASK;
		fpscr |= (len & FPEXC_LENGTH_MASK) << (FPSCR_LENGTH_BIT - FPEXC_LENGTH_BIT);
	}
	{
		u32 exceptions = vfp_emulate_instruction(trigger, fpscr, regs);
		if (exceptions)
			vfp_raise_exceptions(exceptions, trigger, orig_fpscr, regs);
	}
	// A second instruction waiting behind the first.
	if ((fpexc & (FPEXC_EX | FPEXC_FP2V)) != (FPEXC_EX | FPEXC_FP2V))
		return;
	trigger = fmrx_fpinst2();

emulate : {
	u32 exceptions = vfp_emulate_instruction(trigger, orig_fpscr, regs);
	if (exceptions)
		vfp_raise_exceptions(exceptions, trigger, orig_fpscr, regs);
}
}

void vfp_sync_hwstate(struct thread_info *thread)
{
	if (!vfp_state_in_hw(thread))
		return;
	u32 fpexc = fmrx_fpexc();
	// The unit must be on for its registers to be read.
	fmxr_fpexc(fpexc | FPEXC_EN);
	vfp_save_state(&thread->vfpstate, fpexc | FPEXC_EN);
	fmxr_fpexc(fpexc);
}

void vfp_flush_hwstate(struct thread_info *thread)
{
	if (!vfp_state_in_hw(thread))
		return;
	fmxr_fpexc(fmrx_fpexc() & ~FPEXC_EN);
	vfp_current_hw_state[CPU] = nullptr;
}

int vfp_preserve_user_clear_hwstate(struct user_vfp *ufp, struct user_vfp_exc *ufp_exc)
{
	struct thread_info *thread = current_thread_info();
	struct vfp_hard_struct *hw = &thread->vfpstate.hard;
	vfp_sync_hwstate(thread);
	for (int i = 0; i < 16; i++)
		ufp->fpregs[i] = hw->fpregs[i];
	ufp->fpscr = hw->fpscr;
	ufp_exc->fpexc = hw->fpexc;
	ufp_exc->fpinst = hw->fpinst;
	ufp_exc->fpinst2 = hw->fpinst2;
	vfp_flush_hwstate(thread);
	// The handler runs with scalar operations.
	hw->fpscr &= ~(FPSCR_LENGTH_MASK | FPSCR_STRIDE_MASK);
	return 0;
}

int vfp_restore_user_hwstate(struct user_vfp *ufp, struct user_vfp_exc *ufp_exc)
{
	struct thread_info *thread = current_thread_info();
	struct vfp_hard_struct *hw = &thread->vfpstate.hard;
	vfp_flush_hwstate(thread);
	for (int i = 0; i < 16; i++)
		hw->fpregs[i] = ufp->fpregs[i];
	hw->fpscr = ufp->fpscr;
	// Never a pending exception from user memory.
	hw->fpexc = (ufp_exc->fpexc | FPEXC_EN) & ~(FPEXC_EX | FPEXC_FP2V);
	hw->fpinst = ufp_exc->fpinst;
	hw->fpinst2 = ufp_exc->fpinst2;
	return 0;
}

void vfp_disable(void)
{
	if (VFP_arch) {
		pr_debug("%s: should be called prior to vfp_init\n", __func__);
		return;
	}
	VFP_arch = 1;
}

int __init vfp_init(void)
{
	u32 vfpsid = 0;
	// A processor without the unit takes the read as undefined.
	register_undef_hook(&vfp_detect_hook);
	if (!VFP_arch)
		vfpsid = fmrx_fpsid();
	barrier();
	unregister_undef_hook(&vfp_detect_hook);
	vfp_vector = vfp_null_entry;

	pr_info("VFP support v0.3: ");
	if (VFP_arch) {
		pr_cont("not present\n");
		return 0;
	}
	u32 midr;
	__asm__("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
	if (((midr >> 16) & 0xf) == 0xf) {
		VFP_arch = (vfpsid & FPSID_CPUID_ARCH_MASK) >> FPSID_ARCH_BIT;
	} else {
		if (vfpsid & FPSID_NODOUBLE) {
			pr_cont("no double precision support\n");
			return 0;
		}
		VFP_arch = (vfpsid & FPSID_ARCH_MASK) >> FPSID_ARCH_BIT;
	}
	cpuhp_setup_state_nocalls(CPUHP_AP_ARM_VFP_STARTING, "arm/vfp:starting", vfp_starting_cpu, vfp_dying_cpu);
	vfp_vector = vfp_support_entry;
	atomic_notifier_chain_register(&thread_notify_head, &vfp_notifier_block);
	cpu_pm_register_notifier(&vfp_cpu_pm_notifier_block);
	elf_hwcap |= HWCAP_VFP;
	pr_cont("implementor %02x architecture %d part %02x variant %x rev %x\n", vfpsid >> FPSID_IMPLEMENTER_BIT,
		VFP_arch, (vfpsid >> FPSID_PART_BIT) & 0xff, (vfpsid >> FPSID_VARIANT_BIT) & 0xf, vfpsid & 0xf);
	return 0;
}
core_initcall(vfp_init);

void vfp_exit(void)
{
	if (vfp_vector == vfp_support_entry) {
		atomic_notifier_chain_unregister(&thread_notify_head, &vfp_notifier_block);
		cpu_pm_unregister_notifier(&vfp_cpu_pm_notifier_block);
		cpuhp_remove_state_nocalls(CPUHP_AP_ARM_VFP_STARTING);
		elf_hwcap &= ~HWCAP_VFP;
	}
	vfp_vector = vfp_null_entry;
	VFP_arch = 0;
}

} // extern "C"
