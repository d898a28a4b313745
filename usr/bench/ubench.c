/* The user benchmarks: system calls, processes, pipes and page faults as a
 * real process sees them.  Run as the first program of the benchmark
 * initramfs, it goes through its phases in turn; each prints a line
 *
 *	ubench: phase NAME ITERATIONS UNIT
 *
 * then the start mark, does exactly the measured work, then the end mark,
 * and after it, where the phase counted something, a line
 *
 *	ubench: count NAME WHAT VALUE
 *
 * The simulator counts the instructions between the two marks
 * ("ovrin-sim --mark-start '{ubench}' --mark-end '{/ubench}'") and
 * tests/bench/run-user-bench divides them by the iterations.  The marks
 * themselves cost a write each; the phase "calibrate" is a bracket with
 * nothing in it, which the script subtracts.  Set-up and a few warm-up
 * rounds (caches filled, the program's own pages faulted in) happen
 * before the start mark, clean-up after the end mark.
 *
 * Without arguments every phase runs with its usual count; arguments
 * "NAME" or "NAME:ITERATIONS" pick phases (and counts), as the profiling
 * runs do; a phase that needs a program only the Debian image has
 * (fork_exec_dynamic) runs only when named.  The program ends with
 * "ubench: done". */
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/sched.h>
#include <ovrin/filter.h>
#include <ovrin/futex.h>
#include <ovrin/gpio.h>
#include <ovrin/keyctl.h>
#include <ovrin/if.h>
#include <ovrin/in.h>
#include <ovrin/ioctl.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>
#include <ovrin/sockios.h>
#include <ovrin/prctl.h>
#include <ovrin/io_uring.h>
#include <ovrin/seccomp.h>
#include <ovrin/mman.h>
#include <ovrin/mqueue.h>
#include <ovrin/resource.h>
#include <ovrin/stat.h>
#include <ovrin/termios.h>
#include <ovrin/time.h>
#include <ovrin/msg.h>
#include <ovrin/sem.h>
#include <ovrin/shm.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/thread.h>
#include <user/uring.h>

#define PAGE 4096
#define CHUNK 4096
#define WARMUP 8

/* The marks the simulator brackets: short, on lines of their own. */
static const char mark_start[] = "{ubench}\n";
static const char mark_end[] = "{/ubench}\n";

static void start(void)
{
	sys_write(1, mark_start, sizeof mark_start - 1);
}

static void stop(void)
{
	sys_write(1, mark_end, sizeof mark_end - 1);
}

static void fail(const char *what, long r)
{
	user_printf("ubench: error: %s: %ld\n", what, r);
	sys_exit_group(1);
}

static long check(const char *what, long r)
{
	if (sys_failed(r))
		fail(what, r);
	return r;
}

static void phase(const char *name, long n, const char *unit)
{
	user_printf("ubench: phase %s %ld %s\n", name, n, unit);
}

static void count(const char *name, const char *what, long value)
{
	user_printf("ubench: count %s %s %ld\n", name, what, value);
}

static void reap(long pid)
{
	int status = 0;
	long w;
	do
		w = sys_wait4((int)pid, &status, 0, 0);
	while (w == -EINTR);
	if (w != pid || status != 0)
		fail("child", w == pid ? status : w);
}

static long read_all(int fd, char *buf, long n)
{
	long done = 0;
	while (done < n) {
		long r = check("read", sys_read(fd, buf + done, (__kernel_size_t)(n - done)));
		if (r == 0)
			break;
		done += r;
	}
	return done;
}

static void write_all(int fd, const char *buf, long n)
{
	long done = 0;
	while (done < n)
		done += check("write", sys_write(fd, buf + done, (__kernel_size_t)(n - done)));
}

static void usage(struct rusage *ru)
{
	check("getrusage", sys_getrusage(RUSAGE_SELF, ru));
}

/* Keeps a value alive, so that the compiler cannot drop a loop's loads. */
static void keep(unsigned long v)
{
	__asm__ __volatile__("" : : "r"(v) : "memory");
}

/* Empty brackets: what the two marks cost by themselves. */
static void bench_calibrate(long n)
{
	for (long i = 0; i < n; i++) {
		phase("calibrate", 1, "brackets");
		start();
		stop();
	}
}

/* The loop is written out, not a call through a pointer, so that a null
 * call's figure has nothing of the loop's own but a compare and a branch. */
static void bench_getppid(long n)
{
	for (int i = 0; i < WARMUP; i++)
		sys_getppid();
	phase("getppid", n, "calls");
	start();
	for (long i = 0; i < n; i++)
		sys_getppid();
	stop();
}

/* A number no call has: the shortest way into the kernel and out. */
static void bench_nosys(long n)
{
	if (syscall0(999) != -ENOSYS)
		fail("call 999", syscall0(999));
	phase("nosys", n, "calls");
	start();
	for (long i = 0; i < n; i++)
		syscall0(999);
	stop();
}

/* n rounds of `step` between the marks, after a few to warm up. */
static void repeat(const char *name, long n, const char *unit, void (*step)(void))
{
	for (int i = 0; i < WARMUP; i++)
		step();
	phase(name, n, unit);
	start();
	for (long i = 0; i < n; i++)
		step();
	stop();
}

static void fork_exit_wait(void)
{
	long pid = check("fork", sys_fork());
	if (pid == 0)
		sys_exit(0);
	reap(pid);
}

static void bench_fork_exit(long n)
{
	repeat("fork_exit", n, "forks", fork_exit_wait);
}

/* The static program exec runs: /bin/nop in the benchmark initramfs, or
 * nop beside ubench where it was started from a folder of its own (the
 * Debian image's /opt/bench). */
static char nop_path[64] = "/bin/nop";

static void exec_wait(char *path)
{
	char *const argv[] = {path, 0};
	static char *const envp[] = {0};
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_execve(path, argv, envp);
		sys_exit(127);
	}
	reap(pid);
}

static void fork_exec_wait(void)
{
	exec_wait(nop_path);
}

static void bench_fork_exec(long n)
{
	repeat("fork_exec", n, "forks", fork_exec_wait);
}

/* The same with a dynamically linked program, the C library's /bin/true
 * (the Debian image's; asked for by name only). */
static void fork_exec_dynamic_wait(void)
{
	static char path[] = "/bin/true";
	exec_wait(path);
}

static void bench_fork_exec_dynamic(long n)
{
	repeat("fork_exec_dynamic", n, "forks", fork_exec_dynamic_wait);
}

