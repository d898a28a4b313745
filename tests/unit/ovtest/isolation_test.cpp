// The runner's case isolation: a case that traps where it did not expect
// to (a BUG, an undefined instruction, an oops that ends in a panic) fails
// and is reported, and the cases after it still run in a machine put back
// as it was.  Run on request only (they are meant to fail): ctest's
// unit.isolation.* pass "ovtest=ovtest_isolation" and check the report.
#include "ovtest.h"

#include <asm/irqflags.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/panic.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// What the trapping cases change before they trap, checked by the last.
constexpr mm_segment_t CHANGED_FS = 0x12345000;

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
}
