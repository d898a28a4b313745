// Secure computing: the checker's verdict on programs (loads of the
// call's record at aligned offsets below 64, no packet loads, the generic
// classic checks), the chain's length limit, the privilege a filter
// needs, and the verdict of a stack of filters (the smallest action wins,
// the newer filter on a tie) with what it leaves in the return register.
//
// Filters go onto an actor, which drops them again at the end of each
// step: a chain is never removed from a live task otherwise.
#include "ovtest.h"
#include "actors.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seccomp.h>
#include <ovrin/signal.h>
#include "audit_fixture.h"
#include <uapi/ovrin/seccomp.h>

namespace {

struct program {
	unsigned short len;
	const struct sock_filter *insns;
};

// Installs a program on the current task: 0 or the error.
long install(const struct sock_filter *insns, unsigned short len)
{
	static struct sock_fprog fprog;
	fprog.len = len;
	fprog.filter = reinterpret_cast<struct sock_filter *>(ovtest_user(insns).addr());
	return prctl_set_seccomp(SECCOMP_MODE_FILTER, ovtest_user(&fprog));
}

void drop_filters()
{
	seccomp_filter_release(current);
	current->seccomp.mode = 0;
	atomic_set(&current->seccomp.filter_count, 0);
	clear_tsk_thread_flag(current, TIF_SECCOMP);
}

#define RET(v) BPF_STMT(BPF_RET | BPF_K, (v))

// What a step leaves for the test body.
struct step_state {
	const struct sock_filter *insns;
	unsigned short len;
	long installed;
	const program *chain;
	unsigned int chain_len;
	struct seccomp_data sd;
	int verdict;
	unsigned long r0;
	bool sigsys;
	int count;
};
step_state st;

void install_step()
{
	st.installed = install(st.insns, st.len);
	st.count = seccomp_filter_count(current);
	drop_filters();
}

void verdict_step()
{
	for (unsigned int i = 0; i < st.chain_len; i++)
		if (install(st.chain[i].insns, st.chain[i].len))
			st.installed = -1;
	task_pt_regs(current)->ARM_r0 = 0x31;
	task_pt_regs(current)->ARM_ORIG_r0 = 0x31;
	st.verdict = __secure_computing(&st.sd);
	st.r0 = task_pt_regs(current)->ARM_r0;
	st.sigsys = sigismember(&current->pending.signal, SIGSYS);
	flush_signals(current);
	drop_filters();
}

} // namespace

