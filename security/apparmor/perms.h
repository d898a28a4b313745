// AppArmor permissions: the request bits every class shares, the set a
// profile's automaton grants, how modes and stacked profiles change a set,
// and the check that decides and reports.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#include "lib.h"
#include "match.h"

struct aa_label;
struct apparmor_audit_data;
struct aa_profile;
struct audit_buffer;

#define AA_PERM_EXEC 0x00000001
#define AA_PERM_WRITE 0x00000002
#define AA_PERM_READ 0x00000004
#define AA_PERM_APPEND 0x00000008
#define AA_PERM_CREATE 0x00000010
#define AA_PERM_DELETE 0x00000020
#define AA_PERM_OPEN 0x00000040
#define AA_PERM_RENAME 0x00000080
#define AA_PERM_SETATTR 0x00000100
#define AA_PERM_GETATTR 0x00000200
#define AA_PERM_SETCRED 0x00000400
#define AA_PERM_GETCRED 0x00000800
#define AA_PERM_CHMOD 0x00001000
#define AA_PERM_CHOWN 0x00002000
#define AA_PERM_CHGRP 0x00004000
#define AA_PERM_LOCK 0x00008000
#define AA_PERM_MMAP 0x00010000
#define AA_PERM_MPROT 0x00020000
#define AA_PERM_LINK 0x00040000
#define AA_PERM_SNAPSHOT 0x00080000
#define AA_PERM_ACCEPT 0x00100000
#define AA_PERM_BIND 0x00200000
#define AA_PERM_LISTEN 0x00400000
#define AA_PERM_SETOPT 0x01000000
#define AA_PERM_GETOPT 0x02000000
#define AA_PERM_STACK 0x10000000
#define AA_PERM_CHANGE_ONEXEC 0x20000000
#define AA_PERM_CHANGE_PROFILE 0x40000000
#define AA_PERM_CHANGE_HAT 0x80000000

// Sockets and signals: sending writes, receiving reads.
#define AA_MAY_SEND AA_PERM_WRITE
#define AA_MAY_RECEIVE AA_PERM_READ

// Bits written as characters, and bits written as names.
#define AA_AUDIT_CHRS_MASK 0x5803f
#define AA_AUDIT_NAMES_MASK 0xf00fffffu

#define ALL_PERMS_MASK 0xffffffffu

struct aa_perms {
	u32 allow;
	u32 audit;
	u32 deny;
	u32 quiet;
	u32 kill;
	u32 stop;
	u32 complain;
	u32 cond;
	u32 hide;
	u32 prompt;
	u16 xindex;
};

// Everything granted: what a peer outside the profile's view gets.
inline constexpr struct aa_perms aa_all_perms = {
	.allow = ALL_PERMS_MASK, .quiet = ALL_PERMS_MASK, .hide = ALL_PERMS_MASK};

__BEGIN_DECLS
extern const char *const aa_file_perm_names[32];
extern const char *const net_mask_names[32];
extern const char aa_file_perm_chrs[];

int aa_audit(int type, struct aa_profile *profile, struct common_audit_data *sa,
	     void (*cb)(struct audit_buffer *, void *));
int aa_check_perms(struct aa_profile *profile, struct aa_perms *perms, u32 request, struct common_audit_data *sa,
		   void (*cb)(struct audit_buffer *, void *));
// What profile's label rules of the given type grant toward label.
void aa_profile_match_label(struct aa_profile *profile, struct aa_label *label, int type, u32 request,
			    struct aa_perms *perms);
// Writes " peer=" and the record's peer relative to its label's namespace.
void aa_audit_peer(struct audit_buffer *ab, struct apparmor_audit_data *ad);
void aa_compute_perms(const struct aa_dfa *dfa, aa_state_t state, struct aa_perms *perms);
void aa_apply_modes_to_perms(struct aa_profile *profile, struct aa_perms *perms);
void aa_perms_accum(struct aa_perms *accum, const struct aa_perms *addend);
void aa_perms_accum_raw(struct aa_perms *accum, const struct aa_perms *addend);
void aa_audit_perm_mask(struct audit_buffer *ab, u32 mask, const char *chrs, u32 chrsmask, const char *const *names,
			u32 namesmask);
void aa_audit_perm_names(struct audit_buffer *ab, const char *const *names, u32 mask);
void aa_perm_mask_to_str(char *str, size_t str_size, const char *chrs, u32 mask);

// Audit rules naming a label in the role field.
struct audit_krule;
int aa_audit_rule_init(u32 field, u32 op, char *rulestr, void **vrule, gfp_t gfp);
int aa_audit_rule_known(struct audit_krule *rule);
int aa_audit_rule_match(u32 sid, u32 field, u32 op, void *vrule);
void aa_audit_rule_free(void *vrule);
__END_DECLS
