// Waiting for grace periods of several RCU flavours at once.
#pragma once

#include <ovrin/completion.h>
#include <ovrin/rcupdate.h>

// A waiter of one grace period (on its stack).
struct rcu_synchronize {
	struct callback_head head;
	struct completion completion;
};
