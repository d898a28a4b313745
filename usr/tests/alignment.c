/* Misaligned loads and stores as a program meets them, under each policy
 * written to /proc/cpu/alignment: fixed up (the right value, the next
 * instruction, the counters), ignored (the instruction runs again without
 * the check: the processor's rotated word), or turned into SIGBUS with
 * BUS_ADRALN at the address.  Writes other than a policy digit change
 * nothing and still count whole; an instruction the fix-up cannot do
 * (load-multiple with the user-bank bit) ends in SIGBUS too. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/signal.h>
#include <ovrin/ucontext.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static unsigned char buf[32] __attribute__((aligned(8)));

/* load_word(p): one LDR of the word at p; load_dword(p, out): one LDRD
 * into r2, r3, stored to out; ldm_user_bank(p): an LDM of r2, r3 with the
 * user-bank bit.  The *_insn labels mark the trapping instructions. */
unsigned long load_word(const void *p);
void load_dword(const void *p, unsigned long *out);
void ldm_user_bank(const void *p);
extern char load_word_insn[], ldm_user_bank_insn[];

__asm__(".pushsection .text, \"ax\"\n"
	".arm\n"
	".globl load_word, load_word_insn\n"
	"load_word:\n"
	"load_word_insn:\n"
	"	ldr	r0, [r0]\n"
	"	bx	lr\n"
	".globl load_dword\n"
	"load_dword:\n"
	"	push	{r4, r5}\n"
	"	ldrd	r4, [r0]\n"
	"	strd	r4, [r1]\n"
	"	pop	{r4, r5}\n"
	"	bx	lr\n"
	".globl ldm_user_bank, ldm_user_bank_insn\n"
	"ldm_user_bank:\n"
	"	push	{r4, r5}\n"
	"ldm_user_bank_insn:\n"
	"	ldmia	r0, {r4, r5}^\n"
	"	pop	{r4, r5}\n"
	"	bx	lr\n"
	".popsection\n");

static char text[512];

/* Writes text to /proc/cpu/alignment: the count written or -errno. */
static long write_policy(const char *s)
{
	long fd = sys_openat(AT_FDCWD, "/proc/cpu/alignment", O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return n;
}

/* The number after the label on its line of /proc/cpu/alignment, or -1. */
static long counter(const char *label)
{
	if (utest_read_file("/proc/cpu/alignment", text, sizeof text) <= 0)
		return -1;
	__kernel_size_t n = strlen(label);
	for (const char *p = text; *p;) {
		if (!strncmp(p, label, n)) {
			p += n;
			while (*p == '\t' || *p == ' ')
				p++;
			long v = 0;
			while (*p >= '0' && *p <= '9')
				v = v * 10 + (*p++ - '0');
			return v;
		}
		p = strchr(p, '\n');
		if (!p)
			break;
		p++;
	}
	return -1;
}

static void fill(void)
{
	for (unsigned i = 0; i < sizeof buf; i++)
		buf[i] = (unsigned char)(0x10 + i);
}

/* What the SIGBUS handler saw; it resumes after the trapping instruction. */
static volatile int bus_signals, bus_code;
static volatile unsigned long bus_addr, bus_pc;

static void bus_handler(int sig, siginfo_t *si, void *ctx)
{
	struct ucontext *uc = ctx;
	bus_signals++;
	bus_code = si->si_code;
	bus_addr = (unsigned long)si->si_addr;
	bus_pc = uc->uc_mcontext.arm_pc;
	uc->uc_mcontext.arm_pc += 4;
	(void)sig;
}

static void catch_bus(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = (__sighandler_t)(void *)bus_handler;
	sa.sa_flags = SA_SIGINFO;
	sys_rt_sigaction(SIGBUS, &sa, 0);
	bus_signals = bus_code = 0;
	bus_addr = bus_pc = 0;
}

UTEST(fixup_gives_the_value_and_counts)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_policy("2") == 1);
	long user = counter("User:"), word = counter("Word:"), dword = counter("DWord:");
	fill();
	UT_EXPECT_EQ(load_word(buf + 1), 0x14131211);
	UT_EXPECT_EQ(load_word(buf + 6), 0x19181716);
	unsigned long pair[2] = {0, 0};
	load_dword(buf + 3, pair);
	UT_EXPECT_EQ(pair[0], 0x16151413);
	UT_EXPECT_EQ(pair[1], 0x1a191817);
	UT_EXPECT_EQ(counter("User:"), user + 3);
	UT_EXPECT_EQ(counter("Word:"), word + 2);
	UT_EXPECT_EQ(counter("DWord:"), dword + 1);
	UT_ASSERT(utest_read_file("/proc/cpu/alignment", text, sizeof text) > 0);
	const char *p = text;
	while (*p && strncmp(p, "User faults:", 12))
		p++;
	UT_EXPECT(!strncmp(p, "User faults:\t2 (fixup)\n", 23));
	write_policy("0");
}

