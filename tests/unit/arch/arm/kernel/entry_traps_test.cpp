// The real entry code on the real vectors, the other way in: traps taken in
// kernel mode, each fault status the MMU raises, the atomic helper restarted
// mid-way, and interrupts from kernel mode and through the interrupt core,
// all through the vectors page at 0xffff0000 with the MMU on.
#include "entry_harness.h"
#include "../../../kernel/panic_fixture.h"
#include "../../../mm/mm_env.h"

#include <ovrin/sched.h>

#include <asm/fault.h>
#include <asm/unistd.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqdomain.h>
#include <ovrin/preempt.h>
#include <ovrin/radix-tree.h>
#include <ovrin/notifier.h>
#include <ovrin/signal.h>
#include <ovrin/mman.h>
#include <ovrin/pagemap.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>
#include <ovrin/trace_syscalls.h>
#include "../../../kernel/tp_install.h"
#include <ovrin/seccomp.h>
#include <ovrin/filter.h>
#include <uapi/ovrin/seccomp.h>
#include "advice_file.h"

using namespace entry_harness;

// ---------------------------------------------------------------------------
// Traps taken in kernel mode through the same vectors.

namespace {

unsigned long limit_in_handler;
u32 dacr_in_handler;

void note_limit(struct vm_fault *)
{
	limit_in_handler = get_fs();
	dacr_in_handler = get_domain();
}

int kernel_hook(struct pt_regs *regs, unsigned int)
{
	regs->ARM_r0 = 0xd00d;
	regs->ARM_pc += 4;
	return 0;
}

} // namespace

struct uaccess_result {
	int r;
	u32 v;
	unsigned long limit_after;
};

OVTEST(entry, kernel_user_access_fault_resumes_at_its_fixup)
{
	static const struct {
		const char *row;
		unsigned long limit;
	} limits[] = {{"user limit", USER_DS}, {"kernel-wide limit", KERNEL_DS}};
	for (const auto &c : limits) {
		t->context = c.row;
		trap_scope scope;
		machine m;
		mmtest::script.result = VM_FAULT_SIGSEGV;
		mmtest::script.on_fault = note_limit;
		limit_in_handler = 1;
		uaccess_result res = {0, 0x1111, 1};
		on_thread_stack([&] {
			set_fs(c.limit);
			res.r = get_user(res.v, user_ptr<const u32>(user_addr(PG_HOLE)));
			res.limit_after = get_fs();
			set_fs(USER_DS);
		});
		EXPECT_EQ(res.r, -EFAULT);
		EXPECT_EQ(res.v, 0u);
		EXPECT_EQ(mmtest::script.calls, 1u);
		EXPECT_EQ(limit_in_handler, USER_DS);			   // the handler sees the user limit
		EXPECT_EQ(res.limit_after, c.limit);			   // and the thread gets its own back
		EXPECT_EQ(dacr_in_handler & domain_mask(DOMAIN_USER), 0u); // user access closed
		EXPECT_EQ(delivered.count, 0u);
	}
}

OVTEST(entry, kernel_undefined_instruction_reaches_its_hook)
{
	trap_scope scope;
	machine m;
	struct undef_hook h = {};
	h.instr_mask = 0xffffffff;
	h.instr_val = 0xe7f111f1;
	h.cpsr_mask = MODE_MASK;
	h.cpsr_val = SVC_MODE;
	h.fn = kernel_hook;
	register_undef_hook(&h);
	unsigned long result = 0;
	on_thread_stack([&] {
		register unsigned long r0 __asm__("r0") = 0;
		__asm__ __volatile__(".word 0xe7f111f1" : "+r"(r0) : : "memory");
		result = r0;
	});
	unregister_undef_hook(&h);
	EXPECT_EQ(result, 0xd00dul);
}

// ---------------------------------------------------------------------------
// Each fault status the MMU can raise, provoked by a user load or store and
// seen by its table entry with the status and address the MMU reported.

