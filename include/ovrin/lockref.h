// A count paired with a lock, as directory entries use it.  On this
// uniprocessor, non-preemptible build the lock part has no size and the
// lock-free fast paths do not exist: each conditional form either changes
// the count or tells the caller to fall back to its locked path.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct lockref {
	int count;
};

__BEGIN_DECLS
void lockref_get(struct lockref *lockref);
int lockref_get_not_zero(struct lockref *lockref);
int lockref_put_not_zero(struct lockref *lockref);
int lockref_get_or_lock(struct lockref *lockref);
int lockref_put_return(struct lockref *lockref);
int lockref_put_or_lock(struct lockref *lockref);
void lockref_mark_dead(struct lockref *lockref);
int lockref_get_not_dead(struct lockref *lockref);
__END_DECLS

#define LOCKREF_DEAD_COUNT (-128)

inline bool __lockref_is_dead(const struct lockref *l)
{
	return l->count < 0;
}
