// Interrupt descriptors: one per allocated interrupt number, found through
// a radix tree keyed by the number, and the two entries by which a
// hardware interrupt reaches one (__handle_domain_irq from the top-level
// handler, generic_handle_irq from chained handlers).
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq.h>
#include <ovrin/kobject.h>
#include <ovrin/mutex.h>
#include <ovrin/percpu.h>
#include <ovrin/rcupdate.h>
#include <ovrin/wait.h>

struct irqaction;
struct proc_dir_entry;
struct pt_regs;

// The limit of the number space: NR_IRQS plus room for dynamic numbers.
#define IRQ_BITMAP_BITS (NR_IRQS + 8196)
static_assert(IRQ_BITMAP_BITS == 8212, "number space");

// The core-internal state of a line (core_internal_state__do_not_mess_with_it).
#define IRQS_AUTODETECT 0x1u
#define IRQS_SPURIOUS_DISABLED 0x2u
#define IRQS_POLL_INPROGRESS 0x8u
#define IRQS_ONESHOT 0x20u
#define IRQS_REPLAY 0x40u
#define IRQS_WAITING 0x80u
#define IRQS_PENDING 0x200u
#define IRQS_SUSPENDED 0x800u
#define IRQS_TIMINGS 0x1000u
#define IRQS_NMI 0x2000u
#define IRQS_SYSFS 0x4000u

struct irq_desc {
	struct irq_common_data irq_common_data;
	struct irq_data irq_data;
	unsigned int __percpu *kstat_irqs;
	irq_flow_handler_t handle_irq;
	struct irqaction *action;
	unsigned int status_use_accessors;
	unsigned int core_internal_state__do_not_mess_with_it;
	unsigned int depth;
	unsigned int wake_depth;
	unsigned int tot_count;
	unsigned int irq_count;
	unsigned long last_unhandled;
	unsigned int irqs_unhandled;
	atomic_t threads_handled;
	int threads_handled_last;
	// The descriptor lock has no storage on one CPU: taking it masks IRQs.
	struct cpumask *percpu_enabled;
	const struct cpumask *percpu_affinity;
	unsigned long threads_oneshot;
	atomic_t threads_active;
	wait_queue_head_t wait_for_threads;
	struct proc_dir_entry *dir;
	struct callback_head rcu;
	struct kobject kobj;
	struct mutex request_mutex;
	int parent_irq;
	struct module *owner;
	const char *name;
};

// One record of the affinity array of a range allocation.
struct irq_affinity_desc {
	struct cpumask mask;
	unsigned int is_managed : 1;
};

__BEGIN_DECLS
// One more than the highest number that may have a descriptor; only grows.
extern int nr_irqs;

struct irq_desc *irq_to_desc(unsigned int irq);
// Allocates cnt descriptors: exactly at irq when irq >= 0, else the first
// free run at or above from.  The first number, or -EINVAL (cnt 0, irq
// below from, an empty affinity mask), -EEXIST (irq taken), -ENOMEM.
// Process context: takes sparse_irq_lock.
int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity);
// Frees a range; a span outside nr_irqs is ignored.
void irq_free_descs(unsigned int from, unsigned int cnt);
// The same tied to a device, freed when its driver unbinds.
struct device;
int __devm_irq_alloc_descs(struct device *dev, int irq, unsigned int from, unsigned int cnt, int node,
			   struct module *owner, const struct irq_affinity_desc *affinity);
unsigned int irq_get_next_irq(unsigned int offset);
void irq_lock_sparse(void);
void irq_unlock_sparse(void);

// Finds and locks a descriptor (IRQs masked into *flags, and the chip's
// bus lock first when bus is set); check is 0, IRQ_GET_DESC_CHECK_GLOBAL
// or IRQ_GET_DESC_CHECK_PERCPU.  NULL without descriptor or on a failed
// check.
struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus);

// Runs the line's flow handler: 0, -EINVAL (no descriptor) or -EPERM (a
// line that must be handled in hard-interrupt context, called outside it).
int generic_handle_irq(unsigned int irq);
// A chained handler's event, in one call: generic_handle_irq of what
// irq_find_mapping gives for hwirq in domain.
int generic_handle_domain_irq(struct irq_domain *domain, unsigned int hwirq);
// The road of every hardware interrupt: maps hwirq through the domain
// when lookup is set (else it is the number), runs the line inside
// irq_enter/irq_exit.  0, or -EINVAL for a number 0 or beyond nr_irqs.
int __handle_domain_irq(struct irq_domain *domain, unsigned int hwirq, bool lookup, struct pt_regs *regs);
int handle_domain_nmi(struct irq_domain *domain, unsigned int hwirq, struct pt_regs *regs);
// Sets the architecture's handle_arch_irq; -EBUSY when it is set already (the first wins).
int set_handle_irq(void (*handle_irq)(struct pt_regs *));

