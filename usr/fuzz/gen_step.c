/* The generator's steps: the pool a worker's stream makes first, then
 * calls picked by family (weighted for the phase) and by description,
 * a resource a call needs made first when the pool has none, and the
 * records handed out one by one. */
#include <ovrin/sched.h>
#include <user/string.h>

#include "calls.h"

const struct fz_family_table *const fz_family_tables[FZ_FAMILIES] = {
	[FZ_F_FS] = &fz_fs_table,	[FZ_F_MM] = &fz_mm_table,
	[FZ_F_PROC] = &fz_proc_table,	[FZ_F_SIGNAL] = &fz_signal_table,
	[FZ_F_IPC] = &fz_ipc_table,	[FZ_F_EVENT] = &fz_event_table,
	[FZ_F_NET] = &fz_net_table,	[FZ_F_NETLINK] = &fz_netlink_table,
	[FZ_F_BPF] = &fz_bpf_table,	[FZ_F_URING] = &fz_uring_table,
	[FZ_F_KEYS] = &fz_keys_table,	[FZ_F_PERF] = &fz_perf_table,
	[FZ_F_TRACE] = &fz_trace_table, [FZ_F_CGROUP] = &fz_cgroup_table,
	[FZ_F_NS] = &fz_ns_table,	[FZ_F_APPARMOR] = &fz_apparmor_table,
	[FZ_F_TTY] = &fz_tty_table,	[FZ_F_MOUNT] = &fz_mount_table,
};

/* How often each family runs, by phase: the unprivileged phases spend
 * less on what only root may do, never nothing (the refusals are worth
 * reaching). */
static const __u8 family_weight[FZ_FAMILIES][FZ_PHASES] = {
	[FZ_F_FS] = {14, 14, 14}, [FZ_F_MM] = {7, 7, 7},     [FZ_F_PROC] = {6, 6, 6},	[FZ_F_SIGNAL] = {7, 7, 7},
	[FZ_F_IPC] = {5, 5, 5},	  [FZ_F_EVENT] = {6, 6, 6},  [FZ_F_NET] = {10, 10, 10}, [FZ_F_NETLINK] = {9, 6, 9},
	[FZ_F_BPF] = {8, 6, 7},	  [FZ_F_URING] = {7, 7, 7},  [FZ_F_KEYS] = {5, 5, 5},	[FZ_F_PERF] = {4, 4, 4},
	[FZ_F_TRACE] = {5, 2, 2}, [FZ_F_CGROUP] = {4, 4, 4}, [FZ_F_NS] = {3, 3, 4},	[FZ_F_APPARMOR] = {4, 2, 2},
	[FZ_F_TTY] = {4, 4, 4},	  [FZ_F_MOUNT] = {4, 2, 5},
};

/* What makes a resource of each kind when a call needs one. */
static const char *const producers[FZ_KINDS] = {
	[FZ_K_FILE] = "openat",
	[FZ_K_DIR] = "openat$dir",
	[FZ_K_PIPE] = "pipe2",
	[FZ_K_SOCK] = "socket$unix",
	[FZ_K_EPOLL] = "epoll_create1",
	[FZ_K_EVENTFD] = "eventfd2",
	[FZ_K_TIMERFD] = "timerfd_create",
	[FZ_K_SIGNALFD] = "signalfd4",
	[FZ_K_INOTIFY] = "inotify_init1",
	[FZ_K_FANOTIFY] = "fanotify_init",
	[FZ_K_PIDFD] = "pidfd_open",
	[FZ_K_MEMFD] = "memfd_create",
	[FZ_K_PERF] = "perf_event_open",
	[FZ_K_BPF_MAP] = "bpf$map_create",
	[FZ_K_BPF_PROG] = "bpf$prog_load",
	[FZ_K_URING] = "uring_setup",
	[FZ_K_PTM] = "openat$ptmx",
	[FZ_K_PTS] = "ioctl$ptpeer",
	[FZ_K_MQ] = "mq_open",
	[FZ_K_FSCTX] = "fsopen",
	[FZ_K_MNT] = "open_tree",
	[FZ_K_NSFD] = "openat$ns",
	[FZ_K_SYSFILE] = "openat$sys",
	[FZ_K_PID] = "spawn",
	[FZ_K_KEY] = "add_key",
	[FZ_K_SHM] = "shmget",
	[FZ_K_MSQ] = "msgget",
	[FZ_K_SEM] = "semget",
	[FZ_K_TIMER] = "timer_create",
	[FZ_K_GENL] = "genl_family",
	[FZ_K_AIO] = "io_setup",
	[FZ_K_BPF_OTHER] = "bpf$btf_load",
	[FZ_K_LISTENER] = "seccomp",
};

