/* The system-call fuzzer, booted as /init: it prepares the environment,
 * then runs each phase's workers (one process each, its stream of calls
 * from the seed), watches the kernel log and the workers' progress, and
 * prints what it found and what each family reached.
 *
 * Settings come from the kernel command line as environment words:
 *   fzseed=N      the seed (1)              fzcalls=N    calls in all (100000)
 *   fzworkers=N   workers per phase (4)     fzphases=L   e.g. root,nobody,userns
 *   fztrace=1     every call printed        fzreplay=F   run the record lists of F
 *   fzstuck=S     a worker still this long is killed (2 virtual seconds)
 *   fzhang=S      no call completed this long is a hang (20)
 *   fzskip=L      families and descriptions never picked (fz_gen_skip)
 *   fzguided=1    the programs come from the host, over the simulator's
 *                 fuzzer port (guided.c), not from the generator
 * The lines it prints start with "fuzz: "; the host driver (tools/fuzz)
 * reads them. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>

#include "monitor.h"
#include "ops_internal.h"
#include "port.h"
#include "runtime.h"
#include "worker.h"

struct config {
	__u64 seed;
	__u32 calls, workers, stuck, hang;
	unsigned int phases[FZ_PHASES], nphases;
	int trace, guided;
	const char *replay, *skip;
};

static struct config cfg = {1, 100000, 4, 2, 20, {0, 1, 2}, 3, 0, 0, 0, 0};
static struct fz_stats *stats;
_Static_assert(FZ_STATS + sizeof(struct fz_stats) <= FZ_ENV, "the workers' record runs into the environment's");

static __u64 parse_u64(const char *s)
{
	__u64 v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (__u64)(*s++ - '0');
	return v;
}

static void parse_phases(const char *s)
{
	cfg.nphases = 0;
	while (*s && cfg.nphases < FZ_PHASES) {
		for (unsigned int p = 0; p < FZ_PHASES; p++) {
			__kernel_size_t n = strlen(fz_phase_names[p]);
			if (!strncmp(s, fz_phase_names[p], n) && (s[n] == ',' || !s[n])) {
				cfg.phases[cfg.nphases++] = p;
				break;
			}
		}
		while (*s && *s != ',')
			s++;
		if (*s == ',')
			s++;
	}
}

static void setting(const char *w)
{
	if (!strncmp(w, "fzseed=", 7))
		cfg.seed = parse_u64(w + 7);
	else if (!strncmp(w, "fzcalls=", 8))
		cfg.calls = (__u32)parse_u64(w + 8);
	else if (!strncmp(w, "fzworkers=", 10))
		cfg.workers = (__u32)parse_u64(w + 10);
	else if (!strncmp(w, "fzphases=", 9))
		parse_phases(w + 9);
	else if (!strncmp(w, "fztrace=", 8))
		cfg.trace = w[8] == '1';
	else if (!strncmp(w, "fzreplay=", 9))
		cfg.replay = w + 9;
	else if (!strncmp(w, "fzstuck=", 8))
		cfg.stuck = (__u32)parse_u64(w + 8);
	else if (!strncmp(w, "fzhang=", 7))
		cfg.hang = (__u32)parse_u64(w + 7);
	else if (!strncmp(w, "fzskip=", 7))
		cfg.skip = w + 7;
	else if (!strncmp(w, "fzguided=", 9))
		cfg.guided = w[9] == '1';
}

/* Virtual time in milliseconds. */
static __u64 now_ms(void)
{
	struct __kernel_timespec t;
	sys_clock_gettime(CLOCK_MONOTONIC, &t);
	return (__u64)t.tv_sec * 1000 + (__u64)t.tv_nsec / 1000000;
}

/* ---- the worker ---- */

/* A worker's list of records to replay, or none: the generator. */
struct source {
	const __u8 *list;
	__u32 size, at;
	struct fz_gen *gen;
	/* A list's records its worker's earlier generations began: the next
	 * generation goes on after them, as the run's next one went on with
	 * a stream of its own, and never makes the call that ended it again. */
	__u32 skip;
};

static struct fz_gen gen;
static struct fz_call replayed;

static const struct fz_call *next_record(struct source *s)
{
	if (s->gen)
		return fz_gen_next(s->gen);
	if (s->at >= s->size)
		return 0;
	unsigned int n = fz_unpack(&replayed, s->list + s->at, s->size - s->at);
	if (!n)
		return 0;
	s->at += n;
	return &replayed;
}

/* A trace line written whole: the worker's alarm interrupts a console
 * write now and then, and a lost line would hide a call. */
