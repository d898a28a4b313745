// Process tracing with real threads: the boot task traces a child that
// behaves as a user thread (it takes its signals where a user thread goes
// back to user space, and makes a "system call" through the entry and exit
// hooks when the test asks), and sees it through ptrace and wait as a
// debugger would.
#include "ovtest.h"

#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <ovrin/err.h>
#include <ovrin/mm_struct.h>
#include <ovrin/errno.h>
#include <ovrin/ptrace.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/syscall_info.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <uapi/ovrin/wait.h>
#include "../image/image.h"
#include "tracee_fixture.h"
#include "child_fixture.h"
#include "../mm/user_mm.h"

#include "security/yama_internal.h"

namespace {

using namespace tracee_fixture;

long ptrace(long request, long pid, unsigned long addr, unsigned long data)
{
	return sys_ptrace(request, pid, addr, data);
}

template <class T>
unsigned long uaddr(T *p)
{
	return ovtest_user(p).addr();
}

} // namespace

// The requests a caller may not make, each with its error.
OVTEST(ptrace, refusals)
{
	child c;
	// A kernel thread to aim at: asleep until the end.
	const unsigned int flags = get_current()->flags;
	get_current()->flags |= PF_KTHREAD;
	struct task_struct *kt = unit_thread_create(
		[](void *) -> int {
			set_current_state(TASK_INTERRUPTIBLE);
			schedule();
			return 0;
		},
		nullptr, 0);
	get_current()->flags = flags;
	ASSERT_TRUE(!IS_ERR(kt));
	settle();

	static const struct {
		const char *row;
		long request;
		int target; // 0: the child, 2: a kernel thread, 3: nobody
		unsigned long addr, data;
		long expected;
	} cases[] = {
		{"requests to an untraced task", PTREQ_PEEKUSR, 0, 0, 0, -ESRCH},
		{"kill of an untraced task", PTREQ_KILL, 0, 0, 0, -ESRCH},
		{"attach to a kernel thread", PTREQ_ATTACH, 2, 0, 0, -EPERM},
		{"attach to nobody", PTREQ_ATTACH, 3, 0, 0, -ESRCH},
		{"seize with an address", PTREQ_SEIZE, 0, 1, 0, -EIO},
		{"seize suspending seccomp", PTREQ_SEIZE, 0, 0, PTOPT_SUSPEND_SECCOMP, -EINVAL},
		{"seize with an unknown option", PTREQ_SEIZE, 0, 0, 0x400000, -EIO},
	};
	for (const auto &k : cases) {
		t->context = k.row;
		int pid = k.target == 0 ? c.pid : k.target == 2 ? kt->pid : 99999;
		EXPECT_EQ(ptrace(k.request, pid, k.addr, k.data), k.expected);
		EXPECT_EQ(c.task()->ptrace, 0u);
	}
	t->context = nullptr;

	// Attached once, a second attach is refused and changes nothing.
	c.attach();
	EXPECT_EQ(c.task()->ptrace, PT_TRACED);
	EXPECT_EQ(ptrace(PTREQ_ATTACH, c.pid, 0, 0), -EPERM);
	EXPECT_EQ(ptrace(PTREQ_SEIZE, c.pid, 0, 0), -EPERM);
	EXPECT_EQ(c.task()->ptrace, PT_TRACED);
	EXPECT_EQ(c.task()->state, TRACED);

	static u32 regs_buf[18];
	static u32 iov[2] = {u32(uaddr(regs_buf)), sizeof regs_buf};
	static u32 odd_iov[2] = {u32(uaddr(regs_buf)), 6};
	const struct {
		const char *row;
		long request;
		unsigned long addr, data;
		long expected;
	} stopped[] = {
		{"detach with signal 65", PTREQ_DETACH, 0, 65, -EIO},
		{"resume with signal 65", PTREQ_CONT, 0, 65, -EIO},
		{"single step", PTREQ_SINGLESTEP, 0, 0, -EIO},
		{"an unknown request", 0x1234, 0, 0, -EIO},
		{"options beyond the known", PTREQ_SETOPTIONS, 0, 0x400000, -EINVAL},
		{"setoptions suspending seccomp", PTREQ_SETOPTIONS, 0, PTOPT_SUSPEND_SECCOMP, -EINVAL},
		{"interrupt without seize", PTREQ_INTERRUPT, 0, 0, -EIO},
		{"listen without seize", PTREQ_LISTEN, 0, 0, -EIO},
		{"sigmask of the wrong size", PTREQ_GETSIGMASK, 4, 0, -EINVAL},
		{"seccomp filter dump", PTREQ_SECCOMP_GET_FILTER, 0, 0, -EINVAL},
		{"a register set nobody has", PTREQ_GETREGSET, 0x999, uaddr(iov), -EINVAL},
		{"a length not a multiple of the slot", PTREQ_GETREGSET, PTNOTE_PRSTATUS, uaddr(odd_iov), -EINVAL},
	};
	for (const auto &k : stopped) {
		t->context = k.row;
		EXPECT_EQ(ptrace(k.request, c.pid, k.addr, k.data), k.expected);
		// The tracee is still stopped, killable again, its syscall
		// tracing off.
		EXPECT_EQ(c.task()->state, TRACED);
		EXPECT_EQ(task_thread_info(c.task())->flags & _TIF_SYSCALL_TRACE, 0ul);
	}
	t->context = nullptr;

	wake_up_process(kt);
	settle();
}

