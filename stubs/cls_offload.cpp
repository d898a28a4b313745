// Stand-in for binding filter blocks to their owners' devices for
// hardware offload: no driver takes part yet, so every bind succeeds
// without asking one and unbinding has nothing to undo.
#include <ovrin/pkt_cls.h>

int tcf_block_offload_bind(struct tcf_block *, struct Qdisc *, struct tcf_block_ext_info *, struct netlink_ext_ack *)
{
	return 0;
}

void tcf_block_offload_unbind(struct tcf_block *, struct Qdisc *, struct tcf_block_ext_info *)
{
}
