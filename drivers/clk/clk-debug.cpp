// The clock tree in debugfs, read-only: "clk/clk_summary" and "clk_dump"
// over the whole tree (roots, then orphans), their "clk_orphan_" forms over
// the orphans alone, and a directory per clock with its counts, limits,
// flags and parents.  Clocks registered before debugfs is up get their
// directory from the late initcall; later ones at registration.
#include "clk.h"

#include <ovrin/debugfs.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/seq_file.h>

using namespace clkcore;

extern "C" {

struct list_head clk_debug_list;
struct mutex clk_debug_lock;
bool clk_debug_inited;
struct dentry *clk_debug_rootdir;

} // extern "C"

BSS_INIT_LIST_HEAD(clk_debug_list, &clk_debug_list);
BSS_INIT_LIST_HEAD(clk_debug_lock_waiters, &clk_debug_lock.wait_list);

namespace {

struct list_head *const orphan_list[] = {&clk_orphan_list, nullptr};
struct list_head *const every_list[] = {&clk_root_list, &clk_orphan_list, nullptr};

// The flag names, in the order they print.
constexpr struct {
	unsigned long flag;
	const char *name;
} clk_flag_names[] = {
	{CLK_SET_RATE_GATE, "CLK_SET_RATE_GATE"},
	{CLK_SET_PARENT_GATE, "CLK_SET_PARENT_GATE"},
	{CLK_SET_RATE_PARENT, "CLK_SET_RATE_PARENT"},
	{CLK_IGNORE_UNUSED, "CLK_IGNORE_UNUSED"},
	{CLK_GET_RATE_NOCACHE, "CLK_GET_RATE_NOCACHE"},
	{CLK_SET_RATE_NO_REPARENT, "CLK_SET_RATE_NO_REPARENT"},
	{CLK_GET_ACCURACY_NOCACHE, "CLK_GET_ACCURACY_NOCACHE"},
	{CLK_RECALC_NEW_RATES, "CLK_RECALC_NEW_RATES"},
	{CLK_SET_RATE_UNGATE, "CLK_SET_RATE_UNGATE"},
	{CLK_IS_CRITICAL, "CLK_IS_CRITICAL"},
	{CLK_OPS_PARENT_ENABLE, "CLK_OPS_PARENT_ENABLE"},
	{CLK_DUTY_CYCLE_PARENT, "CLK_DUTY_CYCLE_PARENT"},
};

// The rate and accuracy as a reader sees them (prepare lock held).
unsigned long shown_rate(struct clk_core *c)
{
	if (c->flags & CLK_GET_RATE_NOCACHE)
		recalc_rates(c, 0);
	return core_get_rate_nolock(c);
}

unsigned long shown_accuracy(struct clk_core *c)
{
	if (c->flags & CLK_GET_ACCURACY_NOCACHE)
		recalc_accuracies(c);
	return c->accuracy;
}

// The duty cycle scaled to 100000 (prepare lock held).
int scaled_duty(struct clk_core *c)
{
	int ret = core_update_duty_cycle(c);
	if (ret)
		return ret;
	unsigned int scale = 100000, num = c->duty.num, den = c->duty.den;
	return static_cast<int>((scale / den) * num + ((scale % den) * num) / den);
}

void summary_show_one(struct seq_file *s, struct clk_core *c, int level)
{
	seq_printf(s, "%*s%-*s %7d %8d %8d %11lu %10lu ", level * 3 + 1, "", 30 - level * 3, c->name, c->enable_count,
		   c->prepare_count, c->protect_count, shown_rate(c), shown_accuracy(c));
	int phase = core_get_phase(c);
	if (phase >= 0)
		seq_printf(s, "%5d", phase);
	else
		seq_puts(s, "-----");
	seq_printf(s, " %6d\n", scaled_duty(c));
}

void summary_show_subtree(struct seq_file *s, struct clk_core *c, int level)
{
	summary_show_one(s, c, level);
	struct clk_core *child;
	list_for_each_entry(child, &c->children, child_node)
		summary_show_subtree(s, child, level + 1);
}

int clk_summary_show(struct seq_file *s, void *)
{
	auto *lists = static_cast<struct list_head *const *>(s->private_);
	seq_puts(s, "                                 enable  prepare  protect                                duty\n");
	seq_puts(s, "   clock                          count    count    count        rate   accuracy phase  cycle\n");
	seq_puts(s, "---------------------------------------------------------------------------------------------\n");
	prepare_guard lock;
	for (; *lists; lists++) {
		struct clk_core *c;
		list_for_each_entry(c, *lists, child_node)
			summary_show_subtree(s, c, 0);
	}
	return 0;
}

void dump_one(struct seq_file *s, struct clk_core *c)
{
	unsigned long min_rate, max_rate;
	core_get_boundaries(c, &min_rate, &max_rate);
	seq_printf(s, "\"%s\": { ", c->name);
	seq_printf(s, "\"enable_count\": %d,", c->enable_count);
	seq_printf(s, "\"prepare_count\": %d,", c->prepare_count);
	seq_printf(s, "\"protect_count\": %d,", c->protect_count);
	seq_printf(s, "\"rate\": %lu,", shown_rate(c));
	seq_printf(s, "\"min_rate\": %lu,", min_rate);
	seq_printf(s, "\"max_rate\": %lu,", max_rate);
	seq_printf(s, "\"accuracy\": %lu,", shown_accuracy(c));
	int phase = core_get_phase(c);
	if (phase >= 0)
		seq_printf(s, "\"phase\": %d,", phase);
	seq_printf(s, "\"duty_cycle\": %u", static_cast<unsigned int>(scaled_duty(c)));
}

void dump_subtree(struct seq_file *s, struct clk_core *c)
{
	dump_one(s, c);
	struct clk_core *child;
	list_for_each_entry(child, &c->children, child_node) {
		seq_putc(s, ',');
		dump_subtree(s, child);
	}
	seq_putc(s, '}');
}

int clk_dump_show(struct seq_file *s, void *)
{
	auto *lists = static_cast<struct list_head *const *>(s->private_);
	bool first = true;
	seq_putc(s, '{');
	{
		prepare_guard lock;
		for (; *lists; lists++) {
			struct clk_core *c;
			list_for_each_entry(c, *lists, child_node) {
				if (!first)
					seq_putc(s, ',');
				first = false;
				dump_subtree(s, c);
			}
		}
	}
	seq_puts(s, "}\n");
	return 0;
}

int clk_rate_show(struct seq_file *s, void *)
{
	seq_printf(s, "%llu\n", static_cast<unsigned long long>(static_cast<struct clk_core *>(s->private_)->rate));
	return 0;
}

int clk_min_rate_show(struct seq_file *s, void *)
{
	unsigned long min_rate, max_rate;
	{
		prepare_guard lock;
		core_get_boundaries(static_cast<struct clk_core *>(s->private_), &min_rate, &max_rate);
	}
	seq_printf(s, "%lu\n", min_rate);
	return 0;
}

int clk_max_rate_show(struct seq_file *s, void *)
{
	unsigned long min_rate, max_rate;
	{
		prepare_guard lock;
		core_get_boundaries(static_cast<struct clk_core *>(s->private_), &min_rate, &max_rate);
	}
	seq_printf(s, "%lu\n", max_rate);
	return 0;
}

int clk_flags_show(struct seq_file *s, void *)
{
	unsigned long flags = static_cast<struct clk_core *>(s->private_)->flags;
	for (const auto &f : clk_flag_names) {
		if (flags & f.flag) {
			seq_printf(s, "%s\n", f.name);
			flags &= ~f.flag;
		}
	}
	if (flags)
		seq_printf(s, "0x%lx\n", flags);
	return 0;
}

int clk_duty_cycle_show(struct seq_file *s, void *)
{
	const struct clk_duty &duty = static_cast<struct clk_core *>(s->private_)->duty;
	seq_printf(s, "%u/%u\n", duty.num, duty.den);
	return 0;
}

void possible_parent_show(struct seq_file *s, struct clk_core *c, unsigned int i, char terminator)
{
	const struct clk_parent_map &entry = c->parents[i];
	struct clk_core *parent = core_get_parent_by_index(c, static_cast<u8>(i));
	const char *name = nullptr;
	if (parent)
		seq_puts(s, parent->name);
	else if (entry.name)
		seq_puts(s, entry.name);
	else if (entry.fw_name)
		seq_printf(s, "<%s>(fw)", entry.fw_name);
	else if (entry.index >= 0 && (name = of_clk_get_parent_name(c->of_node, entry.index)))
		seq_puts(s, name);
	else
		seq_puts(s, "(missing)");
	seq_putc(s, terminator);
}

int clk_possible_parents_show(struct seq_file *s, void *)
{
	auto *c = static_cast<struct clk_core *>(s->private_);
	prepare_guard lock;
	for (unsigned int i = 0; i < c->num_parents; i++)
		possible_parent_show(s, c, i, i + 1 < c->num_parents ? ' ' : '\n');
	return 0;
}

int clk_parent_show(struct seq_file *s, void *)
{
	auto *c = static_cast<struct clk_core *>(s->private_);
	prepare_guard lock;
	if (c->parent)
		seq_printf(s, "%s\n", c->parent->name);
	return 0;
}

SEQ_SHOW_FOPS(clk_summary);
SEQ_SHOW_FOPS(clk_dump);
SEQ_SHOW_FOPS(clk_rate);
SEQ_SHOW_FOPS(clk_min_rate);
SEQ_SHOW_FOPS(clk_max_rate);
SEQ_SHOW_FOPS(clk_flags);
SEQ_SHOW_FOPS(clk_duty_cycle);
SEQ_SHOW_FOPS(clk_parent);
SEQ_SHOW_FOPS(clk_possible_parents);

// A number file showing an unsigned int field.
u32 *as_u32(unsigned int *field)
{
	static_assert(sizeof(unsigned int) == sizeof(u32));
	return reinterpret_cast<u32 *>(field);
}

void clk_debug_create_one(struct clk_core *core, struct dentry *pdentry)
{
	struct dentry *root = debugfs_create_dir(core->name, pdentry);
	core->dentry = root;
	debugfs_create_file("clk_rate", 0444, root, core, &clk_rate_fops);
	debugfs_create_file("clk_min_rate", 0444, root, core, &clk_min_rate_fops);
	debugfs_create_file("clk_max_rate", 0444, root, core, &clk_max_rate_fops);
	debugfs_create_ulong("clk_accuracy", 0444, root, &core->accuracy);
	debugfs_create_u32("clk_phase", 0444, root, reinterpret_cast<u32 *>(&core->phase));
	debugfs_create_file("clk_flags", 0444, root, core, &clk_flags_fops);
	debugfs_create_u32("clk_prepare_count", 0444, root, as_u32(&core->prepare_count));
	debugfs_create_u32("clk_enable_count", 0444, root, as_u32(&core->enable_count));
	debugfs_create_u32("clk_protect_count", 0444, root, as_u32(&core->protect_count));
	debugfs_create_u32("clk_notifier_count", 0444, root, as_u32(&core->notifier_count));
	debugfs_create_file("clk_duty_cycle", 0444, root, core, &clk_duty_cycle_fops);
	if (core->num_parents > 0)
		debugfs_create_file("clk_parent", 0444, root, core, &clk_parent_fops);
	if (core->num_parents > 1)
		debugfs_create_file("clk_possible_parents", 0444, root, core, &clk_possible_parents_fops);
	if (core->ops->debug_init)
		core->ops->debug_init(core->hw, core->dentry);
}

} // namespace