namespace {

struct abort_record {
	unsigned fsr;
	unsigned long addr;
	int calls;
};
abort_record aborts_seen;

int record_abort(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	// Only the program's own access is expected here; a kernel-mode
	// fault sent to a user address would run user code in SVC mode.
	if (!user_mode(regs))
		return 1;
	aborts_seen.fsr = fsr;
	aborts_seen.addr = addr;
	aborts_seen.calls++;
	regs->ARM_pc = SIGNAL_EXIT; // end the program
	return 0;
}

u32 l2_domain5[256] __aligned(1024);

struct mmu_case {
	const char *row;
	unsigned index;
	unsigned long addr;
	bool write;
};

void set_up_mappings(machine &m)
{
	// 0x09000000: nothing; 0x09100000: a section in domain 5 (no access
	// under any domain value the kernel uses); 0x09200000: a coarse table
	// in domain 5; 0x09300000: a kernel-only section in the user domain.
	l1[0x090] = 0;
	l1[0x091] = 0x00000000 | 5 << 5 | 0xc12;
	for (u32 &e : l2_domain5)
		e = 0;
	l2_domain5[0] = small_page(page_address(m.space().file_page()), AP_USER_RW);
	l1[0x092] = reinterpret_cast<u32>(l2_domain5) | 5 << 5 | 0x11;
	l1[0x093] = 0x00000000 | DOMAIN_USER << 5 | 0x412;
	flush_tlb();
}

} // namespace

OVTEST(entry, mmu_fault_statuses_reach_their_entries)
{
	static const mmu_case cases[] = {
		{"section translation", 5, 0x09000010, false},
		{"page translation", 7, user_addr(PG_HOLE, 0x10), false},
		{"section domain", 9, 0x09100010, false},
		{"page domain", 11, 0x09200010, false},
		{"section permission", 13, 0x09300010, false},
		{"page permission (store)", 15, user_addr(PG_RODATA, 0x10), true},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		trap_scope scope;
		machine m;
		set_up_mappings(m);
		const struct fsr_info saved = fsr_info[c.index];
		hook_fault_code(int(c.index), record_abort, SIGSEGV, 0, "recorded");
		aborts_seen = {};
		m.load(prog_load_store, prog_load_store_end);
		struct pt_regs &f = m.prepare();
		f.ARM_r1 = c.addr - (c.write ? 4 : 0); // the store goes to r1 + 4
		struct pt_regs &out = m.run();
		fsr_info[c.index] = saved;
		EXPECT_EQ(aborts_seen.calls, 1);
		EXPECT_EQ((aborts_seen.fsr & 0xf) | (aborts_seen.fsr & 0x400) >> 6, c.index);
		EXPECT_EQ(aborts_seen.addr, c.addr);
		EXPECT_EQ(bool(aborts_seen.fsr & FSR_WRITE), c.write);
		EXPECT_EQ(out.ARM_pc, SIGNAL_EXIT);
	}
}

OVTEST(entry, alignment_fault_with_checking_on)
{
	trap_scope scope;
	machine m;
	const struct fsr_info saved1 = fsr_info[1], saved3 = fsr_info[3];
	hook_fault_code(1, record_abort, SIGBUS, BUS_ADRALN, "recorded");
	hook_fault_code(3, record_abort, SIGBUS, BUS_ADRALN, "recorded");
	aborts_seen = {};
	// Alignment checking on, as the entry code restores it for user mode.
	cr_alignment |= CR_A;
	write_control(get_cr() | CR_A);
	m.load(prog_load_store, prog_load_store_end);
	m.prepare().ARM_r1 = user_addr(PG_DATA, 2);
	m.run();
	write_control(get_cr() & ~CR_A);
	cr_alignment &= ~CR_A;
	fsr_info[1] = saved1;
	fsr_info[3] = saved3;
	EXPECT_EQ(aborts_seen.calls, 1);
	EXPECT_EQ(aborts_seen.fsr & 0xd, 1u);
	EXPECT_EQ(aborts_seen.addr, user_addr(PG_DATA, 2));
}

