// Alignment fix-up: loads and stores that trapped because their address is
// not a multiple of their size are decoded and done byte by byte, the
// registers updated as the instruction would have.  Kernel accesses are
// always fixed up; what happens to user programs is the policy written to
// /proc/cpu/alignment (bit 0 warn, bit 1 fix up, bit 2 signal).
#include "alignment.h"

#include <asm/cp15.h>
#include <asm/fault.h>
#include <asm/head.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/signal.h>
#include <ovrin/uaccess.h>

namespace {

constexpr u32 LDST_P_BIT = 1u << 24;
constexpr u32 LDST_U_BIT = 1u << 23;
constexpr u32 LDST_W_BIT = 1u << 21;
constexpr u32 LDST_L_BIT = 1u << 20;
constexpr u32 LDM_S_BIT = 1u << 22;
constexpr u32 LDST_I_BIT = 1u << 22; // halfword forms: immediate offset

inline bool ldst_p_eq_u(u32 i)
{
	return ((i ^ (i << 1)) & LDST_P_BIT) == 0;
}

inline unsigned int rd_bits(u32 i)
{
	return (i >> 12) & 15;
}

inline unsigned int rn_bits(u32 i)
{
	return (i >> 16) & 15;
}

inline unsigned int rm_bits(u32 i)
{
	return i & 15;
}

const char *const usermode_action[] = {"ignored", "warn", "fixup", "fixup+warn", "signal", "signal+warn"};

enum class result { error, fault, done_access, done_all };

// The emulated accesses: byte by byte, little-endian, as the user would
// make them for a user frame (and for the unprivileged instruction forms),
// fault-tolerant kernel accesses otherwise.
struct accessor {
	bool user;
	bool get8(unsigned long addr, u8 *v) const
	{
		if (user)
			return !get_user(*v, user_ptr<const u8>(addr));
		return !copy_from_kernel_nofault(v, reinterpret_cast<const void *>(addr), 1);
	}
	bool put8(unsigned long addr, u8 v) const
	{
		if (user)
			return !put_user(v, user_ptr<u8>(addr));
		return !copy_to_kernel_nofault(reinterpret_cast<void *>(addr), &v, 1);
	}
	bool get16(unsigned long addr, u32 *v) const
	{
		u8 b0, b1;
		if (!get8(addr, &b0) || !get8(addr + 1, &b1))
			return false;
		*v = u32(b0) | u32(b1) << 8;
		return true;
	}
	bool get32(unsigned long addr, u32 *v) const
	{
		u32 lo, hi;
		if (!get16(addr, &lo) || !get16(addr + 2, &hi))
			return false;
		*v = lo | hi << 16;
		return true;
	}
	bool put16(unsigned long addr, u32 v) const { return put8(addr, u8(v)) && put8(addr + 1, u8(v >> 8)); }
	bool put32(unsigned long addr, u32 v) const { return put16(addr, v) && put16(addr + 2, v >> 16); }
};

result do_alignment_ldrhstrh(unsigned long addr, u32 instr, struct pt_regs *regs, const accessor &a)
{
	unsigned int rd = rd_bits(instr);
	ai_half++;
	if (instr & LDST_L_BIT) {
		u32 val;
		if (!a.get16(addr, &val))
			return result::fault;
		// Bit 6: the signed form.
		if (instr & 0x40)
			val = u32(s32(s16(u16(val))));
		regs->uregs[rd] = val;
	} else if (!a.put16(addr, regs->uregs[rd])) {
		return result::fault;
	}
	return result::done_access;
}

result do_alignment_ldrdstrd(unsigned long addr, u32 instr, struct pt_regs *regs, const accessor &a)
{
	unsigned int rd = rd_bits(instr);
	if ((rd & 1) || rd == 14)
		return result::error;
	unsigned int rd2 = rd + 1;
	ai_dword++;
	if ((instr & 0xf0) == 0xd0) {
		u32 v1, v2;
		if (!a.get32(addr, &v1) || !a.get32(addr + 4, &v2))
			return result::fault;
		regs->uregs[rd] = v1;
		regs->uregs[rd2] = v2;
	} else if (!a.put32(addr, regs->uregs[rd]) || !a.put32(addr + 4, regs->uregs[rd2])) {
		return result::fault;
	}
	return result::done_access;
}

result do_alignment_ldrstr(unsigned long addr, u32 instr, struct pt_regs *regs, bool user_frame)
{
	unsigned int rd = rd_bits(instr);
	ai_word++;
	// The unprivileged forms (post-indexed with write-back) access as the
	// user would.
	accessor a{user_frame || (!(instr & LDST_P_BIT) && (instr & LDST_W_BIT))};
	if (instr & LDST_L_BIT) {
		u32 val;
		if (!a.get32(addr, &val))
			return result::fault;
		regs->uregs[rd] = val;
	} else if (!a.put32(addr, regs->uregs[rd])) {
		return result::fault;
	}
	return result::done_access;
}

result do_alignment_ldmstm(unsigned long addr, u32 instr, struct pt_regs *regs, const accessor &a)
{
	if (instr & LDM_S_BIT) {
		pr_err("Alignment trap: not handling ldm with s-bit set\n");
		return result::error;
	}
	ai_multi++;
	unsigned int rn = rn_bits(instr);
	unsigned int nr_regs = unsigned(__builtin_popcount(instr & 0xffff)) * 4;
	// The pc reads as the instruction's address + 8 while it is stored.
	regs->ARM_pc += 4;
	unsigned long newaddr = regs->uregs[rn] + ((instr & LDST_U_BIT) ? nr_regs : -nr_regs);
	unsigned long eaddr = (instr & LDST_U_BIT) ? regs->uregs[rn] : newaddr;
	if (ldst_p_eq_u(instr))
		eaddr += 4;
	if (addr != eaddr) {
		pr_err("LDMSTM: PC = %08lx, instr = %08x, addr = %08lx, eaddr = %08lx\n", instruction_pointer(regs),
		       instr, addr, eaddr);
		show_regs(regs);
	}
	for (unsigned int rd = 0, list = instr & 0xffff; list; list >>= 1, rd++) {
		if (!(list & 1))
			continue;
		if (instr & LDST_L_BIT) {
			u32 val;
			if (!a.get32(eaddr, &val))
				goto bad;
			regs->uregs[rd] = val;
		} else if (!a.put32(eaddr, regs->uregs[rd])) {
			goto bad;
		}
		eaddr += 4;
	}
	if (instr & LDST_W_BIT)
		regs->uregs[rn] = newaddr;
	// A load of the pc has set the resume address itself.
	if (!(instr & LDST_L_BIT) || !(instr & (1u << 15)))
		regs->ARM_pc -= 4;
	return result::done_all;

bad:
	regs->ARM_pc -= 4;
	return result::fault;
}

// The register offset of a word or byte access, with its immediate shift.
unsigned long shifted_offset(u32 instr, struct pt_regs *regs)
{
	unsigned long offset = regs->uregs[rm_bits(instr)];
	if (!(instr & 0xff0))
		return offset;
	unsigned int shiftval = (instr >> 7) & 31;
	switch ((instr >> 5) & 3) {
	case 0: // logical left
		offset <<= shiftval;
		break;
	case 1: // logical right
		offset = shiftval ? offset >> shiftval : 0;
		break;
	case 2: // arithmetic right
		offset = shiftval ? (unsigned long)((long)offset >> shiftval) : ((long)offset < 0 ? ~0UL : 0);
		break;
	case 3: // rotate right; by 0: one place through the carry
		if (shiftval == 0) {
			offset >>= 1;
			if (regs->ARM_cpsr & PSR_C_BIT)
				offset |= 1UL << 31;
		} else {
			offset = offset >> shiftval | offset << (32 - shiftval);
		}
		break;
	}
	return offset;
}

} // namespace

