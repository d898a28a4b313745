// Read-copy-update: deferring a release until every reader that might still
// see the object has finished.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// Calls func(head) after a grace period.
void call_rcu(struct callback_head *head, void (*func)(struct callback_head *head));
// Waits until every callback queued so far has run.
void rcu_barrier(void);
__END_DECLS