static void __attribute__((format(printf, 1, 2))) trace_print(const char *fmt, ...)
{
	char buf[640];
	user_va_list ap;
	user_va_start(ap, fmt);
	int n = user_vsnprintf(buf, sizeof buf, fmt, ap);
	user_va_end(ap);
	if (n > (int)sizeof buf - 1)
		n = (int)sizeof buf - 1;
	for (int at = 0; at < n;) {
		long r = sys_write(fz_console_fd, buf + at, (unsigned int)(n - at));
		if (r == -EINTR || r == -EAGAIN)
			continue;
		if (r <= 0)
			break;
		at += (int)r;
	}
}

static __attribute__((noreturn)) void worker_main(unsigned int phase, unsigned int w, __u32 quota, struct source *src)
{
	struct fz_worker_stats *st = &stats->w[w];
	/* The console stays open for traces and reports. */
	fz_console_fd = fz_worker_descriptors();
	const char *what = "";
	long r = fz_worker_setup(phase, w, FZ_CONFINED(w), &what);
	if (r) {
		/* A fault of its own: the phase would otherwise run without
		 * it, and one whose workers all fail would pass with no call. */
		user_dprintf(fz_console_fd, "fuzz: no-start worker=%u phase=%s generation=%u: %s: %ld\n", w,
			     fz_phase_names[phase], (unsigned int)st->generation, what, r);
		sys_exit_group(3);
	}
	if (src->gen) {
		fz_gen_init(src->gen, cfg.seed, phase, w, st->generation);
		fz_gen_skip(src->gen, cfg.skip);
	}
	if (cfg.guided)
		fz_guided_worker(phase, w, quota, st);
	__u64 hash = FZ_HASH_START;
	__u32 i = 0;
	if (src->list)
		for (; i < src->skip && next_record(src); i++)
			;
	for (; st->done < quota; i++) {
		const struct fz_call *c = next_record(src);
		if (!c)
			break;
		if (src->gen)
			hash = fz_stream_add(st, c);
		else
			st->prog_begun = i + 1;
		fz_worker_call(w, st, c, i, hash);
	}
	sys_exit_group(0);
}

long fz_worker_call(unsigned int w, struct fz_worker_stats *st, const struct fz_call *c, __u32 i, __u64 hash)
{
	char line[512];
	st->cur = i;
	st->desc = c->desc;
	if (cfg.trace) {
		fz_emit_line(c, 0, 0, line, sizeof line);
		trace_print("fuzz: trace %u.%u #%u %s\n", w, (unsigned int)st->generation, i, line);
	}
	/* The kernel code the call runs is recorded between the marks. */
	fz_port_put(w, FZ_PORT_BEGIN, i);
	long r = fz_exec(c);
	fz_port_put(w, FZ_PORT_END, 0);
	__u32 fresh = fz_port_get(w, FZ_PORT_END);
	if (fresh) {
		st->new_calls++;
		st->new_words += fresh;
	}
	/* The stream's hash so far: where a board's stream parts from the
	 * host's (ovrin-fuzz gen --hashes). */
	if (cfg.trace)
		trace_print("fuzz: trace %u.%u #%u = %ld h=%llx\n", w, (unsigned int)st->generation, i, r,
			    (unsigned long long)hash);
	unsigned int f = fz_desc_family(c->desc);
	st->calls[f]++;
	if (!sys_failed(r)) {
		st->ok[f]++;
		if (c->desc < 32 * FZ_DESC_WORDS)
			st->reached[c->desc / 32] |= 1u << (c->desc % 32);
	}
	st->done++;
	return r;
}

/* ---- the monitor ---- */

struct slot {
	long pid;
	int running, finished;
	__u32 last_done;
	__u64 last_move;
	int killed, continued;
	__u64 killed_at;
	__u32 deaths;
};

static struct slot slots[FZ_MAX_WORKERS];
static unsigned int faults;
static int kmsg = -1;

static void start(unsigned int phase, unsigned int w, unsigned int generation, __u32 quota, struct source *src)
{
	struct fz_worker_stats *st = &stats->w[w];
	fz_stream_begin(st, generation);
	long pid = sys_fork();
	if (pid == 0)
		worker_main(phase, w, quota, src);
	if (pid < 0) {
		user_printf("fuzz: cannot start worker %u: %ld\n", w, pid);
		slots[w].finished = 1;
		return;
	}
	st->pid = (__u32)pid;
	slots[w].pid = pid;
	slots[w].running = 1;
	slots[w].killed = 0;
	slots[w].last_done = st->done;
	slots[w].last_move = now_ms();
	user_printf("fuzz: worker %u pid %ld phase %s generation %u\n", w, pid, fz_phase_names[phase],
		    (unsigned int)st->generation);
}

