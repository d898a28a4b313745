// The stack unwinder: the unwind index of the image (and of each loaded
// module) gives, for every function, the instructions that undo its
// prologue; executing them on a frame's registers finds the caller's.
// Every read stays within the 8 KiB stack the walk started on.
#include "unwind_internal.h"

#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <ovrin/irqflags.h>
#include <ovrin/kallsyms.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>

namespace {

constexpr int FP = 11, SP = 13, LR = 14, PC = 15;

const struct unwind_idx *origin_unwind_idx;
constinit LIST_HEAD(unwind_tables);

struct unwind_ctrl_block {
	unsigned long vrs[16];
	const unsigned long *insn;
	unsigned long sp_high;
	bool check_each_pop;
	int entries;
	int byte;
};

// The address a 31-bit place-relative word points at.
unsigned long prel31_to_addr(const unsigned long *ptr)
{
	long offset = (long(*ptr) << 1) >> 1;
	return reinterpret_cast<unsigned long>(ptr) + (unsigned long)offset;
}

const struct unwind_idx *unwind_find_idx(unsigned long addr)
{
	const struct unwind_idx *idx = nullptr;
	if (core_kernel_text(addr)) {
		if (!origin_unwind_idx)
			origin_unwind_idx = unwind_find_origin(__start_unwind_idx, __stop_unwind_idx);
		idx = unwind_search_index(addr, __start_unwind_idx, origin_unwind_idx, __stop_unwind_idx);
	} else {
		ovrin::irq_save_guard g;
		struct unwind_table *table;
		list_for_each_entry(table, &unwind_tables, list) {
			if (addr >= table->begin_addr && addr < table->end_addr) {
				idx = unwind_search_index(addr, table->start, table->origin, table->stop);
				// The most recently used module first next time.
				list_move(&table->list, &unwind_tables);
				break;
			}
		}
	}
	if (!idx)
		pr_warn("unwind: Index not found %08lx\n", addr);
	return idx;
}

unsigned long unwind_get_byte(struct unwind_ctrl_block *ctrl)
{
	if (ctrl->entries <= 0) {
		pr_warn("unwind: Corrupt unwind table\n");
		return 0;
	}
	unsigned long ret = (*ctrl->insn >> (ctrl->byte * 8)) & 0xff;
	if (ctrl->byte == 0) {
		ctrl->insn++;
		ctrl->entries--;
		ctrl->byte = 3;
	} else {
		ctrl->byte--;
	}
	return ret;
}

// Pops one register; near the top of the stack every pop is checked
// against its end.
bool unwind_pop_register(struct unwind_ctrl_block *ctrl, unsigned long **vsp, unsigned int reg)
{
	if (ctrl->check_each_pop && reinterpret_cast<unsigned long>(*vsp) >= ctrl->sp_high)
		return false;
	ctrl->vrs[reg] = READ_ONCE(**vsp);
	(*vsp)++;
	return true;
}

bool unwind_exec_pop_subset_r4_to_r13(struct unwind_ctrl_block *ctrl, unsigned long mask)
{
	auto *vsp = reinterpret_cast<unsigned long *>(ctrl->vrs[SP]);
	bool load_sp = mask & (1 << (13 - 4));
	for (unsigned int reg = 4; mask; mask >>= 1, reg++)
		if ((mask & 1) && !unwind_pop_register(ctrl, &vsp, reg))
			return false;
	if (!load_sp)
		ctrl->vrs[SP] = reinterpret_cast<unsigned long>(vsp);
	return true;
}

bool unwind_exec_pop_r4_to_rn(struct unwind_ctrl_block *ctrl, unsigned long insn)
{
	auto *vsp = reinterpret_cast<unsigned long *>(ctrl->vrs[SP]);
	for (unsigned int reg = 4; reg <= 4 + (insn & 7); reg++)
		if (!unwind_pop_register(ctrl, &vsp, reg))
			return false;
	if ((insn & 0x8) && !unwind_pop_register(ctrl, &vsp, LR))
		return false;
	ctrl->vrs[SP] = reinterpret_cast<unsigned long>(vsp);
	return true;
}

bool unwind_exec_pop_subset_r0_to_r3(struct unwind_ctrl_block *ctrl, unsigned long mask)
{
	auto *vsp = reinterpret_cast<unsigned long *>(ctrl->vrs[SP]);
	for (unsigned int reg = 0; mask; mask >>= 1, reg++)
		if ((mask & 1) && !unwind_pop_register(ctrl, &vsp, reg))
			return false;
	ctrl->vrs[SP] = reinterpret_cast<unsigned long>(vsp);
	return true;
}

unsigned long unwind_decode_uleb128(struct unwind_ctrl_block *ctrl)
{
	unsigned long result = 0;
	for (unsigned int bytes = 0; bytes < sizeof(result); bytes++) {
		unsigned long insn = unwind_get_byte(ctrl);
		result |= (insn & 0x7f) << (bytes * 7);
		if (!(insn & 0x80))
			break;
	}
	return result;
}

bool unwind_exec_insn(struct unwind_ctrl_block *ctrl)
{
	unsigned long insn = unwind_get_byte(ctrl);
	if ((insn & 0xc0) == 0x00) {
		ctrl->vrs[SP] += ((insn & 0x3f) << 2) + 4;
	} else if ((insn & 0xc0) == 0x40) {
		ctrl->vrs[SP] -= ((insn & 0x3f) << 2) + 4;
	} else if ((insn & 0xf0) == 0x80) {
		insn = (insn << 8) | unwind_get_byte(ctrl);
		unsigned long mask = insn & 0x0fff;
		if (!mask) {
			pr_warn("unwind: 'Refuse to unwind' instruction %04lx\n", insn);
			return false;
		}
		return unwind_exec_pop_subset_r4_to_r13(ctrl, mask);
	} else if ((insn & 0xf0) == 0x90 && (insn & 0x0d) != 0x0d) {
		ctrl->vrs[SP] = ctrl->vrs[insn & 0x0f];
	} else if ((insn & 0xf0) == 0xa0) {
		return unwind_exec_pop_r4_to_rn(ctrl, insn);
	} else if (insn == 0xb0) {
		if (!ctrl->vrs[PC])
			ctrl->vrs[PC] = ctrl->vrs[LR];
		ctrl->entries = 0;
	} else if (insn == 0xb1) {
		unsigned long mask = unwind_get_byte(ctrl);
		if (!mask || (mask & 0xf0)) {
			pr_warn("unwind: Spare encoding %04lx\n", (insn << 8) | mask);
			return false;
		}
		return unwind_exec_pop_subset_r0_to_r3(ctrl, mask);
	} else if (insn == 0xb2) {
		ctrl->vrs[SP] += 0x204 + (unwind_decode_uleb128(ctrl) << 2);
	} else {
		pr_warn("unwind: Unhandled instruction %02lx\n", insn);
		return false;
	}
	return true;
}

inline unsigned long current_stack_pointer()
{
	unsigned long sp;
	__asm__("mov %0, sp" : "=r"(sp));
	return sp;
}

} // namespace