extern "C" {

unsigned long ai_user;
unsigned long ai_sys;
void *ai_sys_last_pc;
unsigned long ai_skipped;
unsigned long ai_half;
unsigned long ai_word;
unsigned long ai_dword;
unsigned long ai_multi;
int ai_usermode;
unsigned long cr_no_alignment;

u32 thumb2arm(u16 tinstr)
{
	u32 l = (tinstr & (1u << 11)) >> 11; // load bit
	switch ((tinstr & 0xf800) >> 11) {
	case 0x6000 >> 11: // 01100: word, immediate
	case 0x6800 >> 11:
	case 0x7000 >> 11: // byte, immediate
	case 0x7800 >> 11:
		return 0xe5800000 | ((tinstr & (1u << 12)) << (22 - 12)) | (l << 20) |
		       ((tinstr & (7u << 3)) << (16 - 3)) | ((tinstr & 7u) << 12) |
		       ((tinstr & (31u << 6)) >> (6 - ((tinstr & (1u << 12)) ? 0 : 2)));
	case 0x8000 >> 11: // halfword, immediate
	case 0x8800 >> 11:
		return 0xe1c000b0 | (l << 20) | ((tinstr & (7u << 3)) << (16 - 3)) | ((tinstr & 7u) << 12) |
		       ((tinstr & (7u << 6)) >> (6 - 1)) | ((tinstr & (3u << 9)) >> (9 - 8));
	case 0x5000 >> 11: // register offset
	case 0x5800 >> 11: {
		static const u32 subset[8] = {
			0xe7800000, // STR
			0xe18000b0, // STRH
			0xe7c00000, // STRB
			0xe19000d0, // LDRSB
			0xe7900000, // LDR
			0xe19000b0, // LDRH
			0xe7d00000, // LDRB
			0xe19000f0, // LDRSH
		};
		return subset[(tinstr & (7u << 9)) >> 9] | ((tinstr & (7u << 0)) << (12 - 0)) |
		       ((tinstr & (7u << 3)) << (16 - 3)) | ((tinstr & (7u << 6)) >> (6 - 0));
	}
	case 0x4800 >> 11: // load from pc
		return 0xe59f0000 | ((tinstr & (7u << 8)) << (12 - 8)) | ((tinstr & 255u) << (2 - 0));
	case 0x9000 >> 11: // sp-relative
	case 0x9800 >> 11:
		return 0xe58d0000 | (l << 20) | ((tinstr & (7u << 8)) << (12 - 8)) | ((tinstr & 255u) << 2);
	case 0xc000 >> 11: // load/store multiple, increment after
	case 0xc800 >> 11: {
		u32 rn = (tinstr & (7u << 8)) >> 8;
		u32 w = 1u << 21;
		// No write-back when a load's list holds the base.
		if (l && (tinstr & (1u << rn)))
			w = 0;
		return 0xe8800000 | w | (l << 20) | (rn << 16) | (tinstr & 255u);
	}
	case 0xb000 >> 11: // push and pop
	case 0xb800 >> 11:
		if ((tinstr & (3u << 9)) == 0x0400) {
			static const u32 subset[4] = {
				0xe92d0000, // STMDB sp!,{registers}
				0xe92d4000, // STMDB sp!,{registers,lr}
				0xe8bd0000, // LDMIA sp!,{registers}
				0xe8bd8000, // LDMIA sp!,{registers,pc}
			};
			return subset[(l << 1) | ((tinstr & (1u << 8)) >> 8)] | (tinstr & 255u);
		}
		[[fallthrough]];
	default:
		return BAD_INSTR;
	}
}

int do_alignment(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	unsigned long instrptr = instruction_pointer(regs);
	bool thumb = thumb_mode(regs);
	bool user = user_mode(regs);
	u32 instr = 0;
	u16 tinstr = 0;
	unsigned int isize = 4;
	unsigned long offset = 0;
	result type = result::error;

	if (interrupts_enabled(regs))
		arch_local_irq_enable();

	bool fetch_failed;
	if (thumb) {
		unsigned long ptr = instrptr & ~1UL;
		if (user)
			fetch_failed = get_user(tinstr, user_ptr<const u16>(ptr)) != 0;
		else
			fetch_failed = copy_from_kernel_nofault(&tinstr, reinterpret_cast<const void *>(ptr), 2) != 0;
	} else if (user) {
		fetch_failed = get_user(instr, user_ptr<const u32>(instrptr)) != 0;
	} else {
		fetch_failed = copy_from_kernel_nofault(&instr, reinterpret_cast<const void *>(instrptr), 4) != 0;
	}
	if (fetch_failed) {
		// The instruction itself cannot be read.
		do_bad_area(addr, fsr, regs);
		return 0;
	}
	if (thumb) {
		instr = thumb2arm(tinstr);
		isize = 2;
	}

	if (user) {
		ai_user++;
		if (ai_usermode & UM_WARN)
			printk("Alignment trap: %s (%d) PC=0x%08lx Instr=0x%0*x Address=0x%08lx FSR 0x%03x\n",
			       current->comm, task_pid_nr(current), instrptr, thumb ? 4 : 8,
			       thumb ? u32(tinstr) : instr, addr, fsr);
		if (!(ai_usermode & UM_FIXUP)) {
			if (ai_usermode & UM_SIGNAL) {
				force_sig_fault(SIGBUS, BUS_ADRALN, user_ptr<void>(addr));
			} else {
				// Run it again with the check off; entering the
				// kernel from user mode turns it back on (a system
				// call only where the thread is so marked).
				arch_local_irq_disable();
				if (!(current_thread_info()->flags & _TIF_WORK_MASK)) {
					current_thread_info()->flags |= _TIF_ALIGNMENT_OFF;
					set_cr(cr_no_alignment);
				}
			}
			return 0;
		}
	} else {
		ai_sys++;
		ai_sys_last_pc = reinterpret_cast<void *>(instruction_pointer(regs));
	}

	regs->ARM_pc += isize;
	accessor a{user};

	switch (instr & 0x0e000000) {
	case 0x00000000: // halfword and doubleword forms, swap
		if ((instr & 0xf0) == 0xb0 || (instr & 0x1000f0) == 0x1000f0) {
			offset = (instr & LDST_I_BIT) ? ((instr & 0xf00) >> 4) | (instr & 15)
						      : regs->uregs[rm_bits(instr)];
			type = do_alignment_ldrhstrh(addr, instr, regs, a);
		} else if ((instr & 0x001000d0) == 0x000000d0) {
			offset = (instr & LDST_I_BIT) ? ((instr & 0xf00) >> 4) | (instr & 15)
						      : regs->uregs[rm_bits(instr)];
			type = do_alignment_ldrdstrd(addr, instr, regs, a);
		} else {
			if ((instr & 0x01f00ff0) == 0x01000090)
				pr_err("Alignment trap: not handling swp instruction\n");
			goto bad;
		}
		break;
	case 0x04000000: // word or byte, immediate offset
		if ((instr >> 28) == 0xf)
			goto bad;
		offset = instr & 0xfff;
		type = do_alignment_ldrstr(addr, instr, regs, user);
		break;
	case 0x06000000: // word or byte, register offset
		offset = shifted_offset(instr, regs);
		type = do_alignment_ldrstr(addr, instr, regs, user);
		break;
	case 0x08000000: // load and store multiple
		type = do_alignment_ldmstm(addr, instr, regs, a);
		break;
	default:
		goto bad;
	}

	switch (type) {
	case result::done_all:
		return 0;
	case result::done_access:
		if (!(instr & LDST_U_BIT))
			offset = -offset;
		if (!(instr & LDST_P_BIT))
			addr += offset;
		if (!(instr & LDST_P_BIT) || (instr & LDST_W_BIT))
			regs->uregs[rn_bits(instr)] = addr;
		return 0;
	case result::fault:
		regs->ARM_pc -= isize;
		do_bad_area(addr, fsr, regs);
		return 0;
	case result::error:
		break;
	}

bad:
	// Not handled: the report and the signal name the instruction itself.
	regs->ARM_pc = instrptr;
	pr_err("Alignment trap: not handling instruction %0*x at [<%08lx>]\n", isize << 1,
	       isize == 2 ? u32(tinstr) : instr, instrptr);
	ai_skipped++;
	return 1;
}

} // extern "C"

