// What the IPsec files share among themselves.
#pragma once

#include <ovrin/xfrm.h>

struct audit_buffer;

// Equality of selectors and of security labels as the database sees it.
bool xfrm_selector_equal(const struct xfrm_selector *a, const struct xfrm_selector *b);
bool xfrm_sec_ctx_match(const struct xfrm_sec_ctx *a, const struct xfrm_sec_ctx *b);
// The exact bucket of a selector for dir (null: the selector is inexact),
// and the bucket of exact policies for a flow's addresses.
struct hlist_head *xfrm_policy_hash_bysel(struct net *net, const struct xfrm_selector *sel, u16 family, int dir);
struct hlist_head *xfrm_policy_hash_direct(struct net *net, const xfrm_address_t *daddr,
					   const xfrm_address_t *saddr, u16 family, int dir);
// Links policy into a chain in the database's order: the equal policy it
// replaces, null, or -EEXIST with excl.
struct xfrm_policy *xfrm_policy_insert_list(struct hlist_head *chain, struct xfrm_policy *policy, bool excl);
// Under the policy lock: takes pol out of every list (null when it was no
// longer linked).  Outside it: marks a policy dead and drops the lists'
// reference.
struct xfrm_policy *__xfrm_policy_unlink(struct xfrm_policy *pol, int dir);
void xfrm_policy_kill(struct xfrm_policy *policy);
// The acting task's part of an IPsec audit record.
void xfrm_audit_helper_usrinfo(bool task_valid, struct audit_buffer *ab);
