/* The events of a process's life, its signals, its interval timers and
 * its control groups, read back from a tracing instance's trace_pipe:
 * each case enables its events, makes the kernel do what they record and
 * finds the lines, with this program's pids, names and values. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/prctl.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "trace_instance.h"

#define SELF "/bin/proc_events"

static struct tev t;

/* A table of lines a case expects: event and a part of its line. */
struct want {
	const char *event;
	char line[96];
};

static void expect_lines(const char *text, const struct want *w, int n)
{
	for (int i = 0; i < n; i++) {
		if (tev_has(text, w[i].event, w[i].line))
			continue;
		user_printf("proc_events: no \"%s: ...%s...\" in:\n%s\n", w[i].event, w[i].line, text);
		UT_EXPECT(0);
	}
}

UTEST(a_child_forked_renamed_execed_exited_and_waited_for)
{
	static const char *const events[] = {"sched/sched_process_fork",
					     "sched/sched_process_exec",
					     "sched/sched_process_exit",
					     "sched/sched_process_wait",
					     "sched/sched_process_free",
					     "sched/sched_wakeup_new",
					     "task",
					     0};
	UT_ASSERT(tev_open(&t, "procev_life", events) == 0);
	long me = sys_getpid();
	long pid = sys_fork();
	if (pid == 0) {
		sys_prctl(PR_SET_NAME, (unsigned long)"evchild", 0, 0, 0);
		char *argv[] = {SELF, "exit7", 0};
		sys_execve(SELF, argv, 0);
		sys_exit(1);
	}
	UT_ASSERT(pid > 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT(WIFEXITED(status) && WEXITSTATUS(status) == 7);
	const char *text = tev_drain(&t);
	struct want w[8] = {
		{"sched_process_fork", ""}, {"sched_wakeup_new", ""},	{"task_newtask", ""},
		{"task_rename", ""},	    {"sched_process_exec", ""}, {"sched_process_exit", ""},
		{"sched_process_wait", ""}, {"sched_process_free", ""},
	};
	user_snprintf(w[0].line, sizeof w[0].line, "comm=proc_events pid=%ld child_comm=proc_events child_pid=%ld", me,
		      pid);
	user_snprintf(w[1].line, sizeof w[1].line, "comm=proc_events pid=%ld prio=120 target_cpu=000", pid);
	user_snprintf(w[2].line, sizeof w[2].line, "pid=%ld comm=proc_events clone_flags=", pid);
	user_snprintf(w[3].line, sizeof w[3].line, "pid=%ld oldcomm=proc_events newcomm=evchild", pid);
	user_snprintf(w[4].line, sizeof w[4].line, "filename=" SELF " pid=%ld old_pid=%ld", pid, pid);
	user_snprintf(w[5].line, sizeof w[5].line, "comm=proc_events pid=%ld prio=120", pid);
	user_snprintf(w[6].line, sizeof w[6].line, "comm=proc_events pid=%ld prio=120", pid);
	user_snprintf(w[7].line, sizeof w[7].line, "comm=proc_events pid=%ld prio=120", pid);
	expect_lines(text, w, 8);
	tev_close(&t);
}

static volatile int usr1_seen, alarm_seen;

static void on_usr1(int sig)
{
	(void)sig;
	usr1_seen++;
}

static void on_alarm(int sig)
{
	(void)sig;
	alarm_seen++;
}

static long handle(int sig, void (*fn)(int), unsigned long flags)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = fn;
	sa.sa_flags = flags;
	return sys_rt_sigaction(sig, &sa, 0);
}

UTEST(signals_generated_with_their_fate_and_delivered_with_their_action)
{
	static const char *const events[] = {"signal", 0};
	UT_ASSERT(tev_open(&t, "procev_signal", events) == 0);
	long me = sys_getpid();
	UT_ASSERT(handle(SIGUSR1, on_usr1, SA_RESTART) == 0);
	UT_ASSERT(handle(SIGUSR2, SIG_IGN, 0) == 0);
	/* Delivered; then, blocked, a second one finds the first pending. */
	usr1_seen = 0;
	sys_kill((int)me, SIGUSR1);
	unsigned long long usr1 = 1ULL << (SIGUSR1 - 1), none = 0;
	sys_rt_sigprocmask(SIG_BLOCK, &usr1, 0);
	sys_kill((int)me, SIGUSR1);
	sys_kill((int)me, SIGUSR1);
	sys_rt_sigprocmask(SIG_SETMASK, &none, 0);
	sys_kill((int)me, SIGUSR2);
	UT_EXPECT_EQ(usr1_seen, 2);
	const char *text = tev_drain(&t);
	struct want w[4] = {
		{"signal_generate", ""},
		{"signal_generate", ""},
		{"signal_generate", ""},
		{"signal_deliver", ""},
	};
	const char *fmt = "sig=%d errno=0 code=0 comm=proc_events pid=%ld grp=1 res=%d";
	user_snprintf(w[0].line, sizeof w[0].line, fmt, SIGUSR1, me, 0);
	user_snprintf(w[1].line, sizeof w[1].line, fmt, SIGUSR1, me, 2);
	user_snprintf(w[2].line, sizeof w[2].line, fmt, SIGUSR2, me, 1);
	user_snprintf(w[3].line, sizeof w[3].line, "sig=%d errno=0 code=0 sa_handler=%lx sa_flags=%lx", SIGUSR1,
		      (unsigned long)on_usr1, (unsigned long)SA_RESTART);
	expect_lines(text, w, 4);
	handle(SIGUSR2, SIG_DFL, 0);
	tev_close(&t);
}

