// What drivers and deferred work see of interrupts: handler registrations
// (irqaction), the softirq vectors, tasklets and the bottom-half switch.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>
#include <ovrin/percpu.h>
#include <ovrin/preempt.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct task_struct;
struct proc_dir_entry;

enum irqreturn {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1 << 0,
	IRQ_WAKE_THREAD = 1 << 1,
};
typedef enum irqreturn irqreturn_t;

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

// Request flags; the low four bits are a trigger type.
#define IRQREQ_SHARED 0x00000080
#define IRQREQ_PROBE_SHARED 0x00000100
#define IRQREQ_TIMER_BIT 0x00000200
#define IRQREQ_PERCPU 0x00000400
#define IRQREQ_NOBALANCING 0x00000800
#define IRQREQ_IRQPOLL 0x00001000
#define IRQREQ_ONESHOT 0x00002000
#define IRQREQ_NO_SUSPEND 0x00004000
#define IRQREQ_NO_THREAD 0x00010000
#define IRQREQ_COND_SUSPEND 0x00040000
#define IRQREQ_NO_AUTOEN 0x00080000
#define IRQREQ_TIMER (IRQREQ_TIMER_BIT | IRQREQ_NO_SUSPEND | IRQREQ_NO_THREAD)
static_assert(IRQREQ_TIMER == 0x14200, "timer request flags");

// One handler registered on a line.
struct irqaction {
	irq_handler_t handler;
	void *dev_id;
	void __percpu *percpu_dev_id;
	struct irqaction *next;
	irq_handler_t thread_fn;
	struct task_struct *thread;
	struct irqaction *secondary;
	unsigned int irq;
	unsigned int flags;
	unsigned long thread_flags;
	unsigned long thread_mask;
	const char *name;
	struct proc_dir_entry *dir;
};

// Bits of an action's thread_flags.
enum {
	IRQTF_RUNTHREAD,     // woken for an event not yet taken
	IRQTF_WARNED,	     // told once that it asked for a missing thread
	IRQTF_AFFINITY,	     // apply the line's affinity
	IRQTF_FORCED_THREAD, // the handler was moved into the thread
	IRQTF_READY,	     // the thread runs and may be woken
};

// ---------------------------------------------------------------------------
// Softirqs: ten deferred-work vectors, the lowest number first.

enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};
static_assert(NR_SOFTIRQS == 10, "ten vectors");

struct softirq_action {
	void (*action)(struct softirq_action *);
};

// The per-CPU interrupt statistics word: bit n set = vector n pending.
struct irq_cpustat_t {
	unsigned int __softirq_pending;
};

// The number of a line that is not connected: every request refuses it.
#define IRQ_NOTCONNECTED (1U << 31)

// What request_any_context_irq installed.
enum {
	IRQC_IS_HARDIRQ = 0,
	IRQC_IS_NESTED,
};

__BEGIN_DECLS
// Attaches a handler to a line.  handler runs in hard-interrupt context;
// thread_fn, when given, in the action's thread after handler returned
// IRQ_WAKE_THREAD (a NULL handler always asks for the thread, and then
// needs IRQREQ_ONESHOT).  The name is not copied.  0, -ENOTCONN, -EINVAL,
// -ENOSYS (no chip), -ENODEV, -ENOMEM, -EBUSY (sharing refused, or every
// one-shot bit taken) or the chip's error.  Sleeps.
int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long flags,
			 const char *name, void *dev_id);
// IRQC_IS_HARDIRQ, IRQC_IS_NESTED (handler runs in the parent's thread)
// or a negative errno.
int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id);
// Detaches the handler registered with dev_id: its name, or NULL when
// nothing was freed.  Sleeps: from interrupt context it only warns.
const void *free_irq(unsigned int irq, void *dev_id);
// Whether a request with these flags could be installed now.
int can_request_irq(unsigned int irq, unsigned long flags);
// Interrupt auto-probing: arm every unclaimed line, then the one line that
// fired (positive), none (0) or several (negative).
unsigned long probe_irq_on(void);
int probe_irq_off(unsigned long val);
// The primary handler of a thread-only request.
irqreturn_t irq_default_primary_handler(int irq, void *dev_id);
// The primary of the second action forced threading makes: never called.
irqreturn_t irq_forced_secondary_handler(int irq, void *dev_id);
// Wakes the thread of the action registered with dev_id as if its primary
// handler had asked for it.
void irq_wake_thread(unsigned int irq, void *dev_id);
// A handler that claims nothing.
irqreturn_t no_action(int irq, void *dev_id);

