// The "sram" platform driver: a memory-mapped SRAM region of the device
// tree becomes a pool of 32-byte granules; child nodes reserve stretches
// of it, which may instead become partitions of their own (a named pool,
// a "%llx.sram" file in sysfs, a pool whose code can be copied in and
// run).  Code copies change the protection of exactly the pages they
// write.
#include "sram.h"

#include <asm/cacheflush.h>
#include <asm/io.h>
#include <asm/set_memory.h>
#include <ovrin/bug.h>
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/genalloc.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/list_sort.h>
#include <ovrin/mm.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/of_device.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constexpr int SRAM_GRANULARITY_ORDER = 5; // 32-byte granules

struct sram_reserve {
	struct list_head list;
	u32 start;
	u32 size;
	bool export_;
	bool pool;
	bool protect_exec;
	const char *label;
};

constinit struct list_head exec_pool_list;
BSS_INIT_LIST_HEAD(exec_pool_list_init, &exec_pool_list);
constinit struct mutex exec_pool_list_mutex;
BSS_INIT_LIST_HEAD(exec_pool_list_mutex_waiters, &exec_pool_list_mutex.wait_list);

ssize_t sram_read(struct file *, struct kobject *, struct bin_attribute *attr, char *buf, loff_t pos, size_t count)
{
	struct sram_partition *part = container_of(attr, struct sram_partition, battr);
	ovrin::mutex_guard g(part->lock);
	_memcpy_fromio(buf, static_cast<u8 __iomem *>(part->base) + pos, count);
	return ssize_t(count);
}

ssize_t sram_write(struct file *, struct kobject *, struct bin_attribute *attr, char *buf, loff_t pos, size_t count)
{
	struct sram_partition *part = container_of(attr, struct sram_partition, battr);
	ovrin::mutex_guard g(part->lock);
	_memcpy_toio(static_cast<u8 __iomem *>(part->base) + pos, buf, count);
	return ssize_t(count);
}

int sram_add_pool(struct sram_dev *sram, struct sram_reserve *block, phys_addr_t start, struct sram_partition *part)
{
	part->pool = devm_gen_pool_create(sram->dev, SRAM_GRANULARITY_ORDER, -1, block->label);
	if (IS_ERR(part->pool))
		return int(PTR_ERR(part->pool));
	int ret = gen_pool_add_virt(part->pool, reinterpret_cast<unsigned long>(part->base), start, block->size, -1);
	if (ret < 0) {
		dev_err(sram->dev, "failed to register subpool: %d\n", ret);
		return ret;
	}
	return 0;
}

int sram_add_export(struct sram_dev *sram, struct sram_reserve *block, phys_addr_t start, struct sram_partition *part)
{
	part->battr.attr.name = devm_kasprintf(sram->dev, GFP_KERNEL, "%llx.sram", (unsigned long long)start);
	if (!part->battr.attr.name)
		return -ENOMEM;
	part->battr.attr.mode = 0600;
	part->battr.read = sram_read;
	part->battr.write = sram_write;
	part->battr.size = block->size;
	return device_create_bin_file(sram->dev, &part->battr);
}

int sram_add_protect_exec(struct sram_partition *part)
{
	ovrin::mutex_guard g(exec_pool_list_mutex);
	list_add_tail(&part->list, &exec_pool_list);
	return 0;
}

int sram_add_partition(struct sram_dev *sram, struct sram_reserve *block, phys_addr_t start)
{
	struct sram_partition *part = &sram->partition[sram->partitions];
	mutex_init(&part->lock);
	INIT_LIST_HEAD(&part->list);
	part->base = static_cast<u8 __iomem *>(sram->virt_base) + block->start;
	int ret;
	if (block->pool) {
		ret = sram_add_pool(sram, block, start, part);
		if (ret)
			return ret;
	}
	if (block->export_) {
		ret = sram_add_export(sram, block, start, part);
		if (ret)
			return ret;
	}
	if (block->protect_exec) {
		unsigned long base = reinterpret_cast<unsigned long>(part->base);
		unsigned long end = base + block->size;
		if ((base | end) & ~PAGE_MASK) {
			dev_err(sram->dev,
				"SRAM pool marked with 'protect-exec' is not page aligned and will not be created.\n");
			return -ENOMEM;
		}
		// A block that is also a "pool" has its pool already: a
		// second one of the same name would be refused.
		if (!part->pool) {
			ret = sram_add_pool(sram, block, start, part);
			if (ret)
				return ret;
		}
		sram_add_protect_exec(part);
	}
	sram->partitions++;
	return 0;
}

