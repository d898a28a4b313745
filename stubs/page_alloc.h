// Stand-in declarations for the page allocator's object-initialisation
// switches (the "init_on_alloc" and "init_on_free" boot options), which the
// shared headers do not carry yet.
#pragma once

#include <ovrin/gfp.h>

__BEGIN_DECLS
extern bool init_on_alloc;
extern bool init_on_free;
__END_DECLS

static inline bool want_init_on_alloc(gfp_t flags)
{
	return init_on_alloc || (flags & __GFP_ZERO);
}

static inline bool want_init_on_free(void)
{
	return init_on_free;
}
