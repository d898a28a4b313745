// Reserved memory regions of the device tree ("reserved-memory" children):
// their records, the region types' initialisers gathered at link time, and
// the look-up by node.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/of.h>
#include <ovrin/types.h>

struct device;
struct reserved_mem_ops;

struct reserved_mem {
	const char *name;
	unsigned long fdt_node;
	u32 phandle;
	const struct reserved_mem_ops *ops;
	phys_addr_t base;
	phys_addr_t size;
	void *priv;
};

struct reserved_mem_ops {
	int (*device_init)(struct reserved_mem *rmem, struct device *dev);
	void (*device_release)(struct reserved_mem *rmem, struct device *dev);
};

typedef int (*reservedmem_of_init_fn)(struct reserved_mem *rmem);

#define MAX_RESERVED_REGIONS 64

// A region type: regions whose node is compatible with `compat` go to `init`.
#define RESERVEDMEM_OF_DECLARE(name, compat, init)                                                                \
	static const struct of_device_id __reservedmem_of_table_##name __used __section("__reservedmem_of_table") \
		__aligned(4) = {"", "", compat, (const void *)static_cast<reservedmem_of_init_fn>(init)}

__BEGIN_DECLS
extern struct reserved_mem reserved_mem[MAX_RESERVED_REGIONS];
extern int reserved_mem_count;
extern const struct of_device_id __reservedmem_of_table[], __reservedmem_of_table_end[];

void fdt_reserved_mem_save_node(unsigned long node, const char *uname, phys_addr_t base, phys_addr_t size);
int early_init_dt_alloc_reserved_memory_arch(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end,
					     bool nomap, phys_addr_t *res_base);
void fdt_init_reserved_mem(void);
struct reserved_mem *of_reserved_mem_lookup(struct device_node *np);
// The idx-th (or the named) "memory-region" of np handed to dev's use.
int of_reserved_mem_device_init_by_idx(struct device *dev, struct device_node *np, int idx);
int of_reserved_mem_device_init_by_name(struct device *dev, struct device_node *np, const char *name);
void of_reserved_mem_device_release(struct device *dev);
__END_DECLS
