// The entry code converted call sites branch to: a function in data with
// the profiling prologue, its site pointed at each entry point, run with
// the callback switched through the patchable calls.  The callback sees
// the site, the parent and (from the register entry) a frame it may edit;
// the traced function's arguments, result and return survive.
#include "ovtest.h"

#include <asm/cacheflush.h>
#include <asm/insn.h>
#include <asm/module.h>
#include <asm/ptrace.h>
#include <ovrin/ftrace.h>
#include <ovrin/string.h>

namespace {

constexpr u32 PUSH_LR = 0xe52de004;    // str lr, [sp, #-4]!
constexpr u32 ADD_R0_R1 = 0xe0800001;  // add r0, r0, r1
constexpr u32 RET = 0xe1a0f00e;	       // mov pc, lr
constexpr u32 PUSH_R4_LR = 0xe92d4010; // push {r4, lr}
constexpr u32 POP_R4_PC = 0xe8bd8010;  // pop {r4, pc}

// traced(a, b) = a + b, with a site at [1]; caller(a, b) calls it, its
// return address into the caller at [6].
u32 code[8] __aligned(8);

struct {
	int calls;
	unsigned long ip, parent;
	struct ftrace_ops *op;
	bool had_regs;
	struct pt_regs frame;
	// What the callback does to a frame: a new r0, a new pc.
	unsigned long set_r0, set_pc;
} seen;

void record(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op, struct pt_regs *regs)
{
	seen.calls++;
	seen.ip = ip;
	seen.parent = parent_ip;
	seen.op = op;
	seen.had_regs = regs;
	if (regs) {
		seen.frame = *regs;
		if (seen.set_r0)
			regs->ARM_r0 = seen.set_r0;
		if (seen.set_pc)
			regs->ARM_pc = seen.set_pc;
	}
}

unsigned long a(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

// The site calls entry, or holds the no-operation (entry null).
int run(void (*entry)(void), int x, int y)
{
	code[0] = PUSH_LR;
	code[1] = entry ? u32(arm_gen_branch_link(a(&code[1]), a(reinterpret_cast<void *>(entry)))) : ARM_MCOUNT_NOP;
	code[2] = ADD_R0_R1;
	code[3] = RET;
	code[4] = PUSH_R4_LR;
	code[5] = u32(arm_gen_branch_link(a(&code[5]), a(&code[0])));
	code[6] = POP_R4_PC;
	cpu_cache.coherent_kern_range(a(code), a(code + 8));
	return reinterpret_cast<int (*)(int, int)>(&code[4])(x, y);
}

u32 word_at(void (*label)(void))
{
	return *reinterpret_cast<const u32 *>(label);
}

} // namespace

OVTEST(ftrace_entry, callers_hand_the_site_and_parent_to_the_callback)
{
	memset(&seen, 0, sizeof seen);
	// Until a callback is set, the entry points only return.
	EXPECT_EQ(run(ftrace_caller, 2, 3), 5);
	EXPECT_EQ(run(ftrace_regs_caller, 2, 3), 5);
	EXPECT_EQ(run(__gnu_mcount_nc, 2, 3), 5);

	ASSERT_EQ(ftrace_update_ftrace_func(record), 0);
	EXPECT_EQ(word_at(ftrace_call), u32(arm_gen_branch_link(a(reinterpret_cast<void *>(ftrace_call)),
								a(reinterpret_cast<void *>(record)))));
	EXPECT_EQ(word_at(ftrace_regs_call), u32(arm_gen_branch_link(a(reinterpret_cast<void *>(ftrace_regs_call)),
								     a(reinterpret_cast<void *>(record)))));

	EXPECT_EQ(run(ftrace_caller, 2, 3), 5);
	EXPECT_EQ(seen.calls, 1);
	EXPECT_EQ(seen.ip, a(&code[1]));
	EXPECT_EQ(seen.parent, a(&code[6]));
	EXPECT_TRUE(seen.op == function_trace_op);
	EXPECT_FALSE(seen.had_regs);

	// A no-operation site never reaches the callback.
	EXPECT_EQ(run(nullptr, 4, 5), 9);
	EXPECT_EQ(seen.calls, 1);

	// The register entry: the frame as the traced function had it.
	EXPECT_EQ(run(ftrace_regs_caller, 7, 8), 15);
	EXPECT_EQ(seen.calls, 2);
	EXPECT_TRUE(seen.had_regs);
	EXPECT_EQ(seen.ip, a(&code[1]));
	EXPECT_EQ(seen.parent, a(&code[6]));
	EXPECT_EQ(seen.frame.ARM_r0, 7u);
	EXPECT_EQ(seen.frame.ARM_r1, 8u);
	EXPECT_EQ(seen.frame.ARM_ORIG_r0, 7u);
	EXPECT_EQ(seen.frame.ARM_lr, a(&code[6]));
	EXPECT_EQ(seen.frame.ARM_pc, a(&code[2]));
	// sp as it was before the prologue pushed the parent.
	EXPECT_EQ(*reinterpret_cast<const unsigned long *>(seen.frame.ARM_sp - 4), a(&code[6]));
	EXPECT_EQ(seen.frame.ARM_sp % 8, 0u);

	// Edits to the frame take effect: a register, and where to resume.
	seen.set_r0 = 100;
	EXPECT_EQ(run(ftrace_regs_caller, 7, 8), 108);
	seen.set_pc = a(&code[3]);
	EXPECT_EQ(run(ftrace_regs_caller, 7, 8), 100);
	seen.set_r0 = seen.set_pc = 0;

	// Back to nothing.
	ASSERT_EQ(ftrace_update_ftrace_func(ftrace_stub), 0);
	int calls = seen.calls;
	EXPECT_EQ(run(ftrace_caller, 1, 1), 2);
	EXPECT_EQ(run(ftrace_regs_caller, 1, 1), 2);
	EXPECT_EQ(seen.calls, calls);
}
