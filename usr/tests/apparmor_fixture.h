/* What the AppArmor test programs share: a packer of the binary policy
 * format with automata that match literal names, loading profiles
 * through securityfs, running a child under a profile, and counting the
 * kernel log's records. */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SFS "/aasfs"
#define AA SFS "/apparmor"

/* The packer: typed elements of the policy stream. */
struct stream {
	unsigned char b[16384];
	unsigned int len;
};

static inline void put8(struct stream *s, unsigned int v)
{
	s->b[s->len++] = (unsigned char)v;
}

static inline void put16(struct stream *s, unsigned int v)
{
	put8(s, v & 0xff);
	put8(s, v >> 8);
}

static inline void put32(struct stream *s, unsigned int v)
{
	put16(s, v & 0xffff);
	put16(s, v >> 16);
}

static inline void put_name(struct stream *s, const char *name)
{
	if (!name)
		return;
	put8(s, 4);
	put16(s, (unsigned int)strlen(name) + 1);
	memcpy(s->b + s->len, name, strlen(name) + 1);
	s->len += (unsigned int)strlen(name) + 1;
}

static inline void put_u32(struct stream *s, unsigned int v, const char *name)
{
	put_name(s, name);
	put8(s, 2);
	put32(s, v);
}

static inline void put_str(struct stream *s, const char *str, const char *name)
{
	put_name(s, name);
	put8(s, 5);
	put16(s, (unsigned int)strlen(str) + 1);
	memcpy(s->b + s->len, str, strlen(str) + 1);
	s->len += (unsigned int)strlen(str) + 1;
}

/* The start of a profile: its name and flags, no capabilities. */
static inline void put_profile_head(struct stream *s, const char *name)
{
	put_name(s, "profile");
	put8(s, 7);
	put_str(s, name, 0);
	put_name(s, "flags");
	put8(s, 7);
	for (int i = 0; i < 3; i++)
		put_u32(s, 0, 0);
	put8(s, 8);
	for (int i = 0; i < 4; i++)
		put_u32(s, 0, 0);
}

static inline void put_be(struct stream *s, unsigned int v, int bytes)
{
	while (bytes--)
		put8(s, (v >> (8 * bytes)) & 0xff);
}

/* One table of an automaton: id, width, count, the entry at one index
 * set (all others 0), padded to 8 bytes. */
static inline void put_table(struct stream *s, unsigned int id, int width, unsigned int count, unsigned int at,
			     unsigned int value)
{
	unsigned int start = s->len;
	put_be(s, id, 2);
	put_be(s, (unsigned int)width, 2);
	put_be(s, 0, 4);
	put_be(s, count, 4);
	for (unsigned int i = 0; i < count; i++)
		put_be(s, i == at ? value : 0, width);
	while ((s->len - start) % 8)
		put8(s, 0);
}

/* A profile whose rules mediate signals and grant none: from the start
 * state the signal class (byte 10) leads to state 2, where every byte
 * leads nowhere. */
static inline void put_signal_profile(struct stream *s, const char *name)
{
	put_profile_head(s, name);
	put_name(s, "policydb");
	put8(s, 7);
	put_name(s, "aadfa");
	put8(s, 6);
	unsigned int size_at = s->len;
	put32(s, 0);
	while (s->len % 8)
		put8(s, 0);
	unsigned int start = s->len;
	put_be(s, 0x1B5E783D, 4);
	put_be(s, 24, 4);
	put_be(s, 0, 4);
	put_be(s, 0, 4);
	put_be(s, 0, 4);
	put_be(s, 0, 4);
	put_table(s, 1, 4, 3, 0, 0);	/* accept */
	put_table(s, 7, 4, 3, 0, 0);	/* accept2 */
	put_table(s, 2, 4, 3, 0, 0);	/* base: every state's slots at 0 */
	put_table(s, 4, 2, 3, 0, 0);	/* default */
	put_table(s, 8, 2, 256, 10, 2); /* next */
	put_table(s, 3, 2, 256, 10, 1); /* check: slot 10 is state 1's */
	unsigned int n = s->len - size_at - 4;
	s->b[size_at] = n & 0xff;
	s->b[size_at + 1] = (n >> 8) & 0xff;
	s->b[size_at + 2] = (n >> 16) & 0xff;
	s->b[size_at + 3] = n >> 24;
	(void)start;
	put8(s, 8);
	put8(s, 8);
}