void sram_free_partitions(struct sram_dev *sram)
{
	if (!sram->partitions)
		return;
	for (struct sram_partition *part = &sram->partition[sram->partitions - 1]; sram->partitions;
	     sram->partitions--, part--) {
		if (part->battr.size)
			device_remove_bin_file(sram->dev, &part->battr);
		if (part->pool && gen_pool_avail(part->pool) < gen_pool_size(part->pool))
			dev_err(sram->dev, "removed pool while SRAM allocated\n");
		if (!list_empty(&part->list)) {
			ovrin::mutex_guard g(exec_pool_list_mutex);
			list_del_init(&part->list);
		}
	}
}

int sram_reserve_cmp(void *, const struct list_head *a, const struct list_head *b)
{
	u32 sa = list_entry(a, struct sram_reserve, list)->start;
	u32 sb = list_entry(b, struct sram_reserve, list)->start;
	return sa > sb ? 1 : sa < sb ? -1 : 0;
}

int sram_reserve_regions(struct sram_dev *sram, struct resource *res)
{
	struct device_node *np = sram->dev->of_node, *child;
	size_t size = size_t(resource_size(res));
	unsigned int nblocks = 1, exports = 0;
	for_each_available_child_of_node(np, child)
		nblocks++;
	auto *rblocks = static_cast<struct sram_reserve *>(kcalloc(nblocks, sizeof(struct sram_reserve), GFP_KERNEL));
	if (!rblocks)
		return -ENOMEM;
	LIST_HEAD(reserve_list);
	struct sram_reserve *block = rblocks;
	int ret = 0;
	unsigned long cur_start = 0;
	for_each_available_child_of_node(np, child) {
		struct resource child_res;
		ret = of_address_to_resource(child, 0, &child_res);
		if (ret < 0) {
			dev_err(sram->dev, "could not get address for node %pOF\n", child);
			of_node_put(child);
			goto err_chunks;
		}
		if (child_res.start < res->start || child_res.end > res->end) {
			dev_err(sram->dev, "reserved block %pOF outside the sram area\n", child);
			ret = -EINVAL;
			of_node_put(child);
			goto err_chunks;
		}
		block->start = u32(child_res.start - res->start);
		block->size = u32(resource_size(&child_res));
		list_add_tail(&block->list, &reserve_list);
		block->export_ = of_property_read_bool(child, "export");
		block->pool = of_property_read_bool(child, "pool");
		block->protect_exec = of_property_read_bool(child, "protect-exec");
		if ((block->export_ || block->pool || block->protect_exec) && block->size) {
			exports++;
			const char *label = nullptr;
			ret = of_property_read_string(child, "label", &label);
			if (ret && ret != -EINVAL) {
				dev_err(sram->dev, "%pOF has invalid label name\n", child);
				of_node_put(child);
				goto err_chunks;
			}
			if (!label)
				label = child->name;
			block->label = devm_kstrdup(sram->dev, label, GFP_KERNEL);
			if (!block->label) {
				ret = -ENOMEM;
				of_node_put(child);
				goto err_chunks;
			}
			dev_dbg(sram->dev, "found %sblock '%s' 0x%x-0x%x\n", block->export_ ? "exported " : "",
				block->label, block->start, block->start + block->size);
		} else {
			dev_dbg(sram->dev, "found reserved block 0x%x-0x%x\n", block->start,
				block->start + block->size);
		}
		block++;
	}
	child = nullptr;
	ret = 0;
	// The end marker: the region's end closes the last gap.
	rblocks[nblocks - 1].start = u32(size);
	rblocks[nblocks - 1].size = 0;
	list_add_tail(&rblocks[nblocks - 1].list, &reserve_list);
	list_sort(nullptr, &reserve_list, sram_reserve_cmp);
	if (exports) {
		sram->partition = static_cast<struct sram_partition *>(
			devm_kcalloc(sram->dev, exports, sizeof(struct sram_partition), GFP_KERNEL));
		if (!sram->partition) {
			ret = -ENOMEM;
			goto err_chunks;
		}
	}
	list_for_each_entry(block, &reserve_list, list) {
		if (block->start < cur_start) {
			dev_err(sram->dev, "block at 0x%x starts after current offset 0x%lx\n", block->start,
				cur_start);
			ret = -EINVAL;
			sram_free_partitions(sram);
			break;
		}
		if ((block->export_ || block->pool || block->protect_exec) && block->size) {
			ret = sram_add_partition(sram, block, res->start + block->start);
			if (ret) {
				sram_free_partitions(sram);
				break;
			}
		}
		if (block->start == cur_start) {
			cur_start = block->start + block->size;
			continue;
		}
		unsigned long cur_size = block->start - cur_start;
		dev_dbg(sram->dev, "adding chunk 0x%lx-0x%lx\n", cur_start, cur_start + cur_size);
		ret = gen_pool_add_virt(sram->pool, reinterpret_cast<unsigned long>(sram->virt_base) + cur_start,
					res->start + cur_start, cur_size, -1);
		if (ret < 0) {
			sram_free_partitions(sram);
			break;
		}
		cur_start = block->start + block->size;
	}
err_chunks:
	kfree(rblocks);
	return ret;
}

