// Interrupt lines as the chip drivers see them: the per-level line data
// (irq_data), the chip operation table (irq_chip), the line's state and
// settings bits, the setters of chip, type, data and flow handler, the
// flow handlers themselves and the generic chips for simple register banks.
#pragma once

#include <asm/irq.h>
#include <ovrin/compiler.h>
#include <ovrin/cpumask.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct irq_desc;
struct irq_domain;
struct irq_chip;
struct msi_desc;
struct msi_msg;
struct module;
struct seq_file;
struct device;

// Trigger types, in the low four bits of a line's settings and state.
#define IRQ_TYPE_NONE 0x00000000u
#define IRQ_TYPE_EDGE_RISING 0x00000001u
#define IRQ_TYPE_EDGE_FALLING 0x00000002u
#define IRQ_TYPE_EDGE_BOTH (IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING)
#define IRQ_TYPE_LEVEL_HIGH 0x00000004u
#define IRQ_TYPE_LEVEL_LOW 0x00000008u
#define IRQ_TYPE_LEVEL_MASK (IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_LEVEL_HIGH)
#define IRQ_TYPE_SENSE_MASK 0x0000000fu
#define IRQ_TYPE_DEFAULT (IRQ_TYPE_SENSE_MASK)
#define IRQ_TYPE_PROBE 0x00000010u

// A line's settings (status_use_accessors of the descriptor), above
// its trigger type.
#define IRQ_LEVEL 0x100u
#define IRQ_PER_CPU 0x200u
#define IRQ_NOPROBE 0x400u
#define IRQ_NOREQUEST 0x800u
#define IRQ_NOAUTOEN 0x1000u
#define IRQ_NO_BALANCING 0x2000u
#define IRQ_MOVE_PCNTXT 0x4000u
#define IRQ_NESTED_THREAD 0x8000u
#define IRQ_NOTHREAD 0x10000u
#define IRQ_PER_CPU_DEVID 0x20000u
#define IRQ_IS_POLLED 0x40000u
#define IRQ_DISABLE_UNLAZY 0x80000u
#define IRQ_HIDDEN 0x100000u
// The settings callers may change: the trigger type and every bit above.
#define IRQF_MODIFY_MASK 0x1fff0f
#define _IRQ_DEFAULT_INIT_FLAGS (IRQ_NOPROBE | IRQ_NOREQUEST)
static_assert(IRQF_MODIFY_MASK == (IRQ_TYPE_SENSE_MASK | IRQ_LEVEL | IRQ_PER_CPU | IRQ_NOPROBE | IRQ_NOREQUEST |
				   IRQ_NOAUTOEN | IRQ_NO_BALANCING | IRQ_MOVE_PCNTXT | IRQ_NESTED_THREAD |
				   IRQ_NOTHREAD | IRQ_PER_CPU_DEVID | IRQ_IS_POLLED | IRQ_DISABLE_UNLAZY | IRQ_HIDDEN),
	      "modifiable settings");
static_assert(_IRQ_DEFAULT_INIT_FLAGS == 0xc00, "new lines are neither requestable nor probeable");

// The line state shared by all chip levels (state_use_accessors).
#define IRQD_TRIGGER_MASK 0xfu
#define IRQD_SETAFFINITY_PENDING 0x100u
#define IRQD_ACTIVATED 0x200u
#define IRQD_NO_BALANCING 0x400u
#define IRQD_PER_CPU 0x800u
#define IRQD_AFFINITY_SET 0x1000u
#define IRQD_LEVEL 0x2000u
#define IRQD_WAKEUP_STATE 0x4000u
#define IRQD_MOVE_PCNTXT 0x8000u
#define IRQD_IRQ_DISABLED 0x10000u
#define IRQD_IRQ_MASKED 0x20000u
#define IRQD_IRQ_INPROGRESS 0x40000u
#define IRQD_WAKEUP_ARMED 0x80000u
#define IRQD_FORWARDED_TO_VCPU 0x100000u
#define IRQD_AFFINITY_MANAGED 0x200000u
#define IRQD_IRQ_STARTED 0x400000u
#define IRQD_MANAGED_SHUTDOWN 0x800000u
#define IRQD_SINGLE_TARGET 0x1000000u
#define IRQD_DEFAULT_TRIGGER_SET 0x2000000u
#define IRQD_CAN_RESERVE 0x4000000u
#define IRQD_MSI_NOMASK_QUIRK 0x8000000u
#define IRQD_HANDLE_ENFORCE_IRQCTX 0x10000000u
#define IRQD_AFFINITY_ON_ACTIVATE 0x20000000u
#define IRQD_IRQ_ENABLED_ON_SUSPEND 0x40000000u