// Attaching to a process in a group stop moves it into a trap for the
// tracer without letting it run: the tracer's wait sees it stopped at once.
// The tracer is a thread of its own (an attach to a stopped task waits).
OVTEST(ptrace, attach_to_a_stopped_process)
{
	child c;
	EXPECT_EQ(send_sig_info(SIGSTOP, SIG_INFO_USER, c.task()), 0);
	settle();
	ASSERT_TRUE(c.task()->state == STOPPED);
	struct task_struct *tracee = c.task();
	const int pid = c.pid;
	child_end e = in_child([&] {
		EXPECT_EQ(ptrace(PTREQ_ATTACH, pid, 0, 0), 0);
		EXPECT_EQ(tracee->state, TRACED);
		EXPECT_EQ(tracee->jobctl & JC_TRAPPING, 0ul);
		EXPECT_EQ(tracee->parent, get_current());
		int status = 0;
		EXPECT_EQ(kernel_wait4(pid, ovtest_user(&status), WNOHANG | __WALL, nullptr), long(pid));
		EXPECT_TRUE(WIFSTOPPED(status));
		EXPECT_EQ(WSTOPSIG(status), SIGSTOP);
		// Detached in the group stop, it goes back to it rather than
		// running.
		EXPECT_EQ(ptrace(PTREQ_DETACH, pid, 0, 0), 0);
	});
	EXPECT_EQ(e.exit_code, 0L);
	settle();
	EXPECT_EQ(c.task()->ptrace, 0u);
	EXPECT_EQ(c.task()->state, STOPPED);
	EXPECT_EQ(c.task()->parent, get_current());

	// A tracer that exits while its tracee sits in a group stop leaves it
	// stopped too.
	e = in_child([&] { EXPECT_EQ(ptrace(PTREQ_ATTACH, pid, 0, 0), 0); });
	EXPECT_EQ(e.exit_code, 0L);
	settle();
	EXPECT_EQ(c.task()->ptrace, 0u);
	EXPECT_EQ(c.task()->state, STOPPED);
	EXPECT_EQ(c.task()->parent, get_current());
}

// Yama has the last word after the ownership rule.
OVTEST(ptrace, yama_decides_last)
{
	const int saved = ptrace_scope;
	static const struct {
		const char *row;
		int scope;
		long expected;
	} cases[] = {
		{"classic: owner or privileged", 0, 0},
		{"relational: the parent may", 1, 0},
		{"capability: the privileged may", 2, 0},
		{"no attach at all", 3, -EPERM},
	};
	for (const auto &k : cases) {
		t->context = k.row;
		child c;
		ptrace_scope = k.scope;
		EXPECT_EQ(ptrace(PTREQ_ATTACH, c.pid, 0, 0), k.expected);
		EXPECT_EQ(c.task()->ptrace, k.expected ? 0u : PT_TRACED);
		ptrace_scope = saved;
	}
	t->context = nullptr;
}

