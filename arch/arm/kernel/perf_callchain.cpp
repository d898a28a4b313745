// The processor's call-chain walkers: kernel frames through the unwind
// tables, user frames through the frame records that code built with
// frame pointers keeps just below each frame pointer (caller's fp, sp,
// return address).
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/uaccess.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>
#include <ovrin/uaccess.h>

namespace {

// A user frame's record, at its frame pointer - 12.
struct frame_tail {
	u32 fp;
	u32 sp;
	u32 lr;
} __packed;
static_assert(sizeof(struct frame_tail) == 12, "a user frame record is 12 bytes");

// Stores the record's return address; the next record's place, or 0 when
// the walk ends (unreadable, or a frame that does not climb).
unsigned long user_backtrace(unsigned long tail, struct perf_callchain_entry_ctx *entry)
{
	auto from = user_ptr<const struct frame_tail>(tail);
	if (!access_ok(from, sizeof(struct frame_tail)))
		return 0;
	struct frame_tail buftail;
	pagefault_disable();
	unsigned long err = __copy_from_user_inatomic(&buftail, from, sizeof buftail);
	pagefault_enable();
	if (err)
		return 0;
	perf_callchain_store(entry, buftail.lr);
	// Frames lie at strictly higher addresses, or the chain loops.
	if (buftail.fp <= tail + sizeof(struct frame_tail))
		return 0;
	return buftail.fp - sizeof(struct frame_tail);
}

int callchain_trace(struct stackframe *fr, void *data)
{
	perf_callchain_store(static_cast<struct perf_callchain_entry_ctx *>(data), fr->pc);
	return 0;
}

} // namespace

extern "C" {

void perf_callchain_user(struct perf_callchain_entry_ctx *entry, struct pt_regs *regs)
{
	perf_callchain_store(entry, regs->ARM_pc);
	if (!current->mm)
		return;
	unsigned long tail = regs->ARM_fp - sizeof(struct frame_tail);
	while (tail && !(tail & 0x3) && entry->nr < entry->max_stack)
		tail = user_backtrace(tail, entry);
}

void perf_callchain_kernel(struct perf_callchain_entry_ctx *entry, struct pt_regs *regs)
{
	struct stackframe fr = {
		.fp = regs->ARM_fp,
		.sp = regs->ARM_sp,
		.lr = regs->ARM_lr,
		.pc = regs->ARM_pc,
	};
	walk_stackframe(&fr, callchain_trace, entry);
}

} // extern "C"