static long setitimer(int which, long value_us, long interval_us)
{
	struct __kernel_old_itimerval v = {{interval_us / 1000000, interval_us % 1000000},
					   {value_us / 1000000, value_us % 1000000}};
	return syscall3(__NR_setitimer, which, __SC(&v), 0);
}

UTEST(interval_timers_set_and_expired)
{
	UT_ASSERT(utest_clock_runs());
	static const char *const events[] = {"timer/itimer_state", "timer/itimer_expire", 0};
	UT_ASSERT(tev_open(&t, "procev_itimer", events) == 0);
	UT_ASSERT(handle(SIGALRM, on_alarm, 0) == 0);
	alarm_seen = 0;
	UT_ASSERT(setitimer(ITIMER_REAL, 10000, 0) == 0);
	struct __kernel_timespec nap = {0, 50000000};
	for (int i = 0; i < 10 && !alarm_seen; i++)
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, 0);
	UT_EXPECT_EQ(alarm_seen, 1);
	UT_ASSERT(setitimer(ITIMER_VIRTUAL, 5000000, 250000) == 0);
	UT_ASSERT(setitimer(ITIMER_VIRTUAL, 0, 0) == 0);
	const char *text = tev_drain(&t);
	struct want w[4] = {
		{"itimer_state", "which=0 expires=0 it_value=0.010000 it_interval=0.000000"},
		{"itimer_expire", ""},
		{"itimer_state", " it_value=5.000000 it_interval=0.250000"},
		{"itimer_state", "which=1 expires=0 it_value=0.000000 it_interval=0.000000"},
	};
	user_snprintf(w[1].line, sizeof w[1].line, "which=0 pid=%ld now=0", sys_getpid());
	expect_lines(text, w, 4);
	/* The CPU-time timer arms an absolute expiry, never 0. */
	UT_EXPECT(!tev_has(text, "itimer_state", "which=1 expires=0 it_value=5."));
	handle(SIGALRM, SIG_DFL, 0);
	tev_close(&t);
}

#define CG "/pevcg"

UTEST(a_cgroup_made_entered_left_and_removed)
{
	static const char *const events[] = {"cgroup", 0};
	UT_ASSERT(tev_open(&t, "procev_cgroup", events) == 0);
	sys_mkdirat(AT_FDCWD, CG, 0755);
	UT_ASSERT(sys_mount("none", CG, "cgroup2", 0, 0) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, CG "/pev", 0755) == 0);
	int go[2];
	UT_ASSERT(sys_pipe2(go, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c;
		sys_close(go[1]);
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	sys_close(go[0]);
	char num[16];
	user_snprintf(num, sizeof num, "%ld", pid);
	UT_EXPECT(tev_write(CG "/pev/cgroup.procs", num) > 0);
	sys_close(go[1]);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, CG "/pev", AT_REMOVEDIR), 0);
	syscall2(__NR_umount, __SC(CG), 0);
	const char *text = tev_drain(&t);
	struct want w[5] = {
		{"cgroup_mkdir", "root=0 id="},
		{"cgroup_mkdir", " level=1 path=/pev"},
		{"cgroup_attach_task", ""},
		{"cgroup_notify_populated", " level=1 path=/pev val=1"},
		{"cgroup_notify_populated", " level=1 path=/pev val=0"},
	};
	user_snprintf(w[2].line, sizeof w[2].line, " dst_level=1 dst_path=/pev pid=%ld comm=proc_events", pid);
	expect_lines(text, w, 5);
	UT_EXPECT(tev_has(text, "cgroup_rmdir", " level=1 path=/pev"));
	tev_close(&t);
}

int main(int argc, char **argv)
{
	/* The program the first case runs in its child. */
	if (argc > 1 && !strcmp(argv[1], "exit7"))
		return 7;
	return utest_run(argc > 0 ? argv[0] : 0);
}
