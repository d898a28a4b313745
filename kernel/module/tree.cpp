// The address tree of modules: which module's core or init area holds an
// address, for symbol look-ups, backtraces and the fault handler, which
// may ask from an interrupt while a loader changes the tree.  Two
// red-black trees hold the same nodes; a writer (holding module_mutex)
// changes one copy while readers use the other, as a latch count says,
// and a reader retries when the count moved under it.  The bounds of
// every area ever inserted let most addresses skip the search.
#include <ovrin/module.h>
#include <ovrin/rbtree.h>
#include <ovrin/seqlock.h>

#include "internal.h"

namespace {

struct mod_tree_root {
	seqcount_latch_t seq;
	struct rb_root tree[2];
	unsigned long addr_min;
	unsigned long addr_max;
};

constinit struct mod_tree_root mod_tree = {SEQCNT_LATCH_ZERO(mod_tree.seq), {{nullptr}, {nullptr}}, ~0UL, 0};

struct mod_tree_node *node_of(struct rb_node *n, int idx)
{
	auto *latch = reinterpret_cast<struct latch_tree_node *>(reinterpret_cast<char *>(n - idx) -
								 offsetof(struct latch_tree_node, node));
	return container_of(latch, struct mod_tree_node, node);
}

struct module_layout *layout_of(struct mod_tree_node *mtn)
{
	struct module *mod = mtn->mod;
	return &mod->init_layout.mtn == mtn ? &mod->init_layout : &mod->core_layout;
}

unsigned long start_of(struct mod_tree_node *mtn)
{
	return reinterpret_cast<unsigned long>(layout_of(mtn)->base);
}

void tree_insert(struct mod_tree_node *mtn, int idx)
{
	struct rb_node **link = &mod_tree.tree[idx].rb_node, *parent = nullptr;
	unsigned long key = start_of(mtn);
	while (*link) {
		parent = *link;
		link = key < start_of(node_of(parent, idx)) ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node_rcu(&mtn->node.node[idx], parent, link);
	rb_insert_color(&mtn->node.node[idx], &mod_tree.tree[idx]);
}

void latch_insert(struct mod_tree_node *mtn)
{
	raw_write_seqcount_latch(&mod_tree.seq);
	tree_insert(mtn, 0);
	raw_write_seqcount_latch(&mod_tree.seq);
	tree_insert(mtn, 1);
}

void latch_erase(struct mod_tree_node *mtn)
{
	raw_write_seqcount_latch(&mod_tree.seq);
	rb_erase(&mtn->node.node[0], &mod_tree.tree[0]);
	raw_write_seqcount_latch(&mod_tree.seq);
	rb_erase(&mtn->node.node[1], &mod_tree.tree[1]);
}

struct module *tree_find(unsigned long addr, int idx)
{
	struct rb_node *n = READ_ONCE(mod_tree.tree[idx].rb_node);
	while (n) {
		struct mod_tree_node *mtn = node_of(n, idx);
		struct module_layout *l = layout_of(mtn);
		unsigned long start = reinterpret_cast<unsigned long>(l->base);
		if (addr < start)
			n = READ_ONCE(n->rb_left);
		else if (addr - start >= l->size)
			n = READ_ONCE(n->rb_right);
		else
			return mtn->mod;
	}
	return nullptr;
}

void update_bounds(const struct module_layout *l)
{
	unsigned long min = reinterpret_cast<unsigned long>(l->base), max = min + l->size;
	if (min < mod_tree.addr_min)
		mod_tree.addr_min = min;
	if (max > mod_tree.addr_max)
		mod_tree.addr_max = max;
}

} // namespace

extern "C" {

void mod_tree_insert(struct module *mod)
{
	mod->core_layout.mtn.mod = mod;
	mod->init_layout.mtn.mod = mod;
	update_bounds(&mod->core_layout);
	latch_insert(&mod->core_layout.mtn);
	if (mod->init_layout.size) {
		update_bounds(&mod->init_layout);
		latch_insert(&mod->init_layout.mtn);
	}
}

void mod_tree_remove_init(struct module *mod)
{
	if (mod->init_layout.size)
		latch_erase(&mod->init_layout.mtn);
}

void mod_tree_remove(struct module *mod)
{
	latch_erase(&mod->core_layout.mtn);
	mod_tree_remove_init(mod);
}

struct module *mod_find(unsigned long addr)
{
	if (addr < mod_tree.addr_min || addr > mod_tree.addr_max)
		return nullptr;
	struct module *mod;
	unsigned int seq;
	do {
		seq = raw_read_seqcount_latch(&mod_tree.seq);
		mod = tree_find(addr, seq & 1);
	} while (read_seqcount_latch_retry(&mod_tree.seq, seq));
	return mod;
}

} // extern "C"
