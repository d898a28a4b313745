// The per-protocol registries of IPv4: receive handlers and segmentation
// callbacks, one slot per protocol number, read under RCU without locks.
#include <ovrin/ip.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk.h>

extern "C" {
constinit const struct net_protocol *inet_protos[MAX_INET_PROTOS] = {};
constinit const struct net_offload *inet_offloads[MAX_INET_PROTOS] = {};
}

namespace {

// One processor: the exchange is a read-compare-write with interrupts off.
template <typename T>
bool slot_exchange(const T **slot, const T *from, const T *to)
{
	ovrin::irq_save_guard irq;
	if (*slot != from)
		return false;
	WRITE_ONCE(*slot, to);
	return true;
}

} // namespace

extern "C" int inet_add_protocol(const struct net_protocol *prot, unsigned char num)
{
	if (!prot->netns_ok) {
		pr_err("Protocol %u is not namespace aware, cannot register.\n", num);
		return -EINVAL;
	}
	return slot_exchange(&inet_protos[num], static_cast<const struct net_protocol *>(nullptr), prot) ? 0 : -1;
}

extern "C" int inet_del_protocol(const struct net_protocol *prot, unsigned char num)
{
	bool ok = slot_exchange(&inet_protos[num], prot, static_cast<const struct net_protocol *>(nullptr));
	synchronize_net();
	return ok ? 0 : -1;
}

extern "C" int inet_add_offload(const struct net_offload *prot, unsigned char num)
{
	return slot_exchange(&inet_offloads[num], static_cast<const struct net_offload *>(nullptr), prot) ? 0 : -1;
}

extern "C" int inet_del_offload(const struct net_offload *prot, unsigned char num)
{
	bool ok = slot_exchange(&inet_offloads[num], prot, static_cast<const struct net_offload *>(nullptr));
	synchronize_net();
	return ok ? 0 : -1;
}
