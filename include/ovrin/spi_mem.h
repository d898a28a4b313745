// Memories on SPI (flash chips and the like): operations of a command,
// an address, dummy cycles and data, each phase with its own bus width,
// carried by a controller's memory engine or by an ordinary message;
// direct mappings that read or write a window of the memory through a
// template operation; and the driver type of memory drivers.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/spi.h>
#include <ovrin/types.h>

enum spi_mem_data_dir {
	SPI_MEM_NO_DATA = 0,
	SPI_MEM_DATA_IN = 1,  // from the memory
	SPI_MEM_DATA_OUT = 2, // to the memory
};

// One operation.  A phase whose nbytes is 0 is absent; the command is
// always there.  A buswidth is the number of data lines (1, 2, 4 or 8),
// dtr asks for data on both clock edges.
struct spi_mem_op {
	struct {
		u8 nbytes;
		u8 buswidth;
		u8 dtr : 1;
		u16 opcode;
	} cmd;
	struct {
		u8 nbytes;
		u8 buswidth;
		u8 dtr : 1;
		u64 val;
	} addr;
	struct {
		u8 nbytes;
		u8 buswidth;
		u8 dtr : 1;
	} dummy;
	struct {
		u8 buswidth;
		u8 dtr : 1;
		enum spi_mem_data_dir dir;
		unsigned int nbytes;
		union {
			void *in;
			const void *out;
		} buf;
	} data;
};

// A memory device, made at probe and freed with the device's bind.
struct spi_mem {
	struct spi_device *spi;
	void *drvpriv;
	const char *name;
};

inline void spi_mem_set_drvdata(struct spi_mem *mem, void *data)
{
	mem->drvpriv = data;
}

inline void *spi_mem_get_drvdata(struct spi_mem *mem)
{
	return mem->drvpriv;
}

// A window of the memory: op_tmpl with the address offset + position and
// the caller's buffer reads or writes it.
struct spi_mem_dirmap_info {
	struct spi_mem_op op_tmpl;
	u64 offset;
	u64 length;
};

struct spi_mem_dirmap_desc {
	struct spi_mem *mem;
	struct spi_mem_dirmap_info info;
	// The controller maps nothing: accesses are emulated by operations.
	unsigned int nodirmap;
	void *priv;
};

// What a controller with a memory engine implements; only exec_op is
// required.
struct spi_controller_mem_ops {
	int (*adjust_op_size)(struct spi_mem *mem, struct spi_mem_op *op);
	bool (*supports_op)(struct spi_mem *mem, const struct spi_mem_op *op);
	int (*exec_op)(struct spi_mem *mem, const struct spi_mem_op *op);
	const char *(*get_name)(struct spi_mem *mem);
	int (*dirmap_create)(struct spi_mem_dirmap_desc *desc);
	void (*dirmap_destroy)(struct spi_mem_dirmap_desc *desc);
	ssize_t (*dirmap_read)(struct spi_mem_dirmap_desc *desc, u64 offs, size_t len, void *buf);
	ssize_t (*dirmap_write)(struct spi_mem_dirmap_desc *desc, u64 offs, size_t len, const void *buf);
};

struct spi_mem_driver {
	struct spi_driver spidrv;
	int (*probe)(struct spi_mem *mem);
	int (*remove)(struct spi_mem *mem);
	void (*shutdown)(struct spi_mem *mem);
};

__BEGIN_DECLS
int spi_mem_exec_op(struct spi_mem *mem, const struct spi_mem_op *op);
bool spi_mem_supports_op(struct spi_mem *mem, const struct spi_mem_op *op);
bool spi_mem_default_supports_op(struct spi_mem *mem, const struct spi_mem_op *op);
// May shorten op's data phase to what one operation can carry.
int spi_mem_adjust_op_size(struct spi_mem *mem, struct spi_mem_op *op);
const char *spi_mem_get_name(struct spi_mem *mem);

struct spi_mem_dirmap_desc *spi_mem_dirmap_create(struct spi_mem *mem, const struct spi_mem_dirmap_info *info);
void spi_mem_dirmap_destroy(struct spi_mem_dirmap_desc *desc);
struct spi_mem_dirmap_desc *devm_spi_mem_dirmap_create(struct device *dev, struct spi_mem *mem,
						       const struct spi_mem_dirmap_info *info);
void devm_spi_mem_dirmap_destroy(struct device *dev, struct spi_mem_dirmap_desc *desc);
// Bytes done (possibly fewer than asked) or -errno.
ssize_t spi_mem_dirmap_read(struct spi_mem_dirmap_desc *desc, u64 offs, size_t len, void *buf);
ssize_t spi_mem_dirmap_write(struct spi_mem_dirmap_desc *desc, u64 offs, size_t len, const void *buf);

int spi_mem_driver_register_with_owner(struct spi_mem_driver *memdrv, struct module *owner);
void spi_mem_driver_unregister(struct spi_mem_driver *memdrv);

// For controller drivers that move the data phase by DMA.
int spi_controller_dma_map_mem_op_data(struct spi_controller *ctlr, const struct spi_mem_op *op, struct sg_table *sgt);
void spi_controller_dma_unmap_mem_op_data(struct spi_controller *ctlr, const struct spi_mem_op *op,
					  struct sg_table *sgt);
__END_DECLS

#define spi_mem_driver_register(drv) spi_mem_driver_register_with_owner(drv, THIS_MODULE)