// What irq_set_type tells the core to do with the trigger bits.
enum {
	IRQ_SET_MASK_OK = 0,
	IRQ_SET_MASK_OK_NOCOPY,
	IRQ_SET_MASK_OK_DONE,
};

enum irqchip_irq_state {
	IRQCHIP_STATE_PENDING,
	IRQCHIP_STATE_ACTIVE,
	IRQCHIP_STATE_MASKED,
	IRQCHIP_STATE_LINE_LEVEL,
};

// Chip flags (irq_chip.flags).
#define IRQCHIP_SET_TYPE_MASKED 0x1u
#define IRQCHIP_EOI_IF_HANDLED 0x2u
#define IRQCHIP_MASK_ON_SUSPEND 0x4u
#define IRQCHIP_ONOFFLINE_ENABLED 0x8u
#define IRQCHIP_SKIP_SET_WAKE 0x10u
#define IRQCHIP_ONESHOT_SAFE 0x20u
#define IRQCHIP_EOI_THREADED 0x40u
#define IRQCHIP_SUPPORTS_LEVEL_MSI 0x80u
#define IRQCHIP_SUPPORTS_NMI 0x100u
#define IRQCHIP_ENABLE_WAKEUP_ON_SUSPEND 0x200u
#define IRQCHIP_AFFINITY_PRE_STARTUP 0x400u

typedef void (*irq_flow_handler_t)(struct irq_desc *desc);

struct irq_common_data {
	unsigned int state_use_accessors;
	void *handler_data;
	struct msi_desc *msi_desc;
	// Never set on this single-CPU build.
	struct cpumask affinity;
};

// One chip level of a line: the descriptor embeds the outermost one,
// hierarchical domains chain the others through parent_data.
struct irq_data {
	u32 mask;
	unsigned int irq;
	unsigned long hwirq;
	struct irq_common_data *common;
	struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent_data;
	void *chip_data;
};

struct irq_chip {
	struct device *parent_device;
	const char *name;
	unsigned int (*irq_startup)(struct irq_data *data);
	void (*irq_shutdown)(struct irq_data *data);
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_ack)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
	void (*irq_mask_ack)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_eoi)(struct irq_data *data);
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force);
	int (*irq_retrigger)(struct irq_data *data);
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(struct irq_data *data, unsigned int on);
	void (*irq_bus_lock)(struct irq_data *data);
	void (*irq_bus_sync_unlock)(struct irq_data *data);
	void (*irq_cpu_online)(struct irq_data *data);
	void (*irq_cpu_offline)(struct irq_data *data);
	void (*irq_suspend)(struct irq_data *data);
	void (*irq_resume)(struct irq_data *data);
	void (*irq_pm_shutdown)(struct irq_data *data);
	void (*irq_calc_mask)(struct irq_data *data);
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p);
	int (*irq_request_resources)(struct irq_data *data);
	void (*irq_release_resources)(struct irq_data *data);
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	int (*irq_get_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool *state);
	int (*irq_set_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool state);
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest);
	int (*irq_nmi_setup)(struct irq_data *data);
	void (*irq_nmi_teardown)(struct irq_data *data);
	unsigned long flags;
};

