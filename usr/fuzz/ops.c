/* The executor's operations (runtime.h): children and threads, io_uring
 * rings mapped where the layout keeps them, a generic netlink family's
 * id, touching memory from user space, and the sweep; and the helpers a
 * reduced program's statements call. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/futex.h>
#include <ovrin/genetlink.h>
#include <ovrin/io_uring.h>
#include <ovrin/mman.h>
#include <ovrin/netlink.h>
#include <ovrin/ptrace.h>
#include <ovrin/signal.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <ovrin/ucontext.h>
#include <user/string.h>
#include <user/thread.h>

#include "fuzz.h"
#include "ops_internal.h"
#include "runtime.h"

long fz_r[FZ_ALL_SLOTS];
int fz_console_fd = -1;

/* ---- the statements' helpers ---- */

static int in_layout(__u32 addr, __u32 n)
{
	__u64 end = (__u64)addr + n;
	return (addr >= FZ_DATA && end <= FZ_GUARD) || (addr >= FZ_SHARED && end <= FZ_SHARED + FZ_SHARED_SIZE);
}

void fz_clear(__u32 addr, __u32 n)
{
	if (!in_layout(addr, n))
		return;
	/* Word by word: this runs before every call. */
	__u32 *w = (__u32 *)addr;
	for (__u32 i = 0; i < n / 4; i++)
		w[i] = 0;
}

void fz_copy(__u32 addr, const void *p, __u32 n)
{
	if (in_layout(addr, n))
		memcpy((void *)addr, p, n);
}

void fz_fill(__u32 addr, const void *p, __u32 n, __u32 rep)
{
	if (!n || !in_layout(addr, n * rep))
		return;
	for (__u32 i = 0; i < rep; i++)
		memcpy((char *)addr + i * n, p, n);
}

void fz_set(__u32 addr, long v)
{
	if (in_layout(addr, 4))
		memcpy((void *)addr, &v, 4);
}

void fz_set16(__u32 addr, long v)
{
	if (in_layout(addr, 2)) {
		__u16 h = (__u16)v;
		memcpy((void *)addr, &h, 2);
	}
}

long fz_get(__u32 addr)
{
	long v = 0;
	if (in_layout(addr, 4))
		memcpy(&v, (const void *)addr, 4);
	return v;
}

long fz_out(long ret, __u32 addr)
{
	return ret < 0 ? ret : fz_get(addr);
}

void fz_close_old(long v)
{
	if (v >= 3 && v < 1024 && v != fz_console_fd)
		sys_close((int)v);
}

void fz_noop_handler(int sig)
{
	(void)sig;
}

/* ---- children ---- */

void fz_nap(long ms)
{
	struct __kernel_timespec t = {.tv_sec = 0, .tv_nsec = ms * 1000000};
	syscall4(__NR_clock_nanosleep, CLOCK_MONOTONIC, 0, __SC(&t), 0);
}

/* A child's own alarm: its blocking calls end too. */
static void child_alarm(void)
{
	struct {
		long interval_sec, interval_usec, value_sec, value_usec;
	} it = {0, 50000, 0, 50000};
	syscall3(__NR_setitimer, 0 /* ITIMER_REAL */, __SC(&it), 0);
}

struct child_arg {
	__u32 what, slot;
};

static struct child_arg child_args[FZ_STACK_COUNT];
static unsigned int next_stack;