/* The pool every stream starts with, in this order. */
static const char *const pool[] = {
	"openat",
	"openat",
	"openat$dir",
	"pipe2",
	"socketpair",
	"socket$unix",
	"socket$inet",
	"socket$inet",
	"socket$netlink",
	"epoll_create1",
	"eventfd2",
	"timerfd_create",
	"signalfd4",
	"inotify_init1",
	"fanotify_init",
	"spawn",
	"pidfd_open",
	"memfd_create",
	"perf_event_open",
	"bpf$map_create",
	"bpf$map_create",
	"bpf$prog_load",
	"uring_setup",
	"openat$ptmx",
	"ioctl$ptpeer",
	"mq_open",
	"fsopen",
	"openat$ns",
	"openat$sys",
	"add_key",
	"shmget",
	"msgget",
	"semget",
	"timer_create",
	"genl_family",
	"io_setup",
	"openat$cgroup_open",
};
#define POOL (sizeof pool / sizeof pool[0])

/* A stream's pool comes after the worker's own namespaces, which the
 * prologue's first step may make (the root of a new user namespace
 * reaches little without them). */
#define PROLOGUE (POOL + 1)

static __u64 mix(__u64 seed, unsigned int phase, unsigned int worker, unsigned int generation)
{
	return seed * 0x9e3779b97f4a7c15ull ^ ((__u64)phase << 56) ^ ((__u64)worker << 40) ^ generation;
}

void fz_gen_init(struct fz_gen *g, __u64 seed, unsigned int phase, unsigned int worker, unsigned int generation)
{
	memset(g, 0, sizeof *g);
	__u64 x = mix(seed, phase, worker, generation);
	for (int i = 0; i < 2; i++) {
		__u64 z = (x += 0x9e3779b97f4a7c15ull);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
		g->rng.s[i] = z ^ (z >> 31);
	}
	if (!g->rng.s[0] && !g->rng.s[1])
		g->rng.s[0] = 1;
	g->phase = phase < FZ_PHASES ? phase : 0;
	g->worker = worker;
	g->generation = generation;
	g->prologue = PROLOGUE;
	for (unsigned int i = 0; i < fz_desc_count(); i++)
		if (fz_desc_at(i)->phases & FZ_PLANTED)
			g->skip[i / 32] |= 1u << (i % 32);
}

static int allowed(const struct fz_desc *d, unsigned int phase)
{
	return !d->phases || (d->phases & (1u << phase));
}

static int name_is(const char *name, const char *want, unsigned int n)
{
	if (strncmp(name, want, n))
		return 0;
	return !name[n] || name[n] == '$';
}

static int skipped_at(const struct fz_gen *g, unsigned int i)
{
	return g->skip[i / 32] >> (i % 32) & 1;
}

int fz_gen_skip(struct fz_gen *g, const char *list)
{
	int bad = 0;
	while (list && *list) {
		unsigned int n = 0;
		while (list[n] && list[n] != ',')
			n++;
		int found = 0;
		if (n == 8 && !strncmp(list, "+planted", 8)) {
			for (unsigned int i = 0; i < fz_desc_count(); i++)
				if (fz_desc_at(i)->phases & FZ_PLANTED)
					g->skip[i / 32] &= ~(1u << (i % 32));
			list += n + (list[n] == ',');
			continue;
		}
		for (unsigned int i = 0; i < fz_desc_count(); i++) {
			const char *fam = fz_family_name(fz_desc_family(i));
			if ((!strncmp(fam, list, n) && !fam[n]) || name_is(fz_desc_at(i)->name, list, n)) {
				g->skip[i / 32] |= 1u << (i % 32);
				found = 1;
			}
		}
		if (n && !found)
			bad = -1;
		list += n + (list[n] == ',');
	}
	for (unsigned int f = 0, i = 0; f < FZ_FAMILIES; f++) {
		unsigned int left = 0;
		for (unsigned int k = 0; k < fz_family_tables[f]->count; k++, i++)
			left += !skipped_at(g, i);
		if (!left)
			g->skip_families |= 1u << f;
	}
	return bad;
}

