// The register maps' debugfs view: a directory per map under "regmap"
// with its registers and values, their access rights, the runs of
// printable registers, its paged ranges and cache modes.  Maps made before
// the view's root exists wait on a list and get their directories then.
#include <ovrin/bug.h>
#include <ovrin/debugfs.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

#include "internal.h"

extern "C" {
constinit struct dentry *regmap_debugfs_root = nullptr;
}

namespace {

struct regmap_debugfs_node {
	struct regmap *map;
	struct list_head link;
};

constinit unsigned int dummy_index = 0;
// Zero but for their list heads, which start-up points at themselves.
constinit struct mutex regmap_debugfs_early_lock = {};
constinit struct list_head regmap_debugfs_early_list = {};
BSS_INIT_LIST_HEAD(early_lock_waiters, &regmap_debugfs_early_lock.wait_list);
BSS_INIT_LIST_HEAD(early_list, &regmap_debugfs_early_list);

// The largest buffer one read of a dump formats.
constexpr size_t MAX_DUMP = 4u << 20;

bool regmap_printable(struct regmap *map, unsigned int reg)
{
	if (regmap_precious(map, reg))
		return false;
	return regmap_readable(map, reg) || regmap_cached(map, reg);
}

unsigned int hex_digits(unsigned int v)
{
	unsigned int n = 1;
	while (v >>= 4)
		n++;
	return n;
}

void regmap_calc_tot_len(struct regmap *map)
{
	if (!map->debugfs_tot_len) {
		map->debugfs_reg_len = hex_digits(map->max_register);
		map->debugfs_val_len = 2 * unsigned(map->format.val_bytes);
		map->debugfs_tot_len = map->debugfs_reg_len + map->debugfs_val_len + 3;
	}
}

void regmap_debugfs_free_dump_cache(struct regmap *map)
{
	while (!list_empty(&map->debugfs_off_cache)) {
		auto *c = list_first_entry(&map->debugfs_off_cache, struct regmap_debugfs_off_cache, list);
		list_del(&c->list);
		kfree(c);
	}
}

// Builds the runs of printable registers once; the register a dump from
// file offset from starts at, with that line's offset in *pos.
unsigned int regmap_debugfs_get_dump_start(struct regmap *map, unsigned int base, off_t from, off_t *pos)
{
	struct regmap_debugfs_off_cache *c = nullptr;
	off_t p = 0;
	unsigned int i, ret = base;

	ovrin::mutex_guard g(map->cache_lock);
	if (list_empty(&map->debugfs_off_cache)) {
		for (i = base; i <= map->max_register; i += unsigned(map->reg_stride)) {
			if (!regmap_printable(map, i)) {
				if (c) {
					c->max = p - 1;
					c->max_reg = i - unsigned(map->reg_stride);
					list_add_tail(&c->list, &map->debugfs_off_cache);
					c = nullptr;
				}
			} else {
				if (!c) {
					c = static_cast<struct regmap_debugfs_off_cache *>(
						kzalloc(sizeof(*c), GFP_KERNEL));
					if (!c) {
						regmap_debugfs_free_dump_cache(map);
						*pos = 0;
						return base;
					}
					c->min = p;
					c->base_reg = i;
				}
				p += off_t(map->debugfs_tot_len);
			}
			if (i + unsigned(map->reg_stride) < i)
				break;
		}
		if (c) {
			c->max = p - 1;
			c->max_reg = i - unsigned(map->reg_stride);
			list_add_tail(&c->list, &map->debugfs_off_cache);
		}
	}

	if (list_empty(&map->debugfs_off_cache)) {
		*pos = 0;
		return base;
	}
	list_for_each_entry(c, &map->debugfs_off_cache, list) {
		if (from >= c->min && from <= c->max) {
			off_t reg_offset = (from - c->min) / off_t(map->debugfs_tot_len);
			*pos = c->min + reg_offset * off_t(map->debugfs_tot_len);
			return c->base_reg + unsigned(reg_offset) * unsigned(map->reg_stride);
		}
		*pos = c->max;
		ret = c->max_reg;
	}
	return ret;
}

// The register after reg in the dump: the next one when printable, else
// the first of the next run (or none: false).
bool regmap_next_dump_reg(struct regmap *map, unsigned int *reg, unsigned int to)
{
	unsigned int next = *reg + unsigned(map->reg_stride);
	if (next < *reg || next > to)
		return false;
	if (regmap_printable(map, next)) {
		*reg = next;
		return true;
	}
	ovrin::mutex_guard g(map->cache_lock);
	struct regmap_debugfs_off_cache *c;
	list_for_each_entry(c, &map->debugfs_off_cache, list)
		if (c->base_reg > next) {
			if (c->base_reg > to)
				return false;
			*reg = c->base_reg;
			return true;
		}
	for (; next <= to; next += unsigned(map->reg_stride)) {
		if (regmap_printable(map, next)) {
			*reg = next;
			return true;
		}
		if (next + unsigned(map->reg_stride) < next)
			break;
	}
	return false;
}

ssize_t regmap_read_debugfs(struct regmap *map, unsigned int from, unsigned int to, user_ptr<char> user_buf,
			    size_t count, loff_t *ppos, bool use_cache)
{
	off_t p = 0;
	unsigned int i;
	size_t buf_pos = 0;

	if (*ppos < 0 || !count)
		return -EINVAL;
	if (count > MAX_DUMP)
		count = MAX_DUMP;
	char *buf = static_cast<char *>(kmalloc(count, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;

	regmap_calc_tot_len(map);
	if (use_cache) {
		i = regmap_debugfs_get_dump_start(map, from, off_t(*ppos), &p);
	} else {
		i = from;
	}
	if (!regmap_printable(map, i) && !regmap_next_dump_reg(map, &i, to))
		goto done;

	for (;;) {
		if (p >= off_t(*ppos)) {
			if (buf_pos + map->debugfs_tot_len > count)
				break;
			buf_pos += size_t(snprintf(buf + buf_pos, count - buf_pos, "%.*x: ", int(map->debugfs_reg_len),
						   i - from));
			unsigned int val;
			if (regmap_read(map, i, &val) == 0)
				buf_pos += size_t(snprintf(buf + buf_pos, count - buf_pos, "%.*x",
							   int(map->debugfs_val_len), val));
			else {
				memset(buf + buf_pos, 'X', map->debugfs_val_len);
				buf_pos += map->debugfs_val_len;
			}
			buf[buf_pos++] = '\n';
		}
		p += off_t(map->debugfs_tot_len);
		if (!regmap_next_dump_reg(map, &i, to))
			break;
	}

done:
	ssize_t ret = ssize_t(buf_pos);
	if (copy_to_user(user_buf, buf, buf_pos))
		ret = -EFAULT;
	else
		*ppos += loff_t(buf_pos);
	kfree(buf);
	return ret;
}

ssize_t regmap_map_read_file(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos)
{
	auto *map = static_cast<struct regmap *>(file->private_data);
	return regmap_read_debugfs(map, 0, map->max_register, user_buf, count, ppos, true);
}

constexpr struct file_operations regmap_map_fops = {
	.llseek = default_llseek,
	.read = regmap_map_read_file,
	.open = simple_open,
};

ssize_t regmap_range_read_file(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos)
{
	auto *range = static_cast<struct regmap_range_node *>(file->private_data);
	return regmap_read_debugfs(range->map, range->range_min, range->range_max, user_buf, count, ppos, false);
}

constexpr struct file_operations regmap_range_fops = {
	.llseek = default_llseek,
	.read = regmap_range_read_file,
	.open = simple_open,
};

ssize_t regmap_reg_ranges_read_file(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos)
{
	auto *map = static_cast<struct regmap *>(file->private_data);
	off_t p = 0;
	size_t buf_pos = 0;

	if (*ppos < 0 || !count)
		return -EINVAL;
	if (count > MAX_DUMP)
		count = MAX_DUMP;
	char *buf = static_cast<char *>(kmalloc(count, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	char *entry = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!entry) {
		kfree(buf);
		return -ENOMEM;
	}

	regmap_calc_tot_len(map);
	off_t unused;
	regmap_debugfs_get_dump_start(map, 0, off_t(*ppos), &unused);

	{
		ovrin::mutex_guard g(map->cache_lock);
		struct regmap_debugfs_off_cache *c;
		list_for_each_entry(c, &map->debugfs_off_cache, list) {
			size_t entry_len = size_t(snprintf(entry, PAGE_SIZE, "%x-%x\n", c->base_reg, c->max_reg));
			if (p >= off_t(*ppos)) {
				if (buf_pos + entry_len > count)
					break;
				memcpy(buf + buf_pos, entry, entry_len);
				buf_pos += entry_len;
			}
			p += off_t(entry_len);
		}
	}
	kfree(entry);
	ssize_t ret = ssize_t(buf_pos);
	if (copy_to_user(user_buf, buf, buf_pos))
		ret = -EFAULT;
	else
		*ppos += loff_t(buf_pos);
	kfree(buf);
	return ret;
}

constexpr struct file_operations regmap_reg_ranges_fops = {
	.llseek = default_llseek,
	.read = regmap_reg_ranges_read_file,
	.open = simple_open,
};

int regmap_access_show(struct seq_file *s, void *)
{
	auto *map = static_cast<struct regmap *>(s->private_);
	int reg_len = int(hex_digits(map->max_register));
	for (unsigned int i = 0; i <= map->max_register; i += unsigned(map->reg_stride)) {
		if (!regmap_readable(map, i) && !regmap_writeable(map, i))
			continue;
		seq_printf(s, "%.*x: %c %c %c %c\n", reg_len, i, regmap_readable(map, i) ? 'y' : 'n',
			   regmap_writeable(map, i) ? 'y' : 'n', regmap_volatile(map, i) ? 'y' : 'n',
			   regmap_precious(map, i) ? 'y' : 'n');
		if (i + unsigned(map->reg_stride) < i)
			break;
	}
	return 0;
}

int regmap_access_open(struct inode *inode, struct file *file)
{
	return single_open(file, regmap_access_show, inode->i_private);
}

constexpr struct file_operations regmap_access_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = regmap_access_open,
	.release = single_release,
};

ssize_t regmap_name_read_file(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos)
{
	auto *map = static_cast<struct regmap *>(file->private_data);
	const char *name = "nodev";
	if (map->dev && map->dev->driver)
		name = map->dev->driver->name;
	char buf[64];
	int n = snprintf(buf, sizeof buf, "%s\n", name);
	return simple_read_from_buffer(user_buf.cast<void>(), count, ppos, buf,
				       size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

constexpr struct file_operations regmap_name_fops = {
	.read = regmap_name_read_file,
	.open = simple_open,
};

ssize_t regmap_flag_read(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos, bool flag)
{
	(void)file;
	const char buf[2] = {flag ? 'Y' : 'N', '\n'};
	return simple_read_from_buffer(user_buf.cast<void>(), count, ppos, buf, 2);
}

ssize_t regmap_cache_only_read(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos)
{
	return regmap_flag_read(file, user_buf, count, ppos,
				static_cast<struct regmap *>(file->private_data)->cache_only);
}

ssize_t regmap_cache_bypass_read(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos)
{
	return regmap_flag_read(file, user_buf, count, ppos,
				static_cast<struct regmap *>(file->private_data)->cache_bypass);
}

ssize_t regmap_cache_dirty_read(struct file *file, user_ptr<char> user_buf, size_t count, loff_t *ppos)
{
	return regmap_flag_read(file, user_buf, count, ppos,
				static_cast<struct regmap *>(file->private_data)->cache_dirty);
}

// A value that does not parse changes nothing and says so: the writer
// must not take it for a mode it never set.
ssize_t regmap_cache_only_write_file(struct file *file, user_ptr<const char> user_buf, size_t count, loff_t *)
{
	auto *map = static_cast<struct regmap *>(file->private_data);
	bool new_val, require_sync = false;
	int err = kstrtobool_from_user(user_buf, count, &new_val);
	if (err)
		return err;

	map->lock(map->lock_arg);
	if (new_val && !map->cache_only) {
		dev_warn(map->dev, "debugfs cache_only=Y forced\n");
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	} else if (!new_val && map->cache_only) {
		dev_warn(map->dev, "debugfs cache_only=N forced: syncing cache\n");
		require_sync = true;
	}
	map->cache_only = new_val;
	map->unlock(map->lock_arg);

	if (require_sync) {
		err = regcache_sync(map);
		if (err)
			dev_err(map->dev, "Failed to sync cache %d\n", err);
	}
	return ssize_t(count);
}

ssize_t regmap_cache_bypass_write_file(struct file *file, user_ptr<const char> user_buf, size_t count, loff_t *)
{
	auto *map = static_cast<struct regmap *>(file->private_data);
	bool new_val;
	int err = kstrtobool_from_user(user_buf, count, &new_val);
	if (err)
		return err;

	map->lock(map->lock_arg);
	if (new_val && !map->cache_bypass) {
		dev_warn(map->dev, "debugfs cache_bypass=Y forced\n");
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	} else if (!new_val && map->cache_bypass) {
		dev_warn(map->dev, "debugfs cache_bypass=N forced\n");
	}
	map->cache_bypass = new_val;
	map->unlock(map->lock_arg);
	return ssize_t(count);
}

constexpr struct file_operations regmap_cache_only_fops = {
	.read = regmap_cache_only_read,
	.write = regmap_cache_only_write_file,
	.open = simple_open,
};

constexpr struct file_operations regmap_cache_bypass_fops = {
	.read = regmap_cache_bypass_read,
	.write = regmap_cache_bypass_write_file,
	.open = simple_open,
};

constexpr struct file_operations regmap_cache_dirty_fops = {
	.read = regmap_cache_dirty_read,
	.open = simple_open,
};

} // namespace

extern "C" {

void regmap_debugfs_init(struct regmap *map)
{
	const char *devname = "dummy";
	const char *name = map->name;

	if (map->debugfs_disable) {
		dev_dbg(map->dev, "regmap locking disabled - not creating debugfs entries\n");
		return;
	}

	if (!regmap_debugfs_root) {
		auto *node = static_cast<struct regmap_debugfs_node *>(
			kzalloc(sizeof(struct regmap_debugfs_node), GFP_KERNEL));
		if (!node)
			return;
		node->map = map;
		ovrin::mutex_guard g(regmap_debugfs_early_lock);
		list_add(&node->link, &regmap_debugfs_early_list);
		return;
	}

	INIT_LIST_HEAD(&map->debugfs_off_cache);

	if (map->dev)
		devname = dev_name(map->dev);

	if (name) {
		if (!map->debugfs_name) {
			map->debugfs_name = kasprintf(GFP_KERNEL, "%s-%s", devname, name);
			if (!map->debugfs_name)
				return;
		}
		name = map->debugfs_name;
	} else {
		name = devname;
	}

	if (!strcmp(name, "dummy")) {
		kfree(map->debugfs_name);
		map->debugfs_name = kasprintf(GFP_KERNEL, "dummy%d", dummy_index);
		if (!map->debugfs_name)
			return;
		name = map->debugfs_name;
		dummy_index++;
	}

	map->debugfs = debugfs_create_dir(name, regmap_debugfs_root);
	if (IS_ERR_OR_NULL(map->debugfs))
		return;

	debugfs_create_file("name", 0400, map->debugfs, map, &regmap_name_fops);
	debugfs_create_file("range", 0400, map->debugfs, map, &regmap_reg_ranges_fops);

	if (map->max_register || regmap_readable(map, 0)) {
		debugfs_create_file("registers", 0400, map->debugfs, map, &regmap_map_fops);
		debugfs_create_file("access", 0400, map->debugfs, map, &regmap_access_fops);
	}

	if (map->cache_type) {
		debugfs_create_file("cache_only", 0600, map->debugfs, map, &regmap_cache_only_fops);
		debugfs_create_file("cache_dirty", 0400, map->debugfs, map, &regmap_cache_dirty_fops);
		debugfs_create_file("cache_bypass", 0600, map->debugfs, map, &regmap_cache_bypass_fops);
	}

	for (struct rb_node *next = rb_first(&map->range_tree); next; next = rb_next(next)) {
		auto *range_node = rb_entry(next, struct regmap_range_node, node);
		if (range_node->name)
			debugfs_create_file(range_node->name, 0400, map->debugfs, range_node, &regmap_range_fops);
	}

	if (map->cache_ops && map->cache_ops->debugfs_init)
		map->cache_ops->debugfs_init(map);
}

void regmap_debugfs_exit(struct regmap *map)
{
	if (map->debugfs) {
		debugfs_remove(map->debugfs);
		{
			ovrin::mutex_guard g(map->cache_lock);
			regmap_debugfs_free_dump_cache(map);
		}
		kfree(map->debugfs_name);
		map->debugfs_name = nullptr;
		map->debugfs = nullptr;
		map->debugfs_tot_len = 0;
	} else {
		ovrin::mutex_guard g(regmap_debugfs_early_lock);
		struct regmap_debugfs_node *node, *tmp;
		list_for_each_entry_safe(node, tmp, &regmap_debugfs_early_list, link) {
			if (node->map == map) {
				list_del(&node->link);
				kfree(node);
			}
		}
	}
}

void regmap_debugfs_initcall(void)
{
	if (regmap_debugfs_root)
		return;
	regmap_debugfs_root = debugfs_create_dir("regmap", nullptr);
	ovrin::mutex_guard g(regmap_debugfs_early_lock);
	struct regmap_debugfs_node *node, *tmp;
	list_for_each_entry_safe(node, tmp, &regmap_debugfs_early_list, link) {
		regmap_debugfs_init(node->map);
		list_del(&node->link);
		kfree(node);
	}
}

} // extern "C"