// State-bit accessors (the state word is shared by every chip level).
inline unsigned int irqd_get(const struct irq_data *d)
{
	return d->common->state_use_accessors;
}
inline void irqd_set(struct irq_data *d, unsigned int mask)
{
	d->common->state_use_accessors |= mask;
}
inline void irqd_clear(struct irq_data *d, unsigned int mask)
{
	d->common->state_use_accessors &= ~mask;
}
inline bool irqd_irq_disabled(const struct irq_data *d)
{
	return irqd_get(d) & IRQD_IRQ_DISABLED;
}
inline bool irqd_irq_masked(const struct irq_data *d)
{
	return irqd_get(d) & IRQD_IRQ_MASKED;
}
inline bool irqd_irq_inprogress(const struct irq_data *d)
{
	return irqd_get(d) & IRQD_IRQ_INPROGRESS;
}
inline bool irqd_is_level_type(const struct irq_data *d)
{
	return irqd_get(d) & IRQD_LEVEL;
}
inline bool irqd_is_activated(const struct irq_data *d)
{
	return irqd_get(d) & IRQD_ACTIVATED;
}
inline bool irqd_is_started(const struct irq_data *d)
{
	return irqd_get(d) & IRQD_IRQ_STARTED;
}
inline unsigned int irqd_get_trigger_type(const struct irq_data *d)
{
	return irqd_get(d) & IRQD_TRIGGER_MASK;
}
// Replaces the trigger bits and records that a default was set.
inline void irqd_set_trigger_type(struct irq_data *d, unsigned int type)
{
	d->common->state_use_accessors =
		(d->common->state_use_accessors & ~IRQD_TRIGGER_MASK) | (type & IRQD_TRIGGER_MASK);
	d->common->state_use_accessors |= IRQD_DEFAULT_TRIGGER_SET;
}
inline unsigned long irqd_to_hwirq(const struct irq_data *d)
{
	return d->hwirq;
}
inline struct irq_chip *irq_data_get_irq_chip(const struct irq_data *d)
{
	return d->chip;
}
inline void *irq_data_get_irq_chip_data(const struct irq_data *d)
{
	return d->chip_data;
}
inline void *irq_data_get_irq_handler_data(const struct irq_data *d)
{
	return d->common->handler_data;
}

__BEGIN_DECLS
// The built-in chips: none (every new line; acknowledging it is a bad
// interrupt) and dummy (lines whose controller needs no operations).
extern struct irq_chip no_irq_chip;
extern struct irq_chip dummy_irq_chip;

// Setters; each returns -EINVAL for a number without descriptor.
int irq_set_chip(unsigned int irq, struct irq_chip *chip);
int irq_set_irq_type(unsigned int irq, unsigned int type);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_chip_data(unsigned int irq, void *data);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
void irq_set_chip_and_handler_name(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
// Around a chained handler: the parent interrupt acknowledged or masked
// on entry, unmasked or its EOI sent on exit, as its chip needs.
void chained_irq_enter(struct irq_chip *chip, struct irq_desc *desc);
void chained_irq_exit(struct irq_chip *chip, struct irq_desc *desc);
// Lets autoprobing probe the line again (irq_set_noprobe's undoing).
void irq_set_probe(unsigned int irq);
void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);
struct irq_data *irq_get_irq_data(unsigned int irq);

// Chip-level state operations, with the descriptor locked.
int irq_startup(struct irq_desc *desc, bool resend, bool force);
int irq_activate(struct irq_desc *desc);
int irq_activate_and_startup(struct irq_desc *desc, bool resend);
void irq_shutdown(struct irq_desc *desc);
void irq_shutdown_and_deactivate(struct irq_desc *desc);
void irq_enable(struct irq_desc *desc);
void irq_disable(struct irq_desc *desc);
void mask_irq(struct irq_desc *desc);
void unmask_irq(struct irq_desc *desc);
void mask_ack_irq(struct irq_desc *desc);
void unmask_threaded_irq(struct irq_desc *desc);
void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu);
void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu);
// Sets the trigger type through the chip; 0 or the chip's error.
int __irq_set_trigger(struct irq_desc *desc, unsigned long flags);

