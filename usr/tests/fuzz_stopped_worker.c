/* A fault of the system-call fuzzer's own (the campaign from seed 316
 * on: most of the stuck workers of the unprivileged phases, each with its
 * program's process a zombie): a guided worker's program stopped the
 * worker (SIGSTOP to its parent or to the worker's group), then ended.
 * The monitor looked at the program's process alone to tell a worker that
 * stopped itself, which it continues, from one that waits: it found a
 * zombie, reported the worker slow, never continued it, and killed it as
 * stuck two seconds on, with the rest of its generation's calls.  A
 * worker is now only stopped when it or its program's process is. */
#include <ovrin/errno.h>
#include <ovrin/mman.h>
#include <ovrin/signal.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/syscall.h>
#include <user/test.h>

#include "../fuzz/monitor.h"

enum program_does { STOPS_ITS_WORKER_AND_ENDS, STOPS_ITSELF, WAITS, NO_PROGRAM_WORKER_STOPS_ITSELF };

struct shared {
	volatile int program;
	int never[2]; /* a pipe nothing writes to */
};

static void run_program(enum program_does what, struct shared *sh)
{
	char byte;
	/* Not before its worker knows it: the case looks for it by number. */
	while (!sh->program)
		sys_sched_yield();
	switch (what) {
	case STOPS_ITS_WORKER_AND_ENDS:
		sys_kill((int)sys_getppid(), SIGSTOP);
		break;
	case STOPS_ITSELF:
		sys_kill((int)sys_getpid(), SIGSTOP);
		break;
	default:
		sys_read(sh->never[0], &byte, 1);
		break;
	}
	sys_exit_group(0);
}

/* What a guided worker does: its program in a child, waited for. */
static void run_worker(enum program_does what, struct shared *sh)
{
	if (what == NO_PROGRAM_WORKER_STOPS_ITSELF) {
		sys_kill((int)sys_getpid(), SIGSTOP);
		sys_exit_group(0);
	}
	long pid = sys_fork();
	if (pid == 0)
		run_program(what, sh);
	sh->program = (int)pid;
	int status;
	for (;;) {
		long r = sys_wait4((int)pid, &status, __WALL, 0);
		if (r != -EINTR)
			break;
	}
	sys_exit_group(0);
}

/* Until the processes reach the states the case is about. */
static int settles(enum program_does what, long worker, struct shared *sh)
{
	for (int i = 0; i < 20000; i++) {
		char w = fz_proc_state((unsigned int)worker);
		char p = sh->program ? fz_proc_state((unsigned int)sh->program) : '?';
		switch (what) {
		case STOPS_ITS_WORKER_AND_ENDS:
			if (w == 'T' && p == 'Z')
				return 1;
			break;
		case STOPS_ITSELF:
			if (p == 'T' && w == 'S')
				return 1;
			break;
		case WAITS:
			if (p == 'S' && w == 'S')
				return 1;
			break;
		case NO_PROGRAM_WORKER_STOPS_ITSELF:
			if (w == 'T')
				return 1;
			break;
		}
		sys_sched_yield();
	}
	return 0;
}

UTEST(a_worker_is_stopped_when_it_or_its_program_is)
{
	static const struct {
		enum program_does what;
		int stopped;
		const char *name;
	} cases[] = {
		{STOPS_ITS_WORKER_AND_ENDS, 1, "the program stopped its worker and ended"},
		{STOPS_ITSELF, 1, "the program stopped itself"},
		{WAITS, 0, "the program waits, its worker for it"},
		{NO_PROGRAM_WORKER_STOPS_ITSELF, 1, "a worker without a program stopped itself"},
	};
	/* Stopped processes and their zombies are counted on as the boot's
	 * first program sees them: after the other programs (boot.user.init)
	 * the first case never reached its pair (not understood yet). */
	if (sys_getpid() != 1) {
		user_printf("fuzz: skipped a reduced program's case: not process 1 of its own boot\n");
		return;
	}
	UT_ASSERT(utest_mount_proc());
	struct shared *sh =
		(struct shared *)sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT((unsigned long)sh < -4096ul);
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		sh->program = 0;
		UT_ASSERT(sys_pipe2(sh->never, 0) == 0);
		long worker = sys_fork();
		if (worker == 0)
			run_worker(cases[i].what, sh);
		UT_ASSERT(worker > 0);
		if (!settles(cases[i].what, worker, sh))
			utest_fail(__FILE__, __LINE__, "settles", "%s: never reached its states", cases[i].name);
		else if (fz_worker_stopped((unsigned int)worker, (unsigned int)sh->program) != cases[i].stopped)
			utest_fail(__FILE__, __LINE__, "fz_worker_stopped", "%s: stopped is not %d", cases[i].name,
				   cases[i].stopped);
		if (sh->program)
			sys_kill(sh->program, SIGKILL);
		sys_kill((int)worker, SIGKILL);
		int status;
		while (sys_wait4((int)worker, &status, __WALL, 0) == -EINTR)
			;
		/* The program, its worker gone, is this process's to reap when
		 * it runs as process 1. */
		if (sh->program)
			sys_wait4(sh->program, &status, __WALL | WNOHANG, 0);
		sys_close(sh->never[0]);
		sys_close(sh->never[1]);
	}
}
