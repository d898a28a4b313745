/* The generator's core: the seeded random source, the slot model, the
 * data area's allocation, and arguments made from their specs.  The
 * families' descriptions (calls_*.c) build on these. */
#include <ovrin/fcntl.h>
#include <ovrin/unistd.h>
#include <user/string.h>

#include "fuzz.h"

/* ---- the random source: xoroshiro128+ (gen_step.c seeds it) ---- */

static __u64 rotl(__u64 x, int k)
{
	return (x << k) | (x >> (64 - k));
}

static __u64 next64(struct fz_rng *r)
{
	__u64 s0 = r->s[0], s1 = r->s[1], out = s0 + s1;
	s1 ^= s0;
	r->s[0] = rotl(s0, 24) ^ s1 ^ (s1 << 16);
	r->s[1] = rotl(s1, 37);
	return out;
}

__u32 fz_rand(struct fz_gen *g)
{
	return (__u32)(next64(&g->rng) >> 32);
}

__u32 fz_below(struct fz_gen *g, __u32 n)
{
	return n ? (__u32)(((__u64)fz_rand(g) * n) >> 32) : 0;
}

int fz_chance(struct fz_gen *g, unsigned int percent)
{
	return fz_below(g, 100) < percent;
}

/* ---- the description table ---- */

static const struct fz_desc *all_descs[FZ_MAX_DESCS];
static __u8 all_family[FZ_MAX_DESCS];
static unsigned int all_count;

static void gather(void)
{
	if (all_count)
		return;
	for (unsigned int f = 0; f < FZ_FAMILIES; f++)
		for (unsigned int i = 0; i < fz_family_tables[f]->count && all_count < FZ_MAX_DESCS; i++) {
			all_family[all_count] = (__u8)f;
			all_descs[all_count++] = &fz_family_tables[f]->descs[i];
		}
}

unsigned int fz_desc_family(unsigned int i)
{
	gather();
	return i < all_count ? all_family[i] : 0;
}

const struct fz_desc *fz_desc_at(unsigned int i)
{
	gather();
	return i < all_count ? all_descs[i] : 0;
}

unsigned int fz_desc_count(void)
{
	gather();
	return all_count;
}

int fz_desc_find(const char *name)
{
	gather();
	for (unsigned int i = 0; i < all_count; i++)
		if (!strcmp(all_descs[i]->name, name))
			return (int)i;
	return -1;
}

static unsigned int desc_index(const struct fz_desc *d)
{
	unsigned int base = 0;
	for (unsigned int f = 0; f < FZ_FAMILIES; f++) {
		const struct fz_family_table *t = fz_family_tables[f];
		if (d >= t->descs && d < t->descs + t->count)
			return base + (unsigned int)(d - t->descs);
		base += t->count;
	}
	return 0;
}

const char *fz_family_name(unsigned int family)
{
	return family < FZ_FAMILIES ? fz_family_tables[family]->name : "?";
}

const char *const fz_phase_names[FZ_PHASES] = {"root", "nobody", "userns"};

/* ---- values ---- */

static const __u32 interesting[] = {
	0,	    1,		2,	    3,	      4,	  7,	      8,	  15,
	16,	    31,		32,	    63,	      64,	  127,	      128,	  255,
	256,	    511,	512,	    1023,     1024,	  4095,	      4096,	  4097,
	0x7fff,	    0x8000,	0xffff,	    0x10000,  0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff,
	0xfffff000, 0xffff0000, 0xc0000000, 0x100000, 0x1000000,  0x7ffff000, 0x80000001, 0xfffffff0,
};

__u32 fz_word(struct fz_gen *g)
{
	switch (fz_below(g, 8)) {
	case 0:
		return fz_rand(g);
	case 1:
		return fz_below(g, 64);
	case 2:
		return (__u32) - (__s32)fz_below(g, 4096);
	default:
		return interesting[fz_below(g, sizeof interesting / sizeof interesting[0])];
	}
}

