// Aborts classified by fault status, the page-fault entry's outcomes, the
// exception-table fix-up, the kernel-fault report and the repair of
// missing kernel first-level entries.
#include "ovtest.h"
#include "../kernel/trap_fixture.h"
#include "../../../mm/user_mm.h"

#include <asm/cp15.h>
#include <asm/extable.h>
#include <asm/fault.h>
#include <asm/memory.h>
#include <asm/head.h>
#include <asm/traps.h>
#include <ovrin/mm.h>
#include <ovrin/init.h>
#include <ovrin/notifier.h>
#include <ovrin/signal.h>
#include <ovrin/uaccess.h>
#include <ovrin/sprintf.h>

namespace {

struct status_case {
	unsigned index;
	const char *name;
	int sig, code;
	int (*fn)(unsigned long, unsigned int, struct pt_regs *);
};

// The tables as this processor sets them up.
const status_case data_statuses[] = {
	{0, "vector exception", SIGSEGV, 0, do_bad},
	{1, "alignment exception", SIGBUS, BUS_ADRALN, do_bad},
	{2, "terminal exception", SIGKILL, 0, do_bad},
	{3, "alignment exception", SIGBUS, BUS_ADRALN, do_bad},
	{4, "external abort on linefetch", SIGBUS, 0, do_bad},
	{5, "section translation fault", SIGSEGV, SEGV_MAPERR, do_translation_fault},
	{6, "external abort on linefetch", SIGBUS, 0, do_bad},
	{7, "page translation fault", SIGSEGV, SEGV_MAPERR, do_page_fault},
	{8, "external abort on non-linefetch", SIGBUS, 0, do_bad},
	{9, "section domain fault", SIGSEGV, SEGV_ACCERR, do_bad},
	{10, "external abort on non-linefetch", SIGBUS, 0, do_bad},
	{11, "page domain fault", SIGSEGV, SEGV_ACCERR, do_bad},
	{12, "external abort on translation", SIGBUS, 0, do_bad},
	{13, "section permission fault", SIGSEGV, SEGV_ACCERR, do_sect_fault},
	{14, "external abort on translation", SIGBUS, 0, do_bad},
	{15, "page permission fault", SIGSEGV, SEGV_ACCERR, do_page_fault},
	{16, "unknown 16", SIGBUS, 0, do_bad},
	{19, "unknown 19", SIGBUS, 0, do_bad},
	{20, "lock abort", SIGBUS, 0, do_bad},
	{21, "unknown 21", SIGBUS, 0, do_bad},
	{22, "imprecise external abort", SIGBUS, BUS_OBJERR, do_bad},
	{23, "unknown 23", SIGBUS, 0, do_bad},
	{24, "dcache parity error", SIGBUS, 0, do_bad},
	{25, "unknown 25", SIGBUS, 0, do_bad},
	{31, "unknown 31", SIGBUS, 0, do_bad},
};

const status_case prefetch_statuses[] = {
	{0, "unknown 0", SIGBUS, 0, do_bad},
	{1, "unknown 1", SIGBUS, 0, do_bad},
	{2, "debug event", SIGBUS, 0, do_bad},
	{3, "section access flag fault", SIGSEGV, SEGV_ACCERR, do_bad},
	{4, "unknown 4", SIGBUS, 0, do_bad},
	{5, "section translation fault", SIGSEGV, SEGV_MAPERR, do_translation_fault},
	{6, "page access flag fault", SIGSEGV, SEGV_ACCERR, do_bad},
	{7, "page translation fault", SIGSEGV, SEGV_MAPERR, do_page_fault},
	{8, "external abort on non-linefetch", SIGBUS, 0, do_bad},
	{9, "section domain fault", SIGSEGV, SEGV_ACCERR, do_bad},
	{10, "unknown 10", SIGBUS, 0, do_bad},
	{11, "page domain fault", SIGSEGV, SEGV_ACCERR, do_bad},
	{12, "external abort on translation", SIGBUS, 0, do_bad},
	{13, "section permission fault", SIGSEGV, SEGV_ACCERR, do_sect_fault},
	{14, "external abort on translation", SIGBUS, 0, do_bad},
	{15, "page permission fault", SIGSEGV, SEGV_ACCERR, do_page_fault},
	{16, "unknown 16", SIGBUS, 0, do_bad},
	{31, "unknown 31", SIGBUS, 0, do_bad},
};

unsigned status_of(unsigned index)
{
	return (index & 0xf) | (index & 0x10) << 6;
}

} // namespace