// The user-copy routines' faults taken through the real vectors and abort
// path: each copy stops at the first page it cannot reach and reports what
// it did not copy.
OVTEST(entry, user_copies_fault_through_the_real_abort_path)
{
	trap_scope scope;
	machine m;
	mmtest::script.result = VM_FAULT_SIGSEGV; // the core cannot resolve them
	m.rodata_area()->vm_flags = VM_READ | VM_MAYREAD;
	static u8 buf[256];
	memset(buf, 0xee, sizeof buf);
	struct {
		unsigned long from_data, to_ro, clear_hole, put;
	} res = {};
	for (unsigned i = 0; i < 64; i++)
		reinterpret_cast<u8 *>(m.user_word(PG_RODATA, 0))[PAGE - 64 + i] = u8(i);
	on_thread_stack([&] {
		// 64 readable bytes at the end of the read-only page, then the
		// gap after it (no area).
		res.from_data = copy_from_user(buf, user_ptr<const void>(user_addr(PG_RODATA, PAGE - 64)), 100);
		res.to_ro = copy_to_user(user_ptr<void>(user_addr(PG_RODATA, 16)), buf, 32);
		res.clear_hole = clear_user(user_ptr<void>(user_addr(PG_HOLE)), 40);
		res.put = put_user(u32(7), user_ptr<u32>(user_addr(PG_HOLE, 8)));
	});
	// At least the 36 unreachable bytes are reported; what was copied is
	// right and the rest is zeroed.
	EXPECT_GE(res.from_data, 36ul);
	EXPECT_LE(res.from_data, 100ul);
	const unsigned copied = unsigned(100 - res.from_data);
	for (unsigned i = 0; i < copied; i++)
		EXPECT_EQ(buf[i], u8(i));
	for (unsigned i = copied; i < 100; i++)
		EXPECT_EQ(buf[i], 0);
	EXPECT_EQ(res.to_ro, 32ul);
	EXPECT_EQ(res.clear_hole, 40ul);
	EXPECT_EQ(long(res.put), -EFAULT);
	EXPECT_EQ(delivered.count, 0u);
	EXPECT_EQ(mmtest::script.calls, 2u); // the clear and the store in the hole
}

// ---------------------------------------------------------------------------

namespace {

// The owner of a shared page hears of its first write and sleeps; another
// thread changes the word the helper is comparing meanwhile.
vm_fault_t writer_meanwhile(struct vm_fault *vmf)
{
	*static_cast<u32 *>(page_address(vmf->page)) = 99;
	lock_page(vmf->page);
	return VM_FAULT_LOCKED;
}

const struct vm_operations_struct shared_with_writer_ops = {
	.fault = mmtest::scripted_fault,
	.page_mkwrite = writer_meanwhile,
};

} // namespace

OVTEST(entry, cmpxchg_interrupted_at_its_store_restarts_from_its_load)
{
	trap_scope scope;
	machine m;
	m.load(prog_kuser, prog_kuser_end);
	*m.user_word(PG_RODATA, 0) = 10;
	// A shared writable area whose entries start read-only: the first
	// write is reported to the owner.
	struct vm_area_struct *area = m.rodata_area();
	area->vm_flags |= VM_SHARED | VM_MAYSHARE;
	area->vm_ops = &shared_with_writer_ops;
	struct pt_regs &f = m.prepare();
	f.ARM_r0 = 10;
	f.ARM_r1 = 11;
	f.ARM_r2 = user_addr(PG_RODATA); // readable, not yet writable: the store faults
	unsigned long faults = get_current()->min_flt;
	struct pt_regs &out = m.run();
	EXPECT_EQ(get_current()->min_flt, faults + 1);
	// Restarted from the load, the helper saw 99 and stored nothing.
	EXPECT_EQ(*m.user_word(PG_RODATA, 0), 99u);
	EXPECT_NE(out.ARM_r4, 0ul);
	EXPECT_FALSE(out.ARM_r5 & PSR_C_BIT);
}

namespace {

int bug_reports;

int leave_on_oops(struct notifier_block *, unsigned long, void *)
{
	bug_reports++;
	ovtest_longjmp(&back, 1);
}

} // namespace

OVTEST(entry, returning_to_user_with_irqs_masked_is_a_bug)
{
	trap_scope scope;
	machine m;
	struct notifier_block nb = {leave_on_oops, nullptr, 0};
	register_die_notifier(&nb);
	m.load(prog_svc, prog_svc_end);
	struct pt_regs &f = m.prepare();
	f.ARM_cpsr = USR_MODE | PSR_I_BIT;
	bug_reports = 0;
	ovtest_capture_start();
	m.run();
	ovtest_capture_stop();
	unregister_die_notifier(&nb);
	EXPECT_EQ(bug_reports, 1);
	EXPECT_LOGGED("kernel BUG at Returning to usermode but unexpected PSR bits set?:0!\n");
	EXPECT_LOGGED("Internal error: Oops - BUG: 0 [#");
}

// ---------------------------------------------------------------------------
// Interrupts (the simulated Kirkwood board's timer 1 through the bridge).

