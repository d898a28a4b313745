// Notifier chains: callbacks, kept in priority order, that a subsystem calls
// to announce an event.  The four flavours differ only in how the list is
// protected: atomic (callers in any context; callbacks must not sleep),
// blocking (callbacks may sleep), raw (the caller locks) and SRCU (calls
// take no lock at all).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/srcu.h>

struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	int priority; // higher is called first
};

struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block *head;
};

struct blocking_notifier_head {
	struct rw_semaphore rwsem;
	struct notifier_block *head;
};

struct raw_notifier_head {
	struct notifier_block *head;
};

struct srcu_notifier_head {
	struct mutex mutex;
	struct srcu_struct srcu;
	struct notifier_block *head;
};

#define ATOMIC_NOTIFIER_INIT(name)                       \
	{                                                \
		__SPIN_LOCK_UNLOCKED(name.lock), nullptr \
	}
#define BLOCKING_NOTIFIER_INIT(name)                       \
	{                                                  \
		__RWSEM_INITIALIZER((name).rwsem), nullptr \
	}
#define RAW_NOTIFIER_INIT(name) \
	{                       \
		nullptr         \
	}

#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_head name = ATOMIC_NOTIFIER_INIT(name)
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_head name = BLOCKING_NOTIFIER_INIT(name)
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = RAW_NOTIFIER_INIT(name)

#define ATOMIC_INIT_NOTIFIER_HEAD(nh) ((nh)->head = nullptr)
#define BLOCKING_INIT_NOTIFIER_HEAD(nh) (init_rwsem(&(nh)->rwsem), (nh)->head = nullptr)
#define RAW_INIT_NOTIFIER_HEAD(nh) ((nh)->head = nullptr)

// Callback results.
#define NOTIFY_DONE 0x0000 // not interested
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000			   // call no further block
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)	   // refused
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK) // handled

#define NOTIFIER_DONE NOTIFY_DONE
#define NOTIFIER_OK NOTIFY_OK
#define NOTIFIER_STOP_BIT NOTIFY_STOP_MASK
#define NOTIFIER_BAD NOTIFY_BAD
#define NOTIFIER_STOP NOTIFY_STOP

// An errno carried through a chain: 0x8000 | (1 - e), and back.
inline int notifier_from_errno(int err)
{
	if (err)
		return NOTIFY_STOP_MASK | (NOTIFY_OK - err);
	return NOTIFY_OK;
}

inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

// Data of the die chain.
struct pt_regs;
struct die_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

__BEGIN_DECLS
int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
int srcu_notifier_chain_register(struct srcu_notifier_head *nh, struct notifier_block *nb);

int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
int srcu_notifier_chain_unregister(struct srcu_notifier_head *nh, struct notifier_block *nb);

int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
int srcu_notifier_call_chain(struct srcu_notifier_head *nh, unsigned long val, void *v);

int atomic_notifier_call_chain_robust(struct atomic_notifier_head *nh, unsigned long val_up, unsigned long val_down,
				      void *v);
int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up, unsigned long val_down,
					void *v);
int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up, unsigned long val_down, void *v);

void srcu_init_notifier_head(struct srcu_notifier_head *nh);

extern struct atomic_notifier_head die_chain;
int register_die_notifier(struct notifier_block *nb);
int unregister_die_notifier(struct notifier_block *nb);
int notify_die(int val, const char *str, struct pt_regs *regs, long err, int trap, int sig);
__END_DECLS
