// Interrupt descriptors and the number space: descriptors are allocated on
// demand ("sparse" numbers), found through a two-level table keyed by the
// number, with a bitmap of the numbers in use; and the entries by which a
// hardware interrupt reaches its descriptor.
//
// Allocation and freeing run in process context under sparse_irq_lock;
// the interrupt road only reads the table (two loads: it is on every
// interrupt's path), and a freed descriptor lives on until a grace period
// has passed.
#include <asm/irq.h>
#include <ovrin/bitmap.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/hardirq.h>
#include <ovrin/irqdomain.h>
#include <ovrin/panic.h>
#include <ovrin/percpu.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

#include "internals.h"

using namespace irq_core;

extern "C" {
constinit int nr_irqs = NR_IRQS;
constinit struct kernel_stat kstat = {};
}

namespace {

// The map from number to descriptor: blocks of 64 slots, each allocated
// with the first number in it and kept for good, so that a reader never
// sees a block go away under it.
constexpr unsigned int DESC_BLOCK_SHIFT = 6;
constexpr unsigned int DESC_BLOCK = 1u << DESC_BLOCK_SHIFT;
constexpr unsigned int DESC_BLOCKS = (IRQ_BITMAP_BITS + DESC_BLOCK - 1) / DESC_BLOCK;

struct desc_block {
	struct irq_desc *slot[DESC_BLOCK];
};

constinit struct desc_block *irq_desc_map[DESC_BLOCKS] = {};
constinit unsigned long allocated_irqs[BITS_TO_LONGS(IRQ_BITMAP_BITS)] = {};
constinit DEFINE_MUTEX(sparse_irq_lock);

__always_inline struct irq_desc *irq_to_desc_inline(unsigned int irq)
{
	if (unlikely(irq >= IRQ_BITMAP_BITS))
		return nullptr;
	struct desc_block *block = READ_ONCE(irq_desc_map[irq >> DESC_BLOCK_SHIFT]);
	return block ? READ_ONCE(block->slot[irq & (DESC_BLOCK - 1)]) : nullptr;
}

void desc_set_defaults(unsigned int irq, struct irq_desc *desc, struct module *owner)
{
	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	settings(desc) = (settings(desc) & ~IRQF_MODIFY_MASK) | _IRQ_DEFAULT_INIT_FLAGS;
	irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->tot_count = 0;
	desc->name = nullptr;
	desc->owner = owner;
	int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(desc->kstat_irqs, cpu) = 0;
}

struct irq_desc *alloc_desc(unsigned int irq, unsigned int flags, struct module *owner)
{
	auto *desc = static_cast<struct irq_desc *>(kzalloc(sizeof(struct irq_desc), GFP_KERNEL));
	if (!desc)
		return nullptr;
	desc->kstat_irqs = alloc_percpu(unsigned int);
	if (!desc->kstat_irqs) {
		kfree(desc);
		return nullptr;
	}
	mutex_init(&desc->request_mutex);
	init_waitqueue_head(&desc->wait_for_threads);
	desc_set_defaults(irq, desc, owner);
	irqd_set(&desc->irq_data, flags);
	kobject_init(&desc->kobj, &irq_kobj_type);
	return desc;
}

void delayed_free_desc(struct callback_head *rhp)
{
	struct irq_desc *desc = container_of(rhp, struct irq_desc, rcu);
	kobject_put(&desc->kobj);
}

// Before publishing: a descriptor the map does not hold could never be
// found, nor freed.  0, or -ENOMEM when the number's block cannot be made.
int irq_insert_desc(unsigned int irq, struct irq_desc *desc)
{
	struct desc_block *&block = irq_desc_map[irq >> DESC_BLOCK_SHIFT];
	if (!block) {
		auto *fresh = static_cast<struct desc_block *>(kzalloc(sizeof(struct desc_block), GFP_KERNEL));
		if (!fresh)
			return -ENOMEM;
		WRITE_ONCE(block, fresh);
	}
	WRITE_ONCE(block->slot[irq & (DESC_BLOCK - 1)], desc);
	return 0;
}

void irq_delete_desc(unsigned int irq)
{
	WRITE_ONCE(irq_desc_map[irq >> DESC_BLOCK_SHIFT]->slot[irq & (DESC_BLOCK - 1)], nullptr);
}

void free_desc(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unregister_irq_proc(irq, desc);
	if (istate(desc) & IRQS_SYSFS)
		kobject_del(&desc->kobj);
	irq_delete_desc(irq);
	// Readers on the interrupt road may still hold it.
	call_rcu(&desc->rcu, delayed_free_desc);
}

int alloc_descs(unsigned int start, unsigned int cnt, const struct irq_affinity_desc *affinity, struct module *owner)
{
	if (affinity) {
		for (unsigned int i = 0; i < cnt; i++)
			if (cpumask_empty(&affinity[i].mask))
				return -EINVAL;
	}
	unsigned int i;
	for (i = 0; i < cnt; i++) {
		unsigned int flags = 0;
		if (affinity) {
			if (affinity[i].is_managed)
				flags = IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN;
			flags |= IRQD_AFFINITY_SET;
		}
		struct irq_desc *desc = alloc_desc(start + i, flags, owner);
		if (!desc)
			goto err;
		if (irq_insert_desc(start + i, desc)) {
			kobject_put(&desc->kobj);
			goto err;
		}
		irq_sysfs_add(int(start + i), desc);
	}
	bitmap_set(allocated_irqs, start, cnt);
	return int(start);

err:
	while (i--)
		free_desc(start + i);
	return -ENOMEM;
}

int irq_expand_nr_irqs(unsigned int nr)
{
	if (nr > IRQ_BITMAP_BITS)
		return -ENOMEM;
	nr_irqs = int(nr);
	return 0;
}

} // namespace

