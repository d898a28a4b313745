// Stand-in for the queues of CPU maps that XDP redirection fills: their
// rings and the threads that build packets from the frames are not built
// yet, so a redirect to a CPU map's entry is refused and the flush finds
// nothing queued.
#include <ovrin/bpf.h>
#include <ovrin/errno.h>

int cpu_map_enqueue(struct bpf_cpu_map_entry *, struct xdp_buff *, struct net_device *)
{
	return -EOPNOTSUPP;
}

void __cpu_map_flush(void) {}
