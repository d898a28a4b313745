// The key-manager stand-in's test hooks (see xfrm_km.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct xfrm_policy;

struct stub_xfrm_km_record {
	// Policy expiries reported, soft and hard, and the last one's policy
	// and direction.
	unsigned soft_expiries;
	unsigned hard_expiries;
	const struct xfrm_policy *last_policy;
	int last_dir;
};

__BEGIN_DECLS
extern struct stub_xfrm_km_record stub_xfrm_km;
__END_DECLS