// The user area of a stopped tracee: the frame's words, zeros, the
// refusals; and a write that would give it a privileged status.
OVTEST(ptrace, user_area)
{
	child c;
	c.attach();
	ASSERT_TRUE(c.task()->state == TRACED);
	static const struct {
		const char *row;
		unsigned long off;
		long ret;
		unsigned long value;
	} peeks[] = {
		{"r1", 0x04, 0, 0x101},		{"ORIG_r0", 0x44, 0, ORIG_R0}, {"past the frame", 0x100, 0, 0},
		{"the last word", 0x124, 0, 0}, {"the end", 0x128, -EIO, 0},   {"unaligned", 0x46, -EIO, 0},
	};
	for (const auto &k : peeks) {
		t->context = k.row;
		unsigned long word = 0xdeadbeef;
		EXPECT_EQ(ptrace(PTREQ_PEEKUSR, c.pid, k.off, uaddr(&word)), k.ret);
		EXPECT_EQ(word, k.ret ? 0xdeadbeefUL : k.value);
		EXPECT_EQ(c.task()->state, TRACED);
	}
	t->context = nullptr;

	const struct pt_regs before = *c.regs();
	static const struct {
		const char *row;
		unsigned long off, value;
		long ret;
		bool changes;
	} pokes[] = {
		{"r0", 0x00, 0x77, 0, true},
		{"a kernel-mode status", 0x40, SVC_MODE, -EINVAL, false},
		{"a status with interrupts masked", 0x40, USR_MODE | PSR_I_BIT, -EINVAL, false},
		{"past the frame: ignored", 0x100, 0x55, 0, false},
		{"the end", 0x128, 0, -EIO, false},
	};
	for (const auto &k : pokes) {
		t->context = k.row;
		struct pt_regs prev = *c.regs();
		EXPECT_EQ(ptrace(PTREQ_POKEUSR, c.pid, k.off, k.value), k.ret);
		if (k.changes)
			EXPECT_EQ(c.regs()->uregs[k.off / 4], k.value);
		else
			EXPECT_EQ(memcmp(&prev, c.regs(), sizeof prev), 0);
	}
	t->context = nullptr;
	EXPECT_EQ(c.regs()->ARM_cpsr, before.ARM_cpsr);

	// The general set as a block, and the thread area.
	struct pt_regs got;
	EXPECT_EQ(ptrace(PTREQ_GETREGS, c.pid, 0, uaddr(&got)), 0);
	EXPECT_EQ(memcmp(&got, c.regs(), sizeof got), 0);
	got.ARM_r2 = 0x222;
	EXPECT_EQ(ptrace(PTREQ_SETREGS, c.pid, 0, uaddr(&got)), 0);
	EXPECT_EQ(c.regs()->ARM_r2, 0x222ul);
	task_thread_info(c.task())->tp_value[0] = 0x7e7e;
	unsigned long tls = 0;
	EXPECT_EQ(ptrace(PTREQ_GET_THREAD_AREA, c.pid, 0, uaddr(&tls)), 0);
	EXPECT_EQ(tls, 0x7e7eul);
	// What the tracee stopped for.
	kernel_siginfo_t si = {};
	EXPECT_EQ(ptrace(PTREQ_GETSIGINFO, c.pid, 0, uaddr(&si)), 0);
	EXPECT_EQ(si.si_signo, SIGSTOP);

	// The signals queued for it meanwhile, oldest first.
	EXPECT_EQ(send_sig_info(SIGUSR1, SIG_INFO_KERNEL, c.task()), 0);
	EXPECT_EQ(send_sig_info(SIGUSR2, SIG_INFO_KERNEL, c.task()), 0);
	static kernel_siginfo_t queued[3];
	static const struct {
		const char *row;
		struct ptrace_peeksiginfo_args args;
		long ret;
	} peeks_si[] = {
		{"all of the thread's queue", {0, 0, 3}, 2},
		{"from the second", {1, 0, 3}, 1},
		{"none asked for", {0, 0, 0}, 0},
		{"beyond the queue", {5, 0, 3}, 0},
		{"the group's queue, empty", {0, PTRACE_PEEKSIGINFO_SHARED, 3}, 0},
		{"an unknown flag", {0, 2, 3}, -EINVAL},
		{"a negative count", {0, 0, -1}, -EINVAL},
	};
	for (const auto &k : peeks_si) {
		t->context = k.row;
		memset(queued, 0, sizeof queued);
		EXPECT_EQ(ptrace(PTREQ_PEEKSIGINFO, c.pid, uaddr(&k.args), uaddr(queued)), k.ret);
		if (k.ret > 0)
			EXPECT_EQ(queued[k.ret - 1].si_signo, SIGUSR2);
		if (k.ret == 2)
			EXPECT_EQ(queued[0].si_signo, SIGUSR1);
	}
	t->context = nullptr;
}

