/* The guided worker (worker.h): the programs come from the fuzzer's host
 * through the simulator's port, which records what each call reached; the
 * host keeps what reached new code and mutates it (tools/fuzz).  Each
 * program runs in a child of the worker, with fresh slots, so that it finds
 * the process as the host's minimising and replays do (what one program
 * changes in its process, its identity, its filters, its limits, goes with
 * it).  The kernel's state and the worker's scratch tree are shared with
 * the programs before it. */
#include <ovrin/errno.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/syscall.h>

#include "port.h"
#include "runtime.h"
#include "worker.h"

/* The largest program a host gives (ovrin-fuzz keeps its programs under
 * it). */
#define PROGRAM_MAX (256u << 10)

/* A program's call that has not returned for this long is ended. */
#define STILL_MS 1000

static __u8 program[PROGRAM_MAX] __attribute__((aligned(8)));

static __u64 now_ms(void)
{
	struct __kernel_timespec t;
	sys_clock_gettime(CLOCK_MONOTONIC, &t);
	return (__u64)t.tv_sec * 1000 + (__u64)t.tv_nsec / 1000000;
}
static struct fz_call record;

static __attribute__((noreturn)) void run_program(unsigned int w, __u32 len, struct fz_worker_stats *st,
						  struct fz_program_ran *ran)
{
	/* Named before its first call: the worker's own store of the pid
	 * may come after the call that faults. */
	ran->pid = (__u32)sys_getpid();
	/* Its own group: what it starts goes with it when it ends. */
	syscall2(__NR_setpgid, 0, 0);
	fz_program_start();
	for (__u32 at = 0, i = 0; at < len; i++) {
		unsigned int n = fz_unpack(&record, program + at, len - at);
		if (!n)
			break;
		at += n;
		__u64 hash = fz_program_add(st, &record);
		fz_worker_call(w, st, &record, i, hash);
	}
	sys_exit_group(0);
}

void fz_guided_worker(unsigned int phase, unsigned int w, __u32 quota, struct fz_worker_stats *st)
{
	volatile __u32 *port = fz_port_slot(w);
	while (st->done < quota) {
		port[FZ_PORT_REQUEST / 4] = phase << 24 | (st->generation & 0xffffff);
		__u32 id = port[FZ_PORT_REQUEST / 4], len = port[FZ_PORT_LENGTH / 4];
		if (!len || len > PROGRAM_MAX)
			break;
		for (__u32 i = 0; i < (len + 3) / 4; i++) {
			__u32 v = port[FZ_PORT_DATA / 4];
			for (unsigned int k = 0; k < 4 && 4 * i + k < len; k++)
				program[4 * i + k] = (__u8)(v >> (8 * k));
		}
		st->program = id;
		fz_program_begin(st);
		struct fz_program_ran *ran = &st->ran[st->ran_next % FZ_RAN_KEPT];
		ran->ended = 0;
		ran->pid = 0;
		ran->id = id;
		ran->generation = st->generation;
		ran->begun = 0;
		st->ran_next++;
		long pid = sys_fork();
		if (pid == 0)
			run_program(w, len, st, ran);
		int status = 0;
		if (pid > 0) {
			ran->pid = (__u32)pid;
			st->prog_pid = (__u32)pid;
			__u32 last = st->done;
			__u64 moved = now_ms();
			for (;;) {
				long r = sys_wait4((int)pid, &status, WUNTRACED | __WALL, 0);
				if (r == -EINTR) {
					/* The worker's alarm: a program whose call has not
					 * returned for a second waits for something nothing
					 * will do (a wait the alarm does not break), and
					 * ends, before the monitor takes the worker for
					 * stuck. */
					__u64 t = now_ms();
					if (st->done != last) {
						last = st->done;
						moved = t;
					} else if (t - moved > STILL_MS) {
						sys_kill(-(int)pid, 9);
						sys_kill((int)pid, 9);
						moved = t;
					}
					continue;
				}
				/* A program that stops (or asked to be traced, which
				 * makes the worker its tracer) would hold the worker:
				 * it ends there. */
				if (r == pid && WIFSTOPPED(status)) {
					sys_kill(-(int)pid, 9);
					sys_kill((int)pid, 9);
					continue;
				}
				break;
			}
			/* What it started goes with it. */
			sys_kill(-(int)pid, 9);
			ran->begun = st->prog_begun;
			ran->desc = st->desc;
			ran->ended = 1;
			st->prog_pid = 0;
		}
		__u32 code = WIFEXITED(status) ? (__u32)WEXITSTATUS(status) : (__u32)WTERMSIG(status);
		__u32 begun;
		__u64 hash = fz_program_hashed(st, &begun);
		port[FZ_PORT_HASH_LO / 4] = (__u32)hash;
		port[FZ_PORT_HASH_HI / 4] = (__u32)(hash >> 32);
		/* The records begun, which the hash covers (the last of them may
		 * not have ended: its process killed in it). */
		port[FZ_PORT_DONE / 4] =
			(begun & 0xffff) | (code & 0xff) << 16 | (pid > 0 && !WIFEXITED(status) ? 1u << 24 : 0);
	}
	sys_exit_group(0);
}