static int child_main(void *p)
{
	const struct child_arg *a = p;
	child_alarm();
	switch (a->what) {
	case FZ_CHILD_EXIT:
		break;
	case FZ_CHILD_SLEEP:
		for (int i = 0; i < 5; i++)
			fz_nap(200);
		break;
	case FZ_CHILD_TRACEME:
		sys_ptrace(PTREQ_TRACEME, 0, 0, 0);
		sys_kill((int)sys_getpid(), 19 /* SIGSTOP */);
		for (int i = 0; i < 5; i++)
			fz_nap(200);
		break;
	case FZ_CHILD_PI_OWNER: {
		/* A robust list with one lock on a word the worker shares,
		 * taken and never given back. */
		static struct {
			__u32 next;
		} entry;
		static struct {
			__u32 next;
			long offset;
			__u32 pending;
		} head;
		volatile int *word = (volatile int *)(FZ_SHARED + 4 * (sys_getpid() & 15));
		entry.next = (__u32)&head;
		head.next = (__u32)&entry;
		head.offset = (long)((__u32)word - (__u32)&entry);
		head.pending = 0;
		sys_set_robust_list((struct robust_list_head *)&head, 12);
		sys_futex(word, FUTEX_LOCK_PI, 0, 0, 0, 0);
		break;
	}
	case FZ_CHILD_EXEC: {
		char *argv[] = {(char *)"fz-exit", 0};
		sys_execve(FZ_EXIT_PROGRAM, argv, argv + 1);
		break;
	}
	case FZ_CHILD_ZC_SENDER: {
		/* The pages go with the sender: what the kernel queued
		 * outlives both. */
		long fd = a->slot < FZ_SLOTS ? fz_r[a->slot] : -1;
		fz_op_zc_send(fd, 8, 6000);
		fz_op_zc_send(fd, 1 | 4, 9000);
		break;
	}
	case FZ_CHILD_PI_HOLDER:
		fz_child_pi_holder(a->slot);
		break;
	case FZ_CHILD_PI_WAITER:
		fz_child_pi_waiter(a->slot);
		break;
	case FZ_CHILD_READER: {
		char buf[512];
		long fd = a->slot < FZ_SLOTS ? fz_r[a->slot] : -1;
		for (int i = 0; i < 200; i++)
			if (sys_read((int)fd, buf, sizeof buf) == -EBADF)
				break;
		break;
	}
	}
	sys_exit(0);
}

long fz_op_spawn(__u32 what, __u32 slot, __u32 flags)
{
	unsigned int k = next_stack++ % FZ_STACK_COUNT;
	child_args[k].what = what % FZ_CHILDREN;
	child_args[k].slot = slot;
	/* The flags that need pointers get the layout's; a vfork child that
	 * sleeps would hold the worker, so only one that exits is one. */
	flags &= ~0xffu;
	if (child_args[k].what != FZ_CHILD_EXIT)
		flags &= ~(__u32)0x4000; /* CLONE_VFORK */
	if (flags & 0x10000)		 /* CLONE_THREAD needs the shared handlers and memory */
		flags |= 0x100 | 0x800;
	void *stack = (void *)(FZ_STACKS + FZ_STACK_SIZE * (k + 1));
	return user_clone_fn(flags | 17 /* SIGCHLD */, stack, child_main, &child_args[k]);
}

/* ---- threads ---- */

struct race {
	__u32 words[7];
	__u32 times;
	volatile int busy;
};

static struct race races[FZ_STACK_COUNT];
static __u8 thread_stacks[FZ_STACK_COUNT][4096] __attribute__((aligned(8)));

static int race_main(void *p)
{
	struct race *r = p;
	for (__u32 i = 0; i < r->times; i++)
		syscall6(r->words[0], r->words[1], r->words[2], r->words[3], r->words[4], r->words[5], r->words[6]);
	r->busy = 0;
	return 0;
}

long fz_op_thread(__u32 words, __u32 times)
{
	if (!in_layout(words, 28))
		return -EFAULT;
	for (unsigned int k = 0; k < FZ_STACK_COUNT; k++) {
		struct race *r = &races[k];
		if (r->busy)
			continue;
		memcpy(r->words, (const void *)words, 28);
		r->times = times > 64 ? 64 : times;
		/* Never the calls that would end the worker or its alarm. */
		if (r->words[0] == __NR_exit || r->words[0] == __NR_exit_group || r->words[0] == __NR_execve)
			return -EINVAL;
		r->busy = 1;
		long tid = user_clone_fn(USER_THREAD_FLAGS, thread_stacks[k] + sizeof thread_stacks[k], race_main, r);
		if (tid < 0)
			r->busy = 0;
		return tid;
	}
	return -EBUSY;
}

/* ---- io_uring rings at the layout's place ---- */

struct ring {
	long fd;
	__u8 *ring;
	struct io_uring_sqe *sqes;
	__u32 sq_entries, cq_entries;
	__u32 sq_off_array;
};

static struct ring rings[FZ_SLOTS];