// Flow handlers.
void handle_simple_irq(struct irq_desc *desc);
void handle_untracked_irq(struct irq_desc *desc);
void handle_level_irq(struct irq_desc *desc);
void handle_fasteoi_irq(struct irq_desc *desc);
void handle_edge_irq(struct irq_desc *desc);
void handle_percpu_irq(struct irq_desc *desc);
void handle_percpu_devid_irq(struct irq_desc *desc);
void handle_percpu_devid_fasteoi_ipi(struct irq_desc *desc);
void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc);
void handle_fasteoi_nmi(struct irq_desc *desc);
void handle_bad_irq(struct irq_desc *desc);
void handle_nested_irq(unsigned int irq);

// Operations on the parent level of a hierarchical line.
void irq_chip_enable_parent(struct irq_data *data);
void irq_chip_disable_parent(struct irq_data *data);
void irq_chip_ack_parent(struct irq_data *data);
void irq_chip_mask_parent(struct irq_data *data);
void irq_chip_mask_ack_parent(struct irq_data *data);
void irq_chip_unmask_parent(struct irq_data *data);
void irq_chip_eoi_parent(struct irq_data *data);
int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
int irq_chip_request_resources_parent(struct irq_data *data);
void irq_chip_release_resources_parent(struct irq_data *data);
int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val);
int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);
int irq_chip_retrigger_hierarchy(struct irq_data *data);
// A line's internal state as its chip sees it, asked of or set at the
// first chip level that knows it: 0, -EINVAL (no descriptor, no level
// knows it) or -ENODEV (a level without chip).
int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state);
int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val);
int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);
int irq_chip_pm_get(struct irq_data *data);
int irq_chip_pm_put(struct irq_data *data);
void irq_cpu_online(void);
void irq_cpu_offline(void);
__END_DECLS

inline void irq_set_chip_and_handler(unsigned int irq, struct irq_chip *chip, irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 0, nullptr);
}
inline void irq_set_chained_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 1, nullptr);
}
inline void irq_set_status_flags(unsigned int irq, unsigned long set)
{
	irq_modify_status(irq, 0, set);
}
inline void irq_clear_status_flags(unsigned int irq, unsigned long clr)
{
	irq_modify_status(irq, clr, 0);
}
inline void irq_set_noprobe(unsigned int irq)
{
	irq_modify_status(irq, 0, IRQ_NOPROBE);
}

// ---------------------------------------------------------------------------
// Generic chips: a bank of up to 32 inputs behind 32-bit registers in which
// input n is bit n, with a cached mask register.

struct irq_chip_regs {
	unsigned long enable;
	unsigned long disable;
	unsigned long mask;
	unsigned long ack;
	unsigned long eoi;
	unsigned long type;
	unsigned long polarity;
};

struct irq_chip_type {
	struct irq_chip chip;
	struct irq_chip_regs regs;
	irq_flow_handler_t handler;
	u32 type;
	u32 mask_cache_priv;
	u32 *mask_cache;
};

struct irq_chip_generic {
	spinlock_t lock;
	void *reg_base;
	u32 (*reg_readl)(void *addr);
	void (*reg_writel)(u32 val, void *addr);
	void (*suspend)(struct irq_chip_generic *gc);
	void (*resume)(struct irq_chip_generic *gc);
	unsigned int irq_base;
	unsigned int irq_cnt;
	u32 mask_cache;
	u32 type_cache;
	u32 polarity_cache;
	u32 wake_enabled;
	u32 wake_active;
	unsigned int num_ct;
	void *private_;
	unsigned long installed;
	unsigned long unused;
	struct irq_domain *domain;
	struct list_head list;
	struct irq_chip_type chip_types[];
};

enum irq_gc_flags {
	IRQ_GC_INIT_MASK_CACHE = 1 << 0,
	IRQ_GC_INIT_NESTED_LOCK = 1 << 1,
	IRQ_GC_MASK_CACHE_PER_TYPE = 1 << 2,
	IRQ_GC_NO_MASK = 1 << 3,
	IRQ_GC_BE_IO = 1 << 4,
};

