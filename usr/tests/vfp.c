/* The VFP unit as a program meets it: on a board without one, its
 * instructions are undefined (SIGILL) and nothing else is tried.  On a
 * board with one: listed in /proc/cpuinfo; the operations the unit refuses finished in software with
 * IEEE results and flags; each trap enabled in the FPSCR turning its
 * exception into SIGFPE with its code at the instruction (sent, so that
 * an ignored or blocked SIGFPE is not forced); a refused
 * instruction the emulator has no operation for reported as unhandled
 * (SIGFPE, invalid); a child's registers a copy of its parent's, and the
 * parent's own back after the child used the unit; a signal handler run
 * with scalar operations, the vector length back on return, the frame's
 * exception words zero and a pending exception never installed from it. */
#include <ovrin/errno.h>
#include <ovrin/signal.h>
#include <ovrin/ucontext.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

unsigned long fpscr_get(void);
void fpscr_set(unsigned long v);
unsigned long mul_s(unsigned long a, unsigned long b);
unsigned long div_s(unsigned long a, unsigned long b);
unsigned long add_s(unsigned long a, unsigned long b);
/* All sixteen double registers to and from memory. */
void regs_store(unsigned long long *out);
void regs_load(const unsigned long long *in);
/* An instruction the unit refuses under a vector length and the emulator
 * has no operation for. */
void undefined_op(void);
extern char mul_s_insn[], div_s_insn[], add_s_insn[], undefined_op_insn[];

__asm__(".pushsection .text, \"ax\"\n"
	".arm\n"
	".fpu vfpv2\n"
	".globl fpscr_get, fpscr_set, mul_s, div_s, add_s, regs_store, regs_load, undefined_op\n"
	".globl mul_s_insn, div_s_insn, add_s_insn, undefined_op_insn\n"
	"fpscr_get:	vmrs	r0, fpscr\n"
	"	bx	lr\n"
	"fpscr_set:	vmsr	fpscr, r0\n"
	"	bx	lr\n"
	"mul_s:	vmov	s1, r0\n"
	"	vmov	s2, r1\n"
	"mul_s_insn:	vmul.f32	s0, s1, s2\n"
	"	vmov	r0, s0\n"
	"	bx	lr\n"
	"div_s:	vmov	s1, r0\n"
	"	vmov	s2, r1\n"
	"div_s_insn:	vdiv.f32	s0, s1, s2\n"
	"	vmov	r0, s0\n"
	"	bx	lr\n"
	"add_s:	vmov	s1, r0\n"
	"	vmov	s2, r1\n"
	"add_s_insn:	vadd.f32	s0, s1, s2\n"
	"	vmov	r0, s0\n"
	"	bx	lr\n"
	"regs_store:	vstmia	r0, {d0-d15}\n"
	"	bx	lr\n"
	"regs_load:	vldmia	r0, {d0-d15}\n"
	"	bx	lr\n"
	"undefined_op:\n"
	"undefined_op_insn:	.word	0xeeb24a40\n"
	"	bx	lr\n"
	".popsection\n");

#define IOC 0x01u
#define DZC 0x02u
#define OFC 0x04u
#define UFC 0x08u
#define IXC 0x10u
#define LEN_SHIFT 16

static char text[2048];

/* Whether the board has a unit: /proc/cpuinfo lists its feature. */
static int have_vfp(void)
{
	static int known = -1;
	if (known < 0) {
		known = 0;
		if (utest_mount_proc() && utest_read_file("/proc/cpuinfo", text, sizeof text) > 0) {
			const char *p = text;
			while (*p && strncmp(p, "Features", 8))
				p++;
			for (; *p && *p != '\n'; p++)
				if (!strncmp(p, " vfp ", 5))
					known = 1;
		}
	}
	return known;
}

static volatile int ill_signals;

static void ill_handler(int sig, siginfo_t *si, void *ctx)
{
	(void)sig;
	(void)si;
	ill_signals++;
	((struct ucontext *)ctx)->uc_mcontext.arm_pc += 4;
}

static void on_signal(int sig, void (*fn)(int, siginfo_t *, void *));

UTEST(listed_in_cpuinfo_or_undefined)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(utest_read_file("/proc/cpuinfo", text, sizeof text) > 0);
	const char *p = text;
	while (*p && strncmp(p, "Features", 8))
		p++;
	if (have_vfp()) {
		UT_EXPECT(!strncmp(p, "Features\t: swp half thumb fastmult vfp edsp \n", 45));
		return;
	}
	UT_EXPECT(!strncmp(p, "Features\t: swp half thumb fastmult edsp \n", 41));
	on_signal(SIGILL, ill_handler);
	ill_signals = 0;
	fpscr_get();
	UT_EXPECT_EQ(ill_signals, 1);
}