__u64 fz_word64(struct fz_gen *g)
{
	/* Two draws, one after the other: the order of a single
	 * expression's operands is the compiler's. */
	__u64 hi = fz_word(g);
	return hi << 32 | fz_word(g);
}

__u32 fz_pick(struct fz_gen *g, const struct fz_vals *v)
{
	if (!v || !v->n || fz_chance(g, 3))
		return fz_word(g);
	return v->v[fz_below(g, v->n)];
}

__u32 fz_flags(struct fz_gen *g, const struct fz_vals *v)
{
	__u32 f = 0;
	if (!v || !v->n)
		return fz_word(g);
	switch (fz_below(g, 10)) {
	case 0:
		return 0;
	case 1:
		f = 1u << fz_below(g, 32); /* a stray bit */
		break;
	case 2:
		for (unsigned int i = 0; i < v->n; i++)
			f |= v->v[i];
		return f;
	}
	unsigned int n = 1 + fz_below(g, 3);
	for (unsigned int i = 0; i < n; i++)
		f |= v->v[fz_below(g, v->n)];
	return f;
}

__u32 fz_int(struct fz_gen *g, __u32 lo, __u32 hi)
{
	switch (fz_below(g, 8)) {
	case 0:
		return lo;
	case 1:
		return hi;
	case 2:
		return hi + 1;
	case 3:
		return lo - 1;
	case 4:
		return fz_word(g);
	default:
		return lo + fz_below(g, hi - lo + 1);
	}
}

__u32 fz_len(struct fz_gen *g, __u32 max)
{
	static const __u32 small[] = {0, 1, 2, 3, 4, 7, 8, 12, 16, 24, 32, 64, 100, 128, 256};
	switch (fz_below(g, 12)) {
	case 0:
		return small[fz_below(g, sizeof small / sizeof small[0])];
	case 1:
		return max;
	case 2:
		return max ? max - 1 : 0;
	case 3:
		return max + 1;
	case 4:
		return fz_chance(g, 50) ? 0xffffffffu : 0x7fffffffu;
	case 5:
		return 4096;
	default:
		return max ? 1 + fz_below(g, max) : 0;
	}
}

/* ---- the data area ---- */

__u32 fz_space(struct fz_gen *g, struct fz_call *c, __u32 n)
{
	(void)g;
	__u32 at = 8u * c->used8;
	/* What does not fit in front of the straddling end shares the
	 * area's last part: only the first blobs' contents matter. */
	if (at + n > FZ_DATA_SIZE - 512)
		return FZ_DATA + (n < FZ_DATA_SIZE - 512 ? FZ_DATA_SIZE - 512 - ((n + 7) & ~7u) : 0);
	c->used8 = (__u16)((at + n + 7) / 8);
	return FZ_DATA + at;
}

__u32 fz_space_at_end(struct fz_gen *g, struct fz_call *c, __u32 n)
{
	(void)g;
	(void)c;
	return FZ_GUARD - (n > 256 ? 256 : n);
}

static void add_blob(struct fz_call *c, __u32 addr, __u32 off, __u32 len, __u32 rep)
{
	if (c->nblobs == FZ_MAX_BLOBS)
		return;
	struct fz_blob *b = &c->blob[c->nblobs++];
	b->addr = addr;
	b->off = (__u16)off;
	b->len = (__u16)len;
	b->rep = (__u16)rep;
	b->pad = 0;
}

void fz_put_rep(struct fz_call *c, __u32 addr, const void *p, __u32 n, __u32 rep)
{
	if (!n || !rep || c->nbytes + n > FZ_MAX_BYTES || c->nblobs == FZ_MAX_BLOBS)
		return;
	/* A blob stays inside the data area, or the shared pages (robust
	 * lists, futex words). */
	__u64 end = addr + (__u64)n * rep;
	if (!(addr >= FZ_DATA && end <= FZ_GUARD) && !(addr >= FZ_SHARED && end <= FZ_SHARED + FZ_SHARED_SIZE))
		return;
	memcpy(c->bytes + c->nbytes, p, n);
	add_blob(c, addr, c->nbytes, n, rep);
	c->nbytes = (__u16)(c->nbytes + n);
}