struct irq_domain_chip_generic {
	unsigned int irqs_per_chip;
	unsigned int num_chips;
	unsigned int irq_flags_to_clear;
	unsigned int irq_flags_to_set;
	enum irq_gc_flags gc_flags;
	struct irq_chip_generic *gc[];
};

__BEGIN_DECLS
extern const struct irq_domain_ops irq_generic_chip_ops;

struct irq_chip_generic *irq_alloc_generic_chip(const char *name, int num_ct, unsigned int irq_base, void *reg_base,
						irq_flow_handler_t handler);
void irq_init_generic_chip(struct irq_chip_generic *gc, const char *name, int num_ct, unsigned int irq_base,
			   void *reg_base, irq_flow_handler_t handler);
void irq_setup_generic_chip(struct irq_chip_generic *gc, u32 msk, enum irq_gc_flags flags, unsigned int clr,
			    unsigned int set);
void irq_remove_generic_chip(struct irq_chip_generic *gc, u32 msk, unsigned int clr, unsigned int set);
// Generic chips tied to a device: allocated zeroed with num_ct chip types
// (NULL when that cannot be allocated), and set up until it unbinds.
struct device;
struct irq_chip_generic *devm_irq_alloc_generic_chip(struct device *dev, const char *name, int num_ct,
						     unsigned int irq_base, void *reg_base, irq_flow_handler_t handler);
int devm_irq_setup_generic_chip(struct device *dev, struct irq_chip_generic *gc, u32 msk, enum irq_gc_flags flags,
				unsigned int clr, unsigned int set);
int irq_setup_alt_chip(struct irq_data *d, unsigned int type);
int __irq_alloc_domain_generic_chips(struct irq_domain *d, int irqs_per_chip, int num_ct, const char *name,
				     irq_flow_handler_t handler, unsigned int clr, unsigned int set,
				     enum irq_gc_flags gcflags);
struct irq_chip_generic *irq_get_domain_generic_chip(struct irq_domain *d, unsigned int hw_irq);
int irq_map_generic_chip(struct irq_domain *d, unsigned int virq, unsigned long hw_irq);
void irq_unmap_generic_chip(struct irq_domain *d, unsigned int virq);

// Ready-made chip operations.
// The bank's lock around its mask cache and registers.
void irq_gc_lock(struct irq_chip_generic *gc);
void irq_gc_unlock(struct irq_chip_generic *gc);
void irq_gc_noop(struct irq_data *d);
void irq_gc_mask_disable_reg(struct irq_data *d);
void irq_gc_mask_set_bit(struct irq_data *d);
void irq_gc_mask_clr_bit(struct irq_data *d);
void irq_gc_unmask_enable_reg(struct irq_data *d);
void irq_gc_ack_set_bit(struct irq_data *d);
void irq_gc_ack_clr_bit(struct irq_data *d);
void irq_gc_mask_disable_and_ack_set(struct irq_data *d);
void irq_gc_eoi(struct irq_data *d);
int irq_gc_set_wake(struct irq_data *d, unsigned int on);
__END_DECLS

inline struct irq_chip_type *irq_data_get_chip_type(struct irq_data *d)
{
	return container_of(d->chip, struct irq_chip_type, chip);
}

inline void irq_reg_writel(struct irq_chip_generic *gc, u32 val, int reg_offset)
{
	void *addr = static_cast<char *>(gc->reg_base) + reg_offset;
	if (gc->reg_writel)
		gc->reg_writel(val, addr);
	else
		*static_cast<volatile u32 *>(addr) = val;
}

inline u32 irq_reg_readl(struct irq_chip_generic *gc, int reg_offset)
{
	void *addr = static_cast<char *>(gc->reg_base) + reg_offset;
	if (gc->reg_readl)
		return gc->reg_readl(addr);
	return *static_cast<volatile u32 *>(addr);
}

#define irq_alloc_domain_generic_chips(d, irqs_per_chip, num_ct, name, handler, clr, set, flags) \
	__irq_alloc_domain_generic_chips(d, irqs_per_chip, num_ct, name, handler, clr, set, flags)