// The probe helpers' view of a frame: registers by name and offset, and
// the kernel stack's words above the frame's sp.
OVTEST(ptrace, register_names_and_the_kernel_stack)
{
	static const struct {
		const char *name;
		int offset;
	} names[] = {
		{"r0", 0},  {"r10", 40},  {"fp", 44},	   {"ip", 48},	     {"sp", 52},
		{"pc", 60}, {"cpsr", 64}, {"ORIG_r0", 68}, {"r11", -EINVAL}, {"", -EINVAL},
	};
	for (const auto &k : names) {
		t->context = k.name;
		EXPECT_EQ(regs_query_register_offset(k.name), k.offset);
		if (k.offset >= 0)
			EXPECT_EQ(strcmp(regs_query_register_name(unsigned(k.offset)), k.name), 0);
	}
	t->context = nullptr;
	EXPECT_TRUE(regs_query_register_name(72) == nullptr);

	static unsigned long stack[THREAD_SIZE / 4] __aligned(THREAD_SIZE);
	constexpr unsigned TOP = THREAD_SIZE / 4;
	struct pt_regs regs = {};
	regs.ARM_sp = reinterpret_cast<unsigned long>(&stack[TOP - 2]);
	stack[TOP - 2] = 0x11;
	stack[TOP - 1] = 0x22;
	EXPECT_EQ(regs_get_kernel_stack_nth(&regs, 0), 0x11ul);
	EXPECT_EQ(regs_get_kernel_stack_nth(&regs, 1), 0x22ul);
	EXPECT_EQ(regs_get_kernel_stack_nth(&regs, 2), 0ul); // past the top
	EXPECT_FALSE(regs_within_kernel_stack(&regs, reinterpret_cast<unsigned long>(&stack[TOP])));
}

// The VFP set has room for 32 registers; this VFP has 16, so the others
// read as zeros whatever a tracer wrote there.
OVTEST(ptrace, vfp_registers_above_15_read_as_zeros)
{
	child c;
	c.attach();
	static u8 in[260], out[260];
	for (unsigned i = 0; i < sizeof in; i++)
		in[i] = u8(i + 1);
	EXPECT_EQ(ptrace(PTREQ_SETVFPREGS, c.pid, 0, uaddr(in)), 0);
	memset(out, 0xff, sizeof out);
	EXPECT_EQ(ptrace(PTREQ_GETVFPREGS, c.pid, 0, uaddr(out)), 0);
	EXPECT_EQ(memcmp(out, in, 128), 0);
	bool zeros = true;
	for (unsigned i = 128; i < 256; i++)
		zeros &= out[i] == 0;
	EXPECT_TRUE(zeros);
	EXPECT_EQ(memcmp(out + 256, in + 256, 4), 0);
	EXPECT_EQ(task_thread_info(c.task())->vfpstate.hard.fpscr, 0x04030201u);
}

