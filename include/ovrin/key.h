// Keys, as far as network namespaces use them: the domain tag that keeps
// keys of one namespace apart from another's.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>

struct key_tag {
	struct rcu_head rcu;
	refcount_t usage;
	// The domain's owner went: keys tagged with it are dead.
	bool removed;
};

__BEGIN_DECLS
// The owner of the domain goes: its keys die, and the owner's usage of
// the tag is given up.
void key_remove_domain(struct key_tag *domain_tag);
__END_DECLS