static void positions(unsigned int n)
{
	char buf[512];
	int len = user_snprintf(buf, sizeof buf, "fuzz: positions");
	for (unsigned int w = 0; w < n && len < (int)sizeof buf - 32; w++)
		len += user_snprintf(buf + len, sizeof buf - (unsigned int)len, " w%u=%u.%u", w,
				     (unsigned int)stats->w[w].generation, (unsigned int)stats->w[w].cur);
	user_printf("%s\n", buf);
}

/* The program of worker w whose process was pid, newest first, or whose
 * group pid is in (a child of the program, which leads its own group; its
 * zombie keeps the group until the monitor reaps it): 0 when none of
 * those it keeps was. */
static const struct fz_program_ran *program_of(unsigned int w, long pid, long group)
{
	const struct fz_worker_stats *st = &stats->w[w];
	for (unsigned int k = 1; pid > 0 && k <= FZ_RAN_KEPT && k <= st->ran_next; k++) {
		const struct fz_program_ran *r = &st->ran[(st->ran_next - k) % FZ_RAN_KEPT];
		if (r->pid && (r->pid == (__u32)pid || r->pid == (__u32)group))
			return r;
	}
	return 0;
}

static int worker_of(long pid, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		if (pid > 0 && (stats->w[i].pid == (__u32)pid || stats->w[i].prog_pid == (__u32)pid))
			return (int)i;
	/* A program's process that has ended since it faulted, or a child
	 * of a program's. */
	long group = cfg.guided && pid > 0 ? fz_proc_group((unsigned int)pid) : -1;
	for (unsigned int i = 0; i < n; i++)
		if (program_of(i, pid, group))
			return (int)i;
	return -1;
}

/* A worker's processes killed: its group, and its program's (guided.c). */
static void kill_worker(unsigned int w)
{
	__u32 prog = stats->w[w].prog_pid;
	if (prog)
		sys_kill(-(int)prog, 9);
	sys_kill(-(int)slots[w].pid, 9);
	sys_kill((int)slots[w].pid, 9);
}

static void report_fault(const char *kind, int w, long pid, const char *rec)
{
	if (w < 0) {
		user_printf("fuzz: fault kind=%s worker=? pid=%ld: %s\n", kind, pid, rec);
		return;
	}
	const struct fz_worker_stats *st = &stats->w[w];
	unsigned int generation = st->generation, call = st->cur, desc = st->desc;
	char program[24] = "";
	if (cfg.guided) {
		/* The program whose process it was, which may have ended (and
		 * its worker gone on to the next) before the log was read: its
		 * call is then the last it began, the fault's or one after. */
		const struct fz_program_ran *r =
			program_of((unsigned int)w, pid, pid > 0 ? fz_proc_group((unsigned int)pid) : -1);
		unsigned int id = st->program;
		if (r) {
			id = r->id;
			generation = r->generation;
			if (r->ended) {
				call = r->begun ? r->begun - 1 : 0;
				desc = r->desc;
			}
		}
		user_snprintf(program, sizeof program, " program=%u", id);
	}
	const struct fz_desc *d = fz_desc_at(desc);
	user_printf("fuzz: fault kind=%s worker=%d phase=%s generation=%u%s call=%u desc=%s: %s\n", kind, w,
		    fz_phase_names[st->phase], generation, program, call, d ? d->name : "?", rec);
}

static void dump_tasks(void);

/* New kernel log records: faults reported with the worker they came in.
 * An oops names its task only on the report's "CPU: n PID: p" line after
 * the first: the fault waits for it a few records. */
static void scan_log(unsigned int n)
{
	static char rec[1024], pending[1024];
	static const char *pending_kind;
	static unsigned int pending_age;
	int saw = 0;
	while (fz_kmsg_next(kmsg, rec, sizeof rec)) {
		const char *kind = fz_fault_kind(rec);
		long pid = fz_fault_pid(rec);
		if (pending_kind && pid > 0) {
			report_fault(pending_kind, worker_of(pid, n), pid, pending);
			pending_kind = 0;
		} else if (pending_kind && ++pending_age > 8) {
			pending_kind = 0;
		}
		if (!kind)
			continue;
		int w = worker_of(pid, n);
		faults++;
		saw = 1;
		report_fault(kind, w, pid, rec);
		/* A hung task waits, more often than not, for a task that is
		 * not blocked itself and so is not in the report: the first
		 * one shows them all. */
		static int dumped;
		if (!strcmp(kind, "hung task") && !dumped) {
			dumped = 1;
			dump_tasks();
		}
		if (pid <= 0 && !pending_kind) {
			pending_kind = kind;
			pending_age = 0;
			strcpy(pending, rec);
		}
	}
	if (saw)
		positions(n);
}

