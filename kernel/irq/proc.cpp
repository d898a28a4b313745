// The interrupt files of /proc: the lines of /proc/interrupts (one per
// interrupt in use, with its count, chip, hardware number, trigger, flow
// and handler names) and /proc/irq, a directory per interrupt with the
// spurious detector's counters and an empty directory per named handler.
#include <asm/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/jiffies.h>
#include <ovrin/mutex.h>
#include <ovrin/proc_fs.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>

#include "internals.h"

using namespace irq_core;

namespace {

// /proc/irq, once start-up made it.
constinit struct proc_dir_entry *root_irq_dir;
// Serialises the making of /proc/irq/N.
DEFINE_MUTEX(register_lock);
// The width of the number column, fixed when the first record is shown.
constinit int prec = 3;

int irq_spurious_proc_show(struct seq_file *m, void *)
{
	struct irq_desc *desc = irq_to_desc(unsigned(reinterpret_cast<unsigned long>(m->private_)));
	if (!desc)
		return 0;
	seq_printf(m, "count %u\nunhandled %u\nlast_unhandled %u ms\n", desc->irq_count, desc->irqs_unhandled,
		   jiffies_to_msecs(desc->last_unhandled));
	return 0;
}

// Whether no other handler of the line has the new one's name.
bool name_unique(struct irq_desc *desc, struct irqaction *new_action)
{
	ovrin::irq_save_guard guard;
	for (struct irqaction *action = desc->action; action; action = action->next)
		if (action != new_action && action->name && !strcmp(new_action->name, action->name))
			return false;
	return true;
}

// The columns after the counts, read with the line held still.
void show_line_state(struct seq_file *p, struct irq_desc *desc)
{
	ovrin::irq_save_guard guard;
	struct irq_chip *chip = desc->irq_data.chip;
	if (!chip)
		seq_printf(p, " %8s", "None");
	else if (chip->irq_print_chip)
		chip->irq_print_chip(&desc->irq_data, p);
	else
		seq_printf(p, " %8s", chip->name ? chip->name : "-");
	if (desc->irq_data.domain)
		seq_printf(p, " %*lu", prec, desc->irq_data.hwirq);
	else
		seq_printf(p, " %*s", prec, "");
	seq_printf(p, " %-8s", irqd_is_level_type(&desc->irq_data) ? "Level" : "Edge");
	if (desc->name)
		seq_printf(p, "-%-8s", desc->name);
	struct irqaction *action = desc->action;
	if (action) {
		seq_printf(p, "  %s", action->name);
		while ((action = action->next) != nullptr)
			seq_printf(p, ", %s", action->name);
	}
	seq_putc(p, '\n');
}

} // namespace

extern "C" {

int show_interrupts(struct seq_file *p, void *v)
{
	int i = int(*static_cast<loff_t *>(v));
	if (i > nr_irqs)
		return 0;
	if (i == nr_irqs) {
		arch_show_interrupts(p, prec);
		return 0;
	}
	if (i == 0) {
		int limit = 1000;
		for (prec = 3; prec < 10 && limit <= nr_irqs; prec++)
			limit *= 10;
		seq_printf(p, "%*s", prec + 8, "");
		seq_printf(p, "CPU%-8d", 0);
		seq_putc(p, '\n');
	}
	rcu_read_lock();
	struct irq_desc *desc = irq_to_desc(unsigned(i));
	if (desc && !settings_has(desc, IRQ_HIDDEN)) {
		unsigned int count = desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, 0) : 0;
		// A chained line shows once it counted something; a line
		// without handlers only while it has a count.
		bool idle = !desc->action || desc->action == &chained_action;
		if (!idle || count) {
			seq_printf(p, "%*d: ", prec, i);
			seq_printf(p, "%10u ", count);
			show_line_state(p, desc);
		}
	}
	rcu_read_unlock();
	return 0;
}

void register_irq_proc(unsigned int irq, struct irq_desc *desc)
{
	if (!root_irq_dir || desc->irq_data.chip == &no_irq_chip)
		return;
	ovrin::mutex_guard lock(register_lock);
	if (desc->dir)
		return;
	char name[12];
	snprintf(name, sizeof(name), "%u", irq);
	desc->dir = proc_mkdir(name, root_irq_dir);
	if (desc->dir)
		proc_create_single_data("spurious", 0444, desc->dir, irq_spurious_proc_show,
					reinterpret_cast<void *>(static_cast<unsigned long>(irq)));
}

void unregister_irq_proc(unsigned int irq, struct irq_desc *desc)
{
	if (!root_irq_dir || !desc->dir)
		return;
	remove_proc_entry("spurious", desc->dir);
	char name[12];
	snprintf(name, sizeof(name), "%u", irq);
	remove_proc_entry(name, root_irq_dir);
	desc->dir = nullptr;
}

void register_handler_proc(unsigned int irq, struct irqaction *action)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !desc->dir || !action->name || action->dir || !name_unique(desc, action))
		return;
	char name[128];
	snprintf(name, sizeof(name), "%s", action->name);
	action->dir = proc_mkdir(name, desc->dir);
}

void unregister_handler_proc(unsigned int, struct irqaction *action)
{
	proc_remove(action->dir);
}

void __init init_irq_proc(void)
{
	root_irq_dir = proc_mkdir("irq", nullptr);
	if (!root_irq_dir)
		return;
	for (int irq = 0; irq < nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc(unsigned(irq));
		if (desc)
			register_irq_proc(unsigned(irq), desc);
	}
}

} // extern "C"