static inline long write_text(const char *path, const char *text);

static inline void mount_securityfs(void)
{
	static int done;
	if (done)
		return;
	sys_mkdirat(AT_FDCWD, SFS, 0755);
	done = sys_mount("securityfs", SFS, "securityfs", 0, 0) == 0;
	/* Every record reaches the console, where the boot check reads it. */
	if (utest_mount_proc())
		write_text("/proc/sys/kernel/printk_ratelimit_burst", "100000");
}

static inline long write_file(const char *path, const void *buf, unsigned long n, long long offset)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_pwrite64((int)fd, buf, n, offset);
	sys_close((int)fd);
	return r;
}

static inline long write_text(const char *path, const char *text)
{
	return write_file(path, text, strlen(text), 0);
}

/* One read of an attribute: its length or the read's error. */
static inline long read_attr(const char *path, char *buf, long size)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_read((int)fd, buf, (unsigned long)size - 1);
	sys_close((int)fd);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

static inline char *find(char *s, const char *t)
{
	unsigned long n = strlen(t);
	for (; *s; s++)
		if (!memcmp(s, t, n))
			return s;
	return 0;
}

static inline void nap(long ns)
{
	struct __kernel_timespec t = {.tv_sec = 0, .tv_nsec = ns};
	sys_clock_nanosleep(1, 0, &t, 0);
}

/* How many lines of the kernel log hold both head and tail, waiting a
 * little for records still on their way until at least want are there. */
static inline int log_count(const char *head, const char *tail, int want)
{
	static char log[32768];
	int count = 0;
	for (int tries = 0; tries < 20; tries++) {
		long n = syscall3(__NR_syslog, 3, (long)log, sizeof log - 256);
		if (n < 0)
			return -1;
		log[n] = 0;
		count = 0;
		for (char *line = log; line && *line;) {
			char *end = strchr(line, '\n');
			if (end)
				*end = 0;
			char *h = find(line, head);
			if (h && find(h, tail))
				count++;
			line = end ? end + 1 : 0;
		}
		if (count >= want)
			break;
		nap(50000000);
	}
	return count;
}

/* Every record reaches the console: the console's rate limit is lifted. */
static inline void log_everything(void)
{
	write_text("/proc/sys/kernel/printk_ratelimit", "0");
}