static void print_progress(const char *phase, __u64 t0, __u64 *last_t, __u64 *last_calls, unsigned int n)
{
	__u64 t = now_ms(), calls = 0;
	for (unsigned int w = 0; w < n; w++)
		calls += stats->w[w].done;
	__u64 dt = t - *last_t;
	__u64 rate = dt ? (calls - *last_calls) * 1000 / dt : 0;
	user_printf("fuzz: progress %u.%03u s phase %s %llu calls %llu calls/s code=%u blocks=%u\n",
		    (unsigned int)((t - t0) / 1000), (unsigned int)((t - t0) % 1000), phase, (unsigned long long)calls,
		    (unsigned long long)rate, (unsigned int)fz_port_get(0, FZ_PORT_WORDS),
		    (unsigned int)fz_port_get(0, FZ_PORT_BLOCKS));
	*last_t = t;
	*last_calls = calls;
}

static void write_file(const char *path, const char *text, int trunc)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY | (trunc ? O_TRUNC : 0), 0);
	if (fd >= 0) {
		sys_write((int)fd, text, strlen(text));
		sys_close((int)fd);
	}
}

/* At a hang, every task's state and kernel stack on the console (the
 * kernel's threads and the workers' io threads as well as the workers):
 * the task the others wait for is often none the monitor watches. */
static void dump_tasks(void)
{
	write_file("/proc/sysrq-trigger", "t", 0);
}

/* What root's tracing and audit calls leave on slows every later call
 * down (a function tracer, probes on every function; a backlog of four
 * messages that every sender waits on): taken off now and then, by a
 * child, so that the monitor never waits on the tracer's locks. */
static long resetter;

static void reset_leftovers(void)
{
	/* The last one still at it: not another. */
	if (resetter > 0)
		return;
	resetter = sys_fork();
	if (resetter)
		return;
	/* A counted probe is another kind than its uncounted form: each
	 * goes by its own word ("!*:traceon:0"). */
	static const char *const probes[] = {
		"!*:traceon",	"!*:traceoff",	 "!*:snapshot",	    "!*:stacktrace",
		"!*:dump",	"!*:cpudump",	 "!*:enable_event", "!*:disable_event",
		"!*:traceon:0", "!*:traceoff:0", "!*:snapshot:0",   "!*:stacktrace:0",
	};
	write_file("/sys/kernel/tracing/current_tracer", "nop", 0);
	write_file("/sys/kernel/tracing/set_ftrace_filter", "", 1);
	for (unsigned int i = 0; i < sizeof probes / sizeof probes[0]; i++)
		write_file("/sys/kernel/tracing/set_ftrace_filter", probes[i], 0);
	write_file("/sys/kernel/tracing/set_ftrace_notrace", "", 1);
	write_file("/sys/kernel/tracing/set_event", "", 1);
	write_file("/sys/kernel/tracing/instances/fz0/current_tracer", "nop", 0);
	write_file("/sys/kernel/tracing/instances/fz0/set_event", "", 1);
	/* The instances trace_held left (their files were open, or it made
	 * them again). */
	for (unsigned int i = 0; i < 4; i++) {
		char dir[48];
		user_snprintf(dir, sizeof dir, "/sys/kernel/tracing/instances/fzh%u", i);
		sys_unlinkat(AT_FDCWD, dir, AT_REMOVEDIR);
	}
	/* A daemon that left its worker's group (or was stopped) keeps the
	 * backlog full for the rest of the phase: every audited call waits
	 * it out, and no worker finishes its set-up again. */
	unsigned int groups[2 * FZ_MAX_WORKERS], n = 0;
	for (unsigned int w = 0; w < FZ_MAX_WORKERS; w++) {
		if (slots[w].running && slots[w].pid > 0)
			groups[n++] = (unsigned int)slots[w].pid;
		if (slots[w].running && stats->w[w].prog_pid)
			groups[n++] = stats->w[w].prog_pid;
	}
	fz_env_reset_audit_daemon(groups, n);
	fz_env_reset_audit();
	sys_exit_group(0);
}

/* A worker that has not finished a call for a while: its state and
 * where in the kernel it waits. */