/* A description by name, unless the list leaves it out. */
static const struct fz_desc *named_unskipped(struct fz_gen *g, const char *name)
{
	int i = fz_desc_find(name);
	return i < 0 || skipped_at(g, (unsigned int)i) ? 0 : fz_desc_at((unsigned int)i);
}

static const struct fz_desc *pick_desc(struct fz_gen *g)
{
	unsigned int total = 0, first = 0;
	for (unsigned int f = 0; f < FZ_FAMILIES; f++)
		if (!(g->skip_families >> f & 1))
			total += family_weight[f][g->phase];
	if (!total)
		return 0;
	unsigned int r = fz_below(g, total), f = 0;
	for (;; f++) {
		if (g->skip_families >> f & 1) {
			first += fz_family_tables[f]->count;
			continue;
		}
		if (r < family_weight[f][g->phase])
			break;
		r -= family_weight[f][g->phase];
		first += fz_family_tables[f]->count;
	}
	const struct fz_family_table *t = fz_family_tables[f];
	unsigned int sum = 0;
	for (unsigned int i = 0; i < t->count; i++)
		if (allowed(&t->descs[i], g->phase) && !skipped_at(g, first + i))
			sum += t->descs[i].weight;
	if (!sum)
		return 0;
	r = fz_below(g, sum);
	for (unsigned int i = 0; i < t->count; i++) {
		if (!allowed(&t->descs[i], g->phase) || skipped_at(g, first + i))
			continue;
		if (r < t->descs[i].weight)
			return &t->descs[i];
		r -= t->descs[i].weight;
	}
	return 0;
}

/* A call whose descriptor arguments name a kind the pool lacks makes
 * one first, most of the time. */
static const struct fz_desc *need_first(struct fz_gen *g, const struct fz_desc *d)
{
	for (unsigned int i = 0; i < d->nargs; i++) {
		const struct fz_argspec *a = &d->args[i];
		if (a->type != FZ_T_FD && a->type != FZ_T_RES)
			continue;
		if (a->mask == FZ_KM_FDS || fz_slot_of(g, a->mask) >= 0)
			continue;
		for (unsigned int k = 1; k < FZ_KINDS; k++)
			if ((a->mask & FZ_KM(k)) && producers[k] && fz_chance(g, 70)) {
				const struct fz_desc *p = named_unskipped(g, producers[k]);
				if (p)
					return p;
			}
	}
	return d;
}

static void build(struct fz_gen *g, const struct fz_desc *d)
{
	struct fz_call *c = fz_step_more(g, d);
	if (!c)
		return;
	if (d->build) {
		d->build(g, c);
		return;
	}
	for (unsigned int i = 0; i < d->nargs; i++)
		fz_arg_make(g, c, d, i);
	fz_keep_write_from_monitor(c);
	if (d->ret)
		fz_ret_new(g, c, d->ret, d->sub);
}

static void step(struct fz_gen *g)
{
	const struct fz_desc *d = 0;
	if (g->prologue) {
		unsigned int i = PROLOGUE - g->prologue--;
		if (i == 0) {
			/* Own namespaces: mostly for the root of a new user
			 * namespace, now and then for root (whose mounts and
			 * links otherwise land in the initial ones). */
			unsigned int want = g->phase == FZ_PHASE_USERNS ? 85 : g->phase == FZ_PHASE_ROOT ? 60 : 10;
			if (fz_chance(g, want)) {
				d = fz_named(g, "unshare$pool");
				g->own_mntns = 1;
			}
		} else if (fz_chance(g, 90)) {
			d = named_unskipped(g, pool[i - 1]);
		}
		if (!d)
			return;
	} else if ((g->index & 2047) == 2047) {
		/* Descriptors no slot names (received ones, dup2 targets)
		 * would fill the table: swept now and then. */
		d = fz_named(g, "sweep");
	} else {
		d = pick_desc(g);
		if (!d)
			return;
		d = need_first(g, d);
	}
	build(g, d);
}

unsigned int fz_gen_step_now(struct fz_gen *g)
{
	g->next = g->queued = 0;
	const struct fz_desc *d = pick_desc(g);
	if (d)
		build(g, need_first(g, d));
	return g->queued;
}

unsigned int fz_gen_build_now(struct fz_gen *g, const struct fz_desc *d)
{
	g->next = g->queued = 0;
	if (d)
		build(g, d);
	return g->queued;
}

const struct fz_call *fz_gen_next(struct fz_gen *g)
{
	while (g->next == g->queued) {
		g->next = g->queued = 0;
		step(g);
	}
	g->index++;
	return &g->queue[g->next++];
}