// System-call stops: ip 0 at the entry stop and 1 at the exit stop, the
// record GET_SYSCALL_INFO gives at each, and a number of -1 set at the
// entry stop skips the call.
OVTEST(ptrace, syscall_stops)
{
	child c;
	c.attach();
	EXPECT_EQ(ptrace(PTREQ_SETOPTIONS, c.pid, 0, PTOPT_TRACESYSGOOD), 0);
	EXPECT_EQ(c.wait_status() >> 8, SIGSTOP);
	EXPECT_EQ(ptrace(PTREQ_SYSCALL, c.pid, 0, 0), 0);
	settle();

	static const struct {
		const char *row;
		bool skip;
		int ran;
		unsigned long r0;
	} cases[] = {
		{"the call runs", false, 20, 1020},
		{"the tracer skips it", true, -1, ORIG_R0},
	};
	for (const auto &k : cases) {
		t->context = k.row;
		c.regs()->ARM_r0 = ORIG_R0;
		c.call(20);
		ASSERT_TRUE(c.task()->state == TRACED);
		EXPECT_EQ(c.wait_status(), ((SIGTRAP | 0x80) << 8) | 0x7f);
		unsigned long ip = 0xdead;
		EXPECT_EQ(ptrace(PTREQ_PEEKUSR, c.pid, 48, uaddr(&ip)), 0);
		EXPECT_EQ(ip, 0ul);
		struct ptrace_syscall_info info;
		memset(&info, 0xcc, sizeof info);
		EXPECT_EQ(ptrace(PTREQ_GET_SYSCALL_INFO, c.pid, 0, uaddr(&info)), 80);
		EXPECT_EQ(info.op, 0xcc); // a size of 0 copies nothing
		EXPECT_EQ(ptrace(PTREQ_GET_SYSCALL_INFO, c.pid, sizeof info, uaddr(&info)), 80);
		EXPECT_EQ(info.op, SYSINFO_ENTRY);
		EXPECT_EQ(info.arch, SYSINFO_ARCH_ARM);
		EXPECT_EQ(info.entry.nr, 20ull);
		EXPECT_EQ(info.entry.args[0], u64(ORIG_R0));
		EXPECT_EQ(info.entry.args[5], 0x105ull);
		EXPECT_EQ(info.stack_pointer, 0x7ff0ull);
		// The same as /proc sees it.
		struct syscall_info sc = {};
		EXPECT_EQ(task_current_syscall(c.task(), &sc), 0);
		EXPECT_EQ(sc.data.nr, 20);
		EXPECT_EQ(sc.data.args[0], u64(ORIG_R0));
		EXPECT_EQ(sc.sp, 0x7ff0ull);
		if (k.skip)
			EXPECT_EQ(ptrace(PTREQ_SET_SYSCALL, c.pid, 0, ~0ul), 0);
		EXPECT_EQ(ptrace(PTREQ_SYSCALL, c.pid, 0, 0), 0);
		settle();

		ASSERT_TRUE(c.task()->state == TRACED);
		EXPECT_EQ(tr.ran_nr, k.ran);
		EXPECT_EQ(c.wait_status(), ((SIGTRAP | 0x80) << 8) | 0x7f);
		EXPECT_EQ(ptrace(PTREQ_PEEKUSR, c.pid, 48, uaddr(&ip)), 0);
		EXPECT_EQ(ip, 1ul);
		EXPECT_EQ(ptrace(PTREQ_GET_SYSCALL_INFO, c.pid, sizeof info, uaddr(&info)), 33);
		EXPECT_EQ(info.op, SYSINFO_EXIT);
		EXPECT_EQ(info.exit.rval, s64(k.r0));
		EXPECT_EQ(info.exit.is_error, 0);
		unsigned long msg = 0;
		EXPECT_EQ(ptrace(PTREQ_GETEVENTMSG, c.pid, 0, uaddr(&msg)), 0);
		EXPECT_EQ(msg, 2ul);
		EXPECT_EQ(ptrace(PTREQ_SYSCALL, c.pid, 0, 0), 0);
		settle();
		EXPECT_EQ(tr.ip_after, USER_IP);
		EXPECT_EQ(c.task()->state, long(TASK_INTERRUPTIBLE));
	}
	t->context = nullptr;

	// An error result is flagged as one; a stop for a signal has no call.
	c.regs()->ARM_r0 = ORIG_R0;
	tr.call_nr = 20;
	wake_up_process(c.task());
	settle();
	EXPECT_EQ(ptrace(PTREQ_POKEUSR, c.pid, 0, unsigned(-EBADF)), 0);
	EXPECT_EQ(ptrace(PTREQ_SET_SYSCALL, c.pid, 0, ~0ul), 0);
	EXPECT_EQ(ptrace(PTREQ_SYSCALL, c.pid, 0, 0), 0);
	settle();
	struct ptrace_syscall_info info = {};
	EXPECT_EQ(ptrace(PTREQ_GET_SYSCALL_INFO, c.pid, sizeof info, uaddr(&info)), 33);
	EXPECT_EQ(info.exit.rval, s64(-EBADF));
	EXPECT_EQ(info.exit.is_error, 1);
	// Continued without call stops, then stopped by a signal.
	EXPECT_EQ(ptrace(PTREQ_CONT, c.pid, 0, 0), 0);
	settle();
	EXPECT_EQ(task_thread_info(c.task())->flags & _TIF_SYSCALL_TRACE, 0ul);
	send_sig_info(SIGUSR1, SIG_INFO_KERNEL, c.task());
	settle();
	EXPECT_EQ(c.wait_status(), (SIGUSR1 << 8) | 0x7f);
	EXPECT_EQ(ptrace(PTREQ_GET_SYSCALL_INFO, c.pid, sizeof info, uaddr(&info)), 24);
	EXPECT_EQ(info.op, SYSINFO_NONE);
}