/* The first line of a /proc file of the worker's into buf. */
static void proc_line(unsigned int pid, const char *file, char *buf, unsigned int size)
{
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%u/%s", pid, file);
	long n = 0, fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd >= 0) {
		n = sys_read((int)fd, buf, size - 1);
		sys_close((int)fd);
	}
	buf[n > 0 ? n : 0] = 0;
	for (char *p = buf; *p; p++)
		if (*p == '\n') {
			/* the stack's first frames, on one line */
			if (p[1] && (p - buf) < 160)
				*p = '|';
			else {
				*p = 0;
				break;
			}
		}
}

static int slow(unsigned int w)
{
	char wchan[64], call[96], stack[200];
	if (fz_worker_stopped(stats->w[w].pid, stats->w[w].prog_pid))
		return 0;
	/* A guided worker waits for its program's process: that one is what
	 * is slow. */
	unsigned int pid = stats->w[w].prog_pid ? stats->w[w].prog_pid : stats->w[w].pid;
	char st = fz_proc_state(pid);
	proc_line(pid, "wchan", wchan, sizeof wchan);
	proc_line(pid, "syscall", call, sizeof call);
	proc_line(pid, "stack", stack, sizeof stack);
	const struct fz_desc *d = fz_desc_at(stats->w[w].desc);
	user_printf("fuzz: slow worker=%u generation=%u call=%u desc=%s state=%c wchan=%s syscall=%s stack=%s\n", w,
		    (unsigned int)stats->w[w].generation, (unsigned int)stats->w[w].cur, d ? d->name : "?", st, wchan,
		    call, stack);
	return 1;
}

