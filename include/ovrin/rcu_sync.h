// rcu_sync: a switch that tells readers whether they may use their fast
// path.  Entering waits for a grace period so that every reader already in
// the fast path has left it; exiting lets readers back after another one.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/rcupdate.h>
#include <ovrin/wait.h>

enum {
	GP_IDLE = 0,
	GP_ENTER,
	GP_PASSED,
	GP_EXIT,
	GP_REPLAY,
};

struct rcu_sync {
	int gp_state;
	int gp_count;
	struct wait_queue_head gp_wait;
	struct callback_head cb_head;
};

__BEGIN_DECLS
void rcu_sync_init(struct rcu_sync *rsp);
// At boot, before anything can wait: readers take the slow path at once.
void rcu_sync_enter_start(struct rcu_sync *rsp);
void rcu_sync_enter(struct rcu_sync *rsp);
void rcu_sync_exit(struct rcu_sync *rsp);
void rcu_sync_dtor(struct rcu_sync *rsp);
__END_DECLS

// True while readers may use their fast path.
inline bool rcu_sync_is_idle(struct rcu_sync *rsp)
{
	return !READ_ONCE(rsp->gp_state);
}