OVTEST(fault_tables, every_status_as_listed)
{
	for (const auto &c : data_statuses) {
		t->context = c.name;
		const struct fsr_info &e = fsr_info[c.index];
		EXPECT_STREQ(e.name, c.name);
		EXPECT_EQ(e.sig, c.sig);
		EXPECT_EQ(e.code, c.code);
		EXPECT_TRUE(e.fn == c.fn);
	}
	for (const auto &c : prefetch_statuses) {
		t->context = c.name;
		const struct fsr_info &e = ifsr_info[c.index];
		EXPECT_STREQ(e.name, c.name);
		EXPECT_EQ(e.sig, c.sig);
		EXPECT_EQ(e.code, c.code);
		EXPECT_TRUE(e.fn == c.fn);
	}
}

OVTEST(fault_tables, unhandled_statuses_signal_user_code)
{
	for (const auto &c : data_statuses) {
		if (c.fn != do_bad)
			continue;
		t->context = c.name;
		trap_scope scope;
		struct svc_pt_regs f = make_frame(USR_MODE, 0x8000);
		const unsigned fsr = status_of(c.index);
		ovtest_capture_start();
		do_DataAbort(0x1234, fsr, &f.regs);
		ovtest_capture_stop();
		char line[120];
		snprintf(line, sizeof line, "8<--- cut here ---\nUnhandled fault: %s (0x%03x) at 0x00001234\n", c.name,
			 fsr);
		EXPECT_LOGGED(line);
		EXPECT_EQ(queued_signal().sig, c.sig);
		if (c.sig != SIGKILL) { // pending without information
			EXPECT_EQ(queued_signal().code, c.code);
			EXPECT_EQ(queued_signal().addr, 0x1234ul);
		}
		EXPECT_EQ(task_thread(nullptr)->error_code, fsr);
	}
	for (const auto &c : prefetch_statuses) {
		if (c.fn != do_bad)
			continue;
		t->context = c.name;
		trap_scope scope;
		struct svc_pt_regs f = make_frame(USR_MODE, 0x8000);
		ovtest_capture_start();
		do_PrefetchAbort(0x8000, status_of(c.index), &f.regs);
		ovtest_capture_stop();
		char line[120];
		snprintf(line, sizeof line, "8<--- cut here ---\nUnhandled prefetch abort: %s (0x%03x) at 0x00008000\n",
			 c.name, status_of(c.index));
		EXPECT_LOGGED(line);
		EXPECT_EQ(queued_signal().sig, c.sig);
	}
}

OVTEST(fault_tables, unhandled_kernel_fault_oopses)
{
	trap_scope scope;
	struct svc_pt_regs f = make_frame(SVC_MODE, 0x8000);
	ovtest_capture_start();
	const child_end end = in_child([&] { do_DataAbort(0x2000, 0x408, &f.regs); }); // index 24
	ovtest_capture_stop();
	EXPECT_EQ(end.exit_code, long(SIGSEGV));
	EXPECT_LOGGED("Unhandled fault: dcache parity error (0x408) at 0x00002000\n");
	EXPECT_LOGGED("Internal error: : 408 [#");
	EXPECT_EQ(queued_signal().count, 0u);
}

// The start-up sets the tables up at the "arch" level, before any driver
// can take an abort.
OVTEST(fault_tables, set_up_by_an_arch_initcall)
{
	const initcall_t *found = nullptr;
	for (const initcall_t *p = __initcall_start; p < __initcall_end; p++)
		if (*p == exceptions_init)
			found = p;
	ASSERT_TRUE(found);
	EXPECT_GE(found, __initcall3_start);
	EXPECT_LT(found, __initcall4_start);
	EXPECT_EQ(exceptions_init(), 0);
}

namespace {
int hooked_calls;
int hooked(unsigned long, unsigned int, struct pt_regs *)
{
	hooked_calls++;
	return 0;
}
} // namespace