/* len bytes to the child over one pipe, back over the other. */
static void pipe_rtt(const char *name, long n, __kernel_size_t len)
{
	int there[2], back[2];
	char buf[64];
	memset(buf, 'x', sizeof buf);
	check("pipe", sys_pipe2(there, 0));
	check("pipe", sys_pipe2(back, 0));
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(there[1]);
		sys_close(back[0]);
		while (read_all(there[0], buf, len) == (long)len)
			write_all(back[1], buf, len);
		sys_exit(0);
	}
	sys_close(there[0]);
	sys_close(back[1]);
	for (int i = 0; i < WARMUP; i++) {
		write_all(there[1], buf, len);
		read_all(back[0], buf, len);
	}
	struct rusage before, after;
	usage(&before);
	phase(name, n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		sys_write(there[1], buf, len);
		sys_read(back[0], buf, len);
	}
	stop();
	usage(&after);
	count(name, "switches-of-parent",
	      (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	sys_close(there[1]);
	sys_close(back[0]);
	reap(pid);
}

/* One byte to the child over one pipe, back over the other. */
static void bench_pipe_rtt(long n)
{
	pipe_rtt("pipe_rtt", n, 1);
}

/* The same with 64 bytes, as a UNIX socket pair's round trip is measured:
 * copies of 64 bytes and more take the user copies' long path. */
static void bench_pipe_rtt64(long n)
{
	pipe_rtt("pipe_rtt64", n, 64);
}

#define PIPE_BYTES (1L << 20)
static char chunk[CHUNK];

/* PIPE_BYTES in CHUNK-sized writes to a child that reads CHUNK at a
 * time; the child says on a second pipe when it has read them all. */
static void bench_pipe_bw(long n)
{
	int data[2], done[2];
	char c = 0;
	check("pipe", sys_pipe2(data, 0));
	check("pipe", sys_pipe2(done, 0));
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(data[1]);
		sys_close(done[0]);
		/* The warm-up, the measured bytes, then whatever is left up to
		 * the end of the file. */
		for (int i = 0; i < WARMUP; i++)
			if (read_all(data[0], chunk, CHUNK) != CHUNK)
				sys_exit(2);
		check("write", sys_write(done[1], &c, 1));
		long got = 0;
		while (got < n) {
			long want = n - got < CHUNK ? n - got : CHUNK;
			long r = check("read", sys_read(data[0], chunk, (__kernel_size_t)want));
			if (r == 0)
				sys_exit(3);
			got += r;
		}
		check("write", sys_write(done[1], &c, 1));
		while (check("read", sys_read(data[0], chunk, CHUNK)) > 0)
			;
		sys_exit(0);
	}
	sys_close(data[0]);
	sys_close(done[1]);
	memset(chunk, 'p', sizeof chunk);
	for (int i = 0; i < WARMUP; i++)
		write_all(data[1], chunk, CHUNK);
	check("read", sys_read(done[0], &c, 1));
	struct rusage before, after;
	usage(&before);
	phase("pipe_bw", n, "bytes");
	start();
	for (long sent = 0; sent < n; sent += CHUNK)
		sys_write(data[1], chunk, (__kernel_size_t)(n - sent < CHUNK ? n - sent : CHUNK));
	sys_read(done[0], &c, 1);
	stop();
	usage(&after);
	/* Each time the writer gives up the processor the reader takes it
	 * and gives it back: twice this many switches in all. */
	count("pipe_bw", "switches-of-writer",
	      (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	sys_close(data[1]);
	sys_close(done[0]);
	reap(pid);
}

/* 64 bytes to the child over a UNIX stream socket pair, and back. */
static void bench_unix_rtt(long n)
{
	int sv[2];
	char buf[64];
	memset(buf, 'u', sizeof buf);
	check("socketpair", sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(sv[0]);
		while (read_all(sv[1], buf, sizeof buf) == sizeof buf)
			write_all(sv[1], buf, sizeof buf);
		sys_exit(0);
	}
	sys_close(sv[1]);
	for (int i = 0; i < WARMUP; i++) {
		write_all(sv[0], buf, sizeof buf);
		read_all(sv[0], buf, sizeof buf);
	}
	struct rusage before, after;
	usage(&before);
	phase("unix_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		sys_write(sv[0], buf, sizeof buf);
		sys_read(sv[0], buf, sizeof buf);
	}
	stop();
	usage(&after);
	count("unix_rtt", "switches-of-parent",
	      (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	sys_close(sv[0]);
	reap(pid);
}

/* PIPE_BYTES in CHUNK-sized writes over a UNIX stream socket pair to a
 * child that reads CHUNK at a time and answers one byte when it has them
 * all, as the pipe's bandwidth is measured. */
static void bench_unix_bw(long n)
{
	int sv[2];
	char c = 0;
	check("socketpair", sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(sv[0]);
		for (int i = 0; i < WARMUP; i++)
			if (read_all(sv[1], chunk, CHUNK) != CHUNK)
				sys_exit(2);
		check("write", sys_write(sv[1], &c, 1));
		long got = 0;
		while (got < n) {
			long want = n - got < CHUNK ? n - got : CHUNK;
			long r = check("read", sys_read(sv[1], chunk, (__kernel_size_t)want));
			if (r == 0)
				sys_exit(3);
			got += r;
		}
		check("write", sys_write(sv[1], &c, 1));
		while (check("read", sys_read(sv[1], chunk, CHUNK)) > 0)
			;
		sys_exit(0);
	}
	sys_close(sv[1]);
	memset(chunk, 'u', sizeof chunk);
	for (int i = 0; i < WARMUP; i++)
		write_all(sv[0], chunk, CHUNK);
	check("read", sys_read(sv[0], &c, 1));
	struct rusage before, after;
	usage(&before);
	phase("unix_bw", n, "bytes");
	start();
	for (long sent = 0; sent < n; sent += CHUNK)
		sys_write(sv[0], chunk, (__kernel_size_t)(n - sent < CHUNK ? n - sent : CHUNK));
	sys_read(sv[0], &c, 1);
	stop();
	usage(&after);
	count("unix_bw", "switches-of-writer",
	      (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	check("shutdown", sys_shutdown(sv[0], SHUT_WR));
	reap(pid);
	sys_close(sv[0]);
}

/* Pseudo terminals: a devtmpfs with a devpts instance beside its ptmx,
 * mounted once; a new pair, unlocked, its master raw as every master
 * starts.  The slave opens in the child and is made raw there. */
#define PTY_DIR "/ubench_dev"

static int pty_master(char *slave, long size)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, PTY_DIR, 0755);
		check("mount devtmpfs", sys_mount("devtmpfs", PTY_DIR, "devtmpfs", 0, 0));
		sys_mkdirat(AT_FDCWD, PTY_DIR "/pts", 0755);
		check("mount devpts", sys_mount("devpts", PTY_DIR "/pts", "devpts", 0, 0));
		mounted = 1;
	}
	int m = (int)check("open ptmx", sys_openat(AT_FDCWD, PTY_DIR "/ptmx", O_RDWR | O_NOCTTY, 0));
	unsigned n;
	int zero = 0;
	check("TIOCGPTN", sys_ioctl(m, TIOCGPTN, (unsigned long)&n));
	check("TIOCSPTLCK", sys_ioctl(m, TIOCSPTLCK, (unsigned long)&zero));
	user_snprintf(slave, (__SIZE_TYPE__)size, PTY_DIR "/pts/%u", n);
	return m;
}

static int raw_slave(const char *path)
{
	int s = (int)check("open slave", sys_openat(AT_FDCWD, path, O_RDWR | O_NOCTTY, 0));
	struct termios t;
	check("TCGETS", sys_ioctl(s, TCGETS, (unsigned long)&t));
	t.c_iflag = 0;
	t.c_oflag = 0;
	t.c_lflag = 0;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	check("TCSETS", sys_ioctl(s, TCSETS, (unsigned long)&t));
	return s;
}

/* One byte written to the master, read from the raw slave by the child,
 * written back there and read from the master. */
static void bench_pty_rtt(long n)
{
	char slave[48], c = 'x';
	int m = pty_master(slave, sizeof slave);
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(m);
		int s = raw_slave(slave);
		check("write", sys_write(s, &c, 1));
		/* The master's close ends the reads: a read asleep when it
		 * comes sees the other side closed (-EIO), one begun after
		 * the hang-up reads the end of file (0). */
		long r;
		while ((r = sys_read(s, &c, 1)) == 1)
			check("write", sys_write(s, &c, 1));
		if (r != 0 && r != -EIO)
			fail("read", r);
		sys_exit(0);
	}
	check("read", sys_read(m, &c, 1));
	for (int i = 0; i < WARMUP; i++) {
		check("write", sys_write(m, &c, 1));
		check("read", sys_read(m, &c, 1));
	}
	struct rusage before, after;
	usage(&before);
	phase("pty_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		sys_write(m, &c, 1);
		sys_read(m, &c, 1);
	}
	stop();
	usage(&after);
	count("pty_rtt", "switches-of-parent",
	      (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	sys_close(m);
	reap(pid);
}

#define PTY_BYTES (64L << 10)

/* PTY_BYTES in CHUNK-sized writes to the master, read by the child from
 * the raw slave; the child says on a pipe when it has them all. */
static void bench_pty_bw(long n)
{
	char slave[48], c = 0;
	int done[2];
	int m = pty_master(slave, sizeof slave);
	check("pipe", sys_pipe2(done, 0));
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(m);
		sys_close(done[0]);
		int s = raw_slave(slave);
		check("write", sys_write(done[1], &c, 1));
		for (int i = 0; i < WARMUP; i++)
			if (read_all(s, chunk, CHUNK) != CHUNK)
				sys_exit(2);
		check("write", sys_write(done[1], &c, 1));
		for (long got = 0; got < n;) {
			long r = check("read", sys_read(s, chunk, CHUNK));
			if (r == 0)
				sys_exit(3);
			got += r;
		}
		check("write", sys_write(done[1], &c, 1));
		sys_exit(0);
	}
	sys_close(done[1]);
	memset(chunk, 't', sizeof chunk);
	/* The slave must be raw before anything is sent. */
	check("read", sys_read(done[0], &c, 1));
	for (int i = 0; i < WARMUP; i++)
		write_all(m, chunk, CHUNK);
	check("read", sys_read(done[0], &c, 1));
	struct rusage before, after;
	usage(&before);
	phase("pty_bw", n, "bytes");
	start();
	for (long sent = 0; sent < n; sent += CHUNK)
		sys_write(m, chunk, (__kernel_size_t)(n - sent < CHUNK ? n - sent : CHUNK));
	sys_read(done[0], &c, 1);
	stop();
	usage(&after);
	count("pty_bw", "switches-of-writer",
	      (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	sys_close(m);
	sys_close(done[0]);
	reap(pid);
}

/* Touches one word of each of n pages; a write when `store`. */
static unsigned long touch(volatile char *p, long n, int store)
{
	unsigned long sum = 0;
	for (long i = 0; i < n; i++) {
		if (store)
			p[i * PAGE] = (char)i;
		else
			sum += (unsigned char)p[i * PAGE];
	}
	return sum;
}

/* The first touch of a page takes the fault, the second is the loop
 * alone: the difference is the fault. */
static void touch_twice(const char *name, const char *again, volatile char *p, long n, int store)
{
	struct rusage before, after;
	usage(&before);
	phase(name, n, "pages");
	start();
	keep(touch(p, n, store));
	stop();
	usage(&after);
	count(name, "faults", after.ru_minflt - before.ru_minflt);
	phase(again, n, "pages");
	start();
	keep(touch(p, n, store));
	stop();
}

/* The mappings the fault phases leave behind, so that a process that must
 * not carry them (the core dumps') can drop them. */
static struct {
	long addr, len;
} kept[2];

static void keep_mapping(long addr, long len)
{
	for (unsigned i = 0; i < sizeof kept / sizeof kept[0]; i++) {
		if (!kept[i].len) {
			kept[i].addr = addr;
			kept[i].len = len;
			return;
		}
	}
}

/* Zero-fill: fresh pages of a private anonymous mapping, written.  The
 * mappings of this phase and the next stay until the program ends, so
 * that nothing outside the brackets grows with the pages touched (the
 * profiling runs compare two counts). */
static void bench_anon_fault(long n)
{
	long p = check("mmap", sys_mmap2(0, (__kernel_size_t)(n * PAGE), PROT_READ | PROT_WRITE,
					 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	keep_mapping(p, n * PAGE);
	touch_twice("anon_fault", "anon_touch", (volatile char *)p, n, 1);
}

/* The same for a shared anonymous mapping, whose pages come from its
 * tmpfs file. */
static void bench_shm_fault(long n)
{
	long p = check("mmap", sys_mmap2(0, (__kernel_size_t)(n * PAGE), PROT_READ | PROT_WRITE,
					 MAP_SHARED | MAP_ANONYMOUS, -1, 0));
	touch_twice("shm_fault", "shm_touch", (volatile char *)p, n, 1);
}

/* 4 KiB writes into new pages of a memory file, then the same writes
 * over the pages now there: the difference is what a new page costs
 * beyond the copy. */
static void bench_tmpfs_write(long n)
{
	static char buf[PAGE];
	memset(buf, 'w', sizeof buf);
	int fd = (int)check("memfd_create", syscall2(__NR_memfd_create, (long)"ubench", 0));
	phase("tmpfs_write", n, "writes");
	start();
	for (long i = 0; i < n; i++)
		sys_pwrite64(fd, buf, PAGE, i * PAGE);
	stop();
	phase("tmpfs_rewrite", n, "writes");
	start();
	for (long i = 0; i < n; i++)
		sys_pwrite64(fd, buf, PAGE, i * PAGE);
	stop();
	sys_close(fd);
}

/* io_uring: NOPs submitted and reaped 32 to a call (per request), and
 * 4 KiB reads of a cached tmpfs page through the ring, one to a call,
 * beside the same reads by pread. */
#define URING_BATCH 32
static void uring_nop32(struct uring *r)
{
	for (int i = 0; i < URING_BATCH; i++)
		uring_prep(uring_get_sqe(r), IORING_OP_NOP, -1, 0, 0, 0, (unsigned long long)i);
	uring_submit(r, URING_BATCH);
	struct io_uring_cqe cqe;
	while (uring_peek(r, &cqe))
		keep((unsigned long)cqe.res);
}

static void bench_uring_nop(long n)
{
	struct uring r;
	check("io_uring_setup", uring_init(&r, URING_BATCH, 0));
	long batches = n / URING_BATCH;
	for (int i = 0; i < WARMUP; i++)
		uring_nop32(&r);
	phase("uring_nop", batches * URING_BATCH, "requests");
	start();
	for (long i = 0; i < batches; i++)
		uring_nop32(&r);
	stop();
	uring_exit(&r);
}

/* The SQ thread's path: NOPs queued 32 at a time by moving the tail,
 * no io_uring_enter; on one processor the program yields until the
 * thread has taken and completed them. */
static void uring_sqpoll_nop32(struct uring *r)
{
	for (int i = 0; i < URING_BATCH; i++)
		uring_prep(uring_get_sqe(r), IORING_OP_NOP, -1, 0, 0, 0, (unsigned long long)i);
	uring_store_release(r->sq_tail, r->sqe_tail);
	if (uring_load_acquire(r->sq_flags) & IORING_SQ_THREAD_SLEEPING)
		uring_enter(r->fd, 0, 0, IORING_ENTER_WAKE_SQ_THREAD, 0, 0);
	struct io_uring_cqe cqe;
	for (int got = 0; got < URING_BATCH;) {
		if (uring_peek(r, &cqe))
			got++;
		else
			syscall0(__NR_sched_yield);
	}
}

static void bench_uring_sqpoll_nop(long n)
{
	struct uring r;
	struct io_uring_params p;
	memset(&p, 0, sizeof(p));
	p.flags = IORING_SETUP_SQ_THREAD;
	check("io_uring_setup", uring_init(&r, URING_BATCH, &p));
	long batches = n / URING_BATCH;
	for (int i = 0; i < WARMUP; i++)
		uring_sqpoll_nop32(&r);
	phase("uring_sqpoll_nop", batches * URING_BATCH, "requests");
	start();
	for (long i = 0; i < batches; i++)
		uring_sqpoll_nop32(&r);
	stop();
	uring_exit(&r);
}

static void bench_uring_read4k(long n)
{
	static char buf[PAGE];
	memset(buf, 'r', sizeof buf);
	int fd = (int)check("memfd_create", syscall2(__NR_memfd_create, (long)"ubench", 0));
	check("pwrite", sys_pwrite64(fd, buf, PAGE, 0));
	struct uring r;
	check("io_uring_setup", uring_init(&r, 4, 0));
	struct io_uring_cqe cqe;
	for (int i = 0; i < WARMUP; i++) {
		uring_prep(uring_get_sqe(&r), IORING_OP_READ, fd, buf, PAGE, 0, 0);
		uring_submit(&r, 1);
		uring_peek(&r, &cqe);
		sys_pread64(fd, buf, PAGE, 0);
	}
	phase("uring_read4k", n, "reads");
	start();
	for (long i = 0; i < n; i++) {
		uring_prep(uring_get_sqe(&r), IORING_OP_READ, fd, buf, PAGE, 0, 0);
		uring_submit(&r, 1);
		uring_peek(&r, &cqe);
	}
	stop();
	if (cqe.res != PAGE)
		fail("io_uring read", cqe.res);
	uring_exit(&r);
	sys_close(fd);
}

static void bench_pread4k(long n)
{
	static char buf[PAGE];
	memset(buf, 'r', sizeof buf);
	int fd = (int)check("memfd_create", syscall2(__NR_memfd_create, (long)"ubench", 0));
	check("pwrite", sys_pwrite64(fd, buf, PAGE, 0));
	for (int i = 0; i < WARMUP; i++)
		sys_pread64(fd, buf, PAGE, 0);
	phase("pread4k", n, "reads");
	start();
	for (long i = 0; i < n; i++)
		sys_pread64(fd, buf, PAGE, 0);
	stop();
	sys_close(fd);
}

/* madvise(DONTNEED) of 16 present pages, with the 16 zero-fill faults
 * that bring them back each round (the script subtracts those). */
static void bench_madv_dontneed16(long n)
{
	long p = check("mmap", sys_mmap2(0, 16 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	keep(touch((volatile char *)p, 16, 1));
	phase("madv_dontneed16", n, "calls");
	start();
	for (long i = 0; i < n; i++) {
		syscall3(__NR_madvise, p, 16 * PAGE, MADV_DONTNEED);
		keep(touch((volatile char *)p, 16, 1));
	}
	stop();
	sys_munmap((void *)p, 16 * PAGE);
}

/* A page-cache hit: a ramfs file written first, so that every page is in
 * the cache, mapped and read.  The file has PAGECACHE_PAGES whatever n. */
#define PAGECACHE_PAGES 1024
static void bench_pagecache_fault(long n)
{
	static const char name[] = "/tmp/ubench.pagecache";
	if (n > PAGECACHE_PAGES)
		fail("pages in the file", PAGECACHE_PAGES);
	int fd = (int)check("open", sys_openat(AT_FDCWD, name, O_RDWR | O_CREAT | O_TRUNC, 0600));
	memset(chunk, 'c', sizeof chunk);
	for (long i = 0; i < PAGECACHE_PAGES; i++)
		write_all(fd, chunk, PAGE);
	long p = check("mmap", sys_mmap2(0, PAGECACHE_PAGES * PAGE, PROT_READ, MAP_SHARED, fd, 0));
	keep_mapping(p, PAGECACHE_PAGES * PAGE);
	touch_twice("pagecache_fault", "pagecache_touch", (volatile char *)p, n, 0);
	sys_close(fd);
	check("unlink", sys_unlinkat(AT_FDCWD, name, 0));
}

/* The pipe work of a round trip without the switches: one byte written
 * to a pipe and read back by the same process, which never blocks.  A
 * round trip is two of these and two process switches. */
static void bench_pipe_local(long n)
{
	int fds[2];
	char c = 'x';
	check("pipe", sys_pipe2(fds, 0));
	for (int i = 0; i < WARMUP; i++) {
		check("write", sys_write(fds[1], &c, 1));
		check("read", sys_read(fds[0], &c, 1));
	}
	phase("pipe_local", n, "pairs");
	start();
	for (long i = 0; i < n; i++) {
		sys_write(fds[1], &c, 1);
		sys_read(fds[0], &c, 1);
	}
	stop();
	sys_close(fds[0]);
	sys_close(fds[1]);
}

/* A 64-byte message sent to a POSIX queue and received back by the same
 * process, which never blocks. */
static void bench_mq_pair(long n)
{
	struct mq_attr attr;
	char buf[64];
	memset(&attr, 0, sizeof attr);
	attr.mq_maxmsg = 4;
	attr.mq_msgsize = sizeof buf;
	memset(buf, 'm', sizeof buf);
	sys_mq_unlink("ubench");
	int q = (int)check("mq_open", sys_mq_open("ubench", O_RDWR | O_CREAT | O_EXCL, 0600, &attr));
	for (int i = 0; i < WARMUP; i++) {
		check("mq_timedsend", sys_mq_timedsend(q, buf, sizeof buf, 1, 0));
		check("mq_timedreceive", sys_mq_timedreceive(q, buf, sizeof buf, 0, 0));
	}
	phase("mq_pair", n, "pairs");
	start();
	for (long i = 0; i < n; i++) {
		sys_mq_timedsend(q, buf, sizeof buf, 1, 0);
		sys_mq_timedreceive(q, buf, sizeof buf, 0, 0);
	}
	stop();
	sys_close(q);
	check("mq_unlink", sys_mq_unlink("ubench"));
}

/* "lo" up through a link request (the benchmark's /init finds it down). */
static void loopback_up(void)
{
	long nl = check("socket", sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE));
	long fd = check("socket", sys_socket(AF_INET, SOCK_DGRAM, 0));
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	strcpy(ifr.ifr_name, "lo");
	check("SIOCGIFINDEX", sys_ioctl((int)fd, SIOCGIFINDEX, (unsigned long)&ifr));
	struct {
		struct nlmsghdr h;
		struct ifinfomsg ifi;
	} req;
	memset(&req, 0, sizeof req);
	req.h.nlmsg_len = sizeof req;
	req.h.nlmsg_type = RTM_NEWLINK;
	req.h.nlmsg_flags = NLM_F_REQUEST;
	req.ifi.ifi_family = AF_UNSPEC;
	req.ifi.ifi_index = ifr.ifr_ifindex;
	req.ifi.ifi_flags = IFF_UP;
	req.ifi.ifi_change = IFF_UP;
	struct sockaddr_nl kernel;
	memset(&kernel, 0, sizeof kernel);
	kernel.nl_family = AF_NETLINK;
	check("link up", sys_sendto((int)nl, &req, sizeof req, 0, (struct sockaddr *)&kernel, sizeof kernel));
	sys_close((int)nl);
	sys_close((int)fd);
}

/* A UDP socket bound to 127.0.0.1 with a port of its own; the address. */
static int udp_socket(struct sockaddr_in *a)
{
	int fd = (int)check("socket", sys_socket(AF_INET, SOCK_DGRAM, 0));
	memset(a, 0, sizeof *a);
	a->sin_family = AF_INET;
	a->sin_addr.s_addr = 0x0100007f;
	check("bind", sys_bind(fd, (struct sockaddr *)a, sizeof *a));
	int len = sizeof *a;
	check("getsockname", sys_getsockname(fd, (struct sockaddr *)a, &len));
	return fd;
}

/* A 64-byte datagram a process sends to itself over "lo" and reads back. */
static void bench_udp_lo(long n)
{
	char buf[64];
	struct sockaddr_in a;
	memset(buf, 'u', sizeof buf);
	loopback_up();
	int fd = udp_socket(&a);
	for (int i = 0; i < WARMUP; i++) {
		check("sendto", sys_sendto(fd, buf, sizeof buf, 0, (struct sockaddr *)&a, sizeof a));
		check("recvfrom", sys_recvfrom(fd, buf, sizeof buf, 0, 0, 0));
	}
	phase("udp_lo", n, "pairs");
	start();
	for (long i = 0; i < n; i++) {
		sys_sendto(fd, buf, sizeof buf, 0, (struct sockaddr *)&a, sizeof a);
		sys_recvfrom(fd, buf, sizeof buf, 0, 0, 0);
	}
	stop();
	sys_close(fd);
}

/* A 64-byte datagram to a child that sends it back, over "lo". */
static void bench_udp_rtt(long n)
{
	char buf[64];
	struct sockaddr_in here, there;
	memset(buf, 'u', sizeof buf);
	loopback_up();
	int srv = udp_socket(&there);
	int cli = udp_socket(&here);
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(cli);
		for (;;) {
			long r = sys_recvfrom(srv, buf, sizeof buf, 0, 0, 0);
			if (r != sizeof buf)
				sys_exit(r == 1 ? 0 : 1);
			sys_sendto(srv, buf, sizeof buf, 0, (struct sockaddr *)&here, sizeof here);
		}
	}
	for (int i = 0; i < WARMUP; i++) {
		check("sendto", sys_sendto(cli, buf, sizeof buf, 0, (struct sockaddr *)&there, sizeof there));
		check("recvfrom", sys_recvfrom(cli, buf, sizeof buf, 0, 0, 0));
	}
	phase("udp_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		sys_sendto(cli, buf, sizeof buf, 0, (struct sockaddr *)&there, sizeof there);
		sys_recvfrom(cli, buf, sizeof buf, 0, 0, 0);
	}
	stop();
	/* A one-byte datagram ends the child. */
	check("sendto", sys_sendto(cli, buf, 1, 0, (struct sockaddr *)&there, sizeof there));
	reap(pid);
	sys_close(cli);
	sys_close(srv);
}

/* A TCP listener on 127.0.0.1 with a port of its own; its address. */
static int tcp_listener(struct sockaddr_in *a)
{
	int fd = (int)check("socket", sys_socket(AF_INET, SOCK_STREAM, 0));
	memset(a, 0, sizeof *a);
	a->sin_family = AF_INET;
	a->sin_addr.s_addr = 0x0100007f;
	check("bind", sys_bind(fd, (struct sockaddr *)a, sizeof *a));
	int len = sizeof *a;
	check("getsockname", sys_getsockname(fd, (struct sockaddr *)a, &len));
	check("listen", sys_listen(fd, 64));
	return fd;
}

static int tcp_connect(const struct sockaddr_in *a)
{
	int fd = (int)check("socket", sys_socket(AF_INET, SOCK_STREAM, 0));
	check("connect", sys_connect(fd, (const struct sockaddr *)a, sizeof *a));
	return fd;
}

/* One byte to a child that sends it back, over a TCP connection on "lo". */
static void bench_tcp_rtt(long n)
{
	struct sockaddr_in a;
	char c = 'x';
	loopback_up();
	int lfd = tcp_listener(&a);
	int cli = tcp_connect(&a);
	int srv = (int)check("accept", sys_accept(lfd, 0, 0));
	sys_close(lfd);
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(cli);
		while (check("read", sys_read(srv, &c, 1)) == 1)
			check("write", sys_write(srv, &c, 1));
		sys_exit(0);
	}
	sys_close(srv);
	for (int i = 0; i < WARMUP; i++) {
		check("write", sys_write(cli, &c, 1));
		check("read", sys_read(cli, &c, 1));
	}
	phase("tcp_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		sys_write(cli, &c, 1);
		sys_read(cli, &c, 1);
	}
	stop();
	check("shutdown", sys_shutdown(cli, SHUT_WR));
	reap(pid);
	sys_close(cli);
}

#define TCP_SEND (64L * 1024)
#define TCP_BYTES (4L << 20)
static char tcp_chunk[TCP_SEND];

/* TCP_BYTES in 64 KiB sends to a child that reads 64 KiB at a time over
 * "lo"; the child answers one byte when it has read them all. */
static void bench_tcp_bw(long n)
{
	struct sockaddr_in a;
	char c = 0;
	loopback_up();
	int lfd = tcp_listener(&a);
	int cli = tcp_connect(&a);
	int srv = (int)check("accept", sys_accept(lfd, 0, 0));
	sys_close(lfd);
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(cli);
		if (read_all(srv, tcp_chunk, TCP_SEND) != TCP_SEND)
			sys_exit(2);
		check("write", sys_write(srv, &c, 1));
		long got = 0;
		while (got < n) {
			long r = check("read", sys_read(srv, tcp_chunk, TCP_SEND));
			if (r == 0)
				sys_exit(3);
			got += r;
		}
		check("write", sys_write(srv, &c, 1));
		while (check("read", sys_read(srv, tcp_chunk, TCP_SEND)) > 0)
			;
		sys_exit(0);
	}
	sys_close(srv);
	memset(tcp_chunk, 't', sizeof tcp_chunk);
	write_all(cli, tcp_chunk, TCP_SEND);
	check("read", sys_read(cli, &c, 1));
	phase("tcp_bw", n, "bytes");
	start();
	for (long sent = 0; sent < n; sent += TCP_SEND)
		write_all(cli, tcp_chunk, n - sent < TCP_SEND ? n - sent : TCP_SEND);
	sys_read(cli, &c, 1);
	stop();
	check("shutdown", sys_shutdown(cli, SHUT_WR));
	reap(pid);
	sys_close(cli);
}

/* A connection made, accepted and closed at both ends, all in one
 * process over "lo" (the active end closes first and keeps the TIME-WAIT
 * socket: every connection has a port of its own). */
static void bench_tcp_connect(long n)
{
	struct sockaddr_in a;
	loopback_up();
	int lfd = tcp_listener(&a);
	for (int i = 0; i < WARMUP; i++) {
		int cli = tcp_connect(&a);
		int srv = (int)check("accept", sys_accept(lfd, 0, 0));
		sys_close(cli);
		sys_close(srv);
	}
	phase("tcp_connect", n, "connections");
	start();
	for (long i = 0; i < n; i++) {
		int cli = (int)sys_socket(AF_INET, SOCK_STREAM, 0);
		sys_connect(cli, (const struct sockaddr *)&a, sizeof a);
		int srv = (int)sys_accept(lfd, 0, 0);
		sys_close(cli);
		sys_close(srv);
	}
	stop();
	sys_close(lfd);
}

/* A private futex woken with nobody waiting: the key, the hash and an
 * empty bucket. */
static volatile int futex_word;

static void bench_futex_wake(long n)
{
	if (sys_futex(&futex_word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0) != 0)
		fail("futex wake", -1);
	phase("futex_wake", n, "calls");
	start();
	for (long i = 0; i < n; i++)
		sys_futex(&futex_word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	stop();
}

/* A wait on a word that no longer holds the value: the check and -EAGAIN. */
static void bench_futex_wait_changed(long n)
{
	futex_word = 1;
	if (sys_futex(&futex_word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0) != -EAGAIN)
		fail("futex wait", -1);
	phase("futex_wait_changed", n, "calls");
	start();
	for (long i = 0; i < n; i++)
		sys_futex(&futex_word, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, 0, 0, 0);
	stop();
	futex_word = 0;
}

/* Two threads of one process hand a turn back and forth: each sets the
 * word to the other's number, wakes it and waits for its own.  A round
 * trip is two waits, two wakes and two thread switches (no change of
 * address space). */
static volatile int turn;
static volatile long rounds_left;
static unsigned long long partner_stack[1024];
static struct user_thread partner;

static void pass_turn(int to, int mine)
{
	turn = to;
	sys_futex(&turn, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	while (turn != mine)
		sys_futex(&turn, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, to, 0, 0, 0);
}

static int partner_fn(void *arg)
{
	(void)arg;
	while (turn != 2)
		sys_futex(&turn, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, turn, 0, 0, 0);
	while (rounds_left > 0)
		pass_turn(1, 2);
	turn = 1;
	sys_futex(&turn, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	return 0;
}

static void bench_futex_rtt(long n)
{
	turn = 1;
	rounds_left = n + WARMUP + 1;
	check("thread", user_thread_start(&partner, partner_fn, 0, partner_stack, sizeof partner_stack, 0));
	for (int i = 0; i < WARMUP; i++) {
		rounds_left--;
		pass_turn(2, 1);
	}
	struct rusage before, after;
	usage(&before);
	phase("futex_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		rounds_left--;
		pass_turn(2, 1);
	}
	stop();
	usage(&after);
	count("futex_rtt", "switches-of-caller",
	      (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	rounds_left = 0;
	turn = 2;
	sys_futex(&turn, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, 0, 0, 0);
	user_thread_join(&partner);
}

/* getppid through a filter of one instruction that allows everything, in
 * a child (a filter stays for the rest of its process's life). */
static void bench_getppid_filtered(long n)
{
	static const struct sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		struct sock_fprog prog = {1, (struct sock_filter *)allow};
		check("no new privileges", sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0));
		check("seccomp", sys_seccomp(SECCOMP_SET_MODE_FILTER, 0, &prog));
		for (int i = 0; i < WARMUP; i++)
			sys_getppid();
		phase("getppid_filtered", n, "calls");
		start();
		for (long i = 0; i < n; i++)
			sys_getppid();
		stop();
		sys_exit(0);
	}
	reap(pid);
}

/* /proc/sys/kernel/pid_max, on a proc mount made for it. */
static int open_pid_max(int flags)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, "/proc", 0555);
		check("mount proc", sys_mount("proc", "/proc", "proc", 0, 0));
		mounted = 1;
	}
	return (int)check("open pid_max", sys_openat(AT_FDCWD, "/proc/sys/kernel/pid_max", flags, 0));
}

/* A read of a setting from an open file: the handler's text, 64 bytes
 * asked for at position 0. */
static void bench_sysctl_pread(long n)
{
	char buf[64];
	int fd = open_pid_max(O_RDONLY);
	for (int i = 0; i < WARMUP; i++)
		check("pread", sys_pread64(fd, buf, sizeof buf, 0));
	phase("sysctl_pread", n, "reads");
	start();
	for (long i = 0; i < n; i++)
		sys_pread64(fd, buf, sizeof buf, 0);
	stop();
	sys_close(fd);
}

/* One integer written (the value it already has). */
static void bench_sysctl_write(long n)
{
	static const char value[] = "32768\n";
	int fd = open_pid_max(O_WRONLY);
	for (int i = 0; i < WARMUP; i++)
		check("pwrite", sys_pwrite64(fd, value, sizeof value - 1, 0));
	phase("sysctl_write", n, "writes");
	start();
	for (long i = 0; i < n; i++)
		sys_pwrite64(fd, value, sizeof value - 1, 0);
	stop();
	sys_close(fd);
}

/* An ICMP echo of 127.0.0.1 through a ping socket: the request out and
 * the kernel's reply read back (the group range opened for it first). */
static void bench_ping_rtt(long n)
{
	struct {
		unsigned char type, code;
		unsigned short sum, id, seq;
		char data[56];
	} echo;
	memset(&echo, 0, sizeof echo);
	echo.type = 8;
	loopback_up();
	sys_close(open_pid_max(O_RDONLY));
	int range = (int)check("open ping_group_range",
			       sys_openat(AT_FDCWD, "/proc/sys/net/ipv4/ping_group_range", O_WRONLY, 0));
	check("write ping_group_range", sys_write(range, "0 0", 3));
	sys_close(range);
	int fd = (int)check("ping socket", sys_socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP));
	struct sockaddr_in a;
	memset(&a, 0, sizeof a);
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = 0x0100007fu;
	char buf[128];
	for (int i = 0; i < WARMUP; i++) {
		check("sendto", sys_sendto(fd, &echo, sizeof echo, 0, (struct sockaddr *)&a, sizeof a));
		check("recvfrom", sys_recvfrom(fd, buf, sizeof buf, 0, 0, 0));
	}
	phase("ping_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		sys_sendto(fd, &echo, sizeof echo, 0, (struct sockaddr *)&a, sizeof a);
		sys_recvfrom(fd, buf, sizeof buf, 0, 0, 0);
	}
	stop();
	sys_close(fd);
}

static void open_read_close(void)
{
	char buf[64];
	int fd = (int)sys_openat(AT_FDCWD, "/proc/sys/kernel/pid_max", O_RDONLY, 0);
	sys_read(fd, buf, sizeof buf);
	sys_close(fd);
}

/* The whole look at a setting: the path walked through /proc/sys. */
static void bench_sysctl_open_read_close(long n)
{
	sys_close(open_pid_max(O_RDONLY));
	repeat("sysctl_open_read_close", n, "files", open_read_close);
}

static long bpf(int cmd, union bpf_attr *attr)
{
	return syscall3(__NR_bpf, cmd, __SC(attr), sizeof(*attr));
}

/* A lookup of an array element by a program's user side. */
static void bench_bpf_lookup(long n)
{
	union bpf_attr attr;
	unsigned int key = 1;
	unsigned long long value = 0;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 8;
	attr.max_entries = 4;
	int fd = (int)check("map create", bpf(BPF_MAP_CREATE, &attr));
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = fd;
	attr.key = (unsigned long)&key;
	attr.value = (unsigned long)&value;
	for (int i = 0; i < WARMUP; i++)
		check("lookup", bpf(BPF_MAP_LOOKUP_ELEM, &attr));
	phase("bpf_lookup", n, "lookups");
	start();
	for (long i = 0; i < n; i++)
		bpf(BPF_MAP_LOOKUP_ELEM, &attr);
	stop();
	keep(value);
	sys_close(fd);
}

static long key_add(const char *type, const char *desc, const void *payload, unsigned long plen, int ring)
{
	return syscall5(__NR_add_key, (long)type, (long)desc, (long)payload, (long)plen, ring);
}

static long keyctl5(int op, long a2, long a3, long a4, long a5)
{
	return syscall5(__NR_keyctl, op, a2, a3, a4, a5);
}

/* request_key of a "user" key held in the session keyring: found by the
 * search of the process keyrings, no upcall. */
static void bench_key_request(long n)
{
	check("session", keyctl5(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0));
	check("add", key_add("user", "bench", "v", 1, KEY_SPEC_SESSION_KEYRING));
	for (int i = 0; i < WARMUP; i++)
		check("request", syscall4(__NR_request_key, (long)"user", (long)"bench", 0, 0));
	phase("key_request", n, "requests");
	start();
	for (long i = 0; i < n; i++)
		syscall4(__NR_request_key, (long)"user", (long)"bench", 0, 0);
	stop();
}

/* A line of the first GPIO bank driven through a line request: one
 * set-values ioctl per iteration, the level alternating. */
#define GPIO_DIR "/ubench_gpio"

static void bench_gpio_set_values(long n)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, GPIO_DIR, 0755);
		check("mount devtmpfs", sys_mount("devtmpfs", GPIO_DIR, "devtmpfs", 0, 0));
		mounted = 1;
	}
	int chip = (int)check("open gpiochip0", sys_openat(AT_FDCWD, GPIO_DIR "/gpiochip0", O_RDWR | O_CLOEXEC, 0));
	static struct gpio_v2_line_request req;
	memset(&req, 0, sizeof req);
	req.offsets[0] = 5;
	req.num_lines = 1;
	req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
	check("line request", sys_ioctl(chip, GPIO_V2_GET_LINE_IOCTL, (unsigned long)&req));
	static struct gpio_v2_line_values lv[2] = {{0, 1}, {1, 1}};
	for (int i = 0; i < WARMUP; i++)
		check("set values", sys_ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, (unsigned long)&lv[i & 1]));
	phase("gpio_set_values", n, "ioctls");
	start();
	for (long i = 0; i < n; i++)
		sys_ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, (unsigned long)&lv[i & 1]);
	stop();
	sys_close(req.fd);
	sys_close(chip);
}