UTEST(refused_operations_get_their_ieee_results)
{
	if (!have_vfp())
		return;
	const struct {
		const char *row;
		unsigned long (*op)(unsigned long, unsigned long);
		unsigned long a, b, want, flags;
	} rows[] = {
		{"0 x inf: the default NaN", mul_s, 0x00000000, 0x7f800000, 0x7fc00000, IOC},
		{"inf - inf", add_s, 0x7f800000, 0xff800000, 0x7fc00000, IOC},
		{"a denormal operand, exactly", mul_s, 0x000116c2, 0x40000000, 0x00022d84, 0},
		{"underflow to a denormal", mul_s, 0x00800001, 0x3f000000, 0x00400000, UFC | IXC},
		{"a quiet NaN goes through", add_s, 0x7fc12345, 0x3f800000, 0x7fc12345, 0},
		{"a signalling NaN is quieted", add_s, 0x7f812345, 0x3f800000, 0x7fc12345, IOC},
		{"1 / 0", div_s, 0x3f800000, 0x00000000, 0x7f800000, DZC},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		fpscr_set(0);
		UT_EXPECT_EQ(rows[i].op(rows[i].a, rows[i].b), rows[i].want);
		UT_EXPECT_EQ(fpscr_get() & 0x9f, rows[i].flags);
	}
	fpscr_set(0);
}

static volatile int fpe_signals, fpe_code;
static volatile unsigned long fpe_addr, frame_fpinst, frame_fpinst2, frame_fpscr, handler_fpscr;
static volatile int poison_fpexc;

static void fpe_handler(int sig, siginfo_t *si, void *ctx)
{
	(void)sig;
	(void)ctx;
	fpe_signals++;
	fpe_code = si->si_code;
	fpe_addr = (unsigned long)si->si_addr;
}

static void on_signal(int sig, void (*fn)(int, siginfo_t *, void *))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = (__sighandler_t)(void *)fn;
	sa.sa_flags = SA_SIGINFO;
	sys_rt_sigaction(sig, &sa, 0);
}

UTEST(enabled_traps_raise_sigfpe_with_their_codes)
{
	if (!have_vfp())
		return;
	on_signal(SIGFPE, fpe_handler);
	const struct {
		const char *row;
		unsigned long enable;
		unsigned long (*op)(unsigned long, unsigned long);
		const char *insn;
		unsigned long a, b;
		int code;
	} rows[] = {
		{"division by zero", 1u << 9, div_s, div_s_insn, 0x3f800000, 0, FPE_FLTDIV},
		{"overflow", 1u << 10, mul_s, mul_s_insn, 0x7f000000, 0x7f000000, FPE_FLTOVF},
		{"underflow", 1u << 11, mul_s, mul_s_insn, 0x0d000000, 0x0d000000, FPE_FLTUND},
		{"inexact", 1u << 12, div_s, div_s_insn, 0x3f800000, 0x40400000, FPE_FLTRES},
		{"invalid", 1u << 8, mul_s, mul_s_insn, 0, 0x7f800000, FPE_FLTINV},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		fpe_signals = fpe_code = 0;
		fpe_addr = 0;
		fpscr_set(rows[i].enable);
		rows[i].op(rows[i].a, rows[i].b);
		fpscr_set(0);
		UT_EXPECT_EQ(fpe_signals, 1);
		UT_EXPECT_EQ(fpe_code, rows[i].code);
		UT_EXPECT_EQ(fpe_addr, (unsigned long)rows[i].insn);
	}
}

/* A trap is sent, not forced: a program that ignores SIGFPE loses it, one
 * that blocks it finds it pending; either goes on past the instruction. */
