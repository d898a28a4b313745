// Stand-in for RCU until it is built: every grace period ends at once, so
// call_rcu runs the callback before it returns (nothing in the kernel yet
// holds a read-side section across a call_rcu), and waiting for a grace
// period or for pending callbacks returns at once.
#include <ovrin/rcupdate.h>

extern "C" void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	func(head);
}

extern "C" void synchronize_rcu(void)
{
}

extern "C" void rcu_barrier(void)
{
}