/* keyctl read of a 32-byte "user" key the caller possesses. */
static void bench_key_read32(long n)
{
	static char payload[32], back[32];
	check("session", keyctl5(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0));
	long k = check("add", key_add("user", "bench32", payload, sizeof payload, KEY_SPEC_SESSION_KEYRING));
	for (int i = 0; i < WARMUP; i++)
		check("read", keyctl5(KEYCTL_READ, k, (long)back, sizeof back, 0));
	phase("key_read32", n, "reads");
	start();
	for (long i = 0; i < n; i++)
		keyctl5(KEYCTL_READ, k, (long)back, sizeof back, 0);
	stop();
	keep(back[0]);
}

/* add_key of a new 8-byte "user" key into the session keyring, then its
 * unlink (the collector frees it later, outside the timed loop's
 * calls). */
static void bench_key_add_unlink(long n)
{
	check("session", keyctl5(KEYCTL_JOIN_SESSION_KEYRING, 0, 0, 0, 0));
	for (int i = 0; i < WARMUP; i++)
		check("unlink", keyctl5(KEYCTL_UNLINK,
					check("add", key_add("user", "churn", "12345678", 8, KEY_SPEC_SESSION_KEYRING)),
					KEY_SPEC_SESSION_KEYRING, 0, 0));
	phase("key_add_unlink", n, "keys");
	start();
	for (long i = 0; i < n; i++) {
		long k = key_add("user", "churn", "12345678", 8, KEY_SPEC_SESSION_KEYRING);
		keyctl5(KEYCTL_UNLINK, k, KEY_SPEC_SESSION_KEYRING, 0, 0);
	}
	stop();
	/* The collector frees the unlinked keys while this sleeps, not
	 * inside the brackets that follow. */
	struct __kernel_timespec nap = {0, 50 * 1000 * 1000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, 0);
}