UTEST(an_ignored_or_blocked_trap_is_not_forced)
{
	if (!have_vfp())
		return;
	for (int blocked = 0; blocked < 2; blocked++) {
		long pid = sys_fork();
		if (pid == 0) {
			sigset_t fpe = {{1UL << (SIGFPE - 1), 0}}, pending = {{0, 0}};
			if (blocked) {
				sys_rt_sigprocmask(SIG_BLOCK, &fpe, 0);
			} else {
				struct sigaction sa;
				memset(&sa, 0, sizeof sa);
				sa.sa_handler = SIG_IGN;
				sys_rt_sigaction(SIGFPE, &sa, 0);
			}
			fpscr_set(1u << 9);
			unsigned long r = div_s(0x3f800000, 0);
			fpscr_set(0);
			sys_rt_sigpending(&pending);
			int waiting = (pending.sig[0] & fpe.sig[0]) != 0;
			/* The division's result is there as without the trap. */
			sys_exit(r == 0x7f800000 && waiting == blocked ? 0 : 1);
		}
		UT_ASSERT(pid > 0);
		int status = -1;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
		UT_EXPECT_EQ(status, 0);
	}
}

UTEST(a_bounce_without_an_operation_is_unhandled)
{
	if (!have_vfp())
		return;
	on_signal(SIGFPE, fpe_handler);
	fpe_signals = fpe_code = 0;
	fpscr_set(1u << LEN_SHIFT);
	undefined_op();
	fpscr_set(0);
	UT_EXPECT_EQ(fpe_signals, 1);
	UT_EXPECT_EQ(fpe_code, FPE_FLTINV);
	UT_EXPECT_EQ(fpe_addr, (unsigned long)undefined_op_insn);
}

UTEST(a_child_has_a_copy_and_the_parent_keeps_its_own)
{
	if (!have_vfp())
		return;
	unsigned long long mine[16], seen[16];
	for (int i = 0; i < 16; i++)
		mine[i] = 0x4000000000000000ULL + (unsigned long long)i * 0x0101010101ULL;
	regs_load(mine);
	long pid = sys_fork();
	if (pid == 0) {
		regs_store(seen);
		int same = !memcmp(seen, mine, sizeof seen);
		/* The child's own values, in the unit while the parent waits. */
		for (int i = 0; i < 16; i++)
			seen[i] = ~mine[i];
		regs_load(seen);
		sys_exit(same ? 0 : 1);
	}
	UT_ASSERT(pid > 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	regs_store(seen);
	UT_EXPECT(!memcmp(seen, mine, sizeof seen));
}

/* The VFP block at the start of uc_regspace: magic, size, d0-d31, FPSCR
 * (padded to a doubleword), then FPEXC, FPINST and FPINST2. */
enum { VFP_WORD_FPSCR = 2 + 64, VFP_WORD_FPEXC = VFP_WORD_FPSCR + 2, VFP_WORD_FPINST, VFP_WORD_FPINST2 };

static void usr1_handler(int sig, siginfo_t *si, void *ctx)
{
	(void)sig;
	(void)si;
	struct ucontext *uc = ctx;
	handler_fpscr = fpscr_get();
	frame_fpscr = uc->uc_regspace[VFP_WORD_FPSCR];
	frame_fpinst = uc->uc_regspace[VFP_WORD_FPINST];
	frame_fpinst2 = uc->uc_regspace[VFP_WORD_FPINST2];
	if (poison_fpexc)
		uc->uc_regspace[VFP_WORD_FPEXC] |= 0x90000000; /* EX and FP2V */
}

UTEST(a_handler_runs_scalar_and_the_frame_is_clean)
{
	if (!have_vfp())
		return;
	on_signal(SIGUSR1, usr1_handler);
	const unsigned long vector = (3u << LEN_SHIFT) | (3u << 20) | (1u << 22);
	/* The registers in the unit, owned by this thread, when the signal
	 * comes; or saved to memory when a child took the unit meanwhile. */
	for (int round = 0; round < 3; round++) {
		poison_fpexc = round == 1;
		add_s(0x3f800000, 0x3f800000);
		fpscr_set(vector);
		if (round == 2) {
			long pid = sys_fork();
			if (pid == 0) {
				add_s(0x3f800000, 0x3f800000);
				sys_exit(0);
			}
			int status;
			sys_wait4((int)pid, &status, 0, 0);
		}
		frame_fpinst = frame_fpinst2 = 0x5a5a5a5a;
		sys_kill((int)sys_getpid(), SIGUSR1);
		UT_EXPECT_EQ(handler_fpscr & 0x370000, 0);
		UT_EXPECT_EQ(frame_fpscr, vector);
		UT_EXPECT_EQ(frame_fpinst, 0);
		UT_EXPECT_EQ(frame_fpinst2, 0);
		UT_EXPECT_EQ(fpscr_get(), vector);
		fpscr_set(0);
		/* Whatever the frame said, nothing is pending: the unit works. */
		UT_EXPECT_EQ(add_s(0x3f800000, 0x40000000), 0x40400000);
	}
}