void fz_put(struct fz_call *c, __u32 addr, const void *p, __u32 n)
{
	fz_put_rep(c, addr, p, n, 1);
}

void fz_put_random(struct fz_gen *g, struct fz_call *c, __u32 addr, __u32 n)
{
	__u8 b[256];
	if (n > FZ_MAX_BYTES - (__u32)c->nbytes)
		n = FZ_MAX_BYTES - (__u32)c->nbytes;
	/* Large inputs repeat a random pattern. */
	__u32 pat = n > sizeof b ? sizeof b : n;
	for (__u32 i = 0; i < pat; i++)
		b[i] = (__u8)fz_rand(g);
	if (pat && fz_chance(g, 20))
		memset(b, fz_chance(g, 50) ? 0 : 0xff, pat);
	if (n <= sizeof b)
		fz_put(c, addr, b, n);
	else
		fz_put_rep(c, addr, b, pat, n / pat);
}

void fz_put16(struct fz_call *c, __u32 addr, __u32 v)
{
	__u8 b[2] = {(__u8)v, (__u8)(v >> 8)};
	fz_put(c, addr, b, 2);
}

void fz_put32(struct fz_call *c, __u32 addr, __u32 v)
{
	__u8 b[4] = {(__u8)v, (__u8)(v >> 8), (__u8)(v >> 16), (__u8)(v >> 24)};
	fz_put(c, addr, b, 4);
}

void fz_put64(struct fz_call *c, __u32 addr, __u64 v)
{
	__u8 b[8];
	for (int i = 0; i < 8; i++)
		b[i] = (__u8)(v >> (8 * i));
	fz_put(c, addr, b, 8);
}

__u32 fz_string(struct fz_gen *g, struct fz_call *c, const char *s)
{
	__u32 n = (__u32)strlen(s) + 1;
	__u32 at = fz_space(g, c, n);
	fz_put(c, at, s, n);
	return at;
}

void fz_fix_in(struct fz_call *c, __u32 addr, unsigned int slot, unsigned int how)
{
	if (c->nfix == FZ_MAX_FIX)
		return;
	struct fz_fix *f = &c->fix[c->nfix++];
	f->addr = addr;
	f->slot = (__u8)slot;
	f->how = (__u8)how;
	f->pad = 0;
}

void fz_fix_out(struct fz_call *c, __u32 addr, unsigned int slot)
{
	fz_fix_in(c, addr, slot, FZ_FIX_OUT);
}

__u32 fz_buf_blob(struct fz_gen *g, struct fz_call *c, const struct fz_buf *b)
{
	__u32 at = fz_space(g, c, b->len ? b->len : 1);
	fz_put(c, at, b->b, b->len);
	return at;
}

/* ---- pointers and paths ---- */

static __u32 bad_pointer(struct fz_gen *g, __u32 n)
{
	switch (fz_below(g, 7)) {
	case 0:
		return 0;
	case 1:
		return FZ_GUARD + fz_below(g, 4096);
	case 2:
		return FZ_RO + fz_below(g, 64) * 8;
	case 3:
		return FZ_GUARD - (n > 1 ? 1 + fz_below(g, n - 1 > 64 ? 64 : n - 1) : 1);
	case 4:
		return 0xc0008000u + fz_below(g, 0x100000) * 4;
	case 5:
		return 0xffff0fe0u; /* the vectors page: readable, never writable */
	default: {
		/* Anywhere but the fuzzer's own code, data and stack. */
		__u32 p = fz_rand(g);
		if ((p >= 0x8000 && p < FZ_DATA) || (p >= 0xb0000000u && p < 0xbf000000u))
			p |= 0xc0000000u;
		return p;
	}
	}
}