OVTEST(fault_tables, hook_fault_code_replaces_an_entry)
{
	const struct fsr_info saved = fsr_info[1], saved_i = ifsr_info[2];
	hook_fault_code(1, hooked, SIGBUS, BUS_ADRALN, "alignment exception");
	hook_ifault_code(2, hooked, SIGTRAP, 0, "debug event");
	struct svc_pt_regs f = make_frame(USR_MODE, 0x8000);
	hooked_calls = 0;
	do_DataAbort(0x11, 1, &f.regs);
	do_PrefetchAbort(0x8000, 2, &f.regs);
	EXPECT_EQ(hooked_calls, 2);
	fsr_info[1] = saved;
	ifsr_info[2] = saved_i;
	EXPECT_BUG(hook_fault_code(32, hooked, SIGBUS, 0, "x"));
	EXPECT_BUG(hook_ifault_code(-1, hooked, SIGBUS, 0, "x"));
}

// ---------------------------------------------------------------------------

namespace {

using mmtest::script;
using mmtest::scripted_ops;
using mmtest::user_mm;

// A user frame faulting at addr with the given status.
void user_fault(unsigned long addr, unsigned fsr)
{
	struct svc_pt_regs f = make_frame(USR_MODE, 0x8000);
	do_DataAbort(addr, fsr, &f.regs);
}

bool unlocked(const user_mm &um)
{
	return !rwsem_is_locked(&um.mm()->mmap_lock);
}

} // namespace

// The areas are file-like ones whose fault operation answers what each row
// needs, so the core's outcomes reach the entry as they would.
OVTEST(page_fault, outcomes_for_user_faults)
{
	{
		t->context = "resolved by the core";
		trap_scope scope;
		user_mm um;
		um.add(0x10000, 0x20000, VM_READ | VM_WRITE, &scripted_ops);
		user_fault(0x10abc, 0x807); // a write to a missing page
		EXPECT_EQ(script.calls, 1u);
		EXPECT_EQ(script.address, 0x10000ul);
		EXPECT_EQ(script.flags, 0x214u | 0x40 | 0x1);
		EXPECT_EQ(queued_signal().count, 0u);
		EXPECT_TRUE(unlocked(um));
		EXPECT_TRUE(pte_present(um.pte(0x10000)));
	}
	{
		t->context = "no area";
		trap_scope scope;
		user_mm um;
		user_fault(0x30000, 0x7);
		EXPECT_EQ(queued_signal().sig, SIGSEGV);
		EXPECT_EQ(queued_signal().code, SEGV_MAPERR);
		EXPECT_EQ(queued_signal().addr, 0x30000ul);
		EXPECT_EQ(task_thread(nullptr)->trap_no, 14ul);
		EXPECT_EQ(task_thread(nullptr)->address, 0x30000ul);
		EXPECT_TRUE(unlocked(um));
	}
	{
		t->context = "write to a read-only area";
		trap_scope scope;
		user_mm um;
		um.add(0x10000, 0x20000, VM_READ, &scripted_ops);
		user_fault(0x10000, 0x80f);
		EXPECT_EQ(queued_signal().code, SEGV_ACCERR);
		EXPECT_EQ(script.calls, 0u);
	}
	{
		t->context = "cache maintenance is not a write";
		trap_scope scope;
		user_mm um;
		um.add(0x10000, 0x20000, VM_READ, &scripted_ops);
		user_fault(0x10000, 0x280f);
		EXPECT_EQ(queued_signal().count, 0u);
		EXPECT_EQ(script.flags & 1u, 0u);
	}
	{
		t->context = "core says SIGBUS";
		trap_scope scope;
		user_mm um;
		um.add(0x10000, 0x20000, VM_READ, &scripted_ops);
		script.result = VM_FAULT_SIGBUS;
		user_fault(0x10000, 0x7);
		EXPECT_EQ(queued_signal().sig, SIGBUS);
		EXPECT_EQ(queued_signal().code, BUS_ADRERR);
	}
	{
		t->context = "core says SIGSEGV";
		trap_scope scope;
		user_mm um;
		um.add(0x10000, 0x20000, VM_READ, &scripted_ops);
		script.result = VM_FAULT_SIGSEGV;
		user_fault(0x10000, 0x7);
		EXPECT_EQ(queued_signal().sig, SIGSEGV);
		EXPECT_EQ(queued_signal().code, SEGV_MAPERR);
	}
	{
		t->context = "out of memory";
		trap_scope scope;
		user_mm um;
		um.add(0x10000, 0x20000, VM_READ, &scripted_ops);
		script.result = VM_FAULT_OOM;
		ovtest_capture_start();
		user_fault(0x10000, 0x7);
		ovtest_capture_stop();
		// The killer had its turn in the allocator: the fault is retried.
		EXPECT_LOGGED("Huh VM_FAULT_OOM leaked out to the #PF handler. Retrying PF");
		EXPECT_EQ(queued_signal().count, 0u);
	}
	{
		t->context = "retry once";
		trap_scope scope;
		user_mm um;
		um.add(0x10000, 0x20000, VM_READ, &scripted_ops);
		script.retry_once = true;
		user_fault(0x10000, 0x7);
		EXPECT_EQ(script.calls, 2u);
		EXPECT_EQ(script.flags & FAULT_TRIED, unsigned(FAULT_TRIED));
		EXPECT_EQ(queued_signal().count, 0u);
		EXPECT_TRUE(unlocked(um));
	}
	{
		t->context = "retry with a fatal signal pending";
		trap_scope scope;
		user_mm um;
		um.add(0x10000, 0x20000, VM_READ, &scripted_ops);
		script.retry_once = true;
		stub_set_signal(get_current(), false, true);
		user_fault(0x10000, 0x7);
		EXPECT_EQ(script.calls, 1u);
		EXPECT_EQ(queued_signal().sig, SIGKILL); // nothing but the kill, handled on the way out
		EXPECT_TRUE(unlocked(um));
	}
	t->context = nullptr;
}

