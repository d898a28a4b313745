// /sys/kernel/irq/N: one directory per descriptor, made once the "irq"
// directory exists (descriptors allocated earlier get theirs then), with
// read-only files read with IRQs masked.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

#include "internals.h"

using namespace irq_core;

namespace {

constexpr size_t SYSFS_PAGE = 4096;

constinit struct kobject *irq_kobj_base = nullptr;

struct irq_desc *desc_of(struct kobject *kobj)
{
	return container_of(kobj, struct irq_desc, kobj);
}

ssize_t per_cpu_count_show(struct kobject *kobj, struct kobj_attribute *, char *buf)
{
	struct irq_desc *desc = desc_of(kobj);
	ssize_t ret = 0;
	int cpu;
	for_each_possible_cpu(cpu) {
		unsigned int c;
		{
			ovrin::irq_save_guard g;
			c = *per_cpu_ptr(desc->kstat_irqs, cpu);
		}
		ret += scnprintf(buf + ret, SYSFS_PAGE - size_t(ret), "%s%u", cpu ? "," : "", c);
	}
	ret += scnprintf(buf + ret, SYSFS_PAGE - size_t(ret), "\n");
	return ret;
}

ssize_t chip_name_show(struct kobject *kobj, struct kobj_attribute *, char *buf)
{
	struct irq_desc *desc = desc_of(kobj);
	ovrin::irq_save_guard g;
	const struct irq_chip *chip = desc->irq_data.chip;
	if (chip && chip->name)
		return scnprintf(buf, SYSFS_PAGE, "%s\n", chip->name);
	return 0;
}

ssize_t hwirq_show(struct kobject *kobj, struct kobj_attribute *, char *buf)
{
	struct irq_desc *desc = desc_of(kobj);
	ovrin::irq_save_guard g;
	if (desc->irq_data.domain)
		return scnprintf(buf, SYSFS_PAGE, "%d\n", int(desc->irq_data.hwirq));
	return 0;
}

ssize_t type_show(struct kobject *kobj, struct kobj_attribute *, char *buf)
{
	struct irq_desc *desc = desc_of(kobj);
	ovrin::irq_save_guard g;
	return scnprintf(buf, SYSFS_PAGE, "%s\n", irqd_has(desc, IRQD_LEVEL) ? "level" : "edge");
}

ssize_t wakeup_show(struct kobject *kobj, struct kobj_attribute *, char *buf)
{
	struct irq_desc *desc = desc_of(kobj);
	ovrin::irq_save_guard g;
	return scnprintf(buf, SYSFS_PAGE, "%s\n", irqd_has(desc, IRQD_WAKEUP_STATE) ? "enabled" : "disabled");
}

ssize_t name_show(struct kobject *kobj, struct kobj_attribute *, char *buf)
{
	struct irq_desc *desc = desc_of(kobj);
	ovrin::irq_save_guard g;
	if (desc->name)
		return scnprintf(buf, SYSFS_PAGE, "%s\n", desc->name);
	return 0;
}

ssize_t actions_show(struct kobject *kobj, struct kobj_attribute *, char *buf)
{
	struct irq_desc *desc = desc_of(kobj);
	ovrin::irq_save_guard g;
	ssize_t ret = 0;
	const char *sep = "";
	for (struct irqaction *action = desc->action; action; action = action->next) {
		ret += scnprintf(buf + ret, SYSFS_PAGE - size_t(ret), "%s%s", sep, action->name);
		sep = ",";
	}
	if (ret)
		ret += scnprintf(buf + ret, SYSFS_PAGE - size_t(ret), "\n");
	return ret;
}

#define IRQ_ATTR_RO(n) constinit struct kobj_attribute n##_attr = {{#n, 0444}, n##_show, nullptr}
IRQ_ATTR_RO(per_cpu_count);
IRQ_ATTR_RO(chip_name);
IRQ_ATTR_RO(hwirq);
IRQ_ATTR_RO(type);
IRQ_ATTR_RO(wakeup);
IRQ_ATTR_RO(name);
IRQ_ATTR_RO(actions);
#undef IRQ_ATTR_RO

constinit struct attribute *irq_attrs[] = {
	&per_cpu_count_attr.attr, &chip_name_attr.attr, &hwirq_attr.attr,   &type_attr.attr,
	&wakeup_attr.attr,	  &name_attr.attr,	&actions_attr.attr, nullptr,
};

constinit const struct attribute_group irq_group = {
	.attrs = irq_attrs,
};

constinit const struct attribute_group *irq_groups[] = {&irq_group, nullptr};

void irq_kobj_release(struct kobject *kobj)
{
	struct irq_desc *desc = desc_of(kobj);
	free_percpu(desc->kstat_irqs);
	kfree(desc);
}

} // namespace

extern "C" {

constinit const struct kobj_type irq_kobj_type = {
	.release = irq_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_groups = irq_groups,
};

void irq_sysfs_add(int irq, struct irq_desc *desc)
{
	if (!irq_kobj_base)
		return;
	// A line without its directory still works.
	if (kobject_add(&desc->kobj, irq_kobj_base, "%d", irq))
		pr_warn("Failed to add kobject for irq %d\n", irq);
	else
		istate(desc) |= IRQS_SYSFS;
}

int __init irq_sysfs_init(void)
{
	irq_lock_sparse();
	irq_kobj_base = kobject_create_and_add("irq", kernel_kobj);
	if (!irq_kobj_base) {
		irq_unlock_sparse();
		return -ENOMEM;
	}
	for (unsigned int irq = 0; irq < unsigned(nr_irqs); irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		if (desc)
			irq_sysfs_add(int(irq), desc);
	}
	irq_unlock_sparse();
	return 0;
}

} // extern "C"

postcore_initcall(irq_sysfs_init);