__u32 fz_ptr_or_bad(struct fz_gen *g, struct fz_call *c, __u32 addr, __u32 n)
{
	(void)c;
	return fz_chance(g, 92) ? addr : bad_pointer(g, n);
}

/* Paths a call may read through, and the ones it may change: the
 * worker's directory (its working directory) and the shared one.  Nothing
 * here leads a root worker to change the system it runs on: /proc/self/mem,
 * the kernel log, the console and the sysrq switch are left out. */
static const char *const scratch_paths[] = {
	"f0",
	"f1",
	"f2",
	"f3",
	"d0",
	"d0/f0",
	"d0/d1",
	"d0/d1/f0",
	"d1",
	"l0",
	"l1",
	"l2",
	"p0",
	"s0",
	"m0",
	"m1",
	"m0/f0",
	"new0",
	"new1",
	"d0/new",
	"d1/new",
	"d0/../f1",
	".",
	"..",
	"",
	"f0/",
	"d0/",
	"nonexistent/f0",
	"/tmp/fz/shared/a",
	"/tmp/fz/shared/b",
	"/tmp/fz/shared/d",
	"/tmp/fz/shared/d/x",
	"/tmp/fz/shared/l",
	"/dev/shm/fz",
};

static const char *const system_paths[] = {
	"/",
	"/tmp",
	"/proc",
	"/proc/self",
	"/proc/self/status",
	"/proc/self/stat",
	"/proc/self/maps",
	"/proc/self/smaps",
	"/proc/self/fd",
	"/proc/self/fd/3",
	"/proc/self/fdinfo/3",
	"/proc/self/exe",
	"/proc/self/cwd",
	"/proc/self/root",
	"/proc/self/environ",
	"/proc/self/cmdline",
	"/proc/self/comm",
	"/proc/self/oom_score_adj",
	"/proc/self/limits",
	"/proc/self/mountinfo",
	"/proc/self/mounts",
	"/proc/self/ns/net",
	"/proc/self/ns/mnt",
	"/proc/self/ns/user",
	"/proc/self/ns/pid",
	"/proc/self/ns/ipc",
	"/proc/self/ns/uts",
	"/proc/self/ns/cgroup",
	"/proc/self/ns/time",
	"/proc/self/attr/current",
	"/proc/self/attr/apparmor/current",
	"/proc/self/attr/exec",
	"/proc/self/uid_map",
	"/proc/self/gid_map",
	"/proc/self/setgroups",
	"/proc/self/task",
	"/proc/self/timerslack_ns",
	"/proc/self/loginuid",
	"/proc/self/sessionid",
	"/proc/self/io",
	"/proc/self/wchan",
	"/proc/self/stack",
	"/proc/self/syscall",
	"/proc/self/pagemap",
	"/proc/self/clear_refs",
	"/proc/self/coredump_filter",
	"/proc/self/personality",
	"/proc/1/status",
	"/proc/1/maps",
	"/proc/meminfo",
	"/proc/stat",
	"/proc/interrupts",
	"/proc/net/unix",
	"/proc/net/tcp",
	"/proc/net/udp",
	"/proc/net/netlink",
	"/proc/net/dev",
	"/proc/sys/kernel/hostname",
	"/proc/sys/kernel/domainname",
	"/proc/sys/net/core/somaxconn",
	"/proc/sys/fs/pipe-max-size",
	"/proc/sys/kernel/keys/maxkeys",
	"/proc/keys",
	"/proc/key-users",
	"/proc/sysvipc/shm",
	"/proc/locks",
	"/proc/mounts",
	"/proc/filesystems",
	"/proc/cgroups",
	"/proc/pressure/cpu",
	"/proc/pressure/memory",
	"/sys",
	"/sys/kernel",
	"/sys/kernel/mm",
	"/sys/fs/cgroup",
	"/sys/fs/cgroup/fz",
	"/sys/fs/cgroup/cgroup.procs",
	"/sys/fs/bpf",
	"/sys/kernel/tracing",
	"/sys/kernel/tracing/trace",
	"/sys/kernel/debug",
	"/sys/kernel/security/apparmor/profiles",
	"/sys/class/net/lo/mtu",
	"/sys/class/net/lo/ifalias",
	"/sys/class/net/lo/tx_queue_len",
	"/sys/class/net/lo/statistics/rx_bytes",
	"/sys/class/net/lo/queues/tx-0/tx_timeout",
	"/proc/net/ptype",
	"/proc/net/protocols",
	"/proc/net/softnet_stat",
	"/proc/net/dev_mcast",
	"/sys/devices/system/cpu/online",
	"/dev",
	"/dev/null",
	"/dev/zero",
	"/dev/full",
	"/dev/random",
	"/dev/urandom",
	"/dev/ptmx",
	"/dev/tty",
	"/dev/pts",
	"/dev/pts/0",
	"/dev/shm",
	"/dev/mqueue",
	"/init",
	"/bin",
};