long fz_op_uring_setup(__u32 entries, __u32 params, __u32 slot)
{
	if (slot >= FZ_SLOTS || !in_layout(params, 120))
		return -EINVAL;
	struct ring *r = &rings[slot];
	__u8 *at = (__u8 *)(FZ_RINGS + FZ_RING_SPAN * slot);
	sys_munmap(at, FZ_RING_SPAN);
	r->fd = -1;
	long fd = syscall2(__NR_io_uring_setup, (long)entries, (long)params);
	if (fd < 0)
		return fd;
	const struct io_uring_params *p = (const struct io_uring_params *)params;
	__u32 ring_size = p->sq_off.array + p->sq_entries * 4;
	__u32 cq_end = p->cq_off.cqes + p->cq_entries * 16;
	if (cq_end > ring_size)
		ring_size = cq_end;
	ring_size = (ring_size + 4095) & ~4095u;
	__u32 sqes_size = (p->sq_entries * 64 + 4095) & ~4095u;
	/* A ring too large for its span stays unmapped: submitting to it
	 * fails, and the descriptor is still the slot's. */
	if (ring_size + sqes_size > FZ_RING_SPAN)
		return fd;
	long m1 = sys_mmap2(at, ring_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, (int)fd,
			    (unsigned long)(IORING_MAP_SQ_RING >> 12));
	long m2 = sys_mmap2(at + ring_size, sqes_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, (int)fd,
			    (unsigned long)(IORING_MAP_SQES >> 12));
	if (sys_failed(m1) || sys_failed(m2)) {
		sys_munmap(at, FZ_RING_SPAN);
		return fd;
	}
	r->fd = fd;
	r->ring = at;
	r->sqes = (struct io_uring_sqe *)(at + ring_size);
	r->sq_entries = p->sq_entries;
	r->cq_entries = p->cq_entries;
	r->sq_off_array = p->sq_off.array;
	return fd;
}

static volatile __u32 *ring_word(struct ring *r, __u32 off)
{
	return (volatile __u32 *)(r->ring + off);
}

long fz_op_uring_submit(__u32 slot, __u32 sqes, __u32 n, __u32 flags, __u32 wait)
{
	if (slot >= FZ_SLOTS || !in_layout(sqes, 64 * n))
		return -EINVAL;
	struct ring *r = &rings[slot];
	if (r->fd < 0 || r->fd != fz_r[slot] || !r->ring)
		return -EBADF;
	__u32 head = *ring_word(r, IORING_RING_SQ_HEAD), tail = *ring_word(r, IORING_RING_SQ_TAIL);
	__u32 mask = *ring_word(r, IORING_RING_SQ_MASK);
	__u32 queued = 0;
	for (__u32 i = 0; i < n && tail - head < r->sq_entries; i++, tail++, queued++) {
		__u32 idx = tail & mask;
		if (idx >= r->sq_entries)
			break;
		memcpy(&r->sqes[idx], (const void *)(sqes + 64 * i), 64);
		((volatile __u32 *)(r->ring + r->sq_off_array))[idx] = idx;
	}
	__asm__ __volatile__("" ::: "memory");
	*ring_word(r, IORING_RING_SQ_TAIL) = tail;
	long ret = syscall6(__NR_io_uring_enter, r->fd, (long)queued, (long)wait,
			    (long)(flags | (wait ? IORING_ENTER_WAIT_EVENTS : 0)), 0, 8);
	/* Completions are taken at once: a full ring would only overflow. */
	*ring_word(r, IORING_RING_CQ_HEAD) = *ring_word(r, IORING_RING_CQ_TAIL);
	return ret;
}

/* ---- a generic netlink family's id ---- */