// Nested disables: the line runs again after as many enables.
void disable_irq_nosync(unsigned int irq);
// Also waits for running handlers.  May sleep.
void disable_irq(unsigned int irq);
// Waits for hard handlers only: true when no thread of the line runs.
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
// Counts wake-up users; the chip is told at the 0-1 transitions.
int irq_set_irq_wake(unsigned int irq, unsigned int on);
// Waits until no hard handler of the line runs: true when no thread runs.
bool synchronize_hardirq(unsigned int irq);
// Waits until no handler of the line runs, threads too.  May sleep.
void synchronize_irq(unsigned int irq);
int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);
int irq_set_parent(int irq, int parent_irq);
// Every interrupt handled in a thread ("threadirqs").
extern bool force_irqthreads;
__END_DECLS

inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}

struct device;
__BEGIN_DECLS
// The same tied to a device: freed when its driver unbinds.  A NULL name
// is the device's.  A failed request leaves nothing behind.
int devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			      unsigned long flags, const char *name, void *dev_id);
int devm_request_any_context_irq(struct device *dev, unsigned int irq, irq_handler_t handler, unsigned long flags,
				 const char *name, void *dev_id);
// Frees early; warns when the registration was not the device's.
void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id);
// Per-CPU-devid lines: one action with a per-CPU cookie, enabled and
// disabled on the current CPU (type: a trigger, or the line's with 0).
int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			 void __percpu *dev_id);
int setup_percpu_irq(unsigned int irq, struct irqaction *act);
void enable_percpu_irq(unsigned int irq, unsigned int type);
void disable_percpu_irq(unsigned int irq);
bool irq_percpu_is_enabled(unsigned int irq);
// Refused with a warning while the line is enabled on a CPU.
void free_percpu_irq(unsigned int irq, void __percpu *dev_id);
void remove_percpu_irq(unsigned int irq, struct irqaction *act);
// Lines delivered as NMIs: never shared or threaded, requested disabled.
int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev_id);
const void *free_nmi(unsigned int irq, void *dev_id);
void enable_nmi(unsigned int irq);
void disable_nmi_nosync(unsigned int irq);
int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name, void __percpu *dev_id);
int prepare_percpu_nmi(unsigned int irq);
void teardown_percpu_nmi(unsigned int irq);
void enable_percpu_nmi(unsigned int irq, unsigned int type);
void disable_percpu_nmi(unsigned int irq);
void free_percpu_nmi(unsigned int irq, void __percpu *dev_id);
// Autoprobing, a line at a time under one lock from _on to _off or _mask:
// the lines (below 16) that fired among those in mask.
unsigned int probe_irq_mask(unsigned long mask);
__END_DECLS

inline int request_percpu_irq(unsigned int irq, irq_handler_t handler, const char *name, void __percpu *dev_id)
{
	return __request_percpu_irq(irq, handler, 0, name, dev_id);
}

inline int devm_request_irq(struct device *dev, unsigned int irq, irq_handler_t handler, unsigned long flags,
			    const char *name, void *dev_id)
{
	return devm_request_threaded_irq(dev, irq, handler, nullptr, flags, name, dev_id);
}

__BEGIN_DECLS
extern const char *const softirq_to_name[NR_SOFTIRQS];
extern struct softirq_action softirq_vec[NR_SOFTIRQS];
extern struct irq_cpustat_t irq_stat;
// This CPU's softirq thread; NULL until it exists.
extern struct task_struct *ksoftirqd;

void open_softirq(int nr, void (*action)(struct softirq_action *));
// Marks vector nr pending; from task context also wakes ksoftirqd.
void raise_softirq(unsigned int nr);
// The same with IRQs already masked.
void raise_softirq_irqoff(unsigned int nr);
// Only marks it pending; IRQs masked.
void __raise_softirq_irqoff(unsigned int nr);
// Runs the pending vectors now, from task context.
void do_softirq(void);
void __do_softirq(void);
void wakeup_softirqd(void);

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
void _local_bh_enable(void);
void __local_bh_enable(unsigned int cnt);

