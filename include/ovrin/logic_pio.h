// Logical port I/O: one space of PIO tokens (0 to 0xfffff) shared by the
// host bridges that provide port I/O, either as a CPU-mapped window or as
// an indirect range served by accessor operations, and the translations
// between a bridge's hardware addresses and the tokens.
#pragma once

#include <asm/io.h>
#include <ovrin/compiler.h>
#include <ovrin/ioport.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct fwnode_handle;

enum {
	LOGIC_PIO_INDIRECT, // served by the range's accessor operations
	LOGIC_PIO_CPU_MMIO, // a window the CPU reaches directly
};

// The whole logical space (IO_SPACE_LIMIT, the PCI I/O window's); the
// CPU-mapped windows come first in it.
#define MMIO_UPPER_LIMIT IO_SPACE_LIMIT

struct logic_pio_host_ops {
	u32 (*in)(void *hostdata, unsigned long addr, size_t dwidth);
	void (*out)(void *hostdata, unsigned long addr, u32 val, size_t dwidth);
	u32 (*ins)(void *hostdata, unsigned long addr, void *buffer, size_t dwidth, unsigned int count);
	void (*outs)(void *hostdata, unsigned long addr, const void *buffer, size_t dwidth, unsigned int count);
};

struct logic_pio_hwaddr {
	struct list_head list;
	struct fwnode_handle *fwnode; // at most one range per node
	resource_size_t hw_start;
	resource_size_t io_start; // the first token, given at registration
	resource_size_t size;	  // may be cut at registration
	unsigned long flags;
	void *hostdata;
	const struct logic_pio_host_ops *ops;
};

__BEGIN_DECLS
int logic_pio_register_range(struct logic_pio_hwaddr *new_range);
void logic_pio_unregister_range(struct logic_pio_hwaddr *range);
struct logic_pio_hwaddr *find_io_range_by_fwnode(struct fwnode_handle *fwnode);
resource_size_t logic_pio_to_hwaddr(unsigned long pio);
unsigned long logic_pio_trans_hwaddr(struct fwnode_handle *fwnode, resource_size_t hw_addr, resource_size_t size);
unsigned long logic_pio_trans_cpuaddr(resource_size_t hw_addr);
__END_DECLS