OVTEST(page_fault, stack_growth_needs_0x2000_or_more)
{
	constexpr unsigned long STACK = VM_READ | VM_WRITE | VM_GROWSDOWN;
	{
		t->context = "below 0x2000";
		trap_scope scope;
		user_mm um;
		struct vm_area_struct *stack = um.add(0x2000, 0x10000, STACK);
		user_fault(0x1ff0, 0x7);
		EXPECT_EQ(stack->vm_start, 0x2000ul);
		EXPECT_EQ(queued_signal().code, SEGV_MAPERR);
	}
	{
		t->context = "at 0x2000 and above";
		trap_scope scope;
		user_mm um;
		struct vm_area_struct *stack = um.add(0x4000, 0x10000, STACK);
		user_fault(0x2010, 0x7);
		EXPECT_EQ(stack->vm_start, 0x2000ul);
		EXPECT_EQ(queued_signal().count, 0u);
		EXPECT_EQ(um.pte(0x2000) >> PAGE_SHIFT, zero_pfn); // read: the zero page
	}
	{
		t->context = "growth refused: an accessible area within the guard gap";
		trap_scope scope;
		user_mm um;
		um.add(0x2000, 0x3000, VM_READ);
		struct vm_area_struct *stack = um.add(0x4000, 0x10000, STACK);
		user_fault(0x3000, 0x7);
		EXPECT_EQ(stack->vm_start, 0x4000ul);
		EXPECT_EQ(queued_signal().code, SEGV_MAPERR);
	}
	{
		t->context = "not a stack";
		trap_scope scope;
		user_mm um;
		struct vm_area_struct *area = um.add(0x4000, 0x10000, VM_READ | VM_WRITE);
		user_fault(0x3000, 0x7);
		EXPECT_EQ(area->vm_start, 0x4000ul);
		EXPECT_EQ(queued_signal().code, SEGV_MAPERR);
	}
	t->context = nullptr;
}

OVTEST(page_fault, instruction_fetch_needs_execute)
{
	trap_scope scope;
	user_mm um;
	um.add(0x10000, 0x20000, VM_READ | VM_EXEC, &scripted_ops);
	um.add(0x20000, 0x30000, VM_READ | VM_WRITE, &scripted_ops);
	struct svc_pt_regs f = make_frame(USR_MODE, 0x10000);
	do_PrefetchAbort(0x10000, 5, &f.regs); // a translation fault, as this core reports
	EXPECT_EQ(script.calls, 1u);
	EXPECT_EQ(queued_signal().count, 0u);
	f = make_frame(USR_MODE, 0x20000);
	do_PrefetchAbort(0x20000, 5, &f.regs);
	EXPECT_EQ(queued_signal().code, SEGV_ACCERR);
}

