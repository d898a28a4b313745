// User-mode helpers: user programs the kernel starts on its own behalf (the
// module loader, core-dump pipes, ...).  A request record goes to a worker
// of the unbound workqueue, which forks a thread that drops to fresh
// kernel credentials and executes the program; the caller chooses whether
// to wait for the exec or the exit.  Helpers can be switched off while the
// system freezes or goes down.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/gfp.h>
#include <ovrin/workqueue.h>

struct completion;
struct ctl_table;

// Wait modes: not at all, until the program runs, until it exits; the
// killable flag ends the caller's wait early on a fatal signal.
#define UMH_NO_WAIT 0
#define UMH_WAIT_EXEC 1
#define UMH_WAIT_PROC 2
#define UMH_KILLABLE 4

enum umh_disable_depth {
	UMH_ENABLED = 0,
	UMH_FREEZING,
	UMH_DISABLED,
};

struct subprocess_info {
	struct work_struct work;
	// The waiting caller's completion; whichever side finishes last takes
	// it with an exchange.
	struct completion *complete;
	const char *path;
	char **argv;
	char **envp;
	int wait;
	// 0 or -errno of the set-up or exec, or the exit status (wait mode 2).
	int retval;
	int (*init)(struct subprocess_info *info, struct cred *nw);
	void (*cleanup)(struct subprocess_info *info);
	void *data;
};

__BEGIN_DECLS
extern kernel_cap_t usermodehelper_bset;
extern kernel_cap_t usermodehelper_inheritable;
// The sysctl entries of usermodehelper/ (bset and inheritable).
extern struct ctl_table usermodehelper_table[];

struct subprocess_info *call_usermodehelper_setup(const char *path, char **argv, char **envp, gfp_t gfp_mask,
						  int (*init)(struct subprocess_info *info, struct cred *nw),
						  void (*cleanup)(struct subprocess_info *info), void *data);
// Runs the helper (and always consumes info): 0, -errno, or its status.
int call_usermodehelper_exec(struct subprocess_info *info, int wait);
int call_usermodehelper(const char *path, char **argv, char **envp, int wait);

// Read holds on the helpers' depth: 0 (held) or -EAGAIN; the waiting form
// answers the time left (held), 0 on time-out, -EINVAL for a negative
// timeout.
int usermodehelper_read_trylock(void);
long usermodehelper_read_lock_wait(long timeout);
void usermodehelper_read_unlock(void);
void __usermodehelper_set_disable_depth(enum umh_disable_depth depth);
// Switches helpers off (0), or -EINVAL for depth 0, -EAGAIN when running
// helpers did not end within 5 seconds (helpers are enabled again).
int __usermodehelper_disable(enum umh_disable_depth depth);
// Start-up: helpers may run.
void usermodehelper_enable(void);
__END_DECLS