/* A replacement of a hash-map element by user space: a preallocated
 * table of 4-byte keys, the same key written over and over. */
static void bench_bpf_hash_update(long n)
{
	union bpf_attr attr;
	unsigned int key = 1;
	unsigned long long value = 0;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = BPF_MAP_TYPE_HASH;
	attr.key_size = 4;
	attr.value_size = 8;
	attr.max_entries = 64;
	int fd = (int)check("map create", bpf(BPF_MAP_CREATE, &attr));
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = fd;
	attr.key = (unsigned long)&key;
	attr.value = (unsigned long)&value;
	for (int i = 0; i < WARMUP; i++)
		check("update", bpf(BPF_MAP_UPDATE_ELEM, &attr));
	phase("bpf_hash_update", n, "updates");
	start();
	for (long i = 0; i < n; i++)
		bpf(BPF_MAP_UPDATE_ELEM, &attr);
	stop();
	sys_close(fd);
}

/* A load of a socket filter of 100 instructions: the checks, the
 * verifier's walk of them, the ID and the descriptor.  The programs stay
 * open until the bracket ends. */
#define LOAD_INSNS 100
#define MAX_LOADS 256
static void bench_bpf_load(long n)
{
	static struct bpf_insn prog[LOAD_INSNS];
	static int fds[MAX_LOADS];
	if (n > MAX_LOADS)
		fail("loads", MAX_LOADS);
	const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
	check("memlock", sys_setrlimit(RLIMIT_MEMLOCK, &unlimited));
	prog[0].code = BPF_ALU64 | BPF_MOV | BPF_K;
	for (int i = 1; i < LOAD_INSNS - 1; i++) {
		prog[i].code = BPF_ALU64 | BPF_ADD | BPF_K;
		prog[i].imm = i;
	}
	prog[LOAD_INSNS - 1].code = BPF_JMP | BPF_EXIT;
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insn_cnt = LOAD_INSNS;
	attr.insns = (unsigned long)prog;
	for (int i = 0; i < WARMUP; i++)
		sys_close((int)check("load", bpf(BPF_PROG_LOAD, &attr)));
	phase("bpf_load", n, "loads");
	start();
	for (long i = 0; i < n; i++)
		fds[i] = (int)bpf(BPF_PROG_LOAD, &attr);
	stop();
	for (long i = 0; i < n; i++)
		sys_close((int)check("load", fds[i]));
}