extern "C" {

const struct unwind_idx *unwind_find_origin(const struct unwind_idx *start, const struct unwind_idx *stop)
{
	while (start < stop) {
		const struct unwind_idx *mid = start + ((stop - start) >> 1);
		if (mid->addr_offset >= 0x40000000)
			start = mid + 1; // a function below the table
		else
			stop = mid;
	}
	return stop;
}

const struct unwind_idx *unwind_search_index(unsigned long addr, const struct unwind_idx *start,
					     const struct unwind_idx *origin, const struct unwind_idx *stop)
{
	// Only the part of the index whose offsets have the address's sign.
	if (addr < reinterpret_cast<unsigned long>(start))
		stop = origin;
	else
		start = origin;
	unsigned long addr_prel31 = (addr - reinterpret_cast<unsigned long>(start)) & 0x7fffffff;
	while (start < stop - 1) {
		const struct unwind_idx *mid = start + ((stop - start) >> 1);
		// addr_prel31 is relative to start: made relative to mid here.
		unsigned long to_mid = reinterpret_cast<unsigned long>(mid) - reinterpret_cast<unsigned long>(start);
		if (addr_prel31 - to_mid < mid->addr_offset) {
			stop = mid;
		} else {
			addr_prel31 -= to_mid;
			start = mid;
		}
	}
	if (start < stop && start->addr_offset <= addr_prel31)
		return start;
	pr_warn("unwind: Unknown symbol address %08lx\n", addr);
	return nullptr;
}

int unwind_frame_with(struct stackframe *frame, const struct unwind_idx *idx)
{
	unsigned long low = frame->sp;
	unsigned long high = (low + THREAD_SIZE - 1) & ~(THREAD_SIZE - 1UL);
	struct unwind_ctrl_block ctrl = {};
	ctrl.vrs[FP] = frame->fp;
	ctrl.vrs[SP] = frame->sp;
	ctrl.vrs[LR] = frame->lr;
	ctrl.vrs[PC] = 0;
	ctrl.sp_high = high;

	if (idx->insn == 1) // cannot unwind: the walk ends here
		return -URC_FAILURE;
	if (!(idx->insn & 0x80000000)) {
		ctrl.insn = reinterpret_cast<const unsigned long *>(prel31_to_addr(&idx->insn));
	} else if ((idx->insn & 0xff000000) == 0x80000000) {
		ctrl.insn = &idx->insn;
	} else {
		pr_warn("unwind: Unsupported personality routine %08lx in the index at %p\n", idx->insn, idx);
		return -URC_FAILURE;
	}

	if ((*ctrl.insn & 0xff000000) == 0x80000000) {
		ctrl.byte = 2;
		ctrl.entries = 1;
	} else if ((*ctrl.insn & 0xff000000) == 0x81000000) {
		ctrl.byte = 1;
		ctrl.entries = 1 + int((*ctrl.insn & 0x00ff0000) >> 16);
	} else {
		pr_warn("unwind: Unsupported personality routine %08lx at %p\n", *ctrl.insn, ctrl.insn);
		return -URC_FAILURE;
	}

	while (ctrl.entries > 0) {
		if (high - ctrl.vrs[SP] < sizeof(ctrl.vrs))
			ctrl.check_each_pop = true;
		if (!unwind_exec_insn(&ctrl))
			return -URC_FAILURE;
		if (ctrl.vrs[SP] < low || ctrl.vrs[SP] >= high)
			return -URC_FAILURE;
	}

	if (!ctrl.vrs[PC])
		ctrl.vrs[PC] = ctrl.vrs[LR];
	// No progress: the walk would go round for ever.
	if (frame->pc == ctrl.vrs[PC] && frame->sp == ctrl.vrs[SP])
		return -URC_FAILURE;

	frame->fp = ctrl.vrs[FP];
	frame->sp = ctrl.vrs[SP];
	frame->lr = ctrl.vrs[LR];
	frame->pc = ctrl.vrs[PC];
	return URC_OK;
}

int unwind_frame(struct stackframe *frame)
{
	if (!kernel_text_address(frame->pc))
		return -URC_FAILURE;
	const struct unwind_idx *idx = unwind_find_idx(frame->pc);
	if (!idx)
		return -URC_FAILURE;
	return unwind_frame_with(frame, idx);
}

noinline void unwind_backtrace(struct pt_regs *regs, struct task_struct *tsk, const char *loglvl)
{
	struct stackframe frame;
	if (!tsk)
		tsk = get_current();
	if (regs) {
		frame.fp = regs->uregs[FP];
		frame.sp = regs->ARM_sp;
		frame.lr = regs->ARM_lr;
		// A pc outside the kernel's text (a call through a bad pointer):
		// the caller is still known.
		frame.pc = kernel_text_address(regs->ARM_pc) ? regs->ARM_pc : regs->ARM_lr;
	} else if (tsk == get_current()) {
		frame.fp = reinterpret_cast<unsigned long>(__builtin_frame_address(0));
		frame.sp = current_stack_pointer();
		frame.lr = reinterpret_cast<unsigned long>(__builtin_return_address(0));
		frame.pc = reinterpret_cast<unsigned long>(unwind_backtrace);
	} else {
		const struct cpu_context_save *ctx = &task_thread_info(tsk)->cpu_context;
		frame.fp = ctx->fp;
		frame.sp = ctx->sp;
		frame.lr = 0;
		frame.pc = ctx->pc;
	}
	for (;;) {
		unsigned long where = frame.pc;
		if (unwind_frame(&frame) < 0)
			break;
		dump_backtrace_entry(where, frame.pc, frame.sp - 4, loglvl);
	}
}

struct unwind_table *unwind_table_add(unsigned long start, unsigned long size, unsigned long text_addr,
				      unsigned long text_size)
{
	auto *tab = static_cast<struct unwind_table *>(kmalloc(sizeof(struct unwind_table), GFP_KERNEL));
	if (!tab)
		return nullptr;
	tab->start = reinterpret_cast<const struct unwind_idx *>(start);
	tab->stop = reinterpret_cast<const struct unwind_idx *>(start + size);
	tab->origin = unwind_find_origin(tab->start, tab->stop);
	tab->begin_addr = text_addr;
	tab->end_addr = text_addr + text_size;
	ovrin::irq_save_guard g;
	list_add_tail(&tab->list, &unwind_tables);
	return tab;
}

void unwind_table_del(struct unwind_table *tab)
{
	if (!tab)
		return;
	{
		ovrin::irq_save_guard g;
		list_del(&tab->list);
	}
	kfree(tab);
}

void c_backtrace(unsigned long, int, const char *)
{
}

} // extern "C"
