// The red-black tree register cache: blocks of neighbouring registers,
// each a run of cache words with a presence bitmap, merged when a new
// register lies closer to a block than the cost of a block record.
#include <ovrin/bitmap.h>
#include <ovrin/debugfs.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "internal.h"

namespace {

struct regcache_rbtree_node {
	void *block;
	unsigned long *cache_present;
	unsigned int base_reg;
	unsigned int blklen;
	struct rb_node node;
};

// The size of one block record: a register is merged into a block when
// the words that adds cost no more than a record of its own.
constexpr unsigned int RBTREE_NODE_BYTES = 28;

struct regcache_rbtree_ctx {
	struct rb_root root;
	struct regcache_rbtree_node *cached_rbnode;
};

inline unsigned int rbnode_top(const struct regmap *map, const struct regcache_rbtree_node *rbnode)
{
	return rbnode->base_reg + (rbnode->blklen - 1) * unsigned(map->reg_stride);
}

unsigned int bitmap_words(unsigned int bits)
{
	return BITS_TO_LONGS(bits);
}

struct regcache_rbtree_node *regcache_rbtree_lookup(struct regmap *map, unsigned int reg)
{
	auto *ctx = static_cast<struct regcache_rbtree_ctx *>(map->cache);
	struct regcache_rbtree_node *rbnode = ctx->cached_rbnode;
	if (rbnode && reg >= rbnode->base_reg && reg <= rbnode_top(map, rbnode))
		return rbnode;
	struct rb_node *node = ctx->root.rb_node;
	while (node) {
		rbnode = rb_entry(node, struct regcache_rbtree_node, node);
		if (reg >= rbnode->base_reg && reg <= rbnode_top(map, rbnode)) {
			ctx->cached_rbnode = rbnode;
			return rbnode;
		}
		node = reg > rbnode_top(map, rbnode) ? node->rb_right : node->rb_left;
	}
	return nullptr;
}

void regcache_rbtree_insert(struct regmap *map, struct rb_root *root, struct regcache_rbtree_node *rbnode)
{
	struct rb_node **n = &root->rb_node, *parent = nullptr;
	while (*n) {
		auto *cur = rb_entry(*n, struct regcache_rbtree_node, node);
		parent = *n;
		n = rbnode->base_reg > rbnode_top(map, cur) ? &(*n)->rb_right : &(*n)->rb_left;
	}
	rb_link_node(&rbnode->node, parent, n);
	rb_insert_color(&rbnode->node, root);
}

void rbnode_free(struct regcache_rbtree_node *rbnode)
{
	kfree(rbnode->block);
	kfree(rbnode->cache_present);
	kfree(rbnode);
}

void regcache_rbtree_set_register(struct regmap *map, struct regcache_rbtree_node *rbnode, unsigned int idx,
				  unsigned int val)
{
	set_bit(int(idx), rbnode->cache_present);
	regcache_set_val(map, rbnode->block, idx, val);
}

int regcache_rbtree_read(struct regmap *map, unsigned int reg, unsigned int *value)
{
	struct regcache_rbtree_node *rbnode = regcache_rbtree_lookup(map, reg);
	if (!rbnode)
		return -ENOENT;
	unsigned int idx = (reg - rbnode->base_reg) / unsigned(map->reg_stride);
	if (!test_bit(int(idx), rbnode->cache_present))
		return -ENOENT;
	*value = regcache_get_val(map, rbnode->block, idx);
	return 0;
}

// Grows rbnode to cover base_reg..top_reg (one of them reg) and stores
// reg's value.
int regcache_rbtree_insert_to_block(struct regmap *map, struct regcache_rbtree_node *rbnode, unsigned int base_reg,
				    unsigned int top_reg, unsigned int reg, unsigned int value)
{
	unsigned int blklen = (top_reg - base_reg) / unsigned(map->reg_stride) + 1;
	unsigned int pos = (reg - base_reg) / unsigned(map->reg_stride);
	unsigned int offset = (rbnode->base_reg - base_reg) / unsigned(map->reg_stride);

	void *blk = krealloc(rbnode->block, blklen * map->cache_word_size, map->alloc_flags);
	if (!blk)
		return -ENOMEM;
	rbnode->block = blk;

	unsigned long *present = rbnode->cache_present;
	if (bitmap_words(rbnode->blklen) < bitmap_words(blklen)) {
		present = static_cast<unsigned long *>(
			krealloc(rbnode->cache_present, bitmap_words(blklen) * sizeof(*present), map->alloc_flags));
		if (!present)
			return -ENOMEM;
		memset(present + bitmap_words(rbnode->blklen), 0,
		       (bitmap_words(blklen) - bitmap_words(rbnode->blklen)) * sizeof(*present));
		rbnode->cache_present = present;
	}

	// A register below the block: the old words and their presence
	// move up to make room at the front.
	if (pos == 0) {
		memmove(static_cast<u8 *>(blk) + offset * map->cache_word_size, blk,
			rbnode->blklen * map->cache_word_size);
		__bitmap_shift_left(present, present, offset, blklen);
	}

	rbnode->blklen = blklen;
	rbnode->base_reg = base_reg;
	regcache_rbtree_set_register(map, rbnode, pos, value);
	return 0;
}

struct regcache_rbtree_node *regcache_rbtree_node_alloc(struct regmap *map, unsigned int reg)
{
	auto *rbnode = static_cast<struct regcache_rbtree_node *>(
		kzalloc(sizeof(struct regcache_rbtree_node), map->alloc_flags));
	if (!rbnode)
		return nullptr;