/* ---- readiness descriptors ---- */

#define EPOLL_SET 1000

/* epoll_wait returning the one ready watch among nfds eventfds (the first
 * holds a count, so it stays ready). */
static void epoll_one_ready(const char *name, long n, int nfds)
{
	static int fds[EPOLL_SET];
	struct rlimit64 old, more = {2 * EPOLL_SET, 2 * EPOLL_SET};
	check("prlimit", sys_prlimit64(0, RLIMIT_NOFILE, &more, &old));
	int ep = (int)check("epoll_create1", syscall1(__NR_epoll_create1, 0));
	for (int i = 0; i < nfds; i++) {
		fds[i] = (int)check("eventfd2", syscall2(__NR_eventfd2, i == nfds / 2, 0));
		struct {
			unsigned int events;
			unsigned int pad;
			unsigned long long data;
		} ev = {1 /* in */, 0, (unsigned long long)i};
		check("epoll_ctl", syscall4(__NR_epoll_ctl, ep, 1 /* add */, fds[i], __SC(&ev)));
	}
	unsigned long long out[2 * 8];
	for (int i = 0; i < WARMUP; i++)
		if (check("epoll_wait", syscall4(__NR_epoll_wait, ep, __SC(out), 8, 0)) != 1)
			fail("ready watches", 0);
	phase(name, n, "waits");
	start();
	for (long i = 0; i < n; i++)
		syscall4(__NR_epoll_wait, ep, __SC(out), 8, 0);
	stop();
	for (int i = 0; i < nfds; i++)
		sys_close(fds[i]);
	sys_close(ep);
	sys_prlimit64(0, RLIMIT_NOFILE, &old, 0);
}