// KILL reaches a tracee that is running, not only a stopped one; the
// tracer then reaps it.
OVTEST(ptrace, kill_of_a_running_tracee)
{
	child c;
	c.attach();
	EXPECT_EQ(ptrace(PTREQ_CONT, c.pid, 0, 0), 0);
	settle();
	ASSERT_TRUE(c.task()->state == TASK_INTERRUPTIBLE);
	EXPECT_EQ(ptrace(PTREQ_PEEKUSR, c.pid, 0, 0), -ESRCH);
	EXPECT_EQ(ptrace(PTREQ_KILL, c.pid, 0, 0), 0);
	settle();
	EXPECT_EQ(c.task()->exit_state, EXIT_ZOMBIE);
	int status = c.wait_status();
	EXPECT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(WTERMSIG(status), SIGKILL);
	EXPECT_TRUE(list_empty(&get_current()->ptraced));
}

// A seized tracee runs on; INTERRUPT traps it with the STOP event, LISTEN
// leaves it listening (only KILL and INTERRUPT reach it then), and a
// tracer that asked for EXITKILL takes it along when it exits.
OVTEST(ptrace, seize_interrupt_and_listen)
{
	child c;
	const int pid = c.pid;
	struct task_struct *tracee = c.task();
	child_end e = in_child([&] {
		EXPECT_EQ(ptrace(PTREQ_SEIZE, pid, 0, PTOPT_EXITKILL), 0);
		settle();
		EXPECT_EQ(tracee->state, long(TASK_INTERRUPTIBLE));
		EXPECT_EQ(tracee->ptrace, PT_TRACED | PT_SEIZED | PT_EXITKILL);
		EXPECT_EQ(ptrace(PTREQ_LISTEN, pid, 0, 0), -ESRCH); // not stopped
		EXPECT_EQ(ptrace(PTREQ_INTERRUPT, pid, 0, 0), 0);
		settle();
		EXPECT_EQ(tracee->state, TRACED);
		int status = 0;
		EXPECT_EQ(kernel_wait4(pid, ovtest_user(&status), WNOHANG | __WALL, nullptr), long(pid));
		EXPECT_EQ(status >> 8, SIGTRAP | (PTEV_STOP << 8));
		kernel_siginfo_t si = {};
		EXPECT_EQ(ptrace(PTREQ_GETSIGINFO, pid, 0, uaddr(&si)), 0);
		EXPECT_EQ(si.si_code, SIGTRAP | (PTEV_STOP << 8));
		// A changed record is what the tracee then stops with.
		si.si_errno = 7;
		EXPECT_EQ(ptrace(PTREQ_SETSIGINFO, pid, 0, uaddr(&si)), 0);
		EXPECT_EQ(tracee->last_siginfo->si_errno, 7);
		EXPECT_EQ(ptrace(PTREQ_LISTEN, pid, 0, 0), 0);
		settle();
		EXPECT_EQ(tracee->state, TRACED);
		unsigned long word;
		EXPECT_EQ(ptrace(PTREQ_PEEKUSR, pid, 0, uaddr(&word)), -ESRCH);
		// The mask as the tracer sets it, SIGKILL and SIGSTOP left out.
		sigset_t set = {{~0ul, ~0ul}};
		EXPECT_EQ(ptrace(PTREQ_INTERRUPT, pid, 0, 0), 0);
		settle();
		EXPECT_EQ(ptrace(PTREQ_SETSIGMASK, pid, sizeof set, uaddr(&set)), 0);
		sigset_t got = {};
		EXPECT_EQ(ptrace(PTREQ_GETSIGMASK, pid, sizeof got, uaddr(&got)), 0);
		EXPECT_FALSE(sigismember(&got, SIGKILL));
		EXPECT_FALSE(sigismember(&got, SIGSTOP));
		EXPECT_TRUE(sigismember(&got, SIGUSR1));
	});
	EXPECT_EQ(e.exit_code, 0L);
	settle();
	// The tracer's exit killed it (and, untraced by then, it went the way
	// of the boot task's children).
	EXPECT_TRUE(c.task()->exit_state != 0);
	EXPECT_EQ(c.task()->exit_code & 0x7f, SIGKILL);
	EXPECT_EQ(c.task()->ptrace, 0u);
}

