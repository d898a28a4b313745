/* Threads and futexes as a thread library uses them: threads started with
 * their own stack and TLS pointer and joined on the word the kernel clears
 * at their end, a futex mutex under contention, the waits' errors, the
 * requeue counts, robust locks whose owner dies, priority-inheritance
 * locks handed over by the kernel (their owner boosted by a real-time or a
 * deadline waiter), restartable sequences, and all of it at once in a
 * filtered process. */
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/futex.h>
#include <ovrin/prctl.h>
#include <ovrin/rseq.h>
#include <ovrin/sched.h>
#include <ovrin/seccomp.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

#include "trace_instance.h"

#define STACK_WORDS 1024
#define THREADS 4

static unsigned long long stacks[THREADS][STACK_WORDS];
static struct user_thread threads[THREADS];

static long start(int i, int (*fn)(void *), void *arg)
{
	return user_thread_start(&threads[i], fn, arg, stacks[i], sizeof stacks[i], 0x1000 + (unsigned long)i);
}

/* Cases whose threads must be asleep in the kernel at a given moment get
 * there by sleeping a few milliseconds: they run where the clock does. */
static int needs_clock(const char *what)
{
	if (utest_clock_runs())
		return 1;
	user_printf("threads: skipped %s: the clock does not run on this board\n", what);
	return 0;
}

/* Waits (briefly sleeping) until *flag reaches value. */
static void await(volatile int *flag, int value)
{
	for (int i = 0; *flag < value && i < 5000; i++)
		user_sleep_ms(1);
}

static user_mutex counter_lock = USER_MUTEX_INIT;
static volatile int counter;

static int add_10000(void *arg)
{
	int tls_ok = user_thread_self_tls() == (unsigned long)arg;
	for (int i = 0; i < 10000; i++) {
		user_mutex_lock(&counter_lock);
		int v = counter;
		/* Long enough in the section that the tick finds it there. */
		for (volatile int spin = 0; spin < 20; spin++)
			;
		counter = v + 1;
		user_mutex_unlock(&counter_lock);
	}
	return tls_ok ? 7 : 8;
}

UTEST(two_threads_count_under_a_futex_mutex_and_join)
{
	counter = 0;
	UT_ASSERT(start(0, add_10000, (void *)0x1000) > 0);
	UT_ASSERT(start(1, add_10000, (void *)0x1001) > 0);
	UT_EXPECT_EQ(user_thread_join(&threads[0]), 7);
	UT_EXPECT_EQ(user_thread_join(&threads[1]), 7);
	UT_EXPECT_EQ(threads[0].tid, 0);
	UT_EXPECT_EQ(counter, 20000);
	UT_EXPECT_EQ(counter_lock.word, 0);
}

static volatile int word;
static volatile int ready;

struct wait_args {
	volatile int *uaddr;
	int op;
	int val;
	int bitset;
};

/* One waiter: the result of its wait. */
static int waiter(void *p)
{
	struct wait_args *a = p;
	user_fetch_add(&ready, 1);
	return (int)sys_futex(a->uaddr, a->op, a->val, 0, 0, a->bitset);
}

UTEST(wait_errors)
{
	static const struct __kernel_timespec ten_ms = {0, 10000000}, bad_ns = {0, 1000000000}, bad_s = {-1, 0};
	word = 5;
	static const struct {
		int op;
		int val;
		const struct __kernel_timespec *t;
		long expect;
	} cases[] = {
		{FUTEX_WAIT, 4, 0, -EAGAIN},
		{FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 4, 0, -EAGAIN},
		{FUTEX_WAIT, 5, &bad_ns, -EINVAL},
		{FUTEX_WAIT, 5, &bad_s, -EINVAL},
		{FUTEX_WAIT | FUTEX_CLOCK_REALTIME, 5, &ten_ms, -ENOSYS},
		{FUTEX_FD, 5, 0, -ENOSYS},
		{13, 5, 0, -ENOSYS},
		{FUTEX_WAKE_BITSET, 1, 0, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++)
		UT_EXPECT_EQ(sys_futex(&word, cases[i].op, cases[i].val, cases[i].t, 0, 0), cases[i].expect);
	UT_EXPECT_EQ(sys_futex((volatile int *)((char *)&word + 1), FUTEX_WAIT, 5, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(sys_futex((volatile int *)0xc0000000, FUTEX_WAIT, 5, 0, 0, 0), -EFAULT);
	if (!needs_clock("timed waits"))
		return;
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_WAIT, 5, &ten_ms, 0, 0), -ETIMEDOUT);
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 5, &ten_ms, 0, 0), -ETIMEDOUT);
	/* An absolute wait on the realtime clock whose time has passed. */
	struct __kernel_timespec past = {1, 0};
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME, 5, &past, 0, -1), -ETIMEDOUT);
}