static void bench_epoll_wait_10(long n)
{
	epoll_one_ready("epoll_wait_10", n, 10);
}

static void bench_epoll_wait_1000(long n)
{
	epoll_one_ready("epoll_wait_1000", n, EPOLL_SET);
}

/* One eventfd write of 1 and the read that takes it. */
static void bench_eventfd_rw(long n)
{
	int fd = (int)check("eventfd2", syscall2(__NR_eventfd2, 0, 0));
	unsigned long long v = 1;
	for (int i = 0; i < WARMUP; i++) {
		check("write", sys_write(fd, &v, 8));
		check("read", sys_read(fd, &v, 8));
	}
	v = 1;
	phase("eventfd_rw", n, "write-read-pairs");
	start();
	for (long i = 0; i < n; i++) {
		sys_write(fd, &v, 8);
		sys_read(fd, &v, 8);
	}
	stop();
	sys_close(fd);
}

/* A 1-byte write to a file, unwatched and then watched by inotify for
 * modifications (the records merge: the queue holds one). */
static void write_one_byte(const char *name, long n, int watch)
{
	static const char path[] = "/ubench_notify";
	int fd = (int)check("open", sys_openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC, 0600));
	int in = -1;
	if (watch) {
		in = (int)check("inotify_init1", syscall1(__NR_inotify_init1, 0));
		check("inotify_add_watch", syscall3(__NR_inotify_add_watch, in, __SC(path), 2 /* modify */));
	}
	char c = 'x';
	for (int i = 0; i < WARMUP; i++)
		check("pwrite", sys_pwrite64(fd, &c, 1, 0));
	phase(name, n, "writes");
	start();
	for (long i = 0; i < n; i++)
		sys_pwrite64(fd, &c, 1, 0);
	stop();
	if (in >= 0)
		sys_close(in);
	sys_close(fd);
	sys_unlinkat(AT_FDCWD, path, 0);
}