extern "C" {

__weak int arch_probe_nr_irqs(void)
{
	return NR_IRQS;
}

__weak int arch_early_irq_init(void)
{
	return 0;
}

struct irq_desc *irq_to_desc(unsigned int irq)
{
	return irq_to_desc_inline(irq);
}

void irq_lock_sparse(void)
{
	mutex_lock(&sparse_irq_lock);
}

void irq_unlock_sparse(void)
{
	mutex_unlock(&sparse_irq_lock);
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity)
{
	(void)node;
	if (!cnt)
		return -EINVAL;
	if (irq >= 0) {
		if (from > unsigned(irq))
			return -EINVAL;
		from = unsigned(irq);
	}

	int ret;
	mutex_lock(&sparse_irq_lock);
	unsigned long start = bitmap_find_next_zero_area(allocated_irqs, IRQ_BITMAP_BITS, from, cnt, 0);
	if (irq >= 0 && start != unsigned(irq)) {
		ret = -EEXIST;
	} else if (start + cnt > unsigned(nr_irqs) && (ret = irq_expand_nr_irqs(start + cnt))) {
		// ret set by the expansion
	} else {
		ret = alloc_descs(start, cnt, affinity, owner);
	}
	mutex_unlock(&sparse_irq_lock);
	return ret;
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= unsigned(nr_irqs) || from + cnt > unsigned(nr_irqs))
		return;
	mutex_lock(&sparse_irq_lock);
	for (unsigned int i = 0; i < cnt; i++)
		free_desc(from + i);
	bitmap_clear(allocated_irqs, from, cnt);
	mutex_unlock(&sparse_irq_lock);
}

unsigned int irq_get_next_irq(unsigned int offset)
{
	return unsigned(find_next_bit(allocated_irqs, unsigned(nr_irqs), offset));
}

struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	if (check & _IRQ_DESC_CHECK) {
		bool devid = settings_has(desc, IRQ_PER_CPU_DEVID);
		if ((check & _IRQ_DESC_PERCPU) ? !devid : devid)
			return nullptr;
	}
	if (bus)
		chip_bus_lock(desc);
	*flags = arch_local_irq_save();
	return desc;
}

void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus)
{
	arch_local_irq_restore(flags);
	if (bus)
		chip_bus_sync_unlock(desc);
}

} // extern "C"