/* Runs one phase's workers to their quotas; the calls they made. */
static __u64 run_phase(unsigned int phase, unsigned int n, __u32 quota, struct source *srcs)
{
	const char *name = fz_phase_names[phase];
	user_printf("fuzz: phase %s start workers=%u quota=%u\n", name, n, quota);
	reset_leftovers();
	memset(slots, 0, sizeof slots);
	for (unsigned int w = 0; w < n; w++) {
		memset(&stats->w[w], 0, sizeof stats->w[w]);
		stats->w[w].phase = phase;
		start(phase, w, 0, quota, &srcs[w]);
	}
	__u64 t0 = now_ms(), last_t = t0, last_calls = 0, last_any = t0, next_progress = t0 + 1000;
	__u64 next_reset = t0 + 200;
	__u32 last_total = 0;
	int hung = 0;
	for (;;) {
		struct pollfd p = {.fd = kmsg, .events = POLLIN};
		syscall3(__NR_poll, __SC(&p), kmsg >= 0 ? 1 : 0, 100);
		scan_log(n);
		int status;
		long pid;
		while ((pid = sys_wait4(-1, &status, WNOHANG | __WALL, 0)) > 0) {
			if (pid == resetter)
				resetter = 0;
			for (unsigned int w = 0; w < n; w++) {
				if (slots[w].pid != pid || !slots[w].running)
					continue;
				/* A worker that made the monitor its tracer reports its
				 * stops here: it has not ended, and left stopped it
				 * would keep what it made (an SQ thread spinning on its
				 * idle time) for the rest of the run.  It ends now, and
				 * its exit is the generation's end. */
				if (WIFSTOPPED(status)) {
					kill_worker(w);
					continue;
				}
				slots[w].running = 0;
				if (stats->w[w].prog_pid) {
					sys_kill(-(int)stats->w[w].prog_pid, 9);
					stats->w[w].prog_pid = 0;
				}
				fz_generation_end(pid);
				/* What the generator made, for the host to check. */
				if (!srcs[w].list && !cfg.guided) {
					char line[128];
					fz_stream_line(&stats->w[w], w, line, sizeof line);
					user_printf("%s", line);
				}
				/* A worker that exec'd a program which ended well has
				 * not finished its calls: only its count says so. */
				if (stats->w[w].done >= quota ||
				    (srcs[w].list && WIFEXITED(status) && !WEXITSTATUS(status))) {
					slots[w].finished = 1;
				} else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
					/* It could not even start: no point in trying again. */
					slots[w].finished = 1;
				} else {
					/* A worker its calls ended starts over, the next
					 * generation of its stream. */
					slots[w].deaths++;
					if (srcs[w].list && !cfg.guided)
						srcs[w].skip = stats->w[w].prog_begun;
					start(phase, w, stats->w[w].generation + 1, quota, &srcs[w]);
				}
			}
		}
		__u64 t = now_ms();
		__u32 total = 0;
		int running = 0;
		for (unsigned int w = 0; w < n; w++) {
			total += stats->w[w].done;
			if (!slots[w].running)
				continue;
			running++;
			if (stats->w[w].done != slots[w].last_done) {
				slots[w].last_done = stats->w[w].done;
				slots[w].last_move = t;
				slots[w].continued = 0;
			} else if (!slots[w].continued && t - slots[w].last_move > 300) {
				/* A worker that stopped itself goes on; one that waits
				 * says where. */
				if (!slow(w)) {
					sys_kill(-(int)slots[w].pid, 18 /* SIGCONT */);
					if (stats->w[w].prog_pid)
						sys_kill(-(int)stats->w[w].prog_pid, 18);
				}
				slots[w].continued = 1;
			} else if (!slots[w].killed && t - slots[w].last_move > 1000u * cfg.stuck) {
				const struct fz_desc *d = fz_desc_at(stats->w[w].desc);
				user_printf("fuzz: stuck worker=%u generation=%u call=%u desc=%s: killed\n", w,
					    (unsigned int)stats->w[w].generation, (unsigned int)stats->w[w].cur,
					    d ? d->name : "?");
				kill_worker(w);
				slots[w].killed = 1;
				slots[w].killed_at = t;
			} else if (slots[w].killed && t - slots[w].killed_at > 1000u * cfg.hang && !hung) {
				const struct fz_desc *d = fz_desc_at(stats->w[w].desc);
				user_printf(
					"fuzz: hang kind=unkillable worker=%u phase=%s generation=%u call=%u desc=%s\n",
					w, name, (unsigned int)stats->w[w].generation, (unsigned int)stats->w[w].cur,
					d ? d->name : "?");
				dump_tasks();
				faults++;
				hung = 1;
			}
		}
		if (total != last_total) {
			last_total = total;
			last_any = t;
		} else if (running && !hung && t - last_any > 1000u * cfg.hang) {
			user_printf("fuzz: hang kind=no-progress phase=%s seconds=%u\n", name, (unsigned int)cfg.hang);
			positions(n);
			dump_tasks();
			faults++;
			hung = 1;
		}
		if (t >= next_progress) {
			print_progress(name, t0, &last_t, &last_calls, n);
			next_progress = t + 1000;
		}
		if (phase == FZ_PHASE_ROOT && t >= next_reset) {
			reset_leftovers();
			next_reset = t + 200;
		}
		if (!running) {
			int all = 1;
			for (unsigned int w = 0; w < n; w++)
				all &= slots[w].finished;
			if (all)
				break;
		}
		/* Workers that cannot be killed hold the phase for good: give
		 * up on it once reported. */
		if (hung && t - last_any > 3000u * cfg.hang)
			break;
	}
	print_progress(name, t0, &last_t, &last_calls, n);
	__u64 calls = 0;
	for (unsigned int w = 0; w < n; w++) {
		calls += stats->w[w].done;
		if (slots[w].deaths)
			user_printf("fuzz: worker %u restarted %u times\n", w, slots[w].deaths);
		/* What the phase's processes left running goes with it. */
		if (slots[w].pid > 0)
			kill_worker(w);
	}
	/* So do those that left their worker's group (setsid, setpgid):
	 * one that kept a socket registered as the audit daemon would
	 * hold every later phase's audit messages in the backlog. */
	sys_kill(-1, 9);
	resetter = 0;
	user_printf("fuzz: phase %s done calls=%llu\n", name, (unsigned long long)calls);
	return calls;
}

/* ---- the summary ---- */

static __u64 fam_calls[FZ_PHASES][FZ_FAMILIES], fam_ok[FZ_PHASES][FZ_FAMILIES];
static __u32 reached[FZ_DESC_WORDS];
static __u64 new_calls;

static void gather(unsigned int phase, unsigned int n)
{
	__u64 calls[FZ_FAMILIES] = {0};
	for (unsigned int w = 0; w < n; w++) {
		for (unsigned int f = 0; f < FZ_FAMILIES; f++) {
			calls[f] += stats->w[w].calls[f];
			fam_ok[phase][f] += stats->w[w].ok[f];
		}
		for (unsigned int i = 0; i < FZ_DESC_WORDS; i++)
			reached[i] |= stats->w[w].reached[i];
		new_calls += stats->w[w].new_calls;
	}
	/* Each phase's share too, for a run that ends before its summary
	 * (a time limit, a board that stopped). */
	user_printf("fuzz: phase %s families", fz_phase_names[phase]);
	for (unsigned int f = 0; f < FZ_FAMILIES; f++) {
		fam_calls[phase][f] += calls[f];
		user_printf(" %s=%llu", fz_family_name(f), (unsigned long long)calls[f]);
	}
	user_printf("\n");
}