OVTEST(seccomp, the_checker_accepts_record_loads_and_refuses_the_rest)
{
	actors::scene s;
	static const struct sock_filter load_nr[] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0), RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter load_last[] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 60), RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter load_2[] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 2), RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter load_64[] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 64), RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter load_byte[] = {BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0), RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter load_ind[] = {BPF_STMT(BPF_LD | BPF_W | BPF_IND, 0), RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter modulo[] = {BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, 3), RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter div_0[] = {BPF_STMT(BPF_ALU | BPF_DIV | BPF_K, 0), RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter scratch_15[] = {BPF_STMT(BPF_ST, 15), RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter scratch_16[] = {BPF_STMT(BPF_ST, 16), RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter jump_out[] = {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
						      RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter no_return[] = {BPF_STMT(BPF_LD | BPF_IMM, 0)};
	static const struct sock_filter unknown[] = {{0xffff, 0, 0, 0}, RET(SECCOMP_RET_ALLOW)};
	static const struct {
		const char *row;
		const struct sock_filter *insns;
		unsigned short len;
		long expect;
	} rows[] = {
		{"a load of the call number", load_nr, 2, 0},
		{"a load of the last argument word", load_last, 2, 0},
		{"a load at an offset not a multiple of four", load_2, 2, -EINVAL},
		{"a load past the record", load_64, 2, -EINVAL},
		{"a byte load", load_byte, 2, -EINVAL},
		{"an indirect load", load_ind, 2, -EINVAL},
		{"a remainder", modulo, 2, -EINVAL},
		{"a constant divisor 0", div_0, 2, -EINVAL},
		{"the last scratch word", scratch_15, 2, 0},
		{"a scratch word past the last", scratch_16, 2, -EINVAL},
		{"a jump out of the program", jump_out, 2, -EINVAL},
		{"no return at the end", no_return, 1, -EINVAL},
		{"an unknown opcode", unknown, 2, -EINVAL},
		{"no instruction", load_nr, 0, -EINVAL},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		st = {};
		st.insns = r.insns;
		st.len = r.len;
		s.run(s.A, install_step);
		EXPECT_EQ(st.installed, r.expect);
		EXPECT_EQ(st.count, r.expect ? 0 : 1);
	}
	t->context = nullptr;
}

OVTEST(seccomp, a_chain_runs_at_most_32768_instructions)
{
	actors::scene s;
	// 4096 instructions: the last one returns.
	static struct sock_filter big[BPF_MAXINSNS];
	for (auto &insn : big)
		insn = BPF_STMT(BPF_LD | BPF_IMM, 0);
	big[BPF_MAXINSNS - 1] = RET(SECCOMP_RET_ALLOW);
	st = {};
	s.run(s.A, [] {
		// 4096 + 7 * (4096 + 4) would be 32796.
		for (int i = 0; i < 8; i++) {
			long r = install(big, BPF_MAXINSNS);
			if (i < 7 && r)
				st.installed = r;
			if (i == 7)
				st.verdict = int(r);
		}
		st.count = seccomp_filter_count(current);
		static struct sock_fprog too_long = {BPF_MAXINSNS + 1, nullptr};
		too_long.filter = reinterpret_cast<struct sock_filter *>(ovtest_user(big).addr());
		st.r0 = static_cast<unsigned long>(prctl_set_seccomp(SECCOMP_MODE_FILTER, ovtest_user(&too_long)));
		drop_filters();
	});
	EXPECT_EQ(st.installed, 0L);
	EXPECT_EQ(st.verdict, -ENOMEM);
	EXPECT_EQ(st.count, 7);
	EXPECT_EQ(long(st.r0), long(-EINVAL));
}

OVTEST(seccomp, a_filter_needs_no_new_privileges_or_the_admin_capability)
{
	actors::scene s;
	static const struct sock_filter allow[] = {RET(SECCOMP_RET_ALLOW)};
	st = {};
	s.run(s.A, [] {
		stub_caps_denied = 1ULL << CAP_SYS_ADMIN;
		st.installed = install(allow, 1);
		task_set_no_new_privs(current);
		st.verdict = int(install(allow, 1));
		current->atomic_flags &= ~1UL;
		stub_caps_denied = 0;
		drop_filters();
	});
	EXPECT_EQ(st.installed, long(-EACCES));
	EXPECT_EQ(st.verdict, 0);
}

OVTEST(seccomp, the_smallest_action_wins)
{
	audittest::audit_scene audit;
	actors::scene s;
	static const struct sock_filter allow[] = {RET(SECCOMP_RET_ALLOW)};
	static const struct sock_filter errno_1[] = {RET(SECCOMP_RET_ERRNO | 1)};
	static const struct sock_filter errno_2[] = {RET(SECCOMP_RET_ERRNO | 2)};
	static const struct sock_filter errno_5[] = {RET(SECCOMP_RET_ERRNO | 5)};
	static const struct sock_filter errno_0[] = {RET(SECCOMP_RET_ERRNO | 0)};
	static const struct sock_filter errno_big[] = {RET(SECCOMP_RET_ERRNO | 10000)};
	static const struct sock_filter trap[] = {RET(SECCOMP_RET_TRAP | 7)};
	static const struct sock_filter trace[] = {RET(SECCOMP_RET_TRACE)};
	static const struct sock_filter notify[] = {RET(SECCOMP_RET_USER_NOTIF)};
	static const struct sock_filter log[] = {RET(SECCOMP_RET_LOG)};
	// Errno 9 for call 20, else allow: the program reads the record.
	static const struct sock_filter by_nr[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 20, 0, 1),
		RET(SECCOMP_RET_ERRNO | 9),
		RET(SECCOMP_RET_ALLOW),
	};
	// The record's length is 64.
	static const struct sock_filter by_len[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 64, 0, 1),
		RET(SECCOMP_RET_ERRNO | 64),
		RET(SECCOMP_RET_ALLOW),
	};
	static const program p_allow = {1, allow}, p_e1 = {1, errno_1}, p_e2 = {1, errno_2}, p_e5 = {1, errno_5},
			     p_e0 = {1, errno_0}, p_ebig = {1, errno_big}, p_trap = {1, trap}, p_trace = {1, trace},
			     p_notify = {1, notify}, p_log = {1, log}, p_nr = {4, by_nr}, p_len = {4, by_len};
	static const program c_allow[] = {p_allow};
	static const program c_errno5[] = {p_allow, p_e5};
	static const program c_trap_beats_errno[] = {p_e5, p_trap};
	static const program c_newer_on_tie[] = {p_e1, p_e2};
	static const program c_errno0[] = {p_e0};
	static const program c_big[] = {p_ebig};
	static const program c_trace[] = {p_trace};
	static const program c_notify[] = {p_notify};
	static const program c_log[] = {p_log};
	static const program c_nr[] = {p_nr};
	static const program c_len[] = {p_len};
	static const struct {
		const char *row;
		const program *chain;
		unsigned int len;
		int nr;
		int verdict;
		long r0;
		bool sigsys;
	} rows[] = {
		{"allow runs the call", c_allow, 1, 20, 0, 0x31, false},
		{"errno skips it with the error", c_errno5, 2, 20, -1, -5, false},
		{"trap beats errno", c_trap_beats_errno, 2, 20, -1, 0x31, true},
		{"on a tie the newer filter's data", c_newer_on_tie, 2, 20, -1, -2, false},
		{"errno 0 returns 0 without the call", c_errno0, 1, 20, -1, 0, false},
		{"errno above 4095 is cut to it", c_big, 1, 20, -1, -4095, false},
		{"trace without a tracer fails", c_trace, 1, 20, -1, -ENOSYS, false},
		{"a notification without a listener fails", c_notify, 1, 20, -1, -ENOSYS, false},
		{"log runs the call", c_log, 1, 20, 0, 0x31, false},
		{"a program reads the call number", c_nr, 1, 20, -1, -9, false},
		{"and lets other calls run", c_nr, 1, 21, 0, 0x31, false},
		{"a length load reads 64", c_len, 1, 20, -1, -64, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		st = {};
		st.chain = r.chain;
		st.chain_len = r.len;
		st.sd.nr = r.nr;
		st.sd.arch = AUDIT_ARCH_ARM;
		audittest::take_records(0);
		s.run(s.A, verdict_step);
		EXPECT_EQ(st.installed, 0L);
		EXPECT_EQ(st.verdict, r.verdict);
		EXPECT_EQ(long(st.r0), r.r0);
		EXPECT_EQ(st.sigsys, r.sigsys);
		// A logged action leaves a record of the call and its action.
		char text[256] = "";
		int records = audittest::take_records(1326, text, sizeof text);
		if (r.chain == c_log)
			EXPECT_EQ(records, 1);
		if (r.chain == c_log)
			EXPECT_TRUE(strstr(text, " sig=0 arch=40000028 syscall=20 compat=0 ip=0x") != nullptr);
	}
	t->context = nullptr;
}
