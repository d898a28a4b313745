// Dirty-page throttling as the fault path uses it.
#pragma once

#include <ovrin/compiler.h>

struct address_space;

__BEGIN_DECLS
// Throttles a task that dirtied pages of the mapping, now and then.
void balance_dirty_pages_ratelimited(struct address_space *mapping);
__END_DECLS
