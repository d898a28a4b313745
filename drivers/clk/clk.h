// The clock framework's internals, shared by the tree core (clk.cpp and
// clk_consumer.cpp), the gating and rate code (clk-rate.cpp), the
// device-tree providers (clk-of.cpp) and the lookup table (clkdev.cpp).
#pragma once

#include <ovrin/clk-provider.h>
#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/notifier.h>

struct module;
struct of_phandle_args;

struct clk_parent_map {
	const struct clk_hw *hw;
	struct clk_core *core;
	const char *fw_name;
	const char *name;
	int index;
};

struct clk_core {
	const char *name;
	const struct clk_ops *ops;
	struct clk_hw *hw;
	struct module *owner;
	struct device *dev;
	struct list_head rpm_node;
	struct device_node *of_node;
	struct clk_core *parent;
	struct clk_parent_map *parents;
	u8 num_parents;
	u8 new_parent_index;
	unsigned long rate;
	unsigned long req_rate;
	unsigned long new_rate;
	struct clk_core *new_parent;
	struct clk_core *new_child;
	unsigned long flags;
	bool orphan;
	bool rpm_enabled;
	unsigned int enable_count;
	unsigned int prepare_count;
	unsigned int protect_count;
	unsigned long min_rate;
	unsigned long max_rate;
	unsigned long accuracy;
	int phase;
	struct clk_duty duty;
	struct list_head children;
	struct list_head child_node;
	struct list_head clks;
	unsigned int notifier_count;
	struct dentry *dentry;
	struct list_head debug_node;
	struct kref ref;
};

struct clk {
	struct clk_core *core;
	struct device *dev;
	const char *dev_id;
	const char *con_id;
	unsigned long min_rate;
	unsigned long max_rate;
	unsigned int exclusive_count;
	struct list_head clks_node;
};

struct clk_notifier {
	struct clk *clk;
	struct srcu_notifier_head notifier_head;
	struct list_head node;
};

namespace clkcore {

extern struct list_head clk_root_list;
extern struct list_head clk_orphan_list;
extern struct list_head *const all_lists[2];

// The two framework locks, re-entrant for their owner.
void prepare_lock();
void prepare_unlock();
unsigned long enable_lock();
void enable_unlock(unsigned long flags);

struct [[nodiscard]] prepare_guard {
	prepare_guard() { prepare_lock(); }
	~prepare_guard() { prepare_unlock(); }
	prepare_guard(const prepare_guard &) = delete;
	prepare_guard &operator=(const prepare_guard &) = delete;
};

// Walks every node, each before its children.
template <typename F>
void for_each_core(struct clk_core *core, F &&f)
{
	f(core);
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node)
		for_each_core(child, f);
}

template <typename F>
void for_each_registered(F &&f)
{
	for (struct list_head *head : all_lists) {
		struct clk_core *root;
		list_for_each_entry(root, head, child_node)
			for_each_core(root, f);
	}
}

// The tree (clk.cpp).
struct clk_core *core_lookup(const char *name);
struct clk_core *core_get_parent_by_index(struct clk_core *core, u8 index);
int fetch_parent_index(struct clk_core *core, struct clk_core *parent);
unsigned long core_get_rate_nolock(struct clk_core *core);
bool core_is_prepared(struct clk_core *core);
bool core_is_enabled(struct clk_core *core);
void reparent(struct clk_core *core, struct clk_core *new_parent);
struct clk_core *set_parent_before(struct clk_core *core, struct clk_core *parent);
void set_parent_after(struct clk_core *core, struct clk_core *parent, struct clk_core *old_parent);
void recalc_rates(struct clk_core *core, unsigned long msg);
void recalc_accuracies(struct clk_core *core);
int core_set_parent_nolock(struct clk_core *core, struct clk_core *parent);
void core_adopt_orphans();
// Phase and duty-cycle reads, caching what the provider reports (clk-phase.cpp).
int core_get_phase(struct clk_core *core);
int core_update_duty_cycle(struct clk_core *core);
void core_put(struct clk_core *core);
// Consumer handles (clk.cpp, clk_consumer.cpp).
struct clk *alloc_clk(struct clk_core *core, const char *dev_id, const char *con_id);
void free_clk(struct clk *clk);
void core_link_consumer(struct clk_core *core, struct clk *clk);
void core_unlink_consumer(struct clk *clk);

// Gating and rates (clk-rate.cpp).
int core_prepare(struct clk_core *core);
void core_unprepare(struct clk_core *core);
int core_enable(struct clk_core *core);
void core_disable(struct clk_core *core);
int core_prepare_enable(struct clk_core *core);
void core_disable_unprepare(struct clk_core *core);
void core_rate_protect(struct clk_core *core);
void core_rate_unprotect(struct clk_core *core);
int core_set_rate_nolock(struct clk_core *core, unsigned long req_rate);
// The node's limits over all its consumers (prepare lock held).
void core_get_boundaries(struct clk_core *core, unsigned long *min_rate, unsigned long *max_rate);
int notify(struct clk_core *core, unsigned long msg, unsigned long old_rate, unsigned long new_rate);
// Lifts a handle's own exclusivity claim around a change, and puts it back.
void clk_claim_lift(struct clk *clk);
void clk_claim_restore(struct clk *clk);

// The trace events (clk-trace.cpp): each announces the change of a node.
void note_clk_enable(struct clk_core *core);
void note_clk_enable_complete(struct clk_core *core);
void note_clk_disable(struct clk_core *core);
void note_clk_disable_complete(struct clk_core *core);
void note_clk_prepare(struct clk_core *core);
void note_clk_prepare_complete(struct clk_core *core);
void note_clk_unprepare(struct clk_core *core);
void note_clk_unprepare_complete(struct clk_core *core);
void note_clk_set_rate(struct clk_core *core, unsigned long rate);
void note_clk_set_rate_complete(struct clk_core *core, unsigned long rate);
void note_clk_set_parent(struct clk_core *core, struct clk_core *parent);
void note_clk_set_parent_complete(struct clk_core *core, struct clk_core *parent);
void note_clk_set_phase(struct clk_core *core, int phase);
void note_clk_set_phase_complete(struct clk_core *core, int phase);
void note_clk_set_duty_cycle(struct clk_core *core, struct clk_duty *duty);
void note_clk_set_duty_cycle_complete(struct clk_core *core, struct clk_duty *duty);

// Device-tree look-ups (clk-of.cpp) and the lookup table (clkdev.cpp).
int of_parse_clkspec(const struct device_node *np, int index, const char *name, struct of_phandle_args *out);
struct clk_hw *of_clk_get_hw_from_clkspec(struct of_phandle_args *clkspec);
struct clk_hw *clk_find_hw(const char *dev_id, const char *con_id);

} // namespace clkcore

struct of_device_id;

struct dentry;
struct mutex;

__BEGIN_DECLS
// The clock providers this image starts from the device tree.
extern const struct of_device_id __clk_of_table[];

// The debugfs view (clk-debug.cpp): every registered node, linked through
// its debug_node under clk_debug_lock, which also guards the directories;
// "clk" at the debugfs root once the late initcall made it.
extern struct list_head clk_debug_list;
extern struct mutex clk_debug_lock;
extern bool clk_debug_inited;
extern struct dentry *clk_debug_rootdir;
int clk_debug_init(void);
// Called without the prepare lock.
void clk_debug_register(struct clk_core *core);
void clk_debug_unregister(struct clk_core *core);
__END_DECLS
