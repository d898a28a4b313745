// What the filter blocks (cls_api.cpp) and their offload
// (cls_offload.cpp) share: walks over a block's chains and a chain's
// filter objects.
#pragma once

#include <ovrin/pkt_cls.h>
#include <ovrin/sch_generic.h>

__BEGIN_DECLS
// The chain after chain (null: the first) with references other than
// actions', held; chain is not let go.
struct tcf_chain *__tcf_get_next_chain(struct tcf_block *block, struct tcf_chain *chain);
// The filter object after tp (null: the first) of chain, held, under the
// chain's filter lock.
struct tcf_proto *next_proto_locked(struct tcf_chain *chain, struct tcf_proto *tp);
__END_DECLS