/* Runs fn in a child confined by profile; the child's exit status. */
static inline int confined(const char *profile, int (*fn)(void))
{
	long pid = sys_fork();
	if (pid == 0) {
		char cmd[64];
		strcpy(cmd, "changeprofile ");
		strcpy(cmd + strlen(cmd), profile);
		if (write_text("/proc/self/attr/apparmor/current", cmd) != (long)strlen(cmd))
			sys_exit(2);
		sys_exit(fn());
	}
	int status = -1;
	if (pid < 0 || sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

/* ---- Confinement ---- */

/* A file rule: a literal name and its accept words (owner's permissions
 * and transition in bits 0-13, everyone else's in 14-27).  A byte
 * RULE_DIGITS in the name stands for one or more decimal digits (a
 * process's number in a /proc name). */
#define RULE_DIGITS 0x7f
#define RULE_DIGITS_TEXT "\x7f"
struct rule {
	const char *name;
	unsigned int accept;
	int len;	    /* with NUL bytes inside; 0: up to the first */
	unsigned int audit; /* the second accept word: audit and quiet */
};

#define R_EXEC 0x1
#define R_WRITE 0x2
#define R_READ 0x4
/* Read and map: what loading a program under a new label needs. */
#define R_MAP (0x4 | 0x40)
#define BOTH(p) ((p) | ((p) << 14))
/* Exec transitions: inherit, by the program's name, table entry 0. */
#define X_INHERIT 0x200
#define X_NAME 0x800
#define X_CHILD 0xc00
#define X_TABLE0 0x1000

static inline void put_be16(unsigned char *b, unsigned int *at, unsigned int v)
{
	b[(*at)++] = (unsigned char)(v >> 8);
	b[(*at)++] = (unsigned char)v;
}

static inline void put_be32(unsigned char *b, unsigned int *at, unsigned int v)
{
	put_be16(b, at, v >> 16);
	put_be16(b, at, v & 0xffff);
}

/* A table: its header, count values of width bytes, padded to 8. */
static inline void put_dfa_table(unsigned char *b, unsigned int *at, int id, int width, unsigned int count,
				 const unsigned int *v8, const unsigned short *v16, const unsigned char *v1)
{
	unsigned int start = *at;
	put_be16(b, at, (unsigned int)id);
	put_be16(b, at, (unsigned int)width);
	put_be32(b, at, 0);
	put_be32(b, at, count);
	for (unsigned int i = 0; i < count; i++) {
		if (width == 4)
			put_be32(b, at, v8 ? v8[i] : 0);
		else if (width == 2)
			put_be16(b, at, v16[i]);
		else
			b[(*at)++] = v1[i];
	}
	*at = start + ((*at - start + 7) & ~7u);
}

/* The automaton of a trie over the names: state 1 the start, one class
 * per character used. */
static inline unsigned int build_dfa(unsigned char *out, const struct rule *rules, int n)
{
	static unsigned char ec[256];
	static unsigned short child[96][40], next[96 * 40 + 256], check[96 * 40 + 256], def[96];
	static unsigned int accept[96], accept2[96], base[96];
	unsigned int classes = 1, states = 2, at = 0;
	memset(ec, 0, sizeof ec);
	memset(child, 0, sizeof child);
	memset(accept, 0, sizeof accept);
	memset(accept2, 0, sizeof accept2);
	for (int r = 0; r < n; r++) {
		unsigned int st = 1;
		const unsigned char *name = (const unsigned char *)rules[r].name;
		const unsigned char *end = name + (rules[r].len ? rules[r].len : (int)strlen(rules[r].name));
		for (const unsigned char *c = name; c < end; c++) {
			if (*c == RULE_DIGITS) {
				/* A state of its own that the digits lead to
				 * and loop on. */
				unsigned int d = states++;
				for (unsigned char k = '0'; k <= '9'; k++) {
					if (!ec[k])
						ec[k] = (unsigned char)classes++;
					child[st][ec[k]] = (unsigned short)d;
					child[d][ec[k]] = (unsigned short)d;
				}
				st = d;
				continue;
			}
			if (!ec[*c])
				ec[*c] = (unsigned char)classes++;
			if (!child[st][ec[*c]])
				child[st][ec[*c]] = (unsigned short)states++;
			st = child[st][ec[*c]];
		}
		accept[st] = rules[r].accept;
		accept2[st] = rules[r].audit;
	}
	/* Each state's slots go where they fit among the others' (a
	 * state's unused slots belong to whoever holds them). */
	static unsigned char used[96 * 40 + 256];
	unsigned int top = 0;
	memset(next, 0, sizeof next);
	memset(check, 0, sizeof check);
	memset(def, 0, sizeof def);
	memset(used, 0, sizeof used);
	for (unsigned int st = 0; st < states; st++) {
		unsigned int b = 0;
		for (;; b++) {
			unsigned int c = 1;
			while (c < classes && !(child[st][c] && used[b + c]))
				c++;
			if (c == classes)
				break;
		}
		base[st] = b;
		for (unsigned int c = 1; c < classes; c++) {
			if (child[st][c]) {
				used[b + c] = 1;
				next[b + c] = child[st][c];
				check[b + c] = (unsigned short)st;
			}
		}
		if (b > top)
			top = b;
	}
	unsigned int trans = top + 256;
	put_be32(out, &at, 0x1B5E783D);
	put_be32(out, &at, 24);
	put_be32(out, &at, 0);
	put_be16(out, &at, 0);
	at = 24;
	put_dfa_table(out, &at, 1, 4, states, accept, 0, 0);
	put_dfa_table(out, &at, 7, 4, states, accept2, 0, 0);
	put_dfa_table(out, &at, 2, 4, states, base, 0, 0);
	put_dfa_table(out, &at, 4, 2, states, 0, def, 0);
	put_dfa_table(out, &at, 5, 1, 256, 0, 0, ec);
	put_dfa_table(out, &at, 8, 2, trans, 0, next, 0);
	put_dfa_table(out, &at, 3, 2, trans, 0, check, 0);
	return at;
}

/* An automaton as the stream's blob, its tables on an 8-byte boundary. */
static inline void put_dfa(struct stream *s, const struct rule *rules, int n)
{
	static unsigned char tables[12288];
	unsigned int size = build_dfa(tables, rules, n);
	put_name(s, "aadfa");
	put8(s, 6);
	unsigned int pad = (8 - (s->len + 4) % 8) % 8;
	put32(s, size + pad);
	for (unsigned int i = 0; i < pad; i++)
		put8(s, 0);
	memcpy(s->b + s->len, tables, size);
	s->len += size;
}

struct datum {
	const char *key;
	const void *value;
	unsigned int len;
};

struct profile {
	const char *name;
	const char *attach; /* a literal attachment, matched from the left */
	unsigned int path_flags;
	const char *disconnected;
	const struct rule *rules;
	int nrules;
	const char *xtable;	   /* one entry */
	unsigned int caps;	   /* capabilities 0-31 allowed */
	const struct rule *policy; /* the policy database's rules */
	int npolicy;
	const struct datum *data; /* the key/value table */
	int ndata;
	unsigned int mode; /* 0 enforce, 1 complain */
};

static inline void put_confining(struct stream *s, const struct profile *p)
{
	put_name(s, "profile");
	put8(s, 7);
	put_str(s, p->name, 0);
	if (p->attach) {
		struct rule a = {p->attach, R_EXEC};
		put_dfa(s, &a, 1);
		put_u32(s, (unsigned int)strlen(p->attach), 0);
	}
	if (p->disconnected)
		put_str(s, p->disconnected, "disconnected");
	put_name(s, "flags");
	put8(s, 7);
	put_u32(s, 0, 0);
	put_u32(s, p->mode, 0);
	put_u32(s, 0, 0);
	put8(s, 8);
	put_u32(s, p->path_flags, "path_flags");
	put_u32(s, p->caps, 0);
	for (int i = 0; i < 3; i++)
		put_u32(s, 0, 0);
	if (p->npolicy) {
		put_name(s, "policydb");
		put8(s, 7);
		put_dfa(s, p->policy, p->npolicy);
		put8(s, 8);
	}
	if (p->nrules)
		put_dfa(s, p->rules, p->nrules);
	if (p->xtable) {
		put_name(s, "xtable");
		put8(s, 7);
		put8(s, 11);
		put16(s, 1);
		put_str(s, p->xtable, 0);
		put8(s, 12);
		put8(s, 8);
	}
	if (p->ndata) {
		put_name(s, "data");
		put8(s, 7);
		for (int i = 0; i < p->ndata; i++) {
			put_str(s, p->data[i].key, 0);
			put8(s, 6);
			put32(s, p->data[i].len);
			memcpy(s->b + s->len, p->data[i].value, p->data[i].len);
			s->len += p->data[i].len;
		}
		put8(s, 8);
	}
	put8(s, 8);
}

static inline long load(const struct profile *profiles, int n)
{
	static struct stream s;
	s.len = 0;
	put_u32(&s, 5, "version");
	for (int i = 0; i < n; i++)
		put_confining(&s, &profiles[i]);
	long r = write_file(AA "/.replace", s.b, s.len, 0);
	return r == (long)s.len ? 0 : r;
}

/* Loads the profiles; a refusal fails the case at once. */
#define LOAD(p, n)                         \
	do {                               \
		long loaded_ = load(p, n); \
		UT_EXPECT_EQ(loaded_, 0);  \
		if (loaded_)               \
			return;            \
	} while (0)

static const struct rule console = {"/dev/console", BOTH(R_READ | R_WRITE)};

/* The opened file's result, or the open's error. */
static inline int change_profile(const char *name)
{
	char cmd[64];
	strcpy(cmd, "changeprofile ");
	strcpy(cmd + strlen(cmd), name);
	return write_text("/proc/self/attr/apparmor/current", cmd) == (long)strlen(cmd);
}

static inline long exit_code(long pid)
{
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1000;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

static inline void number(char *to, long v)
{
	char num[16];
	int n = 0;
	do
		num[n++] = (char)('0' + v % 10);
	while (v /= 10);
	while (n)
		*to++ = num[--n];
	*to = 0;
}
