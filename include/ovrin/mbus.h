// The Marvell MBus: the CPU's address-decoding windows onto the SoC's
// units, and the DRAM chip-select layout that DMA-capable units need for
// their own windows.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct resource;

struct mbus_dram_window {
	u8 cs_index;
	u8 mbus_attr;
	u64 base;
	u64 size;
};

struct mbus_dram_target_info {
	u8 mbus_dram_target_id;
	int num_cs;
	struct mbus_dram_window cs[4];
};

// A window that decodes to no remap.
#define MVEBU_MBUS_NO_REMAP (0xffffffff)

__BEGIN_DECLS
// The debugfs view "mvebu-mbus" ("sdram", "devices"), once the windows are set up.
int mvebu_mbus_debugfs_init(void);
const struct mbus_dram_target_info *mv_mbus_dram_info(void);
const struct mbus_dram_target_info *mv_mbus_dram_info_nooverlap(void);
// The DRAM target and attribute of a physical address: 0 or -EINVAL.
int mvebu_mbus_get_dram_win_info(phys_addr_t phyaddr, u8 *target, u8 *attr);
// The enabled window holding a physical address: its number, or -EINVAL.
int mvebu_mbus_get_io_win_info(phys_addr_t phyaddr, u32 *size, u8 *target, u8 *attr);
void mvebu_mbus_get_pcie_mem_aperture(struct resource *res);
void mvebu_mbus_get_pcie_io_aperture(struct resource *res);
int mvebu_mbus_save_cpu_target(u32 *store_addr);
// Opening refuses a range overlapping an enabled window (-EINVAL), an
// invalid size or base (-EINVAL) and a full table (-ENOMEM).
int mvebu_mbus_add_window_remap_by_id(unsigned int target, unsigned int attribute, phys_addr_t base, size_t size,
				      phys_addr_t remap);
int mvebu_mbus_add_window_by_id(unsigned int target, unsigned int attribute, phys_addr_t base, size_t size);
// 0, or -ENODEV when no enabled window has exactly that base and size.
int mvebu_mbus_del_window(phys_addr_t base, size_t size);
int mvebu_mbus_init(const char *soc, phys_addr_t mbuswins_phys_base, size_t mbuswins_size,
		    phys_addr_t sdramwins_phys_base, size_t sdramwins_size);
int mvebu_mbus_dt_init(bool is_coherent);
__END_DECLS