const char *fz_path_text(struct fz_gen *g, int changing)
{
	static char longp[4200];
	static char longname[300];
	switch (fz_below(g, 40)) {
	case 0:
		/* A path longer than the kernel takes. */
		memset(longp, 'a', sizeof longp - 1);
		for (__u32 i = 200; i < sizeof longp - 1; i += 200)
			longp[i] = '/';
		longp[4096 + fz_below(g, 3) - 1] = 0;
		return longp;
	case 1:
		/* A name at and past the longest. */
		memset(longname, 'n', sizeof longname - 1);
		longname[255 + fz_below(g, 2)] = 0;
		return longname;
	}
	if (!changing && fz_chance(g, 35))
		return system_paths[fz_below(g, sizeof system_paths / sizeof system_paths[0])];
	return scratch_paths[fz_below(g, sizeof scratch_paths / sizeof scratch_paths[0])];
}

__u32 fz_path(struct fz_gen *g, struct fz_call *c, int changing)
{
	__u32 at = fz_string(g, c, fz_path_text(g, changing));
	if (fz_chance(g, 2))
		return bad_pointer(g, 16);
	return at;
}

/* ---- slots ---- */

int fz_slot_of(struct fz_gen *g, __u64 mask)
{
	int cand[FZ_SLOTS], n = 0;
	for (unsigned int i = 0; i < FZ_SLOTS; i++)
		if (g->kind[i] != FZ_K_NONE && (mask & FZ_KM(g->kind[i])))
			cand[n++] = (int)i;
	return n ? cand[fz_below(g, (__u32)n)] : -1;
}

static int is_fd_kind(unsigned int k)
{
	return k != FZ_K_NONE && k < FZ_K_FD_KINDS;
}

int fz_slot_new(struct fz_gen *g, unsigned int kind, unsigned int sub)
{
	int free_slots[FZ_SLOTS], nfree = 0, same[FZ_SLOTS], nsame = 0;
	for (unsigned int i = 0; i < FZ_SLOTS; i++) {
		if (g->kind[i] == FZ_K_NONE)
			free_slots[nfree++] = (int)i;
		else if (is_fd_kind(g->kind[i]) == is_fd_kind(kind))
			same[nsame++] = (int)i;
	}
	int s;
	if (nfree && (nfree > 8 || !nsame || fz_chance(g, 50)))
		s = free_slots[fz_below(g, (__u32)nfree)];
	else if (nsame)
		s = same[fz_below(g, (__u32)nsame)];
	else
		s = (int)fz_below(g, FZ_SLOTS);
	g->kind[s] = (__u8)kind;
	g->sub[s] = (__u8)sub;
	if (kind == FZ_K_PID)
		g->children++;
	return s;
}