namespace {

// generic_handle_irq, inline on the roads every interrupt takes.
__always_inline int handle_irq_inline(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc_inline(irq);
	if (!desc)
		return -EINVAL;
	if (WARN_ON_ONCE(!in_hardirq() && irqd_has(desc, IRQD_HANDLE_ENFORCE_IRQCTX)))
		return -EPERM;
	generic_handle_irq_desc(desc);
	return 0;
}

} // namespace

extern "C" {

int generic_handle_irq(unsigned int irq)
{
	return handle_irq_inline(irq);
}

int generic_handle_domain_irq(struct irq_domain *domain, unsigned int hwirq)
{
	return handle_irq_inline(irq_find_mapping_inline(domain, hwirq));
}

int __handle_domain_irq(struct irq_domain *domain, unsigned int hwirq, bool lookup, struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	int ret = 0;

	irq_enter();
	unsigned int irq = lookup ? irq_find_mapping_inline(domain, hwirq) : hwirq;
	// Number 0 is allocated but never a real interrupt.
	if (unlikely(!irq || irq >= unsigned(nr_irqs))) {
		ack_bad_irq(irq);
		ret = -EINVAL;
	} else {
		handle_irq_inline(irq);
	}
	irq_exit();
	set_irq_regs(old_regs);
	return ret;
}

int handle_domain_nmi(struct irq_domain *domain, unsigned int hwirq, struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	int ret = 0;

	WARN_ON(!in_nmi());
	unsigned int irq = irq_find_mapping(domain, hwirq);
	// Bad-interrupt accounting is not safe in NMI context.
	if (likely(irq))
		generic_handle_irq(irq);
	else
		ret = -EINVAL;
	set_irq_regs(old_regs);
	return ret;
}

int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || desc->percpu_enabled)
		return -EINVAL;
	desc->percpu_enabled = static_cast<struct cpumask *>(kzalloc(sizeof(struct cpumask), GFP_KERNEL));
	if (!desc->percpu_enabled)
		return -ENOMEM;
	if (affinity) {
		desc->percpu_affinity = affinity;
	} else {
		// All possible CPUs: the mask lives with the enabled set's
		// allocation for as long as the line is per-CPU.
		static constinit struct cpumask all_possible = {{(1ul << NR_CPUS) - 1}};
		desc->percpu_affinity = &all_possible;
	}
	irq_modify_status(irq, 0, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_DEVID);
	return 0;
}

int irq_set_percpu_devid(unsigned int irq)
{
	return irq_set_percpu_devid_partition(irq, nullptr);
}

int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !desc->percpu_enabled)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_affinity);
	return 0;
}

void kstat_incr_irq_this_cpu(unsigned int irq)
{
	kstat_incr_irqs_this_cpu(irq_to_desc(irq));
}

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, cpu) : 0;
}

unsigned int kstat_irqs(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !desc->kstat_irqs)
		return 0;
	if (!settings_has(desc, IRQ_PER_CPU_DEVID | IRQ_PER_CPU) && !(istate(desc) & IRQS_NMI))
		return desc->tot_count;
	unsigned int sum = 0;
	int cpu;
	for_each_possible_cpu(cpu)
		sum += *per_cpu_ptr(desc->kstat_irqs, cpu);
	return sum;
}

unsigned int kstat_irqs_usr(unsigned int irq)
{
	return kstat_irqs(irq);
}

int __init early_irq_init(void)
{
	int initcnt = arch_probe_nr_irqs();
	pr_info("NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", NR_IRQS, nr_irqs, initcnt);

	if (WARN_ON(nr_irqs > IRQ_BITMAP_BITS))
		nr_irqs = IRQ_BITMAP_BITS;
	if (WARN_ON(initcnt > IRQ_BITMAP_BITS))
		initcnt = IRQ_BITMAP_BITS;
	if (initcnt > nr_irqs)
		nr_irqs = initcnt;

	for (int i = 0; i < initcnt; i++) {
		struct irq_desc *desc = alloc_desc(unsigned(i), 0, nullptr);
		// A number marked allocated without a descriptor behind it
		// would be a dangling line for good.
		if (!desc || irq_insert_desc(unsigned(i), desc))
			panic("Cannot allocate the descriptor of irq %d\n", i);
		set_bit(unsigned(i), allocated_irqs);
	}
	return arch_early_irq_init();
}

} // extern "C"
