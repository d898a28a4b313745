// AppArmor profiles: one named rule set, its automata, its capability and
// limit rules, and the label through which it is counted.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/resource.h>
#include <ovrin/types.h>

#include "label.h"
#include "lib.h"
#include "match.h"

struct aa_loaddata;
struct aa_ns;
struct dentry;

// Mediation classes: slots of a policy database's start states.
#define AA_CLASS_FILE 2
#define AA_CLASS_MOUNT 7
#define AA_CLASS_PTRACE 9
#define AA_CLASS_SIGNAL 10
#define AA_CLASS_NET 14
#define AA_CLASS_LABEL 16
#define AA_CLASS_LAST 16

// Path-name flags.
#define PATH_MEDIATE_DELETED 0x10000

// Exec transition words: the type in bits 10-11, a table index in 0-9.
#define XINDEX_TYPE 0x0c00
#define XINDEX_NONE 0x0000
#define XINDEX_NAME 0x0400
#define XINDEX_TABLE 0x0800
#define XINDEX_INDEX_MASK 0x03ff
#define XINDEX_UNSAFE 0x1000
#define XINDEX_CHILD 0x2000
#define XINDEX_INHERIT 0x4000
#define XINDEX_UNCONFINED 0x8000

#define AA_RLIMITS 16
#define AA_XTABLE_MAX 12

struct aa_policydb {
	struct aa_dfa *dfa;
	aa_state_t start[AA_CLASS_LAST + 1];
};

struct aa_domain {
	int size;
	char **table;
};

struct aa_file_rules {
	aa_state_t start;
	struct aa_dfa *dfa;
	struct aa_domain trans;
};

struct aa_caps {
	u64 allow;
	u64 audit;
	u64 denied;
	u64 quiet;
	u64 kill;
	u64 extended;
};

struct aa_rlimit {
	u32 mask;
	struct rlimit limits[AA_RLIMITS];
};

struct aa_secmark {
	u8 audit;
	u8 deny;
	u32 secid;
	char *label;
};

// One key/value entry of a profile's data table.
struct aa_data {
	char *key;
	u32 size;
	char *data;
	struct aa_data *next;
};

// A profile's key/value data, chained by the key's hash.
struct aa_data_table {
	u32 seed;
	u32 nbuckets;
	u32 count;
	struct aa_data **buckets;
};

struct aa_profile {
	struct aa_policy base;
	struct aa_profile *parent;
	struct aa_ns *ns;
	const char *rename;
	const char *attach;
	struct aa_dfa *xmatch;
	unsigned int xmatch_len;
	enum audit_mode audit;
	long mode;
	u32 path_flags;
	const char *disconnected;
	int size;
	struct aa_policydb policy;
	struct aa_file_rules file;
	struct aa_caps caps;
	int xattr_count;
	char **xattrs;
	struct aa_rlimit rlimits;
	int secmark_count;
	struct aa_secmark *secmark;
	struct aa_loaddata *rawdata;
	unsigned char *hash;
	char *dirname;
	struct dentry *dents[9];
	struct aa_data_table *data;
	struct aa_label label;
};

__BEGIN_DECLS
struct aa_profile *aa_alloc_profile(const char *hname, struct aa_proxy *proxy, gfp_t gfp);
void aa_free_profile(struct aa_profile *profile);
// The complain-mode learning profile (a hat when asked) named for base
// below parent, made on first use; counted, or null without memory.
struct aa_profile *aa_new_null_profile(struct aa_profile *parent, bool hat, const char *base, gfp_t gfp);
// Looks a key up in a profile's data table.
struct aa_data *aa_data_lookup(const struct aa_data_table *table, const char *key);
__END_DECLS

inline struct aa_profile *aa_get_profile(struct aa_profile *p)
{
	if (p)
		kref_get(&p->label.count);
	return p;
}

inline void aa_put_profile(struct aa_profile *p)
{
	if (p)
		kref_put(&p->label.count, aa_label_kref);
}

// The effective audit mode: the global one unless that is normal.
inline int AUDIT_MODE(const struct aa_profile *p)
{
	return aa_g_audit == AUDIT_NORMAL ? int(p->audit) : aa_g_audit;
}

inline bool COMPLAIN_MODE(const struct aa_profile *p)
{
	return aa_g_profile_mode == APPARMOR_COMPLAIN || p->mode == APPARMOR_COMPLAIN;
}

inline bool KILL_MODE(const struct aa_profile *p)
{
	return aa_g_profile_mode == APPARMOR_KILL || p->mode == APPARMOR_KILL;
}

// Policy-management requests.
#define AA_MAY_LOAD_POLICY 0x08
#define AA_MAY_REPLACE_POLICY 0x02
#define AA_MAY_REMOVE_POLICY 0x20

#define CAP_MAC_ADMIN 33

__BEGIN_DECLS
extern bool aa_g_lock_policy;
extern int unprivileged_userns_apparmor_policy;

struct aa_profile *__find_child(struct list_head *head, const char *name);
struct aa_profile *aa_find_child(struct aa_profile *parent, const char *name);
struct aa_profile *__lookupn_profile(struct aa_policy *base, const char *hname, size_t n);
struct aa_profile *__lookup_profile(struct aa_policy *base, const char *hname);
struct aa_profile *aa_lookupn_profile(struct aa_ns *ns, const char *hname, size_t n);
struct aa_profile *aa_lookup_profile(struct aa_ns *ns, const char *hname);
struct aa_profile *aa_fqlookupn_profile(struct aa_label *base, const char *fqname, size_t n);
void __aa_profile_list_release(struct list_head *head);
bool policy_view_capable(struct aa_ns *ns);
bool policy_admin_capable(struct aa_ns *ns);
int aa_may_manage_policy(struct aa_label *label, struct aa_ns *ns, u32 mask);
ssize_t aa_replace_profiles(struct aa_ns *policy_ns, struct aa_label *label, u32 mask, struct aa_loaddata *udata);
ssize_t aa_remove_profiles(struct aa_ns *policy_ns, struct aa_label *subj, char *fqname, size_t size);
// The caller's namespace, counted.
struct aa_ns *aa_get_current_ns(void);
__END_DECLS

inline struct aa_profile *aa_get_newest_profile(struct aa_profile *p)
{
	if (!p)
		return nullptr;
	return aa_get_newest_label(&p->label)->vec[0];
}

// The namespace of a label: its last profile's.
inline struct aa_ns *labels_ns(struct aa_label *label)
{
	return label->vec[label->size - 1]->ns;
}