int fz_ret_new(struct fz_gen *g, struct fz_call *c, unsigned int kind, unsigned int sub)
{
	int s = fz_slot_new(g, kind, sub);
	if (is_fd_kind(kind))
		c->flags |= FZ_CALL_CLOSE_OLD;
	c->ret = (__s8)s;
	return s;
}

int fz_out_new(struct fz_gen *g, struct fz_call *c, __u32 addr, unsigned int kind, unsigned int sub)
{
	int s = fz_slot_new(g, kind, sub);
	if (is_fd_kind(kind))
		c->flags |= FZ_CALL_CLOSE_OLD;
	fz_fix_out(c, addr, (unsigned int)s);
	return s;
}

void fz_arg(struct fz_call *c, unsigned int i, __u32 v)
{
	c->arg[i] = v;
	c->refs &= (__u8) ~(1u << i);
	if (c->nargs < i + 1)
		c->nargs = (__u8)(i + 1);
}

void fz_arg_slot(struct fz_call *c, unsigned int i, unsigned int slot)
{
	fz_arg(c, i, slot);
	c->refs |= (__u8)(1u << i);
}

void fz_arg_fd(struct fz_gen *g, struct fz_call *c, unsigned int i, __u64 mask)
{
	if ((mask & FZ_KM(FZ_K_DIR)) && fz_chance(g, 40)) {
		fz_arg(c, i, (__u32)AT_FDCWD);
		return;
	}
	int s = -1;
	if (fz_chance(g, 95)) {
		s = fz_slot_of(g, mask);
		if (s < 0 && fz_chance(g, 60))
			s = fz_slot_of(g, FZ_KM_FDS);
	}
	if (s >= 0) {
		fz_arg_slot(c, i, (unsigned int)s);
		return;
	}
	/* Never 1023: a worker keeps its console there. */
	static const __u32 stray[] = {(__u32)-1, 0, 1, 2, 3, 4, 10, 63, 64, 1000, 1024, 0x7fffffff, (__u32)AT_FDCWD};
	fz_arg(c, i, stray[fz_below(g, sizeof stray / sizeof stray[0])]);
}

/* ---- records ---- */

void fz_call_start(struct fz_gen *g, struct fz_call *c, const struct fz_desc *d)
{
	(void)g;
	c->desc = (__u16)desc_index(d);
	c->nr = d->nr;
	c->ret = -1;
	c->nargs = d->nargs;
	c->refs = 0;
	c->nblobs = 0;
	c->nfix = 0;
	c->flags = 0;
	c->nbytes = 0;
	c->used8 = 0;
	for (int i = 0; i < 6; i++)
		c->arg[i] = 0;
}

struct fz_call *fz_step_more(struct fz_gen *g, const struct fz_desc *d)
{
	if (g->queued == FZ_QUEUE)
		return 0;
	struct fz_call *c = &g->queue[g->queued++];
	fz_call_start(g, c, d);
	return c;
}

const struct fz_desc *fz_named(struct fz_gen *g, const char *name)
{
	(void)g;
	int i = fz_desc_find(name);
	return i < 0 ? 0 : all_descs[i];
}

void fz_arg_pid(struct fz_gen *g, struct fz_call *c, unsigned int i)
{
	/* Never the parent: that is the monitor, process 1, whose limits,
	 * scheduling and tracing its workers must leave alone. */
	__u32 pick = fz_below(g, 10);
	int s = fz_slot_of(g, FZ_KM(FZ_K_PID));
	if (pick < 5 && s >= 0)
		fz_arg_slot(c, i, (unsigned int)s);
	else if (pick < 8)
		fz_arg_slot(c, i, FZ_S_PID);
	else if (pick == 8)
		fz_arg(c, i, 0);
	else
		fz_arg(c, i, fz_chance(g, 50) ? 0x7fffffff : 99999);
}