static void bench_write_unwatched(long n)
{
	write_one_byte("write_unwatched", n, 0);
}

static void bench_write_inotify(long n)
{
	write_one_byte("write_inotify", n, 1);
}

/* A timerfd armed 100 µs ahead and the blocking read that returns at its
 * expiry: arming, the expiry's interrupt and wake-up, the read. */
static void bench_timerfd_expiry(long n)
{
	int fd = (int)check("timerfd_create", syscall2(__NR_timerfd_create, 1 /* monotonic */, 0));
	struct __kernel_itimerspec t = {{0, 0}, {0, 100000}};
	unsigned long long ticks;
	for (int i = 0; i < WARMUP; i++) {
		check("timerfd_settime", syscall4(__NR_timerfd_settime, fd, 0, __SC(&t), 0));
		check("read", sys_read(fd, &ticks, 8));
	}
	phase("timerfd_expiry", n, "expirations");
	start();
	for (long i = 0; i < n; i++) {
		syscall4(__NR_timerfd_settime, fd, 0, __SC(&t), 0);
		sys_read(fd, &ticks, 8);
	}
	stop();
	sys_close(fd);
}

/* A core dump per written page: a child whose n pages of private memory
 * are all written (and that dropped what earlier phases left mapped) is
 * killed by SIGQUIT with no size limit and dumps into a ramfs file
 * ("core" in /tmp).  The bracket holds the dump, the child's
 * end and the parent's wait; "core_nodump_page" is the same with a core
 * limit of 0, so the difference of the two is the dump's own cost. */
static void core_dump_run(const char *name, long n, int dump)
{
	long p = check("mmap", sys_mmap2(0, (__kernel_size_t)(n * PAGE), PROT_READ | PROT_WRITE,
					 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	for (long i = 0; i < n; i++)
		((volatile char *)p)[i * PAGE] = (char)i;
	check("chdir", sys_chdir("/tmp"));
	phase(name, n, "pages");
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		struct rlimit rl = {dump ? ~0UL : 0, dump ? ~0UL : 0};
		sys_setrlimit(RLIMIT_CORE, &rl);
		/* The earlier phases' pages would be dumped too (the unlinked
		 * file's shared pages count as anonymous ones). */
		for (unsigned i = 0; i < sizeof kept / sizeof kept[0]; i++)
			if (kept[i].len)
				sys_munmap((void *)kept[i].addr, (__kernel_size_t)kept[i].len);
		start();
		sys_kill((int)sys_getpid(), 3 /* SIGQUIT */);
		sys_exit_group(1);
	}
	int status = 0;
	sys_wait4((int)pid, &status, 0, 0);
	stop();
	if ((status & 0xff) != ((dump ? 0x80 : 0) | 3))
		fail("core dump status", status);
	if (dump) {
		struct stat64 st;
		check("stat core", sys_fstatat64(AT_FDCWD, "core", &st, 0));
		count(name, "core_bytes", (long)st.st_size);
		check("unlink", sys_unlinkat(AT_FDCWD, "core", 0));
	}
	sys_chdir("/");
	sys_munmap((void *)p, (__kernel_size_t)(n * PAGE));
}

static void bench_core_dump_page(long n)
{
	core_dump_run("core_dump_page", n, 1);
}

static void bench_core_nodump_page(long n)
{
	core_dump_run("core_nodump_page", n, 0);
}

/* unshare of the mount namespace, in a child: each call copies the boot
 * mount tree and drops the copy the call before made. */
static void bench_unshare_mnt(long n)
{
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		for (int i = 0; i < WARMUP; i++)
			check("unshare", syscall1(__NR_unshare, CLONE_NEWNS));
		phase("unshare_mnt", n, "calls");
		start();
		for (long i = 0; i < n; i++)
			syscall1(__NR_unshare, CLONE_NEWNS);
		stop();
		sys_exit(0);
	}
	reap(pid);
}

/* A sleeping child moved between two cgroups by writes of its pid to
 * their "cgroup.procs", one move per round. */
static int cg_procs[2];
static char cg_pid[16];
static long cg_pid_len, cg_round;

static void cgroup_move_step(void)
{
	sys_pwrite64(cg_procs[cg_round++ & 1], cg_pid, (__kernel_size_t)cg_pid_len, 0);
}

static void bench_cgroup_move(long n)
{
	sys_mkdirat(AT_FDCWD, "/cgbench", 0755);
	check("mount cgroup2", sys_mount("none", "/cgbench", "cgroup2", 0, 0));
	check("mkdir", sys_mkdirat(AT_FDCWD, "/cgbench/a", 0755));
	check("mkdir", sys_mkdirat(AT_FDCWD, "/cgbench/b", 0755));
	cg_procs[0] = (int)check("open", sys_openat(AT_FDCWD, "/cgbench/a/cgroup.procs", O_WRONLY, 0));
	cg_procs[1] = (int)check("open", sys_openat(AT_FDCWD, "/cgbench/b/cgroup.procs", O_WRONLY, 0));
	int go[2];
	check("pipe", sys_pipe2(go, 0));
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		char c;
		sys_close(go[1]);
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	sys_close(go[0]);
	cg_pid_len = user_snprintf(cg_pid, sizeof cg_pid, "%ld", pid);
	check("move", sys_pwrite64(cg_procs[0], cg_pid, (__kernel_size_t)cg_pid_len, 0));
	repeat("cgroup_move", n, "moves", cgroup_move_step);
	/* Every round moved it: it ends where the count says. */
	check("move", sys_pwrite64(cg_procs[0], cg_pid, (__kernel_size_t)cg_pid_len, 0));
	sys_close(go[1]);
	reap(pid);
	sys_close(cg_procs[0]);
	sys_close(cg_procs[1]);
	sys_unlinkat(AT_FDCWD, "/cgbench/a", AT_REMOVEDIR);
	sys_unlinkat(AT_FDCWD, "/cgbench/b", AT_REMOVEDIR);
}

