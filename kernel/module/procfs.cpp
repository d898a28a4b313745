// Views of the loaded modules: /proc/modules (a line per module, most
// recent first: name, size, references, users, state, address and flags),
// the "Modules linked in:" list of oops and warning reports, and a
// module's taint letters.
#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kallsyms.h>
#include <ovrin/module.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/rculist.h>
#include <ovrin/seq_file.h>

#include "internal.h"

namespace {

void *m_start(struct seq_file *, loff_t *pos)
{
	mutex_lock(&module_mutex);
	return seq_list_start(&modules, *pos);
}

void *m_next(struct seq_file *, void *p, loff_t *pos)
{
	return seq_list_next(p, &modules, pos);
}

void m_stop(struct seq_file *, void *)
{
	mutex_unlock(&module_mutex);
}

void print_unload_info(struct seq_file *m, struct module *mod)
{
	bool printed_something = false;
	seq_printf(m, " %i ", module_refcount(mod));
	// Users, newest first.
	struct module_use *use;
	list_for_each_entry(use, &mod->source_list, source_list) {
		printed_something = true;
		seq_printf(m, "%s,", use->source->name);
	}
	if (mod->init && !mod->exit) {
		printed_something = true;
		seq_printf(m, "[permanent],");
	}
	if (!printed_something)
		seq_printf(m, "-");
}

int m_show(struct seq_file *m, void *p)
{
	struct module *mod = list_entry(static_cast<struct list_head *>(p), struct module, list);
	char buf[MODULE_FLAGS_BUF_SIZE];
	if (mod->state == MODULE_STATE_UNFORMED)
		return 0;
	seq_printf(m, "%s %u", mod->name, mod->init_layout.size + mod->core_layout.size);
	print_unload_info(m, mod);
	seq_printf(m, " %s",
		   mod->state == MODULE_STATE_GOING    ? "Unloading"
		   : mod->state == MODULE_STATE_COMING ? "Loading"
						       : "Live");
	// Whether the opener may see addresses was decided at open.
	const void *value = m->private_ ? nullptr : mod->core_layout.base;
	seq_printf(m, " 0x%px", value);
	if (mod->taints)
		seq_printf(m, " %s", module_flags(mod, buf));
	seq_puts(m, "\n");
	return 0;
}

constinit const struct seq_operations modules_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = m_show,
};

int modules_open(struct inode *, struct file *file)
{
	int err = seq_open(file, &modules_op);
	if (!err) {
		auto *m = static_cast<struct seq_file *>(file->private_data);
		// Non-null: addresses are hidden.
		m->private_ = kallsyms_show_value(file->f_cred) ? nullptr : reinterpret_cast<void *>(1);
	}
	return err;
}

constinit const struct proc_ops modules_proc_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
	.proc_open = modules_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = seq_release,
};

int __init proc_modules_init(void)
{
	proc_create("modules", 0, nullptr, &modules_proc_ops);
	return 0;
}

} // namespace

device_initcall(proc_modules_init);

extern "C" {

size_t module_flags_taint(struct module *mod, char *buf)
{
	size_t l = 0;
	for (int i = 0; i < TAINT_FLAGS_COUNT; i++)
		if (taint_flags[i].module && (mod->taints & (1UL << i)))
			buf[l++] = taint_flags[i].c_true;
	return l;
}

char *module_flags(struct module *mod, char *buf)
{
	size_t bx = 0;
	BUG_ON(mod->state == MODULE_STATE_UNFORMED);
	if (mod->taints || mod->state == MODULE_STATE_GOING || mod->state == MODULE_STATE_COMING) {
		buf[bx++] = '(';
		bx += module_flags_taint(mod, buf + bx);
		if (mod->state == MODULE_STATE_GOING)
			buf[bx++] = '-';
		if (mod->state == MODULE_STATE_COMING)
			buf[bx++] = '+';
		buf[bx++] = ')';
	}
	buf[bx] = '\0';
	return buf;
}

void print_modules(void)
{
	char buf[MODULE_FLAGS_BUF_SIZE];
	printk(KERN_DEFAULT "Modules linked in:");
	// Reports may come from anywhere: no lock, only the RCU walk.
	rcu_read_lock();
	struct module *mod;
	list_for_each_entry_rcu(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		pr_cont(" %s%s", mod->name, module_flags(mod, buf));
	}
	rcu_read_unlock();
	if (last_unloaded_module[0])
		pr_cont(" [last unloaded: %s]", last_unloaded_module);
	pr_cont("\n");
}

} // extern "C"
