// The socket-policy stand-in's test hooks (see xfrm_sk_policy.cpp).
#pragma once

#include <ovrin/compiler.h>

struct sock;
struct xfrm_policy;

struct stub_xfrm_sk_policy_record {
	// Calls by direction, and the last socket and policy given.
	unsigned calls[3];
	const struct sock *last_sk;
	const struct xfrm_policy *last_pol;
};

__BEGIN_DECLS
extern struct stub_xfrm_sk_policy_record stub_xfrm_sk_policy;
__END_DECLS
