// AppArmor labels: what a task or object carries to say which profiles
// confine it, a sorted vector of profiles, and the proxy through which a
// replaced label leads to its newest version.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kref.h>
#include <ovrin/rbtree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/types.h>

struct aa_profile;

enum label_flags {
	FLAG_HAT = 0x1,
	FLAG_UNCONFINED = 0x2,
	FLAG_NULL = 0x4,
	FLAG_IX_ON_NAME_ERROR = 0x8,
	FLAG_IMMUTIBLE = 0x10,
	FLAG_USER_DEFINED = 0x20,
	FLAG_NO_LIST_REF = 0x40,
	FLAG_NS_COUNT = 0x80,
	FLAG_IN_TREE = 0x100,
	FLAG_PROFILE = 0x200,
	FLAG_EXPLICIT = 0x400,
	FLAG_STALE = 0x800,
	FLAG_RENAMED = 0x1000,
	FLAG_REVOKED = 0x2000,
};

// label is the newest version; it is counted (as held) only when a
// redirection put it there, so that a label and its own proxy never count
// each other.
struct aa_proxy {
	struct kref count;
	struct aa_label *label;
	struct aa_label *held;
};

struct aa_label {
	struct kref count;
	struct rb_node node;
	struct rcu_head rcu;
	struct aa_proxy *proxy;
	char *hname;
	long flags;
	u32 secid;
	int size;
	struct aa_profile *vec[];
};

__BEGIN_DECLS
bool aa_label_init(struct aa_label *label, int size, gfp_t gfp);
void aa_label_destroy(struct aa_label *label);
void aa_label_kref(struct kref *kref);
struct aa_proxy *aa_alloc_proxy(struct aa_label *label, gfp_t gfp);
void aa_proxy_kref(struct kref *kref);
void __aa_proxy_redirect(struct aa_label *orig, struct aa_label *new_label);
__END_DECLS

static inline struct aa_label *aa_get_label(struct aa_label *l)
{
	if (l)
		kref_get(&l->count);
	return l;
}

static inline void aa_put_label(struct aa_label *l)
{
	if (l)
		kref_put(&l->count, aa_label_kref);
}

static inline struct aa_proxy *aa_get_proxy(struct aa_proxy *proxy)
{
	if (proxy)
		kref_get(&proxy->count);
	return proxy;
}

static inline void aa_put_proxy(struct aa_proxy *proxy)
{
	if (proxy)
		kref_put(&proxy->count, aa_proxy_kref);
}

// The newest version of a label, counted.
static inline struct aa_label *aa_get_newest_label(struct aa_label *l)
{
	if (l && (l->flags & FLAG_STALE)) {
		rcu_read_lock();
		struct aa_label *n = READ_ONCE(l->proxy->label);
		if (n && kref_get_unless_zero(&n->count)) {
			rcu_read_unlock();
			return n;
		}
		rcu_read_unlock();
	}
	return aa_get_label(l);
}