UTEST(ignored_runs_it_again_without_the_check)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_policy("0") == 1);
	long user = counter("User:"), word = counter("Word:");
	fill();
	/* The aligned word 0x13121110 rotated right by a byte.  A return to
	 * user space with work pending keeps the check on, and the load
	 * traps once more before it runs. */
	UT_EXPECT_EQ(load_word(buf + 1), 0x10131211);
	long after_first = counter("User:");
	UT_EXPECT(after_first >= user + 1);
	UT_EXPECT_EQ(counter("Word:"), word);
	/* The check is back at the next entry: the next one traps again. */
	UT_EXPECT_EQ(load_word(buf + 2), 0x11101312);
	UT_EXPECT(counter("User:") > after_first);
}

UTEST(signal_sends_sigbus_at_the_address)
{
	UT_ASSERT(utest_mount_proc());
	catch_bus();
	UT_ASSERT(write_policy("4") == 1);
	long user = counter("User:"), word = counter("Word:");
	fill();
	/* The load does not happen: r0 keeps the pointer. */
	UT_EXPECT_EQ(load_word(buf + 1), (unsigned long)(buf + 1));
	UT_EXPECT_EQ(bus_signals, 1);
	UT_EXPECT_EQ(bus_code, BUS_ADRALN);
	UT_EXPECT_EQ(bus_addr, (unsigned long)(buf + 1));
	UT_EXPECT_EQ(bus_pc, (unsigned long)load_word_insn);
	UT_EXPECT_EQ(counter("User:"), user + 1);
	UT_EXPECT_EQ(counter("Word:"), word);
	write_policy("0");
}

UTEST(only_a_policy_digit_changes_the_policy)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_policy("4") == 1);
	const struct {
		const char *text;
		long ret;
	} rows[] = {{"7", 1}, {"x", 1}, {"x5", 2}, {"9\n", 2}};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		UT_EXPECT_EQ(write_policy(rows[i].text), rows[i].ret);
		UT_EXPECT_EQ(counter("User faults:"), 4);
	}
	UT_EXPECT_EQ(write_policy("3\n"), 2);
	UT_EXPECT_EQ(counter("User faults:"), 3);
	write_policy("0");
}

UTEST(ldm_with_the_user_bank_bit_is_not_fixed_up)
{
	UT_ASSERT(utest_mount_proc());
	catch_bus();
	UT_ASSERT(write_policy("2") == 1);
	long skipped = counter("Skipped:"), multi = counter("Multi:");
	ldm_user_bank(buf + 2);
	UT_EXPECT_EQ(bus_signals, 1);
	UT_EXPECT_EQ(bus_code, BUS_ADRALN);
	UT_EXPECT_EQ(bus_addr, (unsigned long)(buf + 2));
	UT_EXPECT_EQ(bus_pc, (unsigned long)ldm_user_bank_insn);
	UT_EXPECT_EQ(counter("Skipped:"), skipped + 1);
	UT_EXPECT_EQ(counter("Multi:"), multi);
	write_policy("0");
}