static void summary(__u64 total, __u64 t0)
{
	unsigned int ndescs = fz_desc_count();
	for (unsigned int f = 0; f < FZ_FAMILIES; f++) {
		__u64 calls = 0, ok = 0;
		unsigned int have = 0, got = 0;
		for (unsigned int p = 0; p < FZ_PHASES; p++) {
			calls += fam_calls[p][f];
			ok += fam_ok[p][f];
		}
		char missing[400];
		int len = 0;
		missing[0] = 0;
		for (unsigned int i = 0; i < ndescs; i++) {
			if (fz_desc_family(i) != f || !fz_desc_at(i)->weight)
				continue;
			have++;
			if (reached[i / 32] & (1u << (i % 32)))
				got++;
			else if (len < (int)sizeof missing - 40)
				len += user_snprintf(missing + len, sizeof missing - (unsigned int)len, " %s",
						     fz_desc_at(i)->name);
		}
		user_printf("fuzz: family %s calls=%llu ok=%llu reached=%u/%u", fz_family_name(f),
			    (unsigned long long)calls, (unsigned long long)ok, got, have);
		for (unsigned int p = 0; p < FZ_PHASES; p++)
			user_printf(" %s=%llu", fz_phase_names[p], (unsigned long long)fam_calls[p][f]);
		user_printf("\n");
		if (missing[0])
			user_printf("fuzz: unreached %s:%s\n", fz_family_name(f), missing);
	}
	/* What the port recorded: the kernel's code reached by the calls. */
	if (fz_port_on)
		user_printf("fuzz: coverage code=%u blocks=%u new_calls=%llu\n",
			    (unsigned int)fz_port_get(0, FZ_PORT_WORDS), (unsigned int)fz_port_get(0, FZ_PORT_BLOCKS),
			    (unsigned long long)new_calls);
	__u64 t = now_ms() - t0;
	user_printf("fuzz: done calls=%llu seconds=%u.%03u rate=%llu faults=%u\n", (unsigned long long)total,
		    (unsigned int)(t / 1000), (unsigned int)(t % 1000), (unsigned long long)(t ? total * 1000 / t : 0),
		    faults);
}

/* ---- replay files ----
 * "FZRP", then per worker: phase, number, the list's byte count (each a
 * word), then the packed records.  The phase word's second byte is the
 * step the worker runs in: the steps run one after another, each a phase
 * of its workers side by side (a set-up that failed after what workers
 * of an earlier phase did), step 0 first. */
#define REPLAY_STEPS 8u
static __u8 replay_buf[17 << 20];

struct replay_step {
	struct source srcs[FZ_MAX_WORKERS];
	unsigned int phase, n;
};
static struct replay_step steps[REPLAY_STEPS];

static long load_replay(const char *path, unsigned int *nsteps)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long size = 0, r;
	while (size < (long)sizeof replay_buf &&
	       (r = sys_read((int)fd, replay_buf + size, sizeof replay_buf - size)) > 0)
		size += r;
	sys_close((int)fd);
	if (size < 4 || memcmp(replay_buf, "FZRP", 4))
		return -EINVAL;
	long at = 4;
	*nsteps = 0;
	while (at + 12 <= size) {
		__u32 h[3];
		memcpy(h, replay_buf + at, 12);
		at += 12;
		unsigned int step = h[0] >> 8 & 0xff;
		if (h[1] >= FZ_MAX_WORKERS || at + (long)h[2] > size || step >= REPLAY_STEPS || h[0] >> 16)
			return -EINVAL;
		struct replay_step *s = &steps[step];
		s->phase = h[0] & 0xff;
		s->srcs[h[1]].list = replay_buf + at;
		s->srcs[h[1]].size = h[2];
		s->srcs[h[1]].at = 0;
		s->srcs[h[1]].gen = 0;
		if (h[1] + 1 > s->n)
			s->n = h[1] + 1;
		if (step + 1 > *nsteps)
			*nsteps = step + 1;
		at += h[2];
	}
	/* Workers between the listed ones run nothing. */
	for (unsigned int k = 0; k < *nsteps; k++)
		for (unsigned int w = 0; w < steps[k].n; w++)
			if (!steps[k].srcs[w].list)
				steps[k].srcs[w].list = replay_buf;
	return 0;
}

/* A module the image carries, loaded at the start: the board has no
 * modprobe to load it on demand.  The planted fault's test module
 * (tests/modules/mt_deep) is carried only by the fuzzer's planted test's
 * initramfs; the packet family (af_packet) by every fuzzing image, so
 * that the packet calls reach the family from the first call on. */
