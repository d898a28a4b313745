/* The user benchmarks of pipes and UNIX stream sockets: round trips to a
 * child, the pipe work of one without the switches, and bandwidth. */
#include <ovrin/socket.h>
#include <user/string.h>
#include "ubench.h"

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
	count(name, "switches-of-parent", (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	sys_close(there[1]);
	sys_close(back[0]);
	reap(pid);
}

/* One byte to the child over one pipe, back over the other. */
void bench_pipe_rtt(long n)
{
	pipe_rtt("pipe_rtt", n, 1);
}

/* The same with 64 bytes, as a UNIX socket pair's round trip is measured:
 * copies of 64 bytes and more take the user copies' long path. */
void bench_pipe_rtt64(long n)
{
	pipe_rtt("pipe_rtt64", n, 64);
}

char chunk[CHUNK];

/* PIPE_BYTES in CHUNK-sized writes to a child that reads CHUNK at a
 * time; the child says on a second pipe when it has read them all. */
void bench_pipe_bw(long n)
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

/* The pipe work of a round trip without the switches: one byte written
 * to a pipe and read back by the same process, which never blocks.  A
 * round trip is two of these and two process switches. */
void bench_pipe_local(long n)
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

/* 64 bytes to the child over a UNIX stream socket pair, and back. */
void bench_unix_rtt(long n)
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
void bench_unix_bw(long n)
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