// A tracer that asked for the exit event sees the tracee stop on its way
// out with the exit code as the message.
OVTEST(ptrace, exit_event)
{
	child c;
	c.attach();
	EXPECT_EQ(c.wait_status() >> 8, SIGSTOP);
	EXPECT_EQ(ptrace(PTREQ_SETOPTIONS, c.pid, 0, PTOPT_TRACEEXIT), 0);
	EXPECT_EQ(ptrace(PTREQ_CONT, c.pid, 0, 0), 0);
	settle();
	tr.exit_code = 3 << 8;
	wake_up_process(c.task());
	settle();
	ASSERT_TRUE(c.task()->state == TRACED);
	EXPECT_EQ(c.wait_status(), ((SIGTRAP | (PTEV_EXIT << 8)) << 8) | 0x7f);
	unsigned long msg = 0;
	EXPECT_EQ(ptrace(PTREQ_GETEVENTMSG, c.pid, 0, uaddr(&msg)), 0);
	EXPECT_EQ(msg, 3ul << 8);
	EXPECT_EQ(ptrace(PTREQ_CONT, c.pid, 0, 0), 0);
	settle();
	int status = c.wait_status();
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 3);
}

// A tracee whose memory is being dumped while its tracer shares that
// memory does not stop for the tracer (which may be the dumper waiting
// for it): the signal goes on to its action.
OVTEST(ptrace, no_stop_while_a_memory_shared_with_the_tracer_is_dumped)
{
	child c;
	c.attach();
	EXPECT_EQ(c.wait_status() >> 8, SIGSTOP);
	struct task_struct *tracee = c.task();
	{
		mmtest::user_mm um;
		int dump = 0;
		um.mm()->core_state = &dump;
		// Asleep in its stop, the tracee takes the tracer's memory.
		tracee->mm = um.mm();
		tracee->active_mm = um.mm();
		EXPECT_EQ(ptrace(PTREQ_CONT, c.pid, 0, 0), 0);
		settle();
		send_sig_info(SIGURG, SIG_INFO_KERNEL, tracee);
		settle();
		EXPECT_EQ(tracee->state, long(TASK_INTERRUPTIBLE));
		EXPECT_EQ(c.wait_status(), 0);
		um.mm()->core_state = nullptr;
		tracee->mm = nullptr;
		tracee->active_mm = nullptr;
	}
	// Without the dump it stops as ever.
	send_sig_info(SIGURG, SIG_INFO_KERNEL, tracee);
	settle();
	EXPECT_EQ(tracee->state, TRACED);
	EXPECT_EQ(c.wait_status() >> 8, SIGURG);
}
