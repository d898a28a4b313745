// Stand-in for the key retention service's domain tags until keys exist:
// no key carries a tag, so removing a domain only marks it removed and
// drops the owner's usage, freeing the tag after a grace period when that
// was the last (the initial namespace's static tag is never freed).
#include <ovrin/key.h>
#include <ovrin/slab.h>
#include "key_domain.h"

extern "C" {

constinit unsigned stub_key_domains_removed = 0;
constinit struct key_tag *stub_key_last_removed = nullptr;

void key_remove_domain(struct key_tag *domain_tag)
{
	domain_tag->removed = true;
	stub_key_domains_removed++;
	stub_key_last_removed = domain_tag;
	if (refcount_dec_and_test(&domain_tag->usage))
		kfree_rcu(domain_tag, rcu);
}

} // extern "C"
