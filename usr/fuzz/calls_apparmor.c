/* AppArmor: policy blobs loaded, replaced and removed through securityfs
 * (packed right, then now and then damaged), profile changes, hats and
 * stacks, and the policy's views. */
#include <ovrin/fcntl.h>

#include "calls.h"
#include "policy.h"

#define AA "/sys/kernel/security/apparmor/"

static const char *const names[] = {"fz_p0",	   "fz_p1",	    "fz_p2",	  FZ_PROFILE, "fz_p0//hat",
				    ":fzns:fz_p3", ":fzns://fz_p4", "unconfined", "",	      "fz_p0//&fz_p1"};
static const char *const paths[] = {"/dev/null",
				    "/dev/console",
				    "/tmp/fz/shared/a",
				    "/tmp/fz/shared/b",
				    "/proc/self/attr/apparmor/current",
				    "/tmp/fz/w0/f0",
				    "/tmp/fz/w1/f1",
				    "/init",
				    "/bin/sh",
				    "/sys/kernel/security/apparmor/.load"};

static void b_aa_load(struct fz_gen *g, struct fz_call *c)
{
	struct fz_rule rules[6];
	struct fz_profile prof[2];
	unsigned int n = 1 + fz_below(g, 2);
	for (unsigned int i = 0; i < n; i++) {
		unsigned int k = fz_below(g, 6);
		for (unsigned int r = 0; r < k; r++) {
			rules[r].name = paths[fz_below(g, sizeof paths / sizeof paths[0])];
			rules[r].allow = fz_chance(g, 70) ? FZ_AA_BOTH(fz_below(g, 8)) : fz_rand(g) & 0x0fffffff;
		}
		prof[i].name = names[fz_below(g, sizeof names / sizeof names[0])];
		prof[i].mode = fz_chance(g, 80) ? fz_below(g, 2) : fz_word(g);
		prof[i].caps = fz_chance(g, 50) ? 0xffffffffu : fz_rand(g);
		prof[i].quiet = 0x0fffffffu;
		prof[i].rules = rules;
		prof[i].nrules = k;
		prof[i].policydb = fz_chance(g, 30);
	}
	struct fz_buf *b = (struct fz_buf *)g->scratch;
	if (!fz_policy_pack(b, prof, n))
		b->len = b->len > 64 ? 64 : b->len;
	/* Damaged now and then: bytes changed, or cut short. */
	if (fz_chance(g, 35)) {
		unsigned int flips = 1 + fz_below(g, 4);
		for (unsigned int i = 0; i < flips && b->len; i++) {
			__u32 at = fz_below(g, b->len);
			b->b[at] = (__u8)fz_rand(g);
		}
	}
	if (fz_chance(g, 10))
		b->len = fz_below(g, b->len + 1);
	static const char *const targets[] = {AA ".replace", AA ".replace", AA ".load", AA "policy/.replace",
					      AA "policy/.load"};
	fz_write_file(g, c, targets[fz_below(g, 5)], b->b, b->len);
}

static void b_aa_remove(struct fz_gen *g, struct fz_call *c)
{
	const char *n = names[fz_below(g, sizeof names / sizeof names[0])];
	/* The confined workers' own profile stays. */
	if (!strcmp(n, FZ_PROFILE))
		n = "fz_p1";
	fz_write_file(g, c, AA ".remove", n, (__u32)strlen(n));
}

static void b_aa_attr(struct fz_gen *g, struct fz_call *c)
{
	static const char *const files[] = {"/proc/self/attr/apparmor/current", "/proc/self/attr/apparmor/exec",
					    "/proc/self/attr/current", "/proc/self/attr/exec"};
	static const char *const cmds[] = {"changeprofile fz_p0",
					   "changeprofile " FZ_PROFILE,
					   "changehat ^hat",
					   "changehat 0^hat",
					   "changehat 123^",
					   "stack fz_p1",
					   "stack fz_p0//&fz_p1",
					   "exec fz_p2",
					   "permhat ^x",
					   "permprofile fz_p0",
					   "changeprofile :fzns:fz_p3",
					   "bogus",
					   "changeprofile ",
					   "changehat"};
	const char *t = cmds[fz_below(g, sizeof cmds / sizeof cmds[0])];
	fz_write_file(g, c, files[fz_below(g, 4)], t, (__u32)strlen(t));
}

static void b_aa_query(struct fz_gen *g, struct fz_call *c)
{
	/* The query interface: a label and a permission request, then read. */
	static const char q[] = "label\0fz_p0\0\x02/dev/null";
	fz_write_file(g, c, AA ".access", q, fz_chance(g, 80) ? sizeof q : fz_below(g, sizeof q));
}

static void b_aa_open(struct fz_gen *g, struct fz_call *c)
{
	static const char *const files[] = {AA "profiles",  AA "policy/profiles", AA ".access",
					    AA "features",  AA "revision",	  AA ".ns_name",
					    AA ".ns_level", AA "policy/abi",	  AA "features/domain/stack"};
	fz_arg(c, 0, (__u32)AT_FDCWD);
	fz_arg(c, 1, fz_string(g, c, files[fz_below(g, sizeof files / sizeof files[0])]));
	fz_arg(c, 2, (fz_chance(g, 70) ? O_RDONLY : O_RDWR) | O_NONBLOCK);
	fz_ret_new(g, c, FZ_K_SYSFILE, 0);
}

FZ_TABLE(fz_apparmor_table, "apparmor", {SV(openat, "aa_load"), .weight = 20, .nargs = 3, .build = b_aa_load},
	 {SV(openat, "aa_remove"), .weight = 4, .nargs = 3, .build = b_aa_remove},
	 {SV(openat, "aa_attr"), .weight = 10, .nargs = 3, .build = b_aa_attr},
	 {SV(openat, "aa_query"), .weight = 3, .nargs = 3, .build = b_aa_query},
	 {SV(openat, "aa_open"), .weight = 5, .nargs = 3, .build = b_aa_open}, );
