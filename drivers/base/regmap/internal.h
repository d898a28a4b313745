// The register-map core's own record and what its files share: the map,
// its wire formats, the cache operations and the calls made with the
// map's lock held.
#pragma once

#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rbtree.h>
#include <ovrin/regmap.h>
#include <ovrin/spinlock.h>
#include <ovrin/wait.h>

struct dentry;
struct regmap;

struct regmap_format {
	size_t buf_size;
	size_t reg_bytes;
	size_t pad_bytes;
	size_t val_bytes;
	void (*format_write)(struct regmap *map, unsigned int reg, unsigned int val);
	void (*format_reg)(void *buf, unsigned int reg, unsigned int shift);
	void (*format_val)(void *buf, unsigned int val, unsigned int shift);
	unsigned int (*parse_val)(const void *buf);
	void (*parse_inplace)(void *buf);
};

struct regcache_ops {
	const char *name;
	enum regcache_type type;
	int (*init)(struct regmap *map);
	int (*exit)(struct regmap *map);
	void (*debugfs_init)(struct regmap *map);
	int (*read)(struct regmap *map, unsigned int reg, unsigned int *value);
	int (*write)(struct regmap *map, unsigned int reg, unsigned int value);
	int (*sync)(struct regmap *map, unsigned int min, unsigned int max);
	int (*drop)(struct regmap *map, unsigned int min, unsigned int max);
};

struct regmap_debugfs_off_cache {
	struct list_head list;
	off_t min;
	off_t max;
	unsigned int base_reg;
	unsigned int max_reg;
};

struct regmap_range_node {
	struct rb_node node;
	const char *name;
	struct regmap *map;
	unsigned int range_min;
	unsigned int range_max;
	unsigned int selector_reg;
	unsigned int selector_mask;
	int selector_shift;
	unsigned int window_start;
	unsigned int window_len;
};

struct regmap_field {
	struct regmap *regmap;
	unsigned int mask;
	unsigned int shift;
	unsigned int reg;
	unsigned int id_size;
	unsigned int id_offset;
};

// Everything below the lock is guarded by it, but for the async lists
// (async_lock) and the debugfs offset cache (cache_lock).
struct regmap {
	union {
		struct mutex mutex;
		struct {
			spinlock_t spinlock;
			unsigned long spinlock_flags;
		};
	};
	regmap_lock lock;
	regmap_unlock unlock;
	void *lock_arg;
	gfp_t alloc_flags;

	struct device *dev;
	void *work_buf;
	struct regmap_format format;
	const struct regmap_bus *bus;
	void *bus_context;
	const char *name;

	bool async;
	spinlock_t async_lock;
	wait_queue_head_t async_waitq;
	struct list_head async_list;
	struct list_head async_free;
	int async_ret;

	bool debugfs_disable;
	struct dentry *debugfs;
	const char *debugfs_name;
	unsigned int debugfs_reg_len;
	unsigned int debugfs_val_len;
	unsigned int debugfs_tot_len;
	struct list_head debugfs_off_cache;
	struct mutex cache_lock;

	unsigned int max_register;
	bool (*writeable_reg)(struct device *dev, unsigned int reg);
	bool (*readable_reg)(struct device *dev, unsigned int reg);
	bool (*volatile_reg)(struct device *dev, unsigned int reg);
	bool (*precious_reg)(struct device *dev, unsigned int reg);
	bool (*writeable_noinc_reg)(struct device *dev, unsigned int reg);
	bool (*readable_noinc_reg)(struct device *dev, unsigned int reg);
	const struct regmap_access_table *wr_table;
	const struct regmap_access_table *rd_table;
	const struct regmap_access_table *volatile_table;
	const struct regmap_access_table *precious_table;
	const struct regmap_access_table *wr_noinc_table;
	const struct regmap_access_table *rd_noinc_table;

	int (*reg_read)(void *context, unsigned int reg, unsigned int *val);
	int (*reg_write)(void *context, unsigned int reg, unsigned int val);
	int (*reg_update_bits)(void *context, unsigned int reg, unsigned int mask, unsigned int val);
	int (*read)(void *context, const void *reg_buf, size_t reg_size, void *val_buf, size_t val_size);
	int (*write)(void *context, const void *data, size_t count);

	bool defer_caching;

	unsigned long read_flag_mask;
	unsigned long write_flag_mask;
	int reg_shift;
	int reg_stride;
	int reg_stride_order;

	const struct regcache_ops *cache_ops;
	enum regcache_type cache_type;
	unsigned int cache_size_raw;
	unsigned int cache_word_size;
	unsigned int num_reg_defaults;
	unsigned int num_reg_defaults_raw;
	bool cache_only;
	bool cache_bypass;
	bool cache_free;
	struct reg_default *reg_defaults;
	const void *reg_defaults_raw;
	void *cache;
	bool cache_dirty;
	bool no_sync_defaults;

	struct reg_sequence *patch;
	int patch_regs;

	bool use_single_read;
	bool use_single_write;
	bool can_multi_write;
	size_t max_raw_read;
	size_t max_raw_write;

	struct rb_root range_tree;
	void *selector_work_buf;

	void *hwlock;
	bool can_sleep;
};

