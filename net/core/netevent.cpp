// The net-event chain: any context may send (neighbour updates come from
// the receive path), so the chain is an atomic one.
#include <ovrin/netevent.h>

namespace {

constinit ATOMIC_NOTIFIER_HEAD(netevent_notif_chain);

} // namespace

extern "C" {

int register_netevent_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&netevent_notif_chain, nb);
}

int unregister_netevent_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&netevent_notif_chain, nb);
}

int call_netevent_notifiers(unsigned long val, void *v)
{
	return atomic_notifier_call_chain(&netevent_notif_chain, val, v);
}

} // extern "C"
