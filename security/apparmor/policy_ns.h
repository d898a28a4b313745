// AppArmor policy namespaces: a tree from "root", each namespace with its
// own profiles and its own unconfined profile; a task sees its own
// namespace and those below it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

#include "label.h"
#include "lib.h"
#include "policy.h"

struct dentry;

struct aa_ns_acct {
	int max_size;
	int max_count;
	int size;
	int count;
};

struct aa_ns {
	struct aa_policy base;
	struct aa_ns *parent;
	struct mutex lock;
	struct aa_ns_acct acct;
	struct aa_profile *unconfined;
	struct list_head sub_ns;
	atomic_t uniq_null;
	long uniq_id;
	int level;
	long revision;
	wait_queue_head_t wait;
	struct aa_labelset labels;
	struct list_head rawdata_list;
	struct dentry *dents[13];
};

__BEGIN_DECLS
extern struct aa_ns *root_ns;
extern const char *const aa_hidden_ns_name;

bool aa_ns_visible(struct aa_ns *curr, struct aa_ns *view, bool subns);
const char *aa_ns_name(struct aa_ns *curr, struct aa_ns *view, bool subns);
struct aa_ns *aa_findn_ns(struct aa_ns *root, const char *name, size_t n);
struct aa_ns *aa_find_ns(struct aa_ns *root, const char *name);
struct aa_ns *__aa_lookupn_ns(struct aa_ns *view, const char *hname, size_t n);
struct aa_ns *aa_lookupn_ns(struct aa_ns *view, const char *name, size_t n);
struct aa_ns *__aa_find_or_create_ns(struct aa_ns *parent, const char *name, struct dentry *dir);
struct aa_ns *aa_prepare_ns(struct aa_ns *parent, const char *name);
void __aa_remove_ns(struct aa_ns *ns);
void aa_free_ns(struct aa_ns *ns);
int aa_alloc_root_ns(void);
void aa_free_root_ns(void);
__END_DECLS

inline struct aa_ns *aa_get_ns(struct aa_ns *ns)
{
	if (ns)
		aa_get_profile(ns->unconfined);
	return ns;
}

inline void aa_put_ns(struct aa_ns *ns)
{
	if (ns)
		aa_put_profile(ns->unconfined);
}
