/* The AppArmor policy packer (policy.h). */
#include <user/string.h>

#include "policy.h"

static void put_name(struct fz_buf *b, const char *name)
{
	if (!name)
		return;
	fz_buf_put8(b, 4);
	fz_buf_put16(b, (__u32)strlen(name) + 1);
	fz_buf_put(b, name, (__u32)strlen(name) + 1);
}

static void put_u32(struct fz_buf *b, __u32 v, const char *name)
{
	put_name(b, name);
	fz_buf_put8(b, 2);
	fz_buf_put32(b, v);
}

static void put_str(struct fz_buf *b, const char *s, const char *name)
{
	put_name(b, name);
	fz_buf_put8(b, 5);
	fz_buf_put16(b, (__u32)strlen(s) + 1);
	fz_buf_put(b, s, (__u32)strlen(s) + 1);
}

static void be16(struct fz_buf *b, __u32 v)
{
	fz_buf_put8(b, v >> 8);
	fz_buf_put8(b, v);
}

static void be32(struct fz_buf *b, __u32 v)
{
	be16(b, v >> 16);
	be16(b, v & 0xffff);
}

#define MAXSTATES 80
#define MAXCLASSES 40
#define MAXTRANS (MAXSTATES * 4 + 256)

struct dfa {
	__u8 ec[256];
	__u16 child[MAXSTATES][MAXCLASSES];
	__u32 accept[MAXSTATES], quiet[MAXSTATES], base[MAXSTATES];
	__u16 next[MAXTRANS], check[MAXTRANS];
	__u8 used[MAXTRANS];
	unsigned int states, classes;
};

static void table(struct fz_buf *b, __u32 id, __u32 width, __u32 count, const __u32 *w32, const __u16 *w16,
		  const __u8 *w8)
{
	__u32 start = b->len;
	be16(b, id);
	be16(b, width);
	be32(b, 0);
	be32(b, count);
	for (__u32 i = 0; i < count; i++) {
		if (width == 4)
			be32(b, w32 ? w32[i] : 0);
		else if (width == 2)
			be16(b, w16 ? w16[i] : 0);
		else
			fz_buf_put8(b, w8 ? w8[i] : 0);
	}
	while ((b->len - start) % 8 && b->len < sizeof b->b)
		fz_buf_put8(b, 0);
}

/* A trie over the rules' names, its states packed into one transition
 * table (each state's classes where they fit among the others'). */
static int put_dfa(struct fz_buf *b, const struct fz_rule *rules, unsigned int n, __u32 quiet)
{
	static struct dfa d;
	memset(&d, 0, sizeof d);
	d.states = 2;
	d.classes = 1;
	/* Quiet everywhere, the dead state included: a refused name matches
	 * no rule. */
	for (unsigned int s = 0; s < MAXSTATES; s++)
		d.quiet[s] = quiet;
	for (unsigned int r = 0; r < n; r++) {
		unsigned int st = 1;
		for (const unsigned char *c = (const unsigned char *)rules[r].name; *c; c++) {
			if (!d.ec[*c]) {
				if (d.classes == MAXCLASSES)
					return 0;
				d.ec[*c] = (__u8)d.classes++;
			}
			if (!d.child[st][d.ec[*c]]) {
				if (d.states == MAXSTATES)
					return 0;
				d.child[st][d.ec[*c]] = (__u16)d.states++;
			}
			st = d.child[st][d.ec[*c]];
		}
		d.accept[st] = rules[r].allow;
	}
	unsigned int top = 0;
	for (unsigned int st = 0; st < d.states; st++) {
		unsigned int base = 0;
		for (;; base++) {
			unsigned int c = 1;
			while (c < d.classes && !(d.child[st][c] && d.used[base + c]))
				c++;
			if (c == d.classes)
				break;
		}
		if (base + d.classes >= MAXTRANS)
			return 0;
		d.base[st] = base;
		for (unsigned int c = 1; c < d.classes; c++)
			if (d.child[st][c]) {
				d.used[base + c] = 1;
				d.next[base + c] = d.child[st][c];
				d.check[base + c] = (__u16)st;
			}
		if (base > top)
			top = base;
	}
	unsigned int trans = top + 256 < MAXTRANS ? top + 256 : MAXTRANS;
	/* The blob: its name, type, size, padding to 8, then the tables. */
	put_name(b, "aadfa");
	fz_buf_put8(b, 6);
	__u32 size_at = b->len;
	fz_buf_put32(b, 0);
	while (b->len % 8 && b->len < sizeof b->b)
		fz_buf_put8(b, 0);
	__u32 start = b->len;
	be32(b, 0x1B5E783D);
	be32(b, 24);
	be32(b, 0);
	be16(b, 0);
	while (b->len - start < 24 && b->len < sizeof b->b)
		fz_buf_put8(b, 0);
	table(b, 1, 4, d.states, d.accept, 0, 0);
	table(b, 7, 4, d.states, d.quiet, 0, 0);
	table(b, 2, 4, d.states, d.base, 0, 0);
	table(b, 4, 2, d.states, 0, 0, 0);
	table(b, 5, 1, 256, 0, 0, d.ec);
	table(b, 8, 2, trans, 0, d.next, 0);
	table(b, 3, 2, trans, 0, d.check, 0);
	__u32 size = b->len - start + (start - size_at - 4);
	b->b[size_at] = (__u8)size;
	b->b[size_at + 1] = (__u8)(size >> 8);
	b->b[size_at + 2] = (__u8)(size >> 16);
	b->b[size_at + 3] = (__u8)(size >> 24);
	return b->len < sizeof b->b;
}