int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
int irq_set_percpu_devid(unsigned int irq);
int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);

void kstat_incr_irq_this_cpu(unsigned int irq);
unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
unsigned int kstat_irqs(unsigned int irq);
unsigned int kstat_irqs_usr(unsigned int irq);
// One line of /proc/interrupts per position (v points at the position);
// the position nr_irqs adds the summary lines.
struct seq_file;
int show_interrupts(struct seq_file *p, void *v);

// The saved registers of the interrupt being handled.
extern struct pt_regs *__irq_regs;

int early_irq_init(void);
int arch_early_irq_init(void);
int irq_sysfs_init(void);

// Inside the interrupt core: the event loop the flow handlers call, and
// what it hands events to.
// Runs the line's actions with IRQD_IRQ_INPROGRESS set; IRQs masked.
irqreturn_t handle_irq_event(struct irq_desc *desc);
irqreturn_t handle_irq_event_percpu(struct irq_desc *desc);
irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc, unsigned int *flags);
// The spurious-interrupt detector, fed every event's combined result.
void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret);
extern bool noirqdebug;
// Whether the spurious poller let the line run (it never does on one CPU).
bool irq_wait_for_poll(struct irq_desc *desc);
// Replays an edge that arrived while the line was off.
int check_irq_resend(struct irq_desc *desc, bool inject);
void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action);
// Installs a prepared action (every request form ends here).
int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *new_action);
// Disable and enable on a locked descriptor.
void __disable_irq(struct irq_desc *desc);
void __enable_irq(struct irq_desc *desc);
// Interrupt threads: forced threading of a new action, the creation of
// an action's thread (not yet running), and its start-up handshake.
int irq_setup_forced_threading(struct irqaction *new_action);
int setup_irq_thread(struct irqaction *new_action, unsigned int irq, bool secondary);
void wake_up_and_wait_for_irq_thread_ready(struct irq_desc *desc, struct irqaction *action);
// The line's /proc/irq/N directory and its action entries.
void register_irq_proc(unsigned int irq, struct irq_desc *desc);
void unregister_irq_proc(unsigned int irq, struct irq_desc *desc);
void register_handler_proc(unsigned int irq, struct irqaction *action);
void unregister_handler_proc(unsigned int irq, struct irqaction *action);
// The descriptor dump of bad events.
void print_irq_desc(unsigned int irq, struct irq_desc *desc);
__END_DECLS

// The line-kind checks of __irq_get_desc_lock: global lines only, or
// per-CPU-devid lines only.
#define _IRQ_DESC_CHECK (1u << 0)
#define _IRQ_DESC_PERCPU (1u << 1)
#define IRQ_GET_DESC_CHECK_GLOBAL _IRQ_DESC_CHECK
#define IRQ_GET_DESC_CHECK_PERCPU (_IRQ_DESC_CHECK | _IRQ_DESC_PERCPU)

inline struct pt_regs *get_irq_regs(void)
{
	return __irq_regs;
}
inline struct pt_regs *set_irq_regs(struct pt_regs *new_regs)
{
	struct pt_regs *old = __irq_regs;
	__irq_regs = new_regs;
	return old;
}

inline struct irq_desc *irq_data_to_desc(struct irq_data *data)
{
	return container_of(data->common, struct irq_desc, irq_common_data);
}
inline struct irq_data *irq_desc_get_irq_data(struct irq_desc *desc)
{
	return &desc->irq_data;
}
inline struct irq_chip *irq_desc_get_chip(struct irq_desc *desc)
{
	return desc->irq_data.chip;
}
inline void *irq_desc_get_chip_data(struct irq_desc *desc)
{
	return desc->irq_data.chip_data;
}
inline void *irq_desc_get_handler_data(struct irq_desc *desc)
{
	return desc->irq_common_data.handler_data;
}
inline unsigned int irq_desc_get_irq(struct irq_desc *desc)
{
	return desc->irq_data.irq;
}
inline void generic_handle_irq_desc(struct irq_desc *desc)
{
	desc->handle_irq(desc);
}
inline bool irq_desc_has_action(struct irq_desc *desc)
{
	return desc->action;
}
inline void irq_desc_set_handler(struct irq_desc *desc, irq_flow_handler_t handler)
{
	desc->handle_irq = handler;
}
inline bool irq_settings_is_level(struct irq_desc *desc)
{
	return desc->status_use_accessors & IRQ_LEVEL;
}

inline int irq_alloc_desc_at(unsigned int at, int node)
{
	return __irq_alloc_descs(int(at), at, 1, node, nullptr, nullptr);
}
inline int irq_alloc_descs_from(unsigned int from, unsigned int cnt, int node)
{
	return __irq_alloc_descs(-1, from, cnt, node, nullptr, nullptr);
}
inline void irq_free_desc(unsigned int irq)
{
	irq_free_descs(irq, 1);
}
