// Audit's own state, and the views of queued records the unit tests and
// the benchmarks use.
#pragma once

#include <ovrin/audit.h>

// audit_initialized besides 0.
#define AUDIT_INITIALIZED 1
#define AUDIT_UNINITIALIZED_DISABLED (-1)

struct audit_msg;

__BEGIN_DECLS
int audit_backlog_limit_set(char *str);
// The record cache, queues and control lock, without kauditd (once).
void audit_records_init(void);
// Starts a new rate window now.
void audit_rate_window_reset(void);
// The oldest record of the main queue, taken off it (none: null).
struct audit_msg *audit_queue_take(void);
const char *audit_msg_text(const struct audit_msg *m);
u32 audit_msg_nlmsg_len(const struct audit_msg *m);
int audit_msg_type(const struct audit_msg *m);
void audit_msg_free(struct audit_msg *m);
// A record being built: its text so far and its free room.
const char *audit_buffer_text(const struct audit_buffer *ab);
size_t audit_buffer_room(const struct audit_buffer *ab);
// The records kept for a daemon.
u32 audit_hold_queue_len(void);
void audit_hold_queue_purge(void);
__END_DECLS
