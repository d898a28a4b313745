// Stand-in for rcu_sync (RCU for one CPU) until it is built.  On one CPU
// without preemption no reader can be inside its fast path while the
// updater runs, so the grace periods are taken as passed at once: entering
// makes readers use their slow path immediately, the last exit lets them
// back immediately.
#include <ovrin/bug.h>
#include <ovrin/rcu_sync.h>

extern "C" void rcu_sync_init(struct rcu_sync *rsp)
{
	rsp->gp_state = GP_IDLE;
	rsp->gp_count = 0;
}

extern "C" void rcu_sync_enter(struct rcu_sync *rsp)
{
	rsp->gp_count++;
	WRITE_ONCE(rsp->gp_state, GP_PASSED);
}

extern "C" void rcu_sync_exit(struct rcu_sync *rsp)
{
	WARN_ON_ONCE(rsp->gp_count <= 0);
	if (--rsp->gp_count == 0)
		WRITE_ONCE(rsp->gp_state, GP_IDLE);
}

extern "C" void rcu_sync_dtor(struct rcu_sync *rsp)
{
	WARN_ON_ONCE(rsp->gp_count);
	rsp->gp_state = GP_IDLE;
}