UTEST(wake_counts_and_masks)
{
	if (!needs_clock("wakes of sleeping waiters"))
		return;
	word = 0;
	ready = 0;
	struct wait_args a = {&word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0, 0x2};
	UT_ASSERT(start(0, waiter, &a) > 0);
	await(&ready, 1);
	user_sleep_ms(5);
	/* Masks that share no bit wake nobody. */
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_WAKE_BITSET | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0x1), 0);
	/* A shared wake does not find a private waiter. */
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_WAKE, 1, 0, 0, 0), 0);
	/* Asked to wake none, it still wakes one. */
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0), 1);
	UT_EXPECT_EQ(user_thread_join(&threads[0]), 0);
}

static volatile int word_b;

UTEST(requeue_wakes_some_and_moves_the_rest)
{
	if (!needs_clock("requeues of sleeping waiters"))
		return;
	word = 0;
	word_b = 0;
	ready = 0;
	struct wait_args a = {&word, FUTEX_WAIT, 0, -1};
	for (int i = 0; i < 3; i++)
		UT_ASSERT(start(i, waiter, &a) > 0);
	await(&ready, 3);
	user_sleep_ms(5);
	/* The first word no longer holds what the caller saw. */
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_CMP_REQUEUE, 1, (void *)10, &word_b, 1), -EAGAIN);
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_CMP_REQUEUE, -1, (void *)10, &word_b, 0), -EINVAL);
	/* One woken, two moved. */
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_CMP_REQUEUE, 1, (void *)10, &word_b, 0), 3);
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_WAKE, 10, 0, 0, 0), 0);
	UT_EXPECT_EQ(sys_futex(&word_b, FUTEX_WAKE, 10, 0, 0, 0), 2);
	for (int i = 0; i < 3; i++)
		UT_EXPECT_EQ(user_thread_join(&threads[i]), 0);
}

UTEST(wake_op_changes_the_second_word_and_wakes_on_its_old_value)
{
	if (!needs_clock("wake-ops of a sleeping waiter"))
		return;
	word = 0;
	word_b = 3;
	ready = 0;
	struct wait_args a = {&word_b, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 3, -1};
	UT_ASSERT(start(0, waiter, &a) > 0);
	await(&ready, 1);
	user_sleep_ms(5);
	/* word_b += 4, then wake its waiters if the old value was 3. */
	int op = (1 << 28) | (0 << 24) | (4 << 12) | 3;
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_WAKE_OP | FUTEX_PRIVATE_FLAG, 1, (void *)1, &word_b, op), 1);
	UT_EXPECT_EQ(word_b, 7);
	UT_EXPECT_EQ(user_thread_join(&threads[0]), 0);
	/* An unknown operation changes nothing. */
	UT_EXPECT_EQ(sys_futex(&word, FUTEX_WAKE_OP | FUTEX_PRIVATE_FLAG, 1, (void *)1, &word_b, 6 << 28), -ENOSYS);
	UT_EXPECT_EQ(word_b, 7);
}

/* Each comparison with the second word's old value equal to its
 * argument: the second word's waiter is woken exactly when it holds. */