// ---------------------------------------------------------------------------

OVTEST(kernel_fault, user_access_resumes_at_its_fixup_silently)
{
	trap_scope scope;
	sort_main_extable();
	const struct exception_table_entry *e = __start___ex_table;
	struct svc_pt_regs f = make_frame(SVC_MODE, e->insn);
	ovtest_capture_start();
	do_DataAbort(0x3000, 0x7, &f.regs); // no address space: the kernel path
	ovtest_capture_stop();
	EXPECT_EQ(f.regs.ARM_pc, e->fixup);
	EXPECT_FALSE(ovtest_captured_contains("Unable"));

	// In a faults-disabled section the fix-up comes straight away.
	mmtest::user_mm um;
	um.add(0x2000, 0x10000, VM_READ | VM_WRITE, &mmtest::scripted_ops);
	pagefault_disable();
	f = make_frame(SVC_MODE, e->insn);
	do_DataAbort(0x3000, 0x7, &f.regs);
	pagefault_enable();
	EXPECT_EQ(f.regs.ARM_pc, e->fixup);
	EXPECT_EQ(mmtest::script.calls, 0u);
}

OVTEST(kernel_fault, null_pointer_report)
{
	trap_scope scope;
	struct svc_pt_regs f = make_frame(SVC_MODE, 0x8000);
	ovtest_capture_start();
	child_end end = in_child([&] { do_DataAbort(0, 0x5, &f.regs); });
	ovtest_capture_stop();
	EXPECT_LOGGED(
		"8<--- cut here ---\nUnable to handle kernel NULL pointer dereference at virtual address 00000000\n"
		"pgd = ");
	EXPECT_LOGGED("Internal error: Oops: 5 [#");
	// The oops ends the task (SIGKILL only follows a report a die notifier
	// stopped), and counts once.
	EXPECT_EQ(end.exit_code, long(SIGSEGV));
	EXPECT_EQ(end.oopses, 1u);

	ovtest_capture_start();
	end = in_child([&] { do_DataAbort(0xc0001000, 0x5, &f.regs); });
	ovtest_capture_stop();
	EXPECT_EQ(end.exit_code, long(SIGSEGV));
	EXPECT_LOGGED("Unable to handle kernel paging request at virtual address c0001000\n");
}

namespace {
int stop_oops(struct notifier_block *, unsigned long, void *)
{
	return NOTIFY_STOP;
}
} // namespace

// A die notifier that takes the report over keeps die() from ending the
// task; the fault handler still cannot go back to the faulting code.
OVTEST(kernel_fault, stopped_report_still_ends_the_task)
{
	trap_scope scope;
	struct notifier_block nb = {stop_oops, nullptr, 0};
	register_die_notifier(&nb);
	struct svc_pt_regs f = make_frame(SVC_MODE, 0x8000);
	ovtest_capture_start();
	const child_end end = in_child([&] { do_DataAbort(0, 0x5, &f.regs); });
	ovtest_capture_stop();
	unregister_die_notifier(&nb);
	EXPECT_EQ(end.exit_code, long(SIGKILL));
	EXPECT_EQ(end.oopses, 1u);
}

namespace {
u32 current_table[4096] __aligned(16384);
u32 reference_table[4096] __aligned(16384);
u32 l2_for_show[1024] __aligned(4096);
} // namespace