namespace {

constexpr unsigned long BRIDGE_CAUSE = 0xf1020110, BRIDGE_MASK = 0xf1020114, MAIN_MASK0 = 0xf1020204;
constexpr unsigned long TIMER_CTRL = 0xf1020300, TIMER1_RELOAD = 0xf1020318, TIMER1_VALUE = 0xf102031c;

volatile unsigned irq_count;
unsigned long irq_modes;

volatile u32 &board(unsigned long addr)
{
	return *reinterpret_cast<volatile u32 *>(addr);
}

void count_timer_irq(struct pt_regs *regs)
{
	board(BRIDGE_CAUSE) = ~4u;
	irq_count = irq_count + 1;
	irq_modes |= 1ul << processor_mode(regs);
	if (irq_count == 3)
		board(TIMER_CTRL) = board(TIMER_CTRL) & ~0xcu;
}

bool on_simulated_kirkwood()
{
	unsigned long midr;
	__asm__ volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
	return midr == 0x56251311;
}

} // namespace

OVTEST(entry, interrupts_from_kernel_mode_return_where_they_struck)
{
	if (!on_simulated_kirkwood())
		return; // the timer and interrupt registers are that board's
	trap_scope scope;
	machine m;
	void (*saved)(struct pt_regs *) = handle_arch_irq;
	handle_arch_irq = count_timer_irq;
	irq_count = 0;
	irq_modes = 0;
	board(TIMER1_RELOAD) = 2000;
	board(TIMER1_VALUE) = 2000;
	board(BRIDGE_CAUSE) = 0;
	board(BRIDGE_MASK) = 4;
	board(MAIN_MASK0) = 2;
	board(TIMER_CTRL) = board(TIMER_CTRL) | 0xc;
	unsigned long sum = 0, limit_after = 0;
	on_thread_stack([&] {
		arch_local_irq_enable();
		// Work in registers while interrupts come and go.
		for (unsigned long i = 0; irq_count < 3 && i < 10000000; i++)
			sum += i;
		arch_local_irq_disable();
		limit_after = get_fs();
	});
	board(TIMER_CTRL) = board(TIMER_CTRL) & ~0xcu;
	board(MAIN_MASK0) = 0;
	board(BRIDGE_MASK) = 0;
	board(BRIDGE_CAUSE) = 0;
	handle_arch_irq = saved;
	EXPECT_EQ(irq_count, 3u);
	EXPECT_EQ(irq_modes, 1ul << SVC_MODE);
	EXPECT_EQ(limit_after, USER_DS);
	EXPECT_NE(sum, 0ul);
}

namespace {

// The bridge controller as a generic chip on the board's real registers:
// edge lines, acknowledged by writing 0 to the cause bit.
constexpr unsigned int TIMER1_HWIRQ = 2;
struct irq_domain *bridge_domain;
unsigned long hardirq_seen;

void bridge_top_level(struct pt_regs *regs)
{
	u32 pending = board(BRIDGE_CAUSE) & board(BRIDGE_MASK);
	if (pending)
		__handle_domain_irq(bridge_domain, unsigned(__builtin_ctz(pending)), true, regs);
}

irqreturn_t timer1_handler(int, void *)
{
	irq_count = irq_count + 1;
	irq_modes |= 1ul << processor_mode(get_irq_regs());
	hardirq_seen |= preempt_count() & HARDIRQ_MASK;
	if (irq_count == 3)
		board(TIMER_CTRL) = board(TIMER_CTRL) & ~0xcu;
	return IRQ_HANDLED;
}

} // namespace