namespace {

int alignment_proc_show(struct seq_file *m, void *)
{
	seq_printf(m, "User:\t\t%lu\n", ai_user);
	seq_printf(m, "System:\t\t%lu (%pS)\n", ai_sys, ai_sys_last_pc);
	seq_printf(m, "Skipped:\t%lu\n", ai_skipped);
	seq_printf(m, "Half:\t\t%lu\n", ai_half);
	seq_printf(m, "Word:\t\t%lu\n", ai_word);
	seq_printf(m, "DWord:\t\t%lu\n", ai_dword);
	seq_printf(m, "Multi:\t\t%lu\n", ai_multi);
	seq_printf(m, "User faults:\t%i (%s)\n", ai_usermode, usermode_action[ai_usermode]);
	return 0;
}

int alignment_proc_open(struct inode *, struct file *file)
{
	return single_open(file, alignment_proc_show, nullptr);
}

ssize_t alignment_proc_write(struct file *, user_ptr<const char> buffer, size_t count, loff_t *)
{
	if (count > 0) {
		char mode;
		if (get_user(mode, buffer))
			return -EFAULT;
		if (mode >= '0' && mode <= '5')
			ai_usermode = mode - '0';
	}
	return ssize_t(count);
}

constinit const struct proc_ops alignment_proc_ops = {
	.proc_open = alignment_proc_open,
	.proc_read = seq_read,
	.proc_write = alignment_proc_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

bool noalign;

int __init noalign_setup(char *)
{
	noalign = true;
	cr_alignment &= ~CR_A;
	set_cr(cr_alignment);
	return 1;
}
__setup("noalign", noalign_setup);

int __init alignment_init()
{
	if (!proc_mkdir("cpu", nullptr) || !proc_create("cpu/alignment", 0644, nullptr, &alignment_proc_ops))
		return -ENOMEM;
	cr_no_alignment = get_cr() & ~CR_A;
	hook_fault_code(FSR_ALIGNMENT, do_alignment, SIGBUS, BUS_ADRALN, "alignment exception");
	hook_fault_code(FSR_ALIGNMENT_ALT, do_alignment, SIGBUS, BUS_ADRALN, "alignment exception");
	return 0;
}
fs_initcall(alignment_init);

} // namespace
