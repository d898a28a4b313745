/* The user benchmarks of C-library programs on pipes: Debian's
 * busybox-static in the middle of two pipes, fed PIPE_BYTES in CHUNK-sized
 * writes and drained in CHUNK-sized reads.  "head -c" copies through the
 * C library's streams, whose buffers it sizes by the pipes' block size
 * (st_blksize); "cat" copies with read and write of its own buffer, the
 * raw copy of the same bytes.  Each runs once with no bytes as well, its
 * start-up and exit, which the script subtracts; the script also counts
 * the kernel's share of each bracket (tests/bench/run-user-bench).  The
 * program is /bin/busybox of the benchmark initramfs; without it the
 * phases say so and measure nothing. */
#include <ovrin/fcntl.h>
#include <user/string.h>
#include "ubench.h"

#define BUSYBOX "/bin/busybox"

static int have_busybox(const char *name)
{
	long fd = sys_openat(AT_FDCWD, BUSYBOX, O_RDONLY, 0);
	if (fd < 0) {
		user_printf("ubench: skipped %s: no %s\n", name, BUSYBOX);
		return 0;
	}
	sys_close((int)fd);
	return 1;
}

/* One run of busybox with argv between the pipes, n bytes through it,
 * bracketed when measured; the bytes that came out. */
static long copy_through(char *const argv[], long n, int measured)
{
	static char *const envp[] = {0};
	int in[2], out[2];
	check("pipe", sys_pipe2(in, O_CLOEXEC));
	check("pipe", sys_pipe2(out, O_CLOEXEC));
	if (measured)
		start();
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		if (sys_dup2(in[0], 0) < 0 || sys_dup2(out[1], 1) < 0)
			sys_exit(126);
		sys_execve(BUSYBOX, argv, envp);
		sys_exit(127);
	}
	sys_close(in[0]);
	sys_close(out[1]);
	/* The writer's and the reader's turns alternate in one process: the
	 * program in the middle never waits for more than one chunk. */
	long sent = 0, got = 0, r;
	while (sent < n) {
		long want = n - sent < CHUNK ? n - sent : CHUNK;
		sent += check("write", sys_write(in[1], chunk, (__kernel_size_t)want));
		while (got + 2 * CHUNK <= sent && (r = check("read", sys_read(out[0], chunk, CHUNK))) > 0)
			got += r;
	}
	sys_close(in[1]);
	while ((r = check("read", sys_read(out[0], chunk, CHUNK))) > 0)
		got += r;
	reap(pid);
	if (measured)
		stop();
	sys_close(out[0]);
	return got;
}

static void copy_phase(const char *name, char *const argv[], long n)
{
	if (!have_busybox(name))
		return;
	memset(chunk, 's', sizeof chunk);
	/* Once unmeasured: the program's pages come into the page cache. */
	copy_through(argv, CHUNK, 0);
	char start_name[40];
	user_snprintf(start_name, sizeof start_name, "%s_start", name);
	phase(start_name, 1, "runs");
	if (copy_through(argv, 0, 1) != 0)
		fail(start_name, -EIO);
	phase(name, n, "bytes");
	long got = copy_through(argv, n, 1);
	if (got != n)
		fail(name, got);
}

void bench_stdio_copy(long n)
{
	char count[24];
	user_snprintf(count, sizeof count, "%ld", n);
	char *const argv[] = {"head", "-c", count, 0};
	copy_phase("stdio_copy", argv, n);
}

void bench_raw_copy(long n)
{
	char *const argv[] = {"cat", 0};
	copy_phase("raw_copy", argv, n);
}