void softirq_init(void);
__END_DECLS

inline unsigned int local_softirq_pending(void)
{
	return READ_ONCE(irq_stat.__softirq_pending);
}
inline void set_softirq_pending(unsigned int pending)
{
	WRITE_ONCE(irq_stat.__softirq_pending, pending);
}

#define _THIS_IP_                        \
	({                               \
		__label__ __here;        \
__here:                                  \
		(unsigned long)&&__here; \
	})

// Bottom halves off: softirqs do not run until the matching enable, which
// runs the pending ones when it leaves task context's last disable.
static __always_inline void local_bh_disable(void)
{
	__preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
}
// Only the enable that leaves task context's last disable with vectors
// pending has work to do (and one from a hard interrupt, a bug it
// reports): every other is the subtraction, done in place.
static __always_inline void local_bh_enable_ip(unsigned long ip)
{
	const unsigned long count = preempt_count();
	if (likely(!(count & HARDIRQ_MASK) &&
		   (((count - SOFTIRQ_DISABLE_OFFSET) & SOFTIRQ_MASK) || !local_softirq_pending()))) {
		__preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
		return;
	}
	__local_bh_enable_ip(ip, SOFTIRQ_DISABLE_OFFSET);
}
static __always_inline void local_bh_enable(void)
{
	local_bh_enable_ip(_THIS_IP_);
}

// A lock that softirqs also take: bottom halves stay off while it is held.
inline void spin_lock_bh(spinlock_t *lock)
{
	local_bh_disable();
	spin_lock(lock);
}
inline void spin_unlock_bh(spinlock_t *lock)
{
	spin_unlock(lock);
	local_bh_enable();
}

#ifdef __cplusplus
namespace ovrin {
// Holds a lock that softirqs also take, bottom halves off meanwhile.
class [[nodiscard]] spin_lock_bh_guard {
public:
	explicit spin_lock_bh_guard(spinlock_t &lock) : lock_(lock) { spin_lock_bh(&lock); }
	~spin_lock_bh_guard() { spin_unlock_bh(&lock_); }
	spin_lock_bh_guard(const spin_lock_bh_guard &) = delete;
	spin_lock_bh_guard &operator=(const spin_lock_bh_guard &) = delete;

private:
	spinlock_t &lock_;
};
} // namespace ovrin
#endif

// ---------------------------------------------------------------------------
// Tasklets: callbacks run once per scheduling on the HI or TASKLET vector,
// first in first out, never while disabled.

struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	atomic_t count;
	bool use_callback;
	union {
		void (*func)(unsigned long data);
		void (*callback)(struct tasklet_struct *t);
	};
	unsigned long data;
};

enum {
	TASKLET_STATE_SCHED, // queued, not yet run
	TASKLET_STATE_RUN    // running (unused on one CPU)
};

#define DECLARE_TASKLET(name, _callback) \
	struct tasklet_struct name = {nullptr, 0, ATOMIC_INIT(0), true, {.callback = _callback}, 0}
#define DECLARE_TASKLET_DISABLED(name, _callback) \
	struct tasklet_struct name = {nullptr, 0, ATOMIC_INIT(1), true, {.callback = _callback}, 0}
#define from_tasklet(var, callback_tasklet, tasklet_fieldname) \
	container_of(callback_tasklet, __typeof__(*var), tasklet_fieldname)

__BEGIN_DECLS
void __tasklet_schedule(struct tasklet_struct *t);
void __tasklet_hi_schedule(struct tasklet_struct *t);
void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *));
// Waits until the tasklet is neither queued nor running.  May sleep: from
// interrupt context it only reports the attempt and returns.
void tasklet_kill(struct tasklet_struct *t);
__END_DECLS

inline void tasklet_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}
inline void tasklet_hi_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}
inline void tasklet_disable_nosync(struct tasklet_struct *t)
{
	atomic_inc(&t->count);
}
// Nothing to wait for on one CPU: a tasklet never runs beside its disabler.
inline void tasklet_disable(struct tasklet_struct *t)
{
	tasklet_disable_nosync(t);
}
inline void tasklet_enable(struct tasklet_struct *t)
{
	atomic_dec(&t->count);
}
