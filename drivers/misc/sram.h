// What the SRAM driver's pieces and its tests share: the device's record
// and its partitions.
#pragma once

#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/sram.h>
#include <ovrin/sysfs.h>
#include <ovrin/types.h>

struct clk;
struct device;
struct gen_pool;
struct platform_device;

struct sram_partition {
	void __iomem *base;
	struct gen_pool *pool;
	struct bin_attribute battr;
	struct mutex lock;
	struct list_head list;
};

struct sram_dev {
	struct device *dev;
	void __iomem *virt_base;
	struct gen_pool *pool;
	struct clk *clk;
	struct sram_partition *partition;
	u32 partitions;
};

__BEGIN_DECLS
int sram_probe(struct platform_device *pdev);
int sram_remove(struct platform_device *pdev);
int sram_init(void);
__END_DECLS
