// The runner's case isolation: a case that traps where it did not expect
// to (a BUG, an undefined instruction, an oops that ends in a panic, a BUG
// on a thread the case started) fails and is reported, and the cases after
// it still run in a machine put back as it was, threads included.  Run on request only (they are meant to fail): ctest's
// unit.isolation.* pass "ovtest=ovtest_isolation" and check the report.
#include "ovtest.h"

#include <asm/irqflags.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/panic.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include "../image/image.h"

namespace {

// What the trapping cases change before they trap, checked by the last.
constexpr mm_segment_t CHANGED_FS = 0x12345000;

int bug_on_thread(void *)
{
	BUG();
	return 0;
}

int note_run(void *ran)
{
	*static_cast<bool *>(ran) = true;
	return 0;
}

} // namespace

OVTEST_ON_REQUEST(ovtest_isolation, unexpected_bug)
{
	set_fs(CHANGED_FS);
	BUG();
}

OVTEST_ON_REQUEST(ovtest_isolation, undefined_instruction)
{
	arch_local_irq_enable();
	__asm__ volatile(".word 0xe7f000f0"); // permanently undefined, not the BUG encoding
}

OVTEST_ON_REQUEST(ovtest_isolation, oops_ends_in_panic)
{
	struct pt_regs regs;
	memset(&regs, 0, sizeof regs);
	regs.ARM_cpsr = SVC_MODE;
	die("isolation check", &regs, 0);
}

// The runner (the idle task) lets the new thread run, which traps there.
OVTEST_ON_REQUEST(ovtest_isolation, bug_on_a_thread_of_the_case)
{
	struct task_struct *p = unit_thread_create(bug_on_thread, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(p));
	schedule();
}

OVTEST_ON_REQUEST(ovtest_isolation, later_cases_still_run)
{
	EXPECT_EQ(get_fs(), KERNEL_DS);
	EXPECT_TRUE(arch_irqs_disabled());
	EXPECT_EQ(panic_cpu, PANIC_CPU_INVALID);
	EXPECT_EQ(oops_in_progress, 0);
	EXPECT_FALSE(test_taint(TAINT_DIE));
	void *p = kmalloc(64, GFP_KERNEL);
	EXPECT_TRUE(p != nullptr);
	kfree(p);
	// The runner is the running task again, for the scheduler too, and a
	// new thread runs and gives the processor back.
	EXPECT_TRUE(get_current() == &init_task);
	EXPECT_TRUE(task_curr(&init_task));
	EXPECT_EQ(nr_running(), 0u);
	static bool ran;
	ran = false;
	struct task_struct *thread = unit_thread_create(note_run, &ran, 0);
	ASSERT_TRUE(!IS_ERR(thread));
	schedule();
	EXPECT_TRUE(ran);
	EXPECT_TRUE(get_current() == &init_task);
	EXPECT_TRUE(task_curr(&init_task));
}