long fz_op_genl_family(__u32 name)
{
	const char *n = (const char *)name;
	if (!in_layout(name, 1))
		return -EFAULT;
	__u32 len = 0;
	while (len < 32 && in_layout(name + len, 1) && n[len])
		len++;
	long fd = sys_socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
	if (fd < 0)
		return fd;
	struct {
		struct nlmsghdr h;
		struct genlmsghdr g;
		__u16 alen, atype;
		char name[36];
	} req;
	memset(&req, 0, sizeof req);
	req.h.nlmsg_len = (__u32)(sizeof req.h + sizeof req.g + 4 + ((len + 1 + 3) & ~3u));
	req.h.nlmsg_type = GENL_ID_CTRL;
	req.h.nlmsg_flags = NLM_F_REQUEST;
	req.g.cmd = CTRL_CMD_GETFAMILY;
	req.g.version = 1;
	req.alen = (__u16)(4 + len + 1);
	req.atype = CTRL_ATTR_FAMILY_NAME;
	memcpy(req.name, n, len);
	long r = sys_send((int)fd, &req, req.h.nlmsg_len, 0);
	static __u8 reply[4096] __attribute__((aligned(4)));
	if (r >= 0)
		r = sys_recv((int)fd, reply, sizeof reply, 0);
	sys_close((int)fd);
	if (r < 0)
		return r;
	const struct nlmsghdr *h = (const struct nlmsghdr *)reply;
	if (r < (long)sizeof *h || h->nlmsg_type == NLMSG_ERROR)
		return -ENOENT;
	/* The attributes after the header: the family's id. */
	__u32 at = sizeof *h + 4;
	while (at + 4 <= (__u32)r && at + 4 <= h->nlmsg_len) {
		__u16 alen = (__u16)(reply[at] | reply[at + 1] << 8),
		      atype = (__u16)(reply[at + 2] | reply[at + 3] << 8);
		if (alen < 4)
			break;
		if ((atype & NLA_TYPE_MASK) == CTRL_ATTR_FAMILY_ID && alen >= 6)
			return reply[at + 4] | reply[at + 5] << 8;
		at += (alen + 3u) & ~3u;
	}
	return -ENOENT;
}

/* ---- touching memory ---- */

static volatile int touching, touch_fault;
static volatile __u32 touch_lo, touch_hi;

/* A fault inside the range being touched is skipped (the access is one
 * ARM instruction); any other takes its default course. */
static void segv_handler(int sig, siginfo_t *si, void *ctx)
{
	struct ucontext *uc = ctx;
	__u32 a = (__u32)si->si_addr;
	if (touching && a >= touch_lo && a < touch_hi) {
		touch_fault = 1;
		uc->uc_mcontext.arm_pc += 4;
		return;
	}
	struct sigaction dfl;
	memset(&dfl, 0, sizeof dfl);
	dfl.sa_handler = SIG_DFL;
	sys_rt_sigaction(sig, &dfl, 0);
}

void fz_touch_handlers(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = (__sighandler_t)(void *)segv_handler;
	sa.sa_flags = SA_SIGINFO | SA_NODEFER;
	sys_rt_sigaction(11 /* SIGSEGV */, &sa, 0);
	sys_rt_sigaction(7 /* SIGBUS */, &sa, 0);
}

static int ours(__u32 a, __u32 end)
{
	/* The program, its data and layout, and the stack stay untouched. */
	return (a < FZ_PLAY && end > 0x8000) || (end > 0xb0000000u && a < 0xbf000000u);
}

__attribute__((noinline)) long fz_op_touch(__u32 addr, __u32 len, __u32 write)
{
	if (len > 0x10000)
		len = 0x10000;
	__u32 end = addr + len;
	if (end < addr || ours(addr, end))
		return -EFAULT;
	touch_lo = addr;
	touch_hi = end;
	touch_fault = 0;
	touching = 1;
	__u32 sum = 0;
	/* The first bytes one by one, then one a page. */
	for (__u32 i = 0; i < len && !touch_fault; i = i < 64 ? i + 1 : (i | 0xfff) + 1) {
		volatile __u8 *p = (volatile __u8 *)(addr + i);
		if (write)
			*p = (__u8)i;
		else
			sum += *p;
	}
	touching = 0;
	return touch_fault ? -EFAULT : (long)(sum & 0x7fffffff);
}

/* ---- the sweep ---- */

long fz_op_sweep(void)
{
	long closed = 0;
	for (int fd = 3; fd < 1024; fd++) {
		if (fd == fz_console_fd)
			continue;
		int held = 0;
		for (unsigned int s = 0; s < FZ_SLOTS && !held; s++)
			held = fz_r[s] == fd;
		if (!held && sys_close(fd) == 0)
			closed++;
	}
	int status;
	while (sys_wait4(-1, &status, 1 /* WNOHANG */, 0) > 0)
		;
	return closed;
}