int atmel_securam_wait(void)
{
	// The security module this waits for is not part of the system.
	return -ENODEV;
}

const struct of_device_id sram_dt_ids[] = {
	{.name = "", .type = "", .compatible = "mmio-sram", .data = nullptr},
	{.name = "",
	 .type = "",
	 .compatible = "atmel,sama5d2-securam",
	 .data = reinterpret_cast<const void *>(atmel_securam_wait)},
	{},
};

// Filled in at start-up, which keeps it out of the initialised data.
constinit struct platform_driver sram_driver;

} // namespace

extern "C" {

void *sram_exec_copy(struct gen_pool *pool, void *dst, void *src, size_t size)
{
	struct sram_partition *part = nullptr, *p;
	{
		ovrin::mutex_guard g(exec_pool_list_mutex);
		list_for_each_entry(p, &exec_pool_list, list)
			if (p->pool == pool)
				part = p;
	}
	if (!part)
		return nullptr;
	unsigned long dst_addr = reinterpret_cast<unsigned long>(dst);
	if (!gen_pool_has_addr(pool, dst_addr, size))
		return nullptr;
	// Exactly the pages the copy writes, wherever in the partition it is.
	unsigned long base = dst_addr & PAGE_MASK;
	int pages = int(DIV_ROUND_UP(dst_addr + size - base, PAGE_SIZE));
	ovrin::mutex_guard g(part->lock);
	if (set_memory_nx(base, pages) < 0 || set_memory_rw(base, pages) < 0)
		return nullptr;
	unsigned long src_addr = reinterpret_cast<unsigned long>(src);
	BUG_ON((dst_addr | (src_addr & ~1ul)) & 7);
	memcpy(dst, reinterpret_cast<void *>(src_addr & ~1ul), size);
	cpu_cache.coherent_kern_range(dst_addr, dst_addr + size);
	if (set_memory_ro(base, pages) < 0 || set_memory_x(base, pages) < 0)
		return nullptr;
	return reinterpret_cast<void *>(dst_addr | (src_addr & 1));
}
EXPORT_SYMBOL_GPL(sram_exec_copy);

int sram_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	auto *sram = static_cast<struct sram_dev *>(devm_kzalloc(dev, sizeof(struct sram_dev), GFP_KERNEL));
	if (!sram)
		return -ENOMEM;
	sram->dev = dev;
	struct resource *res = platform_get_resource(pdev, IORES_TYPE_MEM, 0);
	if (!res) {
		dev_err(dev, "could not map SRAM registers\n");
		return -EINVAL;
	}
	sram->virt_base = of_property_read_bool(dev->of_node, "no-memory-wc")
				  ? devm_ioremap(dev, res->start, resource_size(res))
				  : devm_ioremap_wc(dev, res->start, resource_size(res));
	if (!sram->virt_base) {
		dev_err(dev, "could not map SRAM registers\n");
		return -ENOMEM;
	}
	sram->pool = devm_gen_pool_create(dev, SRAM_GRANULARITY_ORDER, -1, nullptr);
	if (IS_ERR(sram->pool))
		return int(PTR_ERR(sram->pool));
	sram->clk = devm_clk_get(dev, nullptr);
	if (IS_ERR(sram->clk))
		sram->clk = nullptr;
	else
		clk_prepare_enable(sram->clk);
	int ret = sram_reserve_regions(sram, res);
	if (ret)
		goto err_disable_clk;
	platform_set_drvdata(pdev, sram);
	if (auto init = reinterpret_cast<int (*)(void)>(const_cast<void *>(of_device_get_match_data(dev)))) {
		ret = init();
		if (ret) {
			sram_free_partitions(sram);
			goto err_disable_clk;
		}
	}
	dev_dbg(dev, "SRAM pool: %zu KiB @ 0x%p\n", gen_pool_size(sram->pool) / 1024, sram->virt_base);
	return 0;
err_disable_clk:
	if (sram->clk)
		clk_disable_unprepare(sram->clk);
	return ret;
}

int sram_remove(struct platform_device *pdev)
{
	auto *sram = static_cast<struct sram_dev *>(platform_get_drvdata(pdev));
	sram_free_partitions(sram);
	if (gen_pool_avail(sram->pool) < gen_pool_size(sram->pool))
		dev_err(sram->dev, "removed while SRAM allocated\n");
	if (sram->clk)
		clk_disable_unprepare(sram->clk);
	return 0;
}

int sram_init(void)
{
	sram_driver.probe = sram_probe;
	sram_driver.remove = sram_remove;
	sram_driver.driver.name = "sram";
	sram_driver.driver.of_match_table = sram_dt_ids;
	return platform_driver_register(&sram_driver);
}
postcore_initcall(sram_init);

} // extern "C"
