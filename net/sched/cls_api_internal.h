// What the chains and filter objects (cls_api.cpp), the blocks
// (cls_block.cpp) and their offload (cls_offload.cpp) share: walks over
// a block's chains and a chain's filter objects, the store that
// publishes a link, a block's end, and the filter work queue.
#pragma once

#include <ovrin/pkt_cls.h>
#include <ovrin/sch_generic.h>
#include <ovrin/slab.h>

__BEGIN_DECLS
// The chain after chain (null: the first) with references other than
// actions', held; chain is not let go.
struct tcf_chain *__tcf_get_next_chain(struct tcf_block *block, struct tcf_chain *chain);
// The filter object after tp (null: the first) of chain, held, under the
// chain's filter lock.
struct tcf_proto *next_proto_locked(struct tcf_chain *chain, struct tcf_proto *tp);
__END_DECLS

namespace tc_filters {

// Filter objects free themselves on it; a kind goes only once it is
// flushed.  Null until the filters start (cls_block.cpp).
extern struct workqueue_struct *tc_filter_wq;

// Readers walk the lists without locks: the object is whole before the
// link to it is stored.
template <typename T>
inline void publish(T *&slot, T *value)
{
	barrier();
	WRITE_ONCE(slot, value);
}

inline void block_free_rcu(struct callback_head *head)
{
	kfree(container_of(head, struct tcf_block, rcu));
}

// Frees the block after a grace period.
inline void block_destroy(struct tcf_block *block)
{
	call_rcu(&block->rcu, block_free_rcu);
}

} // namespace tc_filters