	if (map->rd_table) {
		for (unsigned int i = 0; i < map->rd_table->n_yes_ranges; i++) {
			const struct regmap_range *range = &map->rd_table->yes_ranges[i];
			if (reg >= range->range_min && reg <= range->range_max) {
				rbnode->blklen = (range->range_max - range->range_min) / unsigned(map->reg_stride) + 1;
				rbnode->base_reg = range->range_min;
				break;
			}
		}
	}
	if (!rbnode->blklen) {
		rbnode->blklen = 1;
		rbnode->base_reg = reg;
	}
	return rbnode;
}

bool rbnode_alloc_words(struct regmap *map, struct regcache_rbtree_node *rbnode)
{
	rbnode->block = kmalloc_array(rbnode->blklen, map->cache_word_size, map->alloc_flags);
	if (!rbnode->block)
		return false;
	rbnode->cache_present = static_cast<unsigned long *>(
		kcalloc(bitmap_words(rbnode->blklen), sizeof(unsigned long), map->alloc_flags));
	if (!rbnode->cache_present) {
		kfree(rbnode->block);
		rbnode->block = nullptr;
		return false;
	}
	return true;
}

// A block sized from a read-table range may reach into blocks that grew
// by merging: it is cut back to the registers between its neighbours
// around reg, so that blocks stay disjoint.
void rbnode_clip(struct regmap *map, struct regcache_rbtree_node *rbnode, unsigned int reg)
{
	auto *ctx = static_cast<struct regcache_rbtree_ctx *>(map->cache);
	unsigned int base = rbnode->base_reg;
	unsigned int top = rbnode_top(map, rbnode);
	for (struct rb_node *n = rb_first(&ctx->root); n; n = rb_next(n)) {
		auto *other = rb_entry(n, struct regcache_rbtree_node, node);
		unsigned int obase = other->base_reg, otop = rbnode_top(map, other);
		if (otop < base || obase > top)
			continue;
		if (otop < reg)
			base = otop + unsigned(map->reg_stride);
		else if (obase > reg)
			top = obase - unsigned(map->reg_stride);
	}
	rbnode->base_reg = base;
	rbnode->blklen = (top - base) / unsigned(map->reg_stride) + 1;
}

int regcache_rbtree_write(struct regmap *map, unsigned int reg, unsigned int value)
{
	auto *rbtree_ctx = static_cast<struct regcache_rbtree_ctx *>(map->cache);
	struct regcache_rbtree_node *rbnode = regcache_rbtree_lookup(map, reg);
	if (rbnode) {
		unsigned int idx = (reg - rbnode->base_reg) / unsigned(map->reg_stride);
		regcache_rbtree_set_register(map, rbnode, idx, value);
		return 0;
	}

	unsigned int max_dist = unsigned(map->reg_stride) * RBTREE_NODE_BYTES / map->cache_word_size;
	unsigned int min = reg > max_dist ? reg - max_dist : 0;
	unsigned int max = reg + max_dist;
	unsigned int new_base_reg = 0, new_top_reg = 0, min_dist = ~0u;
	struct regcache_rbtree_node *rbnode_tmp = nullptr;

	struct rb_node *node = rbtree_ctx->root.rb_node;
	while (node) {
		auto *tmp = rb_entry(node, struct regcache_rbtree_node, node);
		unsigned int base_reg = tmp->base_reg;
		unsigned int top_reg = rbnode_top(map, tmp);
		if (base_reg <= max && top_reg >= min) {
			unsigned int dist;
			if (reg < base_reg)
				dist = base_reg - reg;
			else if (reg > top_reg)
				dist = reg - top_reg;
			else
				dist = 0;
			if (dist < min_dist) {
				min_dist = dist;
				rbnode_tmp = tmp;
				new_base_reg = reg < base_reg ? reg : base_reg;
				new_top_reg = reg > top_reg ? reg : top_reg;
			}
		}
		if (reg < base_reg)
			node = node->rb_left;
		else if (reg > top_reg)
			node = node->rb_right;
		else
			break;
	}

	if (rbnode_tmp) {
		int ret = regcache_rbtree_insert_to_block(map, rbnode_tmp, new_base_reg, new_top_reg, reg, value);
		if (ret)
			return ret;
		rbtree_ctx->cached_rbnode = rbnode_tmp;
		return 0;
	}

	rbnode = regcache_rbtree_node_alloc(map, reg);
	if (!rbnode)
		return -ENOMEM;
	if (rbnode->blklen > 1)
		rbnode_clip(map, rbnode, reg);
	if (!rbnode_alloc_words(map, rbnode)) {
		kfree(rbnode);
		return -ENOMEM;
	}
	regcache_rbtree_set_register(map, rbnode, (reg - rbnode->base_reg) / unsigned(map->reg_stride), value);
	regcache_rbtree_insert(map, &rbtree_ctx->root, rbnode);
	rbtree_ctx->cached_rbnode = rbnode;
	return 0;
}

int regcache_rbtree_exit(struct regmap *map)
{
	auto *ctx = static_cast<struct regcache_rbtree_ctx *>(map->cache);
	if (!ctx)
		return 0;
	struct rb_node *next = rb_first(&ctx->root);
	while (next) {
		auto *rbnode = rb_entry(next, struct regcache_rbtree_node, node);
		next = rb_next(&rbnode->node);
		rb_erase(&rbnode->node, &ctx->root);
		rbnode_free(rbnode);
	}
	kfree(map->cache);
	map->cache = nullptr;
	return 0;
}

int regcache_rbtree_init(struct regmap *map)
{
	auto *ctx = static_cast<struct regcache_rbtree_ctx *>(kmalloc(sizeof(struct regcache_rbtree_ctx), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	ctx->root = RB_ROOT;
	ctx->cached_rbnode = nullptr;
	map->cache = ctx;
	for (unsigned int i = 0; i < map->num_reg_defaults; i++) {
		int ret = regcache_rbtree_write(map, map->reg_defaults[i].reg, map->reg_defaults[i].def);
		if (ret) {
			regcache_rbtree_exit(map);
			return ret;
		}
	}
	return 0;
}

// The index range of the block that lies in min..max.
void rbnode_span(struct regmap *map, struct regcache_rbtree_node *rbnode, unsigned int min, unsigned int max,
		 unsigned int *start, unsigned int *end)
{
	*start = min > rbnode->base_reg ? (min - rbnode->base_reg) / unsigned(map->reg_stride) : 0;
	*end = max < rbnode_top(map, rbnode) ? (max - rbnode->base_reg) / unsigned(map->reg_stride) + 1
					     : rbnode->blklen;
}

int regcache_rbtree_sync(struct regmap *map, unsigned int min, unsigned int max)
{
	auto *ctx = static_cast<struct regcache_rbtree_ctx *>(map->cache);
	for (struct rb_node *node = rb_first(&ctx->root); node; node = rb_next(node)) {
		auto *rbnode = rb_entry(node, struct regcache_rbtree_node, node);
		if (rbnode->base_reg > max)
			break;
		if (rbnode_top(map, rbnode) < min)
			continue;
		unsigned int start, end;
		rbnode_span(map, rbnode, min, max, &start, &end);
		int ret = regcache_sync_block(map, rbnode->block, rbnode->cache_present, rbnode->base_reg, start, end);
		if (ret != 0)
			return ret;
	}
	return regmap_async_complete(map);
}

int regcache_rbtree_drop(struct regmap *map, unsigned int min, unsigned int max)
{
	auto *ctx = static_cast<struct regcache_rbtree_ctx *>(map->cache);
	for (struct rb_node *node = rb_first(&ctx->root); node; node = rb_next(node)) {
		auto *rbnode = rb_entry(node, struct regcache_rbtree_node, node);
		if (rbnode->base_reg > max)
			break;
		if (rbnode_top(map, rbnode) < min)
			continue;
		unsigned int start, end;
		rbnode_span(map, rbnode, min, max, &start, &end);
		bitmap_clear(rbnode->cache_present, start, end - start);
	}
	return 0;
}

int rbtree_show(struct seq_file *s, void *)
{
	auto *map = static_cast<struct regmap *>(s->private_);
	auto *ctx = static_cast<struct regcache_rbtree_ctx *>(map->cache);
	int nodes = 0, registers = 0;
	size_t mem_size = sizeof(*ctx);

	map->lock(map->lock_arg);
	for (struct rb_node *node = rb_first(&ctx->root); node; node = rb_next(node)) {
		auto *n = rb_entry(node, struct regcache_rbtree_node, node);
		mem_size += sizeof(*n) + n->blklen * map->cache_word_size + BITS_TO_U32(n->blklen) * sizeof(u32);
		seq_printf(s, "%x-%x (%d)\n", n->base_reg, rbnode_top(map, n), n->blklen);
		nodes++;
		registers += int(n->blklen);
	}
	seq_printf(s, "%d nodes, %d registers, average %d registers, used %zu bytes\n", nodes, registers,
		   nodes ? registers / nodes : 0, mem_size);
	map->unlock(map->lock_arg);
	return 0;
}

int rbtree_open(struct inode *inode, struct file *file)
{
	return single_open(file, rbtree_show, inode->i_private);
}

constexpr struct file_operations rbtree_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = rbtree_open,
	.release = single_release,
};

} // namespace

extern "C" {

void rbtree_debugfs_init(struct regmap *map)
{
	debugfs_create_file("rbtree", 0400, map->debugfs, map, &rbtree_fops);
}

const struct regcache_ops regcache_rbtree_ops = {
	.name = "rbtree",
	.type = REGCACHE_RBTREE,
	.init = regcache_rbtree_init,
	.exit = regcache_rbtree_exit,
	.debugfs_init = rbtree_debugfs_init,
	.read = regcache_rbtree_read,
	.write = regcache_rbtree_write,
	.sync = regcache_rbtree_sync,
	.drop = regcache_rbtree_drop,
};

} // extern "C"