inline unsigned int regmap_get_offset(const struct regmap *map, unsigned int index)
{
	if (map->reg_stride_order >= 0)
		return index << map->reg_stride_order;
	return index * unsigned(map->reg_stride);
}

inline unsigned int regcache_get_index_by_order(const struct regmap *map, unsigned int reg)
{
	return reg >> map->reg_stride_order;
}

// A register off the map's stride; a power-of-two stride (nearly every
// map) is tested with a mask, as the core has no divide instruction.
inline bool regmap_reg_unaligned(const struct regmap *map, unsigned int reg)
{
	if (map->reg_stride_order >= 0)
		return reg & ((1u << map->reg_stride_order) - 1);
	return reg % unsigned(map->reg_stride);
}

// The access decisions, in line for the single-register paths: a map with
// no access callbacks or tables decides with two or three loads.
inline bool regmap_readable_inline(const struct regmap *map, unsigned int reg)
{
	if (!map->reg_read)
		return false;
	if (map->max_register && reg > map->max_register)
		return false;
	if (map->format.format_write)
		return false;
	if (map->readable_reg)
		return map->readable_reg(map->dev, reg);
	if (map->rd_table)
		return regmap_check_range_table(const_cast<struct regmap *>(map), reg, map->rd_table);
	return true;
}

inline bool regmap_writeable_inline(const struct regmap *map, unsigned int reg)
{
	if (map->max_register && reg > map->max_register)
		return false;
	if (map->writeable_reg)
		return map->writeable_reg(map->dev, reg);
	if (map->wr_table)
		return regmap_check_range_table(const_cast<struct regmap *>(map), reg, map->wr_table);
	return true;
}

inline bool regmap_volatile_inline(const struct regmap *map, unsigned int reg)
{
	if (!map->format.format_write && !regmap_readable_inline(map, reg))
		return false;
	if (map->volatile_reg)
		return map->volatile_reg(map->dev, reg);
	if (map->volatile_table)
		return regmap_check_range_table(const_cast<struct regmap *>(map), reg, map->volatile_table);
	return !map->cache_ops;
}

__BEGIN_DECLS
// regmap-access.cpp: the access decisions and the range look-up.
bool regmap_writeable(struct regmap *map, unsigned int reg);
bool regmap_readable(struct regmap *map, unsigned int reg);
bool regmap_volatile(struct regmap *map, unsigned int reg);
bool regmap_precious(struct regmap *map, unsigned int reg);
bool regmap_writeable_noinc(struct regmap *map, unsigned int reg);
bool regmap_readable_noinc(struct regmap *map, unsigned int reg);
struct regmap_range_node *_regmap_range_lookup(struct regmap *map, unsigned int reg);

// regmap.cpp: the paths under the map's lock, and the map lock that
// regmap-init.cpp hands a fast map.
int _regmap_read(struct regmap *map, unsigned int reg, unsigned int *val);
int _regmap_write(struct regmap *map, unsigned int reg, unsigned int val);
int _regmap_raw_write(struct regmap *map, unsigned int reg, const void *val, size_t val_len, bool noinc);
int _regmap_raw_read(struct regmap *map, unsigned int reg, void *val, unsigned int val_len, bool noinc);
bool regmap_volatile_range(struct regmap *map, unsigned int reg, size_t num);
int _regmap_select_page(struct regmap *map, unsigned int *reg, struct regmap_range_node *range, unsigned int val_num);
int _regmap_raw_write_chunked(struct regmap *map, unsigned int reg, const void *val, size_t val_len, bool noinc);
void regmap_lock_spinlock(void *arg);
void regmap_unlock_spinlock(void *arg);
int _regmap_bus_reg_read(void *context, unsigned int reg, unsigned int *val);
int _regmap_bus_reg_write(void *context, unsigned int reg, unsigned int val);
int _regmap_bus_read(void *context, unsigned int reg, unsigned int *val);
int _regmap_bus_formatted_write(void *context, unsigned int reg, unsigned int val);
int _regmap_bus_raw_write(void *context, unsigned int reg, unsigned int val);

// regcache.cpp
extern const struct regcache_ops regcache_rbtree_ops;
extern const struct regcache_ops regcache_flat_ops;
int regcache_init(struct regmap *map, const struct regmap_config *config);
void regcache_exit(struct regmap *map);
int regcache_read(struct regmap *map, unsigned int reg, unsigned int *value);
int regcache_write(struct regmap *map, unsigned int reg, unsigned int value);
unsigned int regcache_get_val(struct regmap *map, const void *base, unsigned int idx);
bool regcache_set_val(struct regmap *map, void *base, unsigned int idx, unsigned int val);
int regcache_lookup_reg(struct regmap *map, unsigned int reg);
int regcache_sync_block(struct regmap *map, void *block, unsigned long *cache_present, unsigned int block_base,
			unsigned int start, unsigned int end);

// regmap-debugfs.cpp
extern struct dentry *regmap_debugfs_root;
void regmap_debugfs_init(struct regmap *map);
void regmap_debugfs_exit(struct regmap *map);
void regmap_debugfs_initcall(void);
// regcache-rbtree.cpp: the "rbtree" file of the map's directory.
void rbtree_debugfs_init(struct regmap *map);
__END_DECLS