// The whole road: IRQ vector, handle_arch_irq, the domain's map, the edge
// flow and the generic chip's acknowledgement, the driver's handler.
OVTEST(entry, interrupt_reaches_its_handler_through_the_interrupt_core)
{
	if (!on_simulated_kirkwood())
		return; // the timer and interrupt registers are that board's
	if (!radix_tree_node_cachep)
		radix_tree_init();
	bridge_domain = irq_domain_create_linear(nullptr, 32, &irq_generic_chip_ops, nullptr);
	ASSERT_NE(bridge_domain, nullptr);
	ASSERT_EQ(irq_alloc_domain_generic_chips(bridge_domain, 32, 1, "bridge", handle_edge_irq, 0, 0,
						 IRQ_GC_INIT_MASK_CACHE),
		  0);
	struct irq_chip_generic *gc = bridge_domain->gc->gc[0];
	gc->reg_base = reinterpret_cast<void *>(BRIDGE_CAUSE);
	struct irq_chip_type *ct = gc->chip_types;
	ct->regs.ack = 0;
	ct->regs.mask = BRIDGE_MASK - BRIDGE_CAUSE;
	ct->chip.irq_ack = irq_gc_ack_clr_bit;
	ct->chip.irq_mask = irq_gc_mask_clr_bit;
	ct->chip.irq_unmask = irq_gc_mask_set_bit;
	board(BRIDGE_MASK) = 0;
	board(BRIDGE_CAUSE) = 0;
	unsigned int virq = irq_create_mapping(bridge_domain, TIMER1_HWIRQ);
	ASSERT_NE(virq, 0u);
	struct irqaction action = {};
	action.handler = timer1_handler;
	action.name = "timer1";
	struct irq_desc *desc = irq_to_desc(virq);
	desc->action = &action;
	{
		ovrin::irq_save_guard g;
		irq_activate_and_startup(desc, false);
	}
	EXPECT_EQ(board(BRIDGE_MASK), 1u << TIMER1_HWIRQ);

	trap_scope scope;
	machine m;
	void (*saved)(struct pt_regs *) = handle_arch_irq;
	handle_arch_irq = bridge_top_level;
	irq_count = 0;
	irq_modes = 0;
	hardirq_seen = 0;
	board(TIMER1_RELOAD) = 2000;
	board(TIMER1_VALUE) = 2000;
	board(MAIN_MASK0) = 2;
	board(TIMER_CTRL) = board(TIMER_CTRL) | 0xc;
	on_thread_stack([&] {
		arch_local_irq_enable();
		for (unsigned long i = 0; irq_count < 3 && i < 10000000; i++)
			barrier();
		arch_local_irq_disable();
	});
	board(TIMER_CTRL) = board(TIMER_CTRL) & ~0xcu;
	board(MAIN_MASK0) = 0;
	handle_arch_irq = saved;
	EXPECT_EQ(irq_count, 3u);
	EXPECT_EQ(irq_modes, 1ul << SVC_MODE);
	EXPECT_EQ(hardirq_seen, unsigned(HARDIRQ_OFFSET));
	EXPECT_EQ(kstat_irqs(virq), 3u);
	EXPECT_EQ(board(BRIDGE_CAUSE) & (1u << TIMER1_HWIRQ), 0u);

	{
		ovrin::irq_save_guard g;
		irq_shutdown(desc);
	}
	EXPECT_EQ(board(BRIDGE_MASK), 0u);
	desc->action = nullptr;
	irq_dispose_mapping(virq);
	irq_domain_remove(bridge_domain);
}

// The oops's code line reads the words before pc; when they are unmapped
// the line says so instead of faulting again.  The machine runs the boot
// task, which an oops cannot end: that is a panic.
OVTEST(entry, oops_code_line_over_unmapped_words)
{
	trap_scope scope;
	panic_state keep;
	machine m;
	*m.user_word(PG_DEMAND, 0) = 0xe1a00000;
	m.space().fault(user_addr(PG_HOLE + 1), 0);
	mmtest::script.result = VM_FAULT_SIGSEGV; // nothing resolves the reads
	sync_aliases();
	struct svc_pt_regs f = make_frame(SVC_MODE, user_addr(PG_HOLE + 1, 0));
	f.regs.ARM_sp = reinterpret_cast<unsigned long>(thread_stack) + THREAD_SIZE - 32;
	const unsigned int oopses = oops_count;
	ovtest_capture_start();
	EXPECT_PANIC(on_thread_stack([&] { die("Oops - test", &f.regs, 0); }));
	ovtest_capture_stop();
	EXPECT_LOGGED("Code: bad PC value\n");
	EXPECT_LOGGED("Kernel panic - not syncing: Attempted to kill the idle task!");
	EXPECT_EQ(oops_count, oopses + 1);

	// With the first words readable, they come before the mark.
	mmtest::script.result = 0;
	m.space().fault(user_addr(PG_HOLE), 0);
	mmtest::script.result = VM_FAULT_SIGSEGV;
	m.zap(PG_HOLE + 1);
	for (int i = 0; i < 4; i++)
		*m.user_word(PG_DEMAND, PAGE - 16 + 4 * i) = 0xa0 + i;
	sync_aliases();
	f = make_frame(SVC_MODE, user_addr(PG_HOLE + 1, 0));
	f.regs.ARM_sp = reinterpret_cast<unsigned long>(thread_stack) + THREAD_SIZE - 32;
	ovtest_capture_start();
	EXPECT_PANIC(on_thread_stack([&] { die("Oops - test", &f.regs, 0); }));
	ovtest_capture_stop();
	EXPECT_LOGGED("Code: 000000a0 000000a1 000000a2 000000a3 bad PC value\n");
}