extern "C" int __init clk_debug_init(void)
{
	if (clk_debug_inited)
		return 0;
	struct dentry *rootdir = debugfs_create_dir("clk", nullptr);
	auto *all = const_cast<struct list_head **>(every_list);
	auto *orphans = const_cast<struct list_head **>(orphan_list);
	debugfs_create_file("clk_summary", 0444, rootdir, all, &clk_summary_fops);
	debugfs_create_file("clk_dump", 0444, rootdir, all, &clk_dump_fops);
	debugfs_create_file("clk_orphan_summary", 0444, rootdir, orphans, &clk_summary_fops);
	debugfs_create_file("clk_orphan_dump", 0444, rootdir, orphans, &clk_dump_fops);

	ovrin::mutex_guard guard(clk_debug_lock);
	clk_debug_rootdir = rootdir;
	struct clk_core *core;
	list_for_each_entry(core, &clk_debug_list, debug_node)
		clk_debug_create_one(core, rootdir);
	clk_debug_inited = true;
	return 0;
}

late_initcall(clk_debug_init);

extern "C" {

void clk_debug_register(struct clk_core *core)
{
	ovrin::mutex_guard guard(clk_debug_lock);
	list_add(&core->debug_node, &clk_debug_list);
	if (clk_debug_inited && !IS_ERR_OR_NULL(clk_debug_rootdir))
		clk_debug_create_one(core, clk_debug_rootdir);
}

void clk_debug_unregister(struct clk_core *core)
{
	ovrin::mutex_guard guard(clk_debug_lock);
	list_del_init(&core->debug_node);
	debugfs_remove(core->dentry);
	core->dentry = nullptr;
}

} // extern "C"