UTEST(wake_op_compares_the_old_value_at_its_argument)
{
	if (!needs_clock("wake-ops of a sleeping waiter"))
		return;
	static const struct {
		const char *name;
		int cmp, wakes;
	} rows[] = {
		{"==", 0, 1}, {"!=", 1, 0}, {"<", 2, 0}, {">=", 3, 1}, {"<=", 4, 1}, {">", 5, 0},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		word_b = 3;
		ready = 0;
		struct wait_args a = {&word_b, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 3, -1};
		UT_ASSERT(start(0, waiter, &a) > 0);
		await(&ready, 1);
		user_sleep_ms(5);
		/* word_b += 0 (operation 1), then compare its old value, 3,
		 * with 3. */
		int op = (1 << 28) | (rows[i].cmp << 24) | (0 << 12) | 3;
		long woken = sys_futex(&word, FUTEX_WAKE_OP | FUTEX_PRIVATE_FLAG, 1, (void *)1, &word_b, op);
		if (woken != rows[i].wakes)
			utest_fail(__FILE__, __LINE__, rows[i].name, "woke %ld", woken);
		UT_EXPECT_EQ(word_b, 3);
		if (!woken)
			sys_futex(&word_b, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
		UT_EXPECT_EQ(user_thread_join(&threads[0]), 0);
	}
}

/* A lock kept on a robust list: the list entry, then the word. */
struct robust_lock {
	struct robust_list link;
	volatile int word;
};

static struct robust_list_head owner_head;
static struct robust_lock rlock;
static volatile int held;

/* Takes the lock, puts it on its robust list and ends holding it; with
 * arg set the entry points back to itself (a damaged list). */
static int robust_owner(void *arg)
{
	owner_head.list.next = &owner_head.list;
	owner_head.futex_offset = __builtin_offsetof(struct robust_lock, word);
	owner_head.list_op_pending = 0;
	if (sys_set_robust_list(&owner_head, sizeof owner_head))
		return 1;
	rlock.word = (int)sys_gettid();
	rlock.link.next = arg ? &rlock.link : &owner_head.list;
	owner_head.list.next = &rlock.link;
	held = 1;
	if (!arg)
		user_sleep_ms(20);
	return 0;
}

UTEST(robust_owner_dying_marks_the_word_and_wakes_a_waiter)
{
	if (!needs_clock("the death of a robust owner"))
		return;
	held = 0;
	rlock.word = 0;
	long tid = start(0, robust_owner, 0);
	UT_ASSERT(tid > 0);
	await(&held, 1);
	UT_ASSERT(user_cas(&rlock.word, (int)tid, (int)tid | FUTEX_WAITERS) == tid);
	/* Robust locks wait shared: the kernel's wake at the death is. */
	UT_EXPECT_EQ(sys_futex(&rlock.word, FUTEX_WAIT, (int)tid | FUTEX_WAITERS, 0, 0, 0), 0);
	UT_EXPECT_EQ((unsigned)rlock.word, 0xC0000000u);
	UT_EXPECT_EQ(user_thread_join(&threads[0]), 0);
}

UTEST(a_self_linked_robust_list_ends)
{
	held = 0;
	rlock.word = 0;
	UT_ASSERT(start(0, robust_owner, (void *)1) > 0);
	UT_EXPECT_EQ(user_thread_join(&threads[0]), 0);
	UT_EXPECT_EQ((unsigned)rlock.word, (unsigned)FUTEX_OWNER_DIED);
}

/* A robust list may name a lock someone else holds now (released and
 * taken again while the entry was still linked): at the dying thread's
 * end that word is left as it is, and only its own lock is marked. */
static struct robust_lock foreign_lock;
static volatile int foreign_owner;

static int robust_owner_beside_a_foreign_lock(void *arg)
{
	(void)arg;
	owner_head.futex_offset = __builtin_offsetof(struct robust_lock, word);
	owner_head.list_op_pending = 0;
	rlock.word = (int)sys_gettid();
	rlock.link.next = &owner_head.list;
	foreign_lock.link.next = &rlock.link;
	owner_head.list.next = &foreign_lock.link;
	return sys_set_robust_list(&owner_head, sizeof owner_head) ? 1 : 0;
}

UTEST(a_robust_entry_another_thread_owns_is_left_alone)
{
	foreign_owner = (int)sys_gettid();
	foreign_lock.word = foreign_owner | FUTEX_WAITERS;
	rlock.word = 0;
	UT_ASSERT(start(0, robust_owner_beside_a_foreign_lock, 0) > 0);
	UT_EXPECT_EQ(user_thread_join(&threads[0]), 0);
	UT_EXPECT_EQ((unsigned)foreign_lock.word, (unsigned)(foreign_owner | FUTEX_WAITERS));
	UT_EXPECT_EQ((unsigned)rlock.word, (unsigned)FUTEX_OWNER_DIED);
}

UTEST(robust_list_registration)
{
	struct robust_list_head head = {{&head.list}, 0, 0};
	UT_EXPECT_EQ(sys_set_robust_list(&head, 16), -EINVAL);
	UT_EXPECT_EQ(sys_set_robust_list(&head, sizeof head), 0);
	struct robust_list_head *got = 0;
	__kernel_size_t len = 0;
	UT_EXPECT_EQ(sys_get_robust_list(0, &got, &len), 0);
	UT_EXPECT(got == &head);
	UT_EXPECT_EQ(len, 12);
	UT_EXPECT_EQ(sys_get_robust_list(0x3fff0000, &got, &len), -ESRCH);
	UT_EXPECT_EQ(sys_get_robust_list(0, (void *)0xc0000000, &len), -EFAULT);
	sys_set_robust_list(0, sizeof head);
}

static volatile int pi_word;
static volatile int release;

/* Takes the PI lock in user space, holds it until told or for 20 ms, and
 * ends, releasing it properly only when told to. */
static int pi_owner(void *arg)
{
	int tid = (int)sys_gettid();
	if (user_cas(&pi_word, 0, tid) != 0)
		return 1;
	held = 1;
	if (!arg) {
		user_sleep_ms(20);
		return 0;
	}
	while (!release)
		sys_futex(&release, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0);
	/* Contended meanwhile: only the kernel can release it. */
	if (user_cas(&pi_word, tid, 0) != tid)
		return (int)sys_futex(&pi_word, FUTEX_UNLOCK_PI | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0);
	return 0;
}

UTEST(pi_owner_dying_hands_the_lock_to_its_waiter)
{
	if (!needs_clock("the death of a PI owner"))
		return;
	held = 0;
	pi_word = 0;
	UT_ASSERT(start(0, pi_owner, 0) > 0);
	await(&held, 1);
	int me = (int)sys_gettid();
	UT_EXPECT_EQ(sys_futex(&pi_word, FUTEX_LOCK_PI | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ((unsigned)pi_word, (unsigned)me | FUTEX_WAITERS | FUTEX_OWNER_DIED);
	/* Nobody waits in the kernel now: the unlock clears both bits. */
	UT_EXPECT_EQ(sys_futex(&pi_word, FUTEX_UNLOCK_PI | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(pi_word, 0);
	UT_EXPECT_EQ(user_thread_join(&threads[0]), 0);
}

UTEST(pi_lock_errors)
{
	int me = (int)sys_gettid();
	pi_word = me;
	UT_EXPECT_EQ(sys_futex(&pi_word, FUTEX_LOCK_PI, 0, 0, 0, 0), -EDEADLK);
	pi_word = 0;
	UT_EXPECT_EQ(sys_futex(&pi_word, FUTEX_UNLOCK_PI, 0, 0, 0, 0), -EPERM);
	/* A word naming a thread that does not exist. */
	pi_word = 0x3ffffff0;
	UT_EXPECT_EQ(sys_futex(&pi_word, FUTEX_LOCK_PI, 0, 0, 0, 0), -ESRCH);
	UT_EXPECT_EQ(sys_futex(&pi_word, FUTEX_TRYLOCK_PI, 0, 0, 0, 0), -ESRCH);
	/* Free in the kernel's eyes: taken at once, keeping the died bit. */
	pi_word = FUTEX_OWNER_DIED;
	UT_EXPECT_EQ(sys_futex(&pi_word, FUTEX_LOCK_PI, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ((unsigned)pi_word, (unsigned)me | FUTEX_OWNER_DIED);
	UT_EXPECT_EQ(sys_futex(&pi_word, FUTEX_UNLOCK_PI, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(pi_word, 0);
}

UTEST(pi_trylock_of_a_held_lock_fails_and_the_owner_still_unlocks)
{
	if (!needs_clock("a contended PI trylock"))
		return;
	held = 0;
	release = 0;
	pi_word = 0;
	long tid = start(0, pi_owner, (void *)1);
	UT_ASSERT(tid > 0);
	await(&held, 1);
	UT_EXPECT_EQ(sys_futex(&pi_word, FUTEX_TRYLOCK_PI | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0), -EAGAIN);
	UT_EXPECT_EQ((unsigned)pi_word, (unsigned)tid | FUTEX_WAITERS);
	release = 1;
	sys_futex(&release, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	UT_EXPECT_EQ(user_thread_join(&threads[0]), 0);
	UT_EXPECT_EQ(pi_word, 0);
}

/* Field n (18 the priority: the kernel's less 100; 41 the policy) of the
 * "stat" of a thread of this process, or 1000 when unreadable. */
static int thread_stat_field(long tid, int n)
{
	char path[48], text[512];
	user_snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
	if (!utest_mount_proc() || utest_read_file(path, text, sizeof text) <= 0)
		return 1000;
	/* Fields 3 on follow the command name, which ends at the last ')'. */
	char *p = 0;
	for (char *c = text; *c; c++)
		if (*c == ')')
			p = c;
	for (int field = 2; p && field < n; field++)
		p = strchr(p + 1, ' ');
	if (!p)
		return 1000;
	int sign = 1, value = 0;
	if (*++p == '-') {
		sign = -1;
		p++;
	}
	while (*p >= '0' && *p <= '9')
		value = value * 10 + (*p++ - '0');
	return sign * value;
}

/* A waiter that takes its policy first, blocks on the lock, then passes
 * it on. */
static int pi_waiter(void *attr)
{
	long err = syscall3(__NR_sched_setattr, 0, (long)attr, 0);
	if (err)
		return (int)err;
	int tid = (int)sys_gettid();
	long r = sys_futex(&pi_word, FUTEX_LOCK_PI | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0);
	if (r)
		return (int)r;
	if (user_cas(&pi_word, tid, 0) != tid)
		return (int)sys_futex(&pi_word, FUTEX_UNLOCK_PI | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0);
	return 0;
}

/* What the owner's own scheduling attributes say: its policy (the boost
 * is no policy of its own), its nice and no reservation. */
static int owner_attr_is_normal(void)
{
	struct sched_attr a;
	memset(&a, 0, sizeof a);
	if (syscall4(__NR_sched_getattr, 0, (long)&a, sizeof a, 0))
		return 0;
	return a.sched_policy == SCHED_NORMAL && a.sched_nice == 0 && a.sched_priority == 0 && a.sched_runtime == 0;
}

/* The owner runs at its waiter's priority until it unlocks: FIFO 10 is
 * kernel priority 89; a deadline waiter lends its reservation, and the
 * owner runs in the deadline class (kernel priority -1). */
UTEST(pi_owner_runs_at_its_waiters_priority_until_it_unlocks)
{
	if (!needs_clock("a sleeping PI waiter"))
		return;
	static struct sched_attr fifo = {sizeof fifo, SCHED_FIFO, 0, 0, 10, 0, 0, 0, 0, 0};
	static struct sched_attr deadline = {sizeof deadline, SCHED_DEADLINE, 0,	 0, 0,
					     10000000,	      100000000,      100000000, 0, 0};
	static const struct {
		struct sched_attr *waiter;
		int boosted;
	} cases[] = {{&fifo, -11}, {&deadline, -101}};
	int me = (int)sys_gettid();
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		pi_word = me;
		UT_EXPECT_EQ(thread_stat_field(me, 18), 20);
		UT_ASSERT(start(0, pi_waiter, cases[i].waiter) > 0);
		/* The waiter outranks this thread: once the word is marked,
		 * it sleeps in the kernel. */
		for (int t = 0; !(pi_word & FUTEX_WAITERS) && t < 5000; t++)
			user_sleep_ms(1);
		if (!(pi_word & FUTEX_WAITERS)) {
			/* Let it go, or the join below waits for ever. */
			pi_word = 0;
			UT_ASSERT(0);
		}
		UT_EXPECT_EQ(thread_stat_field(me, 18), cases[i].boosted);
		UT_EXPECT_EQ(thread_stat_field(me, 41), SCHED_NORMAL);
		UT_EXPECT(owner_attr_is_normal());
		UT_EXPECT_EQ(sys_futex(&pi_word, FUTEX_UNLOCK_PI | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0), 0);
		UT_EXPECT_EQ(thread_stat_field(me, 18), 20);
		UT_EXPECT_EQ(thread_stat_field(me, 41), SCHED_NORMAL);
		UT_EXPECT(owner_attr_is_normal());
		UT_EXPECT_EQ(user_thread_join(&threads[0]), 0);
		UT_EXPECT_EQ(pi_word, 0);
	}
}

/* Restartable sequences: a section in which the thread signals itself is
 * aborted, its handler returning to the abort address. */
#define RSEQ_SIG 0x53053053

/* r0 pid, r1 signal, r2 the record's section word, r3 the section: kills
 * inside the section; 0 when it committed, 1 when it was aborted. */
extern char rseq_start[], rseq_post_commit[], rseq_abort[];
int rseq_kill_in_section(long pid, int sig, volatile unsigned int *cs_word, struct rseq_cs *cs);
__asm__(".pushsection .text, \"ax\"\n"
	".global rseq_kill_in_section\n"
	".type rseq_kill_in_section, %function\n"
	".balign 4\n"
	"rseq_kill_in_section:\n"
	"	push	{r7, lr}\n"
	"	str	r3, [r2]\n"
	".global rseq_start\n"
	"rseq_start:\n"
	"	mov	r7, #37\n"
	"	svc	#0\n"
	"	nop\n"
	".global rseq_post_commit\n"
	"rseq_post_commit:\n"
	"	mov	r0, #0\n"
	"	pop	{r7, pc}\n"
	"	.word	0x53053053\n"
	".global rseq_abort\n"
	"rseq_abort:\n"
	"	mov	r0, #1\n"
	"	pop	{r7, pc}\n"
	".size rseq_kill_in_section, . - rseq_kill_in_section\n"
	".popsection\n");

static struct rseq rs;
static struct rseq_cs cs;
static volatile int usr1_count;

static void count_usr1(int sig)
{
	(void)sig;
	usr1_count++;
}

static void set_section(unsigned int flags, unsigned long abort_ip)
{
	cs.version = 0;
	cs.flags = flags;
	cs.start_ip = (unsigned long)rseq_start;
	cs.post_commit_offset = (unsigned long)(rseq_post_commit - rseq_start);
	cs.abort_ip = abort_ip;
	rs.rseq_cs = 0;
}

static int section_aborts(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = count_usr1;
	sys_rt_sigaction(SIGUSR1, &sa, 0);
	if (sys_rseq(&rs, sizeof rs, 0, RSEQ_SIG))
		return 1;
	set_section(0, (unsigned long)rseq_abort);
	int r = rseq_kill_in_section(sys_getpid(), SIGUSR1, (volatile unsigned int *)&rs.rseq_cs, &cs);
	return r;
}

UTEST(restartable_sequences)
{
	/* 16-byte but not 32-byte aligned. */
	static char room[96] __attribute__((aligned(32)));
	UT_EXPECT_EQ(sys_rseq(room + 16, sizeof rs, 0, RSEQ_SIG), -EINVAL);
	UT_EXPECT_EQ(sys_rseq(&rs, 16, 0, RSEQ_SIG), -EINVAL);
	UT_EXPECT_EQ(sys_rseq(&rs, sizeof rs, 2, RSEQ_SIG), -EINVAL);
	UT_EXPECT_EQ(sys_rseq(&rs, sizeof rs, RSEQ_FLAG_UNREGISTER, RSEQ_SIG), -EINVAL);
	UT_EXPECT_EQ(sys_rseq((void *)0xc0000000, sizeof rs, 0, RSEQ_SIG), -EFAULT);
	rs.cpu_id = 77;
	UT_ASSERT(sys_rseq(&rs, sizeof rs, 0, RSEQ_SIG) == 0);
	/* Written on the way back from the call. */
	UT_EXPECT_EQ(rs.cpu_id, 0);
	UT_EXPECT_EQ(sys_rseq(&rs, sizeof rs, 0, RSEQ_SIG), -EBUSY);
	UT_EXPECT_EQ(sys_rseq(&rs, sizeof rs, 0, RSEQ_SIG + 1), -EPERM);

	/* A signal in the section: aborted, the section word cleared. */
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = count_usr1;
	UT_ASSERT(sys_rt_sigaction(SIGUSR1, &sa, 0) == 0);
	usr1_count = 0;
	set_section(0, (unsigned long)rseq_abort);
	UT_EXPECT_EQ(rseq_kill_in_section(sys_getpid(), SIGUSR1, (volatile unsigned int *)&rs.rseq_cs, &cs), 1);
	UT_EXPECT_EQ(usr1_count, 1);
	UT_EXPECT_EQ(rs.rseq_cs, 0);
	/* A section that asks not to restart for signals (with the rest). */
	set_section(RSEQ_CS_FLAG_NO_RESTART_ON_SIGNAL | RSEQ_CS_FLAG_NO_RESTART_ON_PREEMPT |
			    RSEQ_CS_FLAG_NO_RESTART_ON_MIGRATE,
		    (unsigned long)rseq_abort);
	UT_EXPECT_EQ(rseq_kill_in_section(sys_getpid(), SIGUSR1, (volatile unsigned int *)&rs.rseq_cs, &cs), 0);
	UT_EXPECT_EQ(usr1_count, 2);

	UT_EXPECT_EQ(sys_rseq(&rs, sizeof rs, RSEQ_FLAG_UNREGISTER, RSEQ_SIG + 1), -EPERM);
	UT_EXPECT_EQ(sys_rseq(&rs, sizeof rs, RSEQ_FLAG_UNREGISTER, RSEQ_SIG), 0);
	UT_EXPECT_EQ(rs.cpu_id, (unsigned)RSEQ_CPU_ID_UNINITIALIZED);
	UT_EXPECT_EQ(rs.cpu_id_start, 0);
	UT_EXPECT_EQ(sys_rseq(&rs, sizeof rs, RSEQ_FLAG_UNREGISTER, RSEQ_SIG), -EINVAL);
	UT_EXPECT_EQ(section_aborts(), 1);
	sys_rseq(&rs, sizeof rs, RSEQ_FLAG_UNREGISTER, RSEQ_SIG);
}

/* The CPU number written and the abort taken, read back as events. */
UTEST(restartable_sequences_are_traced)
{
	static struct tev t;
	static const char *const events[] = {"rseq", 0};
	UT_ASSERT(tev_open(&t, "rseqev", events) == 0);
	UT_EXPECT_EQ(section_aborts(), 1);
	sys_rseq(&rs, sizeof rs, RSEQ_FLAG_UNREGISTER, RSEQ_SIG);
	const char *text = tev_drain(&t);
	char fixup[96];
	user_snprintf(fixup, sizeof fixup, " start_ip=0x%lx post_commit_offset=%lu abort_ip=0x%lx",
		      (unsigned long)rseq_start, (unsigned long)(rseq_post_commit - rseq_start),
		      (unsigned long)rseq_abort);
	UT_EXPECT(tev_has(text, "rseq_update", "cpu_id=0"));
	UT_EXPECT(tev_has(text, "rseq_ip_fixup", "regs_ip=0x"));
	UT_EXPECT(tev_has(text, "rseq_ip_fixup", fixup));
	tev_close(&t);
}

/* Sections the kernel cannot honour: the thread gets SIGSEGV. */
static int bad_section(unsigned int flags, unsigned long abort_ip)
{
	long pid = sys_fork();
	if (pid == 0) {
		struct sigaction sa;
		memset(&sa, 0, sizeof sa);
		sa.sa_handler = count_usr1;
		sys_rt_sigaction(SIGUSR1, &sa, 0);
		if (sys_rseq(&rs, sizeof rs, 0, RSEQ_SIG))
			sys_exit_group(1);
		set_section(flags, abort_ip);
		rseq_kill_in_section(sys_getpid(), SIGUSR1, (volatile unsigned int *)&rs.rseq_cs, &cs);
		sys_exit_group(2);
	}
	int status = 0;
	sys_wait4((int)pid, &status, 0, 0);
	return status;
}

UTEST(a_bad_section_brings_sigsegv)
{
	/* Not restarting for a signal alone. */
	UT_EXPECT_EQ(bad_section(RSEQ_CS_FLAG_NO_RESTART_ON_SIGNAL, (unsigned long)rseq_abort), SIGSEGV);
	/* The word before the abort address is not the signature. */
	UT_EXPECT_EQ(bad_section(0, (unsigned long)rseq_post_commit + 4), SIGSEGV);
	/* The abort address inside the section. */
	UT_EXPECT_EQ(bad_section(0, (unsigned long)rseq_start + 4), SIGSEGV);
}

/* The warning of a section whose abort address does not follow the
 * signature gives the word's address hashed, never as it is: the log is
 * readable by others than the thread's owner. */
UTEST(a_bad_signature_is_reported_with_its_address_hashed)
{
	sys_mkdirat(AT_FDCWD, "/thrdev", 0755);
	sys_mount("devtmpfs", "/thrdev", "devtmpfs", 0, 0);
	UT_EXPECT_EQ(bad_section(0, (unsigned long)rseq_post_commit + 4), SIGSEGV);
	long fd = sys_openat(AT_FDCWD, "/thrdev/kmsg", O_RDONLY | O_NONBLOCK, 0);
	UT_ASSERT(fd >= 0);
	static char rec[1024];
	char raw[32], raw0x[32];
	user_snprintf(raw, sizeof raw, "addr=%08lx", (unsigned long)rseq_post_commit);
	user_snprintf(raw0x, sizeof raw0x, "addr=0x%lx", (unsigned long)rseq_post_commit);
	int seen = 0;
	long n;
	while ((n = sys_read((int)fd, rec, sizeof rec - 1)) > 0 || n == -EPIPE) {
		if (n < 0)
			continue;
		rec[n] = 0;
		if (!tev_contains(rec, "Unexpected rseq signature"))
			continue;
		seen++;
		UT_EXPECT(!tev_contains(rec, raw));
		UT_EXPECT(!tev_contains(rec, raw0x));
		UT_EXPECT(tev_contains(rec, ", addr="));
	}
	sys_close((int)fd);
	UT_EXPECT(seen > 0);
}

/* A sandboxed process of two threads: a filter put on both by one of them
 * (denying getppid), a futex mutex they share, and a robust lock the second
 * ends holding, which the first then takes over.  Runs in a child, as a
 * filter stays for its process's life; the threads meet on futex words
 * alone, so the case runs without a clock. */
static volatile int stage;
static user_mutex sandbox_lock = USER_MUTEX_INIT;
static volatile int sandbox_count;
static struct robust_list_head sandbox_head;
static struct robust_lock sandbox_rlock;

static void stage_wait(int value)
{
	while (stage < value)
		sys_futex(&stage, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, stage, 0, 0, 0);
}

static void stage_set(int value)
{
	stage = value;
	sys_futex(&stage, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
}

static void count_1000(void)
{
	for (int i = 0; i < 1000; i++) {
		user_mutex_lock(&sandbox_lock);
		int v = sandbox_count;
		for (volatile int spin = 0; spin < 10; spin++)
			;
		sandbox_count = v + 1;
		user_mutex_unlock(&sandbox_lock);
	}
}

static int sandboxed_second(void *arg)
{
	(void)arg;
	sandbox_head.list.next = &sandbox_head.list;
	sandbox_head.futex_offset = __builtin_offsetof(struct robust_lock, word);
	sandbox_head.list_op_pending = 0;
	if (sys_set_robust_list(&sandbox_head, sizeof sandbox_head))
		return 1;
	stage_set(1);
	/* The first thread puts the filter on both. */
	stage_wait(2);
	if (sys_getppid() != -EPERM)
		return 2;
	count_1000();
	sandbox_rlock.word = (int)sys_gettid();
	sandbox_rlock.link.next = &sandbox_head.list;
	sandbox_head.list.next = &sandbox_rlock.link;
	return 0;
}

static int sandboxed_process(void)
{
	static const struct sock_filter deny_getppid[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getppid, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog prog = {4, (struct sock_filter *)deny_getppid};
	if (sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0))
		return 10;
	long tid = start(0, sandboxed_second, 0);
	if (tid <= 0)
		return 11;
	stage_wait(1);
	if (sys_seccomp(SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog))
		return 12;
	if (sys_getppid() != -EPERM)
		return 13;
	stage_set(2);
	count_1000();
	int second = user_thread_join(&threads[0]);
	if (second)
		return 20 + second;
	if (sandbox_count != 2000 || sandbox_lock.word)
		return 14;
	/* Its owner ended holding the robust lock: the kernel marked it. */
	if ((unsigned)sandbox_rlock.word != FUTEX_OWNER_DIED)
		return 15;
	int me = (int)sys_gettid();
	if (user_cas(&sandbox_rlock.word, FUTEX_OWNER_DIED, me | FUTEX_OWNER_DIED) != FUTEX_OWNER_DIED)
		return 16;
	/* Both threads of the process were in filter mode. */
	if (sys_prctl(PR_GET_SECCOMP, 0, 0, 0, 0) != SECCOMP_MODE_FILTER)
		return 17;
	return 0;
}

UTEST(two_filtered_threads_share_a_futex_mutex_and_recover_a_robust_lock)
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(sandboxed_process());
	UT_ASSERT(pid > 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status), 0);
}
