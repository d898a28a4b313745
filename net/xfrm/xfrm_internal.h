// What the IPsec files share among themselves.
#pragma once

#include <ovrin/mutex.h>
#include <ovrin/rbtree.h>
#include <ovrin/rhashtable.h>
#include <ovrin/seqlock.h>
#include <ovrin/xfrm.h>

struct audit_buffer;

// Equality of selectors and of security labels as the database sees it.
bool xfrm_selector_equal(const struct xfrm_selector *a, const struct xfrm_selector *b);
bool xfrm_sec_ctx_match(const struct xfrm_sec_ctx *a, const struct xfrm_sec_ctx *b);
// The exact bucket of a selector for dir (null: the selector is inexact),
// and the bucket of exact policies for a flow's addresses.
struct hlist_head *xfrm_policy_hash_bysel(struct net *net, const struct xfrm_selector *sel, u16 family, int dir);
struct hlist_head *xfrm_policy_hash_direct(struct net *net, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
					   u16 family, int dir);
// Links policy into a chain in the database's order: the equal policy it
// replaces, null, or -EEXIST with excl.
struct xfrm_policy *xfrm_policy_insert_list(struct hlist_head *chain, struct xfrm_policy *policy, bool excl);
// Under the policy lock: takes pol out of every list (null when it was no
// longer linked).  Outside it: marks a policy dead and drops the lists'
// reference.
struct xfrm_policy *__xfrm_policy_unlink(struct xfrm_policy *pol, int dir);
void xfrm_policy_kill(struct xfrm_policy *policy);
// Under the policy lock: puts a policy on the namespace's list for dir
// (3 + d for a socket's) with a reference; a new index for dir (index
// itself when free); packets old held move to nw.
void xfrm_policy_link(struct xfrm_policy *pol, int dir);
u32 xfrm_gen_index(struct net *net, int dir, u32 index);
void xfrm_policy_requeue(struct xfrm_policy *old, struct xfrm_policy *nw);
// The ports of a flow as selectors keep them, by protocol.
__be16 xfrm_flowi_sport(const struct flowi *fl, const union flowi_uli *uli);
__be16 xfrm_flowi_dport(const struct flowi *fl, const union flowi_uli *uli);
// Serialises table growth and threshold rebuilds of every namespace.
struct mutex &xfrm_hash_resize_mutex();
// The acting task's part of an IPsec audit record.
void xfrm_audit_helper_usrinfo(bool task_valid, struct audit_buffer *ab);

// Inexact policies: one bin per (namespace, interface id, family,
// direction, type), with a list of selectors wide on both sides and two
// trees of prefix nodes, by destination and (destination wide) by source.
struct xfrm_pol_inexact_key {
	struct net *net;
	u32 if_id;
	u16 family;
	u8 dir;
	u8 type;
};

struct xfrm_pol_inexact_bin {
	struct xfrm_pol_inexact_key k;
	struct rhash_head head;
	struct hlist_head hhead;
	// Written around every change of the trees.
	seqcount_t count;
	struct rb_root root_d;
	struct rb_root root_s;
	struct list_head inexact_bins;
	struct rcu_head rcu;
};

struct xfrm_pol_inexact_node {
	struct rb_node node;
	union {
		xfrm_address_t addr;
		struct rcu_head rcu;
	};
	u8 prefixlen;
	// Source nodes below a destination node.
	struct rb_root root;
	struct hlist_head hhead;
};

enum {
	XFRM_POL_CAND_BOTH,
	XFRM_POL_CAND_SADDR,
	XFRM_POL_CAND_DADDR,
	XFRM_POL_CAND_ANY,
	XFRM_POL_CAND_MAX,
};

struct xfrm_pol_inexact_candidates {
	struct hlist_head *res[XFRM_POL_CAND_MAX];
};

__BEGIN_DECLS
// The bin table of every namespace, made with the first one.
int xfrm_policy_inexact_table_init(void);
// Under the policy lock: links an inexact policy into its bin and its
// direction's inexact list (the policy it replaces, null, or an error).
struct xfrm_policy *xfrm_policy_inexact_insert(struct xfrm_policy *policy, u8 dir, int excl);
struct xfrm_pol_inexact_bin *xfrm_policy_inexact_lookup_rcu(struct net *net, u8 type, u16 family, u8 dir, u32 if_id);
bool xfrm_policy_find_inexact_candidates(struct xfrm_pol_inexact_candidates *cand, struct xfrm_pol_inexact_bin *b,
					 const xfrm_address_t *saddr, const xfrm_address_t *daddr);
void __xfrm_policy_inexact_prune_bin(struct xfrm_pol_inexact_bin *b, bool net_exit);
void __xfrm_policy_inexact_flush(struct net *net);
// The threshold rebuild (work item of policy_hthresh).
void xfrm_hash_rebuild(struct work_struct *work);
// The states of a pair of policies, in output order: their number or an
// error (-ENOBUFS beyond the depth limit).
int xfrm_tmpl_resolve(struct xfrm_policy **pols, int npols, const struct flowi *fl, struct xfrm_state **xfrm,
		      unsigned short family);
__END_DECLS

struct xfrm_dst *xfrm_create_dummy_bundle(struct net *net, struct dst_entry *dst_orig, int flags,
					  const struct flowi *fl, int num_xfrms, u16 family);