__u32 fz_sig(struct fz_gen *g)
{
	/* SIGALRM (14) breaks the worker's blocking calls: it stays its own. */
	static const __u32 sigs[] = {0,	 1,  2,	 3,  5,	 6,  9,	 10, 12, 13, 15, 17, 18, 19, 20, 21,
				     22, 23, 24, 26, 27, 28, 29, 30, 31, 32, 33, 34, 40, 63, 64, 65};
	if (fz_chance(g, 2))
		return fz_word(g);
	return sigs[fz_below(g, sizeof sigs / sizeof sigs[0])];
}

/* The calls of the old ABI, whose times are two 32-bit words. */
static int old_times(unsigned int nr)
{
	static const __u16 calls[] = {
		__NR_settimeofday,	   __NR_nanosleep_time32,	__NR_rt_sigtimedwait_time32,
		__NR_futex_time32,	   __NR_io_getevents_time32,	__NR_timer_settime32,
		__NR_clock_settime32,	   __NR_clock_nanosleep_time32, __NR_utimes_time32,
		__NR_mq_timedsend_time32,  __NR_mq_timedreceive_time32, __NR_semtimedop_time32,
		__NR_futimesat_time32,	   __NR_pselect6_time32,	__NR_ppoll_time32,
		__NR_utimensat_time32,	   __NR_timerfd_settime32,	__NR_recvmmsg_time32,
		__NR_io_pgetevents_time32,
	};
	for (unsigned int i = 0; i < sizeof calls / sizeof calls[0]; i++)
		if (calls[i] == nr)
			return 1;
	return 0;
}

__u32 fz_time(struct fz_gen *g, struct fz_call *c, int interval)
{
	static const __u32 nsecs[] = {0, 1, 1000, 1000000, 10000000, 999999999, 1000000000, 0xffffffff};
	static const __u32 secs[] = {0, 0, 0, 1, 0x7fffffff, 0xffffffff};
	unsigned int n = interval ? 2 : 1, size = old_times(c->nr) ? 8 : 16;
	__u32 at = fz_space(g, c, size * n);
	for (unsigned int k = 0; k < n; k++) {
		/* Mostly short: a worker never sleeps for long.  An interval
		 * (the first of an itimerspec) is none or a millisecond at the
		 * least: a timer that fires without pause keeps its process in
		 * its signal handler for good. */
		__u64 sec = fz_chance(g, 85) ? 0 : secs[fz_below(g, sizeof secs / sizeof secs[0])];
		__u64 nsec =
			fz_chance(g, 85) ? fz_below(g, 20000000) : nsecs[fz_below(g, sizeof nsecs / sizeof nsecs[0])];
		if (interval && k == 0 && !sec && nsec && nsec < 1000000)
			nsec = fz_chance(g, 50) ? 0 : 1000000;
		if (size == 8) {
			fz_put32(c, at + 8 * k, (__u32)sec);
			fz_put32(c, at + 8 * k + 4, (__u32)nsec);
			continue;
		}
		fz_put64(c, at + 16 * k, sec);
		fz_put64(c, at + 16 * k + 8, nsec);
	}
	return fz_chance(g, 10) ? (fz_chance(g, 50) ? 0 : bad_pointer(g, 16)) : at;
}

__u32 fz_play_addr(struct fz_gen *g)
{
	if (fz_chance(g, 5))
		return FZ_PLAY + FZ_PLAY_SIZE - 4096;
	__u32 page = fz_below(g, FZ_PLAY_SIZE / 4096);
	return FZ_PLAY + page * 4096 + (fz_chance(g, 5) ? fz_below(g, 4096) : 0);
}

