// Stand-in for the queues XDP redirection fills: no device takes XDP
// frames yet (nothing turns a buffer into a frame), so every target
// refuses the buffer or packet and the flushes find nothing queued.
#include <ovrin/bpf.h>
#include <ovrin/errno.h>

int dev_xdp_enqueue(struct net_device *, struct xdp_buff *, struct net_device *)
{
	return -EOPNOTSUPP;
}

int dev_map_enqueue(struct bpf_dtab_netdev *, struct xdp_buff *, struct net_device *)
{
	return -EOPNOTSUPP;
}

int cpu_map_enqueue(struct bpf_cpu_map_entry *, struct xdp_buff *, struct net_device *)
{
	return -EOPNOTSUPP;
}

int dev_map_generic_redirect(struct bpf_dtab_netdev *, struct sk_buff *, struct bpf_prog *)
{
	return -EOPNOTSUPP;
}

void __dev_flush(void) {}

void __cpu_map_flush(void) {}
