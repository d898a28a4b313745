// What secure computing's files share (seccomp.cpp: modes, filters and
// the blocked side of user notification; seccomp_notify.cpp: the listener
// file; seccomp_sysctl.cpp: the sysctl files): the logged-actions bits and
// mask, the records of a notification, and the filter itself.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/completion.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/refcount.h>
#include <ovrin/semaphore.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct bpf_prog;
struct file;
struct seccomp_data;
struct task_struct;

// The bits of the logged-actions mask, one per action.
constexpr u32 LOG_KILL_PROCESS = 1 << 0;
constexpr u32 LOG_KILL_THREAD = 1 << 1;
constexpr u32 LOG_TRAP = 1 << 2;
constexpr u32 LOG_ERRNO = 1 << 3;
constexpr u32 LOG_TRACE = 1 << 4;
constexpr u32 LOG_LOG = 1 << 5;
constexpr u32 LOG_ALLOW = 1 << 6;
constexpr u32 LOG_USER_NOTIF = 1 << 7;

extern "C" {
// The actions whose calls are logged (the "actions_logged" sysctl's).
extern u32 seccomp_actions_logged;
}

// The most instructions a chain may run per call, counting four more for
// each older filter.
constexpr unsigned long MAX_INSNS_PER_PATH = 32768;
constexpr unsigned int FILTER_FLAG_MASK = 0x1f;

enum notify_state {
	SECCOMP_NOTIFY_INIT,
	SECCOMP_NOTIFY_SENT,
	SECCOMP_NOTIFY_REPLIED,
};

// One blocked call, on the blocked task's stack.
struct seccomp_knotif {
	struct task_struct *task;
	u64 id;
	const struct seccomp_data *data;
	enum notify_state state;
	int error;
	long val;
	u32 flags;
	struct completion ready;
	struct list_head list;
	struct list_head addfd;
};

// A descriptor the supervisor hands to the blocked task, on the
// supervisor's stack.
struct seccomp_kaddfd {
	struct file *file;
	int fd;
	unsigned int flags;
	int ret;
	struct completion completion;
	struct list_head list;
};

struct notification {
	struct semaphore request;
	u64 next_id;
	struct list_head notifications;
};

struct seccomp_filter {
	refcount_t refs;
	// Tasks (and their newer filters) that can still run this filter;
	// at 0 it is orphaned and its listener reports hang-up.
	refcount_t users;
	bool log;
	struct seccomp_filter *prev;
	struct bpf_prog *prog;
	struct notification *notif;
	struct mutex notify_lock;
	wait_queue_head_t wqh;
};

__BEGIN_DECLS
// Drops a reference to a filter, freeing it and each older filter whose
// last reference goes.
void seccomp_put_filter(struct seccomp_filter *f);
// Gives filter a notification record and returns the listener file for
// it (holding a reference to the filter).
struct file *seccomp_init_listener(struct seccomp_filter *filter);
__END_DECLS
