/* AppArmor policy in the binary form securityfs loads: profiles with
 * their flags, capabilities and an automaton over literal file names.
 * The environment loads the profile confined workers change to; the
 * generator packs others and damages them. */
#pragma once

#include "fuzz.h"

/* A rule: a literal name and its permission words (the owner's in bits
 * 0-13, everyone's in 14-27). */
struct fz_rule {
	const char *name;
	__u32 allow;
};

#define FZ_AA_EXEC 0x1
#define FZ_AA_WRITE 0x2
#define FZ_AA_READ 0x4
#define FZ_AA_BOTH(p) ((p) | ((p) << 14))

struct fz_profile {
	const char *name;
	__u32 mode;  /* 0 enforce, 1 complain */
	__u32 caps;  /* capabilities 0-31 allowed */
	__u32 quiet; /* denials not logged, per the rules' accept words */
	const struct fz_rule *rules;
	unsigned int nrules;
	int policydb; /* a policy database automaton too */
};

/* The version header and the profiles into b: false when they do not fit. */
int fz_policy_pack(struct fz_buf *b, const struct fz_profile *p, unsigned int n);

/* The profile confined workers change to (FZ_PROFILE), for the
 * environment to load. */
extern const struct fz_profile fz_confined_profile;