__u32 fz_play_len(struct fz_gen *g)
{
	/* Past the playground's end only by lengths that wrap. */
	static const __u32 lens[] = {0, 1, 4096, 8192, 0x10000, FZ_PLAY_SIZE / 2, 4095, 4097, 0xfffff000, 0xffffffff};
	if (fz_chance(g, 70))
		return 4096 * (1 + fz_below(g, 16));
	return lens[fz_below(g, sizeof lens / sizeof lens[0])];
}

void fz_arg_make(struct fz_gen *g, struct fz_call *c, const struct fz_desc *d, unsigned int i)
{
	const struct fz_argspec *a = &d->args[i];
	switch (a->type) {
	case FZ_T_NONE:
	case FZ_T_LEN:
		break;
	case FZ_T_CONST:
		fz_arg(c, i, a->lo);
		break;
	case FZ_T_WORD:
		fz_arg(c, i, fz_word(g));
		break;
	case FZ_T_INT:
		fz_arg(c, i, fz_int(g, a->lo, a->hi));
		break;
	case FZ_T_ENUM:
		fz_arg(c, i, fz_pick(g, a->vals));
		break;
	case FZ_T_FLAGS:
		fz_arg(c, i, fz_flags(g, a->vals));
		break;
	case FZ_T_FD:
		fz_arg_fd(g, c, i, a->mask);
		break;
	case FZ_T_RES: {
		int s = fz_slot_of(g, a->mask);
		if (s >= 0 && fz_chance(g, 92))
			fz_arg_slot(c, i, (unsigned int)s);
		else
			fz_arg(c, i, fz_word(g));
		break;
	}
	case FZ_T_PATH:
		fz_arg(c, i, fz_path(g, c, (int)a->hi));
		break;
	case FZ_T_IN:
	case FZ_T_OUT: {
		__u32 max = a->hi ? a->hi : 256;
		/* A buffer whose size no argument says is the record's own. */
		__u32 n = a->lo == NOLEN ? max : fz_len(g, max);
		__u32 room = n > max ? max : n;
		__u32 at = fz_space(g, c, room ? room : 1);
		if (a->type == FZ_T_IN)
			fz_put_random(g, c, at, room);
		fz_arg(c, i, fz_ptr_or_bad(g, c, at, n));
		if (a->lo != NOLEN)
			fz_arg(c, a->lo, n);
		break;
	}
	case FZ_T_PTR: {
		__u32 at = fz_space(g, c, 64);
		fz_put_random(g, c, at, 64);
		fz_arg(c, i, fz_ptr_or_bad(g, c, at, 64));
		break;
	}
	case FZ_T_PID:
		fz_arg_pid(g, c, i);
		break;
	case FZ_T_SIG:
		fz_arg(c, i, fz_sig(g));
		break;
	case FZ_T_ID: {
		static const __u32 ids[] = {0, 1, 65534, 65535, 1000, 0xffffffff, 0xfffe};
		if (fz_chance(g, 30))
			fz_arg_slot(c, i, FZ_S_UID);
		else
			fz_arg(c, i, ids[fz_below(g, sizeof ids / sizeof ids[0])]);
		break;
	}
	case FZ_T_MODE: {
		static const __u32 modes[] = {0, 0644, 0755, 0777, 01777, 04755, 02755, 0600, 0400, 07777, 0170777};
		fz_arg(c, i, modes[fz_below(g, sizeof modes / sizeof modes[0])]);
		break;
	}
	case FZ_T_TIME:
		fz_arg(c, i, fz_time(g, c, (int)a->lo));
		break;
	case FZ_T_PLAY:
		fz_arg(c, i, fz_play_addr(g));
		break;
	case FZ_T_HI: {
		static const __u32 his[] = {0, 0, 0, 0, 0, 0, 1, 0x7fffffff, 0xffffffff, 0x80000000};
		fz_arg(c, i, his[fz_below(g, sizeof his / sizeof his[0])]);
		break;
	}
	case FZ_T_PLAYLEN:
		fz_arg(c, i, fz_play_len(g));
		break;
	}
}