// The repair cleans the copied pair out to memory the same way on every
// Feroceon, whatever its main ID says.
OVTEST(kernel_fault, missing_kernel_entry_is_copied_from_the_reference)
{
	static const u32 cores[] = {0x41069260, 0x56251311};
	const unsigned int saved_id = processor_id;
	const unsigned long long saved_pv = __pv_offset;
	__pv_offset = 0;
	fixup_pv_table(__pv_table_begin, (unsigned long)__pv_table_end - (unsigned long)__pv_table_begin);
	const unsigned long saved_ttb = get_ttbr();
	set_ttbr(reinterpret_cast<unsigned long>(current_table));
	u32 *saved_pgd = init_mm.pgd;
	init_mm.pgd = reference_table;

	for (u32 id : cores) {
		char context[24];
		snprintf(context, sizeof context, "main ID %08x", id);
		t->context = context;
		processor_id = id;
		trap_scope scope;
		memset(current_table, 0, sizeof current_table);
		memset(reference_table, 0, sizeof reference_table);
		const unsigned long addr = 0xd0300000; // the odd half of pair 0x681
		reference_table[0xd02] = 0x12300c12;
		reference_table[0xd03] = 0x12400c12;
		struct svc_pt_regs f = make_frame(SVC_MODE, 0x8000);
		ovtest_capture_start();
		do_DataAbort(addr + 0x40, 0x5, &f.regs);
		ovtest_capture_stop();
		EXPECT_EQ(current_table[0xd02], 0x12300c12u);
		EXPECT_EQ(current_table[0xd03], 0x12400c12u);
		EXPECT_FALSE(ovtest_captured_contains("Unable"));

		// Nothing in the reference table for that half: a kernel fault.
		reference_table[0xd05] = 0x12500c12; // only the other half of pair 0x682
		ovtest_capture_start();
		in_child([&] { do_DataAbort(0xd0400000, 0x5, &f.regs); });
		ovtest_capture_stop();
		EXPECT_EQ(current_table[0xd04], 0u);
		EXPECT_LOGGED("Unable to handle kernel paging request at virtual address d0400000\n");

		// From user mode a kernel address is never repaired.
		f = make_frame(USR_MODE, 0x8000);
		do_DataAbort(0xd0500000, 0x5, &f.regs);
		EXPECT_EQ(current_table[0xd04], 0u);
		EXPECT_EQ(queued_signal().sig, SIGSEGV);
		EXPECT_EQ(queued_signal().code, SEGV_MAPERR);
	}
	t->context = nullptr;

	processor_id = saved_id;
	init_mm.pgd = saved_pgd;
	set_ttbr(saved_ttb);
	__pv_offset = saved_pv;
}

OVTEST(kernel_fault, show_pte_lines)
{
	static struct mm_struct mm = {};
	mm.pgd = reference_table;
	memset(reference_table, 0, sizeof reference_table);
	ovtest_capture_start();
	show_pte("", &mm, 0x00400000);
	ovtest_capture_stop();
	EXPECT_LOGGED("[00400000] *pgd=00000000\n");

	reference_table[0x004] = 0x00400c12; // a section
	ovtest_capture_start();
	show_pte("", &mm, 0x00400000);
	ovtest_capture_stop();
	EXPECT_LOGGED("[00400000] *pgd=00400c12(bad)\n");

	// A table: the kernel's entries, then the hardware's 2048 bytes on.
	const unsigned long long saved_pv = __pv_offset;
	__pv_offset = 0;
	fixup_pv_table(__pv_table_begin, (unsigned long)__pv_table_end - (unsigned long)__pv_table_begin);
	reference_table[0x004] = reinterpret_cast<u32>(l2_for_show) + 2048 + 0x11;
	l2_for_show[3] = 0xaaaa0003;
	l2_for_show[3 + 512] = 0xbbbb0002;
	ovtest_capture_start();
	show_pte("", &mm, 0x00403000);
	ovtest_capture_stop();
	EXPECT_LOGGED(", *pte=aaaa0003, *ppte=bbbb0002\n");

	// A table in high memory has no address to read it through.
	const unsigned long saved_max_low = max_low_pfn;
	max_low_pfn = PFN_DOWN(reinterpret_cast<unsigned long>(l2_for_show));
	char line[64];
	snprintf(line, sizeof line, "[00403000] *pgd=%08x\n", reference_table[0x004]);
	ovtest_capture_start();
	show_pte("", &mm, 0x00403000);
	ovtest_capture_stop();
	max_low_pfn = saved_max_low;
	EXPECT_LOGGED(line);
	EXPECT_FALSE(ovtest_captured_contains("*pte="));
	__pv_offset = saved_pv;
}

OVTEST(kernel_fault, nofault_reads_of_kernel_memory_only)
{
	static const struct {
		unsigned long src;
		size_t size;
		bool allowed;
	} cases[] = {
		{0xbeffffff, 1, false}, {0xbf000000, 16, true},	 {0xc0000000, 4096, true},
		{0xfffffff0, 16, true}, {0xfffffff0, 17, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(copy_from_kernel_nofault_allowed(reinterpret_cast<const void *>(c.src), c.size), c.allowed);
}