/* System V IPC in one process that never sleeps: a semaphore taken and
 * given back (-1, +1), a 64-byte message sent and received back, and a
 * one-page segment attached and detached. */
static int sysv_id;
static struct sembuf sysv_ops[2] = {{0, -1, 0}, {0, 1, 0}};
static struct {
	long type;
	char text[64];
} sysv_msg = {1, {0}};

static void semop_pair_step(void)
{
	syscall3(__NR_semop, sysv_id, __SC(&sysv_ops[0]), 1);
	syscall3(__NR_semop, sysv_id, __SC(&sysv_ops[1]), 1);
}

static void msg_pair_step(void)
{
	syscall4(__NR_msgsnd, sysv_id, __SC(&sysv_msg), sizeof sysv_msg.text, IPC_FLAG_NOWAIT);
	syscall5(__NR_msgrcv, sysv_id, __SC(&sysv_msg), sizeof sysv_msg.text, 0, IPC_FLAG_NOWAIT);
}

static void shmat_dt_step(void)
{
	long a = syscall3(__NR_shmat, sysv_id, 0, 0);
	syscall1(__NR_shmdt, a);
}

static void bench_semop_pair(long n)
{
	sysv_id = (int)check("semget", syscall3(__NR_semget, IPC_KEY_PRIVATE, 1, 0600));
	check("semctl", syscall4(__NR_old_semctl, sysv_id, 0, SEM_CMD_SET_VALUE, 1));
	repeat("semop_pair", n, "pairs", semop_pair_step);
	check("semop left the value", syscall4(__NR_old_semctl, sysv_id, 0, SEM_CMD_GET_VALUE, 0) == 1 ? 0 : -1);
	syscall4(__NR_old_semctl, sysv_id, 0, IPC_CMD_REMOVE, 0);
}

static void bench_msg_pair(long n)
{
	sysv_id = (int)check("msgget", syscall2(__NR_msgget, IPC_KEY_PRIVATE, 0600));
	repeat("msg_pair", n, "pairs", msg_pair_step);
	check("msgrcv", syscall5(__NR_msgrcv, sysv_id, __SC(&sysv_msg), 64, 0, IPC_FLAG_NOWAIT) == -ENOMSG ? 0 : -1);
	syscall3(__NR_old_msgctl, sysv_id, IPC_CMD_REMOVE, 0);
}

static void bench_shmat_dt(long n)
{
	sysv_id = (int)check("shmget", syscall3(__NR_shmget, IPC_KEY_PRIVATE, 4096, 0600));
	repeat("shmat_dt", n, "pairs", shmat_dt_step);
	syscall3(__NR_old_shmctl, sysv_id, IPC_CMD_REMOVE, 0);
}

static const struct {
	const char *name;
	void (*run)(long n);
	long n;
	int on_request;
} phases[] = {
	{"calibrate", bench_calibrate, 3},
	{"getppid", bench_getppid, 20000},
	{"nosys", bench_nosys, 20000},
	{"fork_exit", bench_fork_exit, 200},
	{"fork_exec", bench_fork_exec, 100},
	{"pipe_rtt", bench_pipe_rtt, 2000},
	{"pipe_rtt64", bench_pipe_rtt64, 2000},
	{"pipe_local", bench_pipe_local, 2000},
	{"pipe_bw", bench_pipe_bw, PIPE_BYTES},
	{"unix_rtt", bench_unix_rtt, 2000},
	{"unix_bw", bench_unix_bw, PIPE_BYTES},
	{"anon_fault", bench_anon_fault, 1024},
	{"pagecache_fault", bench_pagecache_fault, 1024},
	{"shm_fault", bench_shm_fault, 1024},
	{"tmpfs_write", bench_tmpfs_write, 256, 0},
	{"madv_dontneed16", bench_madv_dontneed16, 64, 0},
	{"mq_pair", bench_mq_pair, 2000, 0},
	{"udp_lo", bench_udp_lo, 2000, 0},
	{"udp_rtt", bench_udp_rtt, 2000, 0},
	{"ping_rtt", bench_ping_rtt, 2000, 0},
	{"tcp_rtt", bench_tcp_rtt, 2000, 0},
	{"tcp_bw", bench_tcp_bw, TCP_BYTES, 0},
	{"tcp_connect", bench_tcp_connect, 500, 0},
	{"futex_wake", bench_futex_wake, 20000, 0},
	{"futex_wait_changed", bench_futex_wait_changed, 20000, 0},
	{"futex_rtt", bench_futex_rtt, 2000, 0},
	{"getppid_filtered", bench_getppid_filtered, 20000, 0},
	{"sysctl_pread", bench_sysctl_pread, 2000, 0},
	{"sysctl_write", bench_sysctl_write, 2000, 0},
	{"sysctl_open_read_close", bench_sysctl_open_read_close, 500, 0},
	{"bpf_lookup", bench_bpf_lookup, 2000, 0},
	{"bpf_hash_update", bench_bpf_hash_update, 2000, 0},
	{"key_request", bench_key_request, 2000, 0},
	{"key_read32", bench_key_read32, 2000, 0},
	{"gpio_set_values", bench_gpio_set_values, 2000, 0},
	{"key_add_unlink", bench_key_add_unlink, 150, 0},
	{"bpf_load", bench_bpf_load, 64, 0},
	{"pty_rtt", bench_pty_rtt, 2000, 0},
	{"pty_bw", bench_pty_bw, PTY_BYTES, 0},
	{"epoll_wait_10", bench_epoll_wait_10, 2000, 0},
	{"epoll_wait_1000", bench_epoll_wait_1000, 2000, 0},
	{"eventfd_rw", bench_eventfd_rw, 2000, 0},
	{"write_unwatched", bench_write_unwatched, 2000, 0},
	{"write_inotify", bench_write_inotify, 2000, 0},
	{"timerfd_expiry", bench_timerfd_expiry, 200, 0},
	{"core_dump_page", bench_core_dump_page, 1024, 0},
	{"core_nodump_page", bench_core_nodump_page, 1024, 0},
	{"unshare_mnt", bench_unshare_mnt, 200, 0},
	{"cgroup_move", bench_cgroup_move, 500, 0},
	{"semop_pair", bench_semop_pair, 2000, 0},
	{"msg_pair", bench_msg_pair, 2000, 0},
	{"shmat_dt", bench_shmat_dt, 500, 0},
	{"uring_nop", bench_uring_nop, 64 * URING_BATCH, 0},
	{"uring_read4k", bench_uring_read4k, 500, 0},
	{"uring_sqpoll_nop", bench_uring_sqpoll_nop, 64 * URING_BATCH, 0},
	{"pread4k", bench_pread4k, 500, 0},
	{"fork_exec_dynamic", bench_fork_exec_dynamic, 100, 1},
};

#define NPHASES (long)(sizeof phases / sizeof phases[0])

/* "NAME" or "NAME:N": the phase's index, and its count in *n. */
static long parse(const char *arg, long *n)
{
	const char *colon = strchr(arg, ':');
	__kernel_size_t len = colon ? (__kernel_size_t)(colon - arg) : strlen(arg);
	for (long i = 0; i < NPHASES; i++) {
		if (strlen(phases[i].name) != len || strncmp(phases[i].name, arg, len))
			continue;
		*n = phases[i].n;
		if (colon) {
			long v = 0;
			for (const char *d = colon + 1; *d; d++) {
				if (*d < '0' || *d > '9')
					return -1;
				v = v * 10 + (*d - '0');
			}
			*n = v;
		}
		return i;
	}
	return -1;
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	const char *slash = 0;
	for (const char *c = argv[0]; *c; c++)
		if (*c == '/')
			slash = c;
	if (slash && slash != argv[0] && (__kernel_size_t)(slash - argv[0]) + sizeof "/nop" <= sizeof nop_path) {
		memcpy(nop_path, argv[0], (__kernel_size_t)(slash - argv[0]));
		strcpy(nop_path + (slash - argv[0]), "/nop");
	}
	if (argc <= 1) {
		for (long i = 0; i < NPHASES; i++)
			if (!phases[i].on_request)
				phases[i].run(phases[i].n);
	} else {
		for (int a = 1; a < argc; a++) {
			long n, i = parse(argv[a], &n);
			if (i < 0) {
				user_printf("ubench: unknown phase %s\n", argv[a]);
				return 1;
			}
			phases[i].run(n);
		}
	}
	user_printf("ubench: done\n");
	return 0;
}
