// The security association tables' hashes and the matches their lookups
// share: by destination, by address pair and by SPI, the address and
// mark comparisons.
#pragma once

#include <ovrin/jhash.h>
#include <ovrin/xfrm.h>

#include "xfrm_internal.h"
static inline u32 addr_term(const xfrm_address_t *d, const xfrm_address_t *s, unsigned short family)
{
	if (family == AF_INET)
		return ntohl(d->a4 + s->a4);
	if (family == AF_INET6)
		return jhash2(d->all, 4, 0) ^ jhash2(s->all, 4, 0);
	return 0;
}

static inline u32 daddr_term(const xfrm_address_t *d, unsigned short family)
{
	if (family == AF_INET)
		return ntohl(d->a4);
	if (family == AF_INET6)
		return jhash2(d->all, 4, 0);
	return 0;
}

static inline unsigned int hash_fold(u32 h, unsigned int hmask)
{
	return (h ^ (h >> 16)) & hmask;
}

static inline unsigned int dst_hash(const xfrm_address_t *d, const xfrm_address_t *s, u32 reqid, unsigned short family,
				    unsigned int hmask)
{
	return hash_fold(family ^ reqid ^ addr_term(d, s, family), hmask);
}

static inline unsigned int src_hash(const xfrm_address_t *d, const xfrm_address_t *s, unsigned short family,
				    unsigned int hmask)
{
	return hash_fold(family ^ addr_term(d, s, family), hmask);
}

static inline unsigned int spi_hash(const xfrm_address_t *d, __be32 spi, u8 proto, unsigned short family,
				    unsigned int hmask)
{
	u32 h = static_cast<u32>(spi) ^ proto ^ daddr_term(d, family);
	return (h ^ (h >> 10) ^ (h >> 20)) & hmask;
}

static inline bool addr_equal(const xfrm_address_t *a, const xfrm_address_t *b, unsigned short family)
{
	if (family == AF_INET6)
		return !memcmp(a, b, sizeof(*a));
	return a->a4 == b->a4;
}

// A lookup mark k matches a state's mark when (k AND m) equals v.
static inline bool mark_match(u32 k, const struct xfrm_mark *m)
{
	return (k & m->m) == m->v;
}

static inline u32 state_mark_key(const struct xfrm_state *x)
{
	return x->mark.v & x->mark.m;
}

__BEGIN_DECLS
// Whether the tables should grow for x's insertion (xfrm_state.cpp).
bool should_grow(struct net *net, struct xfrm_state *x);
struct xfrm_state *lookup_byspi_locked(struct net *net, u32 mark, const xfrm_address_t *daddr, __be32 spi, u8 proto,
				       unsigned short family);
__END_DECLS