static void load_module_file(const char *path, const char *what)
{
	int fd = (int)sys_openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
	if (fd < 0)
		return;
	long r = syscall3(__NR_finit_module, fd, __SC(""), 0);
	sys_close(fd);
	user_printf("fuzz: %s module loaded: %ld\n", what, r);
}

int main(int argc, char **argv, char **envp)
{
	/* Only as process 1: a worker's exec may reach this program through
	 * a link it made, and that run ends at once. */
	if (sys_getpid() != 1)
		return 0;
	for (int i = 1; i < argc; i++)
		setting(argv[i]);
	for (char **e = envp; *e; e++)
		setting(*e);
	if (cfg.workers < 1)
		cfg.workers = 1;
	if (cfg.workers > FZ_MAX_WORKERS)
		cfg.workers = FZ_MAX_WORKERS;
	if (!cfg.nphases)
		parse_phases("root,nobody,userns");
	fz_env_prepare();
	load_module_file("/lib/modules/mt_deep.ko", "planted");
	load_module_file("/lib/modules/af_packet.ko", "packet");
	/* The monitor runs first whenever it may: workers at real-time
	 * priorities would otherwise starve it. */
	int prio = 99;
	syscall3(__NR_sched_setscheduler, 0, SCHED_FIFO | SCHED_RESET_ON_FORK, __SC(&prio));
	long m = sys_mmap2((void *)FZ_STATS, (sizeof(struct fz_stats) + 4095) & ~4095u, PROT_READ | PROT_WRITE,
			   MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	if (sys_failed(m)) {
		user_printf("fuzz: no shared record: %ld\n", m);
		return 1;
	}
	stats = (struct fz_stats *)m;
	/* The simulator's port, which the workers inherit: kernel coverage,
	 * and with a host on its channel, the programs. */
	__u32 port = fz_port_map();
	if (cfg.guided && !(port & FZ_PORT_GUIDED)) {
		user_printf("fuzz: fzguided=1, but the simulator has no host on its fuzz channel\n");
		return 1;
	}
	kmsg = fz_kmsg_open();
	static struct source srcs[FZ_MAX_WORKERS];
	__u64 t0 = now_ms(), total = 0;
	if (cfg.replay) {
		unsigned int nsteps = 0;
		long r = load_replay(cfg.replay, &nsteps);
		user_printf("fuzz: start replay=%s workers=%u phase=%s", cfg.replay, nsteps ? steps[0].n : 0,
			    fz_phase_names[steps[0].phase % FZ_PHASES]);
		for (unsigned int k = 1; k < nsteps; k++)
			user_printf(" then workers=%u phase=%s", steps[k].n,
				    fz_phase_names[steps[k].phase % FZ_PHASES]);
		user_printf("\n");
		if (r || !nsteps || !steps[0].n) {
			user_printf("fuzz: cannot replay %s: %ld\n", cfg.replay, r);
			return 1;
		}
		for (unsigned int k = 0; k < nsteps; k++) {
			if (!steps[k].n)
				continue;
			total += run_phase(steps[k].phase % FZ_PHASES, steps[k].n, 0xffffffffu, steps[k].srcs);
			gather(steps[k].phase % FZ_PHASES, steps[k].n);
		}
	} else {
		user_printf("fuzz: start seed=%llu calls=%u workers=%u phases=", (unsigned long long)cfg.seed,
			    cfg.calls, cfg.workers);
		for (unsigned int p = 0; p < cfg.nphases; p++)
			user_printf("%s%s", p ? "," : "", fz_phase_names[cfg.phases[p]]);
		user_printf(" descriptions=%u skip=%s coverage=%s\n", fz_desc_count(), cfg.skip ? cfg.skip : "",
			    cfg.guided ? "guided"
			    : port     ? "recorded"
				       : "none");
		if (fz_gen_skip(&gen, cfg.skip)) {
			user_printf("fuzz: fzskip=%s names neither a family nor a description\n", cfg.skip);
			return 1;
		}
		__u32 quota = cfg.calls / (cfg.nphases * cfg.workers);
		for (unsigned int p = 0; p < cfg.nphases; p++) {
			for (unsigned int w = 0; w < cfg.workers; w++) {
				srcs[w].gen = &gen;
				srcs[w].list = 0;
			}
			total += run_phase(cfg.phases[p], cfg.workers, quota ? quota : 1, srcs);
			gather(cfg.phases[p], cfg.workers);
		}
	}
	scan_log(0);
	summary(total, t0);
	return faults ? 1 : 0;
}