int fz_policy_pack(struct fz_buf *b, const struct fz_profile *p, unsigned int n)
{
	b->len = 0;
	put_u32(b, 5, "version");
	for (unsigned int i = 0; i < n; i++) {
		put_name(b, "profile");
		fz_buf_put8(b, 7);
		put_str(b, p[i].name, 0);
		put_name(b, "flags");
		fz_buf_put8(b, 7);
		put_u32(b, 0, 0);
		put_u32(b, p[i].mode, 0);
		put_u32(b, 0, 0);
		fz_buf_put8(b, 8);
		put_u32(b, 0, "path_flags");
		put_u32(b, p[i].caps, 0);
		for (int k = 0; k < 3; k++)
			put_u32(b, 0, 0);
		if (p[i].policydb) {
			put_name(b, "policydb");
			fz_buf_put8(b, 7);
			if (!put_dfa(b, p[i].rules, p[i].nrules, p[i].quiet))
				return 0;
			fz_buf_put8(b, 8);
		}
		if (p[i].nrules && !put_dfa(b, p[i].rules, p[i].nrules, p[i].quiet))
			return 0;
		fz_buf_put8(b, 8);
	}
	return b->len < sizeof b->b;
}

/* What a confined worker may touch: its console, the null device, a
 * file of the shared directory and its own first files; the rest is
 * refused, and the refusals are quiet. */
static const struct fz_rule confined_rules[] = {
	{"/dev/console", FZ_AA_BOTH(FZ_AA_READ | FZ_AA_WRITE)},
	{"/dev/null", FZ_AA_BOTH(FZ_AA_READ | FZ_AA_WRITE)},
	{"/tmp/fz/shared/a", FZ_AA_BOTH(FZ_AA_READ | FZ_AA_WRITE)},
	{"/tmp/fz/w3/f0", FZ_AA_BOTH(FZ_AA_READ | FZ_AA_WRITE)},
	{"/tmp/fz/w7/f0", FZ_AA_BOTH(FZ_AA_READ | FZ_AA_WRITE)},
	{"/proc/self/attr/apparmor/current", FZ_AA_BOTH(FZ_AA_READ | FZ_AA_WRITE)},
};

const struct fz_profile fz_confined_profile = {
	.name = FZ_PROFILE,
	.mode = 0,
	.caps = 0xffffffffu,
	.quiet = 0x0fffffffu,
	.rules = confined_rules,
	.nrules = sizeof confined_rules / sizeof confined_rules[0],
};
