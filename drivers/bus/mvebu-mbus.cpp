// The MBus address-decoding windows: the DRAM chip selects read into the
// shared description, CPU windows opened and closed on request with
// conflict checks, the PCIe apertures, the static windows of the device
// tree's "ranges", and the windows saved and restored across suspend.
#include <asm/io.h>
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/debugfs.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/log2.h>
#include <ovrin/mbus.h>
#include <ovrin/memblock.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/syscore_ops.h>

namespace {

// Window registers.
constexpr u32 WIN_CTRL_OFF = 0x0000;
constexpr u32 WIN_CTRL_ENABLE = 1u << 0;
constexpr u32 WIN_CTRL_SYNCBARRIER = 1u << 1;
constexpr u32 WIN_CTRL_TGT_SHIFT = 4;
constexpr u32 WIN_CTRL_TGT_MASK = 0xf0;
constexpr u32 WIN_CTRL_ATTR_SHIFT = 8;
constexpr u32 WIN_CTRL_ATTR_MASK = 0xff00;
constexpr u32 WIN_SIZE_SHIFT = 16;
constexpr u32 WIN_SIZE_MASK = 0xffff0000;
constexpr u32 WIN_BASE_OFF = 0x0004;
constexpr u32 WIN_BASE_LOW = 0xffff0000;
constexpr u32 WIN_BASE_HIGH = 0xf;
constexpr u32 WIN_REMAP_LO_OFF = 0x0008;
constexpr u32 WIN_REMAP_LOW = 0xffff0000;
constexpr u32 WIN_REMAP_HI_OFF = 0x000c;
constexpr u32 UNIT_SYNC_BARRIER_OFF = 0x84;
constexpr u32 UNIT_SYNC_BARRIER_ALL = 0xffff;
constexpr u32 MVEBU_MBUS_NO_REMAP_OFF = 0xffffffff;

// DRAM chip selects, default layout.
constexpr u32 DDR_BASE_CS_HIGH_MASK = 0xf;
constexpr u32 DDR_BASE_CS_LOW_MASK = 0xff000000;
constexpr u32 DDR_SIZE_ENABLED = 1u << 0;
constexpr u32 DDR_SIZE_CS_MASK = 0x1c;
constexpr u32 DDR_SIZE_CS_SHIFT = 2;
constexpr u32 DDR_SIZE_MASK = 0xff000000;
inline u32 ddr_base_cs_off(int n)
{
	return static_cast<u32>(n) << 3;
}
inline u32 ddr_size_cs_off(int n)
{
	return (static_cast<u32>(n) << 3) + 4;
}

// Dove layout.
constexpr u32 DOVE_DDR_BASE_CS_OFF(int n)
{
	return static_cast<u32>(n) << 4;
}

constexpr u32 MBUS_BRIDGE_CTRL_OFF = 0x0;
constexpr u32 MBUS_BRIDGE_BASE_OFF = 0x4;

constexpr int MAX_WINS = 20;
constexpr u32 MBUS_ATTR_COHERENT = 0x10;

struct mvebu_mbus_state;

struct mvebu_mbus_soc_data {
	unsigned int num_wins;
	bool has_mbus_bridge;
	unsigned int (*win_cfg_offset)(int win);
	unsigned int (*win_remap_offset)(int win);
	void (*setup_cpu_target)(struct mvebu_mbus_state *s);
	int (*save_cpu_target)(struct mvebu_mbus_state *s, u32 *store_addr);
	int (*show_cpu_target)(struct mvebu_mbus_state *s, struct seq_file *seq, void *v);
};

struct mvebu_mbus_win_data {
	u32 ctrl;
	u32 base;
	u32 remap_lo;
	u32 remap_hi;
};

struct mvebu_mbus_state {
	void __iomem *mbuswins_base;
	void __iomem *sdramwins_base;
	void __iomem *mbusbridge_base;
	phys_addr_t sdramwins_phys_base;
	struct resource pcie_mem_aperture;
	struct resource pcie_io_aperture;
	const struct mvebu_mbus_soc_data *soc;
	int hw_io_coherency;
	u32 mbus_bridge_ctrl;
	u32 mbus_bridge_base;
	struct mvebu_mbus_win_data wins[MAX_WINS];
};

constinit struct mvebu_mbus_state mbus_state;
constinit struct mbus_dram_target_info mvebu_mbus_dram_info;
constinit struct mbus_dram_target_info mvebu_mbus_dram_info_nooverlap;

inline void __iomem *reg(void __iomem *base, u32 off)
{
	return static_cast<char __iomem *>(base) + off;
}

inline bool mvebu_mbus_window_is_remappable(struct mvebu_mbus_state *s, int win)
{
	return s->soc->win_remap_offset(win) != MVEBU_MBUS_NO_REMAP_OFF;
}

// Functions to manipulate the address decoding windows.

void mvebu_mbus_read_window(struct mvebu_mbus_state *s, int win, int *enabled, u64 *base, u32 *size, u8 *target,
			    u8 *attr, u64 *remap)
{
	void __iomem *addr = reg(s->mbuswins_base, s->soc->win_cfg_offset(win));
	u32 basereg = readl_relaxed(reg(addr, WIN_BASE_OFF));
	u32 ctrlreg = readl_relaxed(reg(addr, WIN_CTRL_OFF));

	if (!(ctrlreg & WIN_CTRL_ENABLE)) {
		*enabled = 0;
		return;
	}
	*enabled = 1;
	if (base) {
		*base = static_cast<u64>(basereg & WIN_BASE_HIGH) << 32;
		*base |= (basereg & WIN_BASE_LOW);
	}
	if (size)
		*size = (ctrlreg | ~WIN_SIZE_MASK) + 1;
	if (target)
		*target = static_cast<u8>((ctrlreg & WIN_CTRL_TGT_MASK) >> WIN_CTRL_TGT_SHIFT);
	if (attr)
		*attr = static_cast<u8>((ctrlreg & WIN_CTRL_ATTR_MASK) >> WIN_CTRL_ATTR_SHIFT);
	if (remap) {
		unsigned int offset = s->soc->win_remap_offset(win);
		if (offset != MVEBU_MBUS_NO_REMAP_OFF) {
			u32 remap_low = readl_relaxed(reg(s->mbuswins_base, offset + WIN_REMAP_LO_OFF));
			u32 remap_hi = readl_relaxed(reg(s->mbuswins_base, offset + WIN_REMAP_HI_OFF));
			*remap = (static_cast<u64>(remap_hi) << 32) | remap_low;
		} else {
			*remap = 0;
		}
	}
}

void mvebu_mbus_disable_window(struct mvebu_mbus_state *s, int win)
{
	void __iomem *addr = reg(s->mbuswins_base, s->soc->win_cfg_offset(win));
	writel_relaxed(0, reg(addr, WIN_BASE_OFF));
	writel_relaxed(0, reg(addr, WIN_CTRL_OFF));

	unsigned int offset = s->soc->win_remap_offset(win);
	if (offset == MVEBU_MBUS_NO_REMAP_OFF)
		return;
	writel_relaxed(0, reg(s->mbuswins_base, offset + WIN_REMAP_LO_OFF));
	writel_relaxed(0, reg(s->mbuswins_base, offset + WIN_REMAP_HI_OFF));
}

bool mvebu_mbus_window_is_free(struct mvebu_mbus_state *s, int win)
{
	void __iomem *addr = reg(s->mbuswins_base, s->soc->win_cfg_offset(win));
	return !(readl_relaxed(reg(addr, WIN_CTRL_OFF)) & WIN_CTRL_ENABLE);
}

// True when [base, base + size) overlaps an enabled window.
bool mvebu_mbus_window_conflicts(struct mvebu_mbus_state *s, phys_addr_t base, size_t size)
{
	u64 end = static_cast<u64>(base) + size;

	for (unsigned int win = 0; win < s->soc->num_wins; win++) {
		u64 wbase;
		u32 wsize;
		int enabled;

		mvebu_mbus_read_window(s, static_cast<int>(win), &enabled, &wbase, &wsize, nullptr, nullptr, nullptr);
		if (!enabled)
			continue;
		if (base < wbase + wsize && end > wbase)
			return true;
	}
	return false;
}

int mvebu_mbus_find_window(struct mvebu_mbus_state *s, phys_addr_t base, size_t size)
{
	for (unsigned int win = 0; win < s->soc->num_wins; win++) {
		u64 wbase;
		u32 wsize;
		int enabled;

		mvebu_mbus_read_window(s, static_cast<int>(win), &enabled, &wbase, &wsize, nullptr, nullptr, nullptr);
		if (enabled && base == wbase && size == wsize)
			return static_cast<int>(win);
	}
	return -ENODEV;
}

int mvebu_mbus_setup_window(struct mvebu_mbus_state *s, int win, phys_addr_t base, size_t size, phys_addr_t remap,
			    u8 target, u8 attr)
{
	void __iomem *addr = reg(s->mbuswins_base, s->soc->win_cfg_offset(win));

	if (!is_power_of_2(size)) {
		WARN(true, "Invalid MBus window size: 0x%zx\n", size);
		return -EINVAL;
	}
	if ((base & static_cast<phys_addr_t>(size - 1)) != 0) {
		WARN(true, "Invalid MBus base/size: %pa len 0x%zx\n", &base, size);
		return -EINVAL;
	}

	u32 ctrl = (static_cast<u32>(size - 1) & WIN_SIZE_MASK) | (static_cast<u32>(attr) << WIN_CTRL_ATTR_SHIFT) |
		   (static_cast<u32>(target) << WIN_CTRL_TGT_SHIFT) | WIN_CTRL_ENABLE;
	if (s->hw_io_coherency)
		ctrl |= WIN_CTRL_SYNCBARRIER;

	writel_relaxed(static_cast<u32>(base) & WIN_BASE_LOW, reg(addr, WIN_BASE_OFF));
	writel_relaxed(ctrl, reg(addr, WIN_CTRL_OFF));

	if (mvebu_mbus_window_is_remappable(s, win)) {
		unsigned int offset = s->soc->win_remap_offset(win);
		if (remap == MVEBU_MBUS_NO_REMAP)
			remap = base;
		writel_relaxed(static_cast<u32>(remap) & WIN_REMAP_LOW,
			       reg(s->mbuswins_base, offset + WIN_REMAP_LO_OFF));
		writel_relaxed(0, reg(s->mbuswins_base, offset + WIN_REMAP_HI_OFF));
	}
	return 0;
}

// Without remap, windows that cannot remap are used first, so that the
// remappable ones stay for those who need them.
int mvebu_mbus_alloc_window(struct mvebu_mbus_state *s, phys_addr_t base, size_t size, phys_addr_t remap, u8 target,
			    u8 attr)
{
	if (remap == MVEBU_MBUS_NO_REMAP) {
		for (unsigned int win = 0; win < s->soc->num_wins; win++) {
			int w = static_cast<int>(win);
			if (mvebu_mbus_window_is_remappable(s, w))
				continue;
			if (mvebu_mbus_window_is_free(s, w))
				return mvebu_mbus_setup_window(s, w, base, size, remap, target, attr);
		}
	}

	for (unsigned int win = 0; win < s->soc->num_wins; win++) {
		int w = static_cast<int>(win);
		if (!mvebu_mbus_window_is_remappable(s, w))
			continue;
		if (mvebu_mbus_window_is_free(s, w))
			return mvebu_mbus_setup_window(s, w, base, size, remap, target, attr);
	}
	return -ENOMEM;
}

// SoC-specific functions and definitions.

unsigned int generic_mbus_win_cfg_offset(int win)
{
	return static_cast<unsigned int>(win) << 4;
}

unsigned int armada_370_xp_mbus_win_cfg_offset(int win)
{
	// The first 8 windows are 16 bytes apart, the others 8 bytes from 0x90.
	return win <= 7 ? static_cast<unsigned int>(win) << 4 : 0x90 + ((static_cast<unsigned int>(win) - 8) << 3);
}

unsigned int mv78xx0_mbus_win_cfg_offset(int win)
{
	return win <= 7 ? static_cast<unsigned int>(win) << 4 : 0x900 + ((static_cast<unsigned int>(win) - 8) << 4);
}

unsigned int generic_mbus_win_remap_2_offset(int win)
{
	return win < 2 ? static_cast<unsigned int>(win) << 4 : MVEBU_MBUS_NO_REMAP_OFF;
}

unsigned int generic_mbus_win_remap_4_offset(int win)
{
	return win < 4 ? static_cast<unsigned int>(win) << 4 : MVEBU_MBUS_NO_REMAP_OFF;
}

unsigned int generic_mbus_win_remap_8_offset(int win)
{
	return win < 8 ? static_cast<unsigned int>(win) << 4 : MVEBU_MBUS_NO_REMAP_OFF;
}

unsigned int armada_xp_mbus_win_remap_offset(int win)
{
	if (win < 8)
		return static_cast<unsigned int>(win) << 4;
	if (win == 13)
		return 0xf0 - WIN_REMAP_LO_OFF;
	return MVEBU_MBUS_NO_REMAP_OFF;
}

inline u8 cs_attr(int i, int coherent)
{
	u8 attr = static_cast<u8>(0xf & ~(1u << i));
	return coherent ? static_cast<u8>(attr | MBUS_ATTR_COHERENT) : attr;
}

void mvebu_mbus_default_setup_cpu_target(struct mvebu_mbus_state *s)
{
	int cs = 0;

	mvebu_mbus_dram_info.mbus_dram_target_id = 0;
	for (int i = 0; i < 4; i++) {
		u32 base = readl_relaxed(reg(s->sdramwins_base, ddr_base_cs_off(i)));
		u32 size = readl_relaxed(reg(s->sdramwins_base, ddr_size_cs_off(i)));

		// Chip selects above 4 GiB are not reachable from 32 bits.
		if ((size & DDR_SIZE_ENABLED) && !(base & DDR_BASE_CS_HIGH_MASK)) {
			struct mbus_dram_window *w = &mvebu_mbus_dram_info.cs[cs++];
			w->cs_index = static_cast<u8>(i);
			w->mbus_attr = cs_attr(i, s->hw_io_coherency);
			w->base = base & DDR_BASE_CS_LOW_MASK;
			w->size = static_cast<u64>(size | ~DDR_SIZE_MASK) + 1;
		}
	}
	mvebu_mbus_dram_info.num_cs = cs;
}

int mvebu_mbus_default_save_cpu_target(struct mvebu_mbus_state *s, u32 *store_addr)
{
	for (int i = 0; i < 4; i++) {
		u32 base = readl_relaxed(reg(s->sdramwins_base, ddr_base_cs_off(i)));
		u32 size = readl_relaxed(reg(s->sdramwins_base, ddr_size_cs_off(i)));
		*store_addr++ = static_cast<u32>(s->sdramwins_phys_base + ddr_base_cs_off(i));
		*store_addr++ = base;
		*store_addr++ = static_cast<u32>(s->sdramwins_phys_base + ddr_size_cs_off(i));
		*store_addr++ = size;
	}
	return 16;
}

void mvebu_mbus_dove_setup_cpu_target(struct mvebu_mbus_state *s)
{
	int cs = 0;

	mvebu_mbus_dram_info.mbus_dram_target_id = 0;
	for (int i = 0; i < 2; i++) {
		u32 map = readl_relaxed(reg(s->sdramwins_base, DOVE_DDR_BASE_CS_OFF(i)));
		if (map & 1) {
			struct mbus_dram_window *w = &mvebu_mbus_dram_info.cs[cs++];
			w->cs_index = static_cast<u8>(i);
			w->mbus_attr = 0;
			w->base = map & 0xff800000;
			w->size = 0x100000ull << (((map & 0x000f0000) >> 16) - 4);
		}
	}
	mvebu_mbus_dram_info.num_cs = cs;
}

int mvebu_mbus_dove_save_cpu_target(struct mvebu_mbus_state *s, u32 *store_addr)
{
	for (int i = 0; i < 2; i++) {
		u32 map = readl_relaxed(reg(s->sdramwins_base, DOVE_DDR_BASE_CS_OFF(i)));
		*store_addr++ = static_cast<u32>(s->sdramwins_phys_base + DOVE_DDR_BASE_CS_OFF(i));
		*store_addr++ = map;
	}
	return 4;
}

int mvebu_sdram_debug_show_orion(struct mvebu_mbus_state *s, struct seq_file *seq, void *)
{
	for (int i = 0; i < 4; i++) {
		u32 basereg = readl_relaxed(reg(s->sdramwins_base, ddr_base_cs_off(i)));
		u32 sizereg = readl_relaxed(reg(s->sdramwins_base, ddr_size_cs_off(i)));
		if (!(sizereg & DDR_SIZE_ENABLED)) {
			seq_printf(seq, "[%d] disabled\n", i);
			continue;
		}
		u64 base = (static_cast<u64>(basereg & DDR_BASE_CS_HIGH_MASK) << 32) | (basereg & DDR_BASE_CS_LOW_MASK);
		u64 size = static_cast<u64>(sizereg | ~DDR_SIZE_MASK) + 1;
		seq_printf(seq, "[%d] %016llx - %016llx : cs%d\n", i, base, base + size,
			   static_cast<int>((sizereg & DDR_SIZE_CS_MASK) >> DDR_SIZE_CS_SHIFT));
	}
	return 0;
}

int mvebu_sdram_debug_show_dove(struct mvebu_mbus_state *s, struct seq_file *seq, void *)
{
	for (int i = 0; i < 2; i++) {
		u32 map = readl_relaxed(reg(s->sdramwins_base, DOVE_DDR_BASE_CS_OFF(i)));
		if (!(map & 1)) {
			seq_printf(seq, "[%d] disabled\n", i);
			continue;
		}
		u64 base = map & 0xff800000;
		u64 size = 0x100000ull << (((map & 0x000f0000) >> 16) - 4);
		seq_printf(seq, "[%d] %016llx - %016llx : cs%d\n", i, base, base + size, i);
	}
	return 0;
}

constexpr struct mvebu_mbus_soc_data armada_370_mbus_data = {20,
							     true,
							     armada_370_xp_mbus_win_cfg_offset,
							     generic_mbus_win_remap_8_offset,
							     mvebu_mbus_default_setup_cpu_target,
							     mvebu_mbus_default_save_cpu_target,
							     mvebu_sdram_debug_show_orion};
constexpr struct mvebu_mbus_soc_data armada_xp_mbus_data = {20,
							    true,
							    armada_370_xp_mbus_win_cfg_offset,
							    armada_xp_mbus_win_remap_offset,
							    mvebu_mbus_default_setup_cpu_target,
							    mvebu_mbus_default_save_cpu_target,
							    mvebu_sdram_debug_show_orion};
constexpr struct mvebu_mbus_soc_data kirkwood_mbus_data = {8,
							   false,
							   generic_mbus_win_cfg_offset,
							   generic_mbus_win_remap_4_offset,
							   mvebu_mbus_default_setup_cpu_target,
							   mvebu_mbus_default_save_cpu_target,
							   mvebu_sdram_debug_show_orion};
constexpr struct mvebu_mbus_soc_data dove_mbus_data = {8,
						       false,
						       generic_mbus_win_cfg_offset,
						       generic_mbus_win_remap_4_offset,
						       mvebu_mbus_dove_setup_cpu_target,
						       mvebu_mbus_dove_save_cpu_target,
						       mvebu_sdram_debug_show_dove};
// Some Orion5x variants remap the first four windows, others the first two.
constexpr struct mvebu_mbus_soc_data orion_mbus_data_4 = {8,
							  false,
							  generic_mbus_win_cfg_offset,
							  generic_mbus_win_remap_4_offset,
							  mvebu_mbus_default_setup_cpu_target,
							  mvebu_mbus_default_save_cpu_target,
							  mvebu_sdram_debug_show_orion};
constexpr struct mvebu_mbus_soc_data orion_mbus_data_2 = {8,
							  false,
							  generic_mbus_win_cfg_offset,
							  generic_mbus_win_remap_2_offset,
							  mvebu_mbus_default_setup_cpu_target,
							  mvebu_mbus_default_save_cpu_target,
							  mvebu_sdram_debug_show_orion};
constexpr struct mvebu_mbus_soc_data mv78xx0_mbus_data = {14,
							  false,
							  mv78xx0_mbus_win_cfg_offset,
							  generic_mbus_win_remap_8_offset,
							  mvebu_mbus_default_setup_cpu_target,
							  mvebu_mbus_default_save_cpu_target,
							  mvebu_sdram_debug_show_orion};

constexpr struct of_device_id of_mvebu_mbus_ids[] = {
	{.compatible = "marvell,armada370-mbus", .data = &armada_370_mbus_data},
	{.compatible = "marvell,armada375-mbus", .data = &armada_xp_mbus_data},
	{.compatible = "marvell,armada380-mbus", .data = &armada_xp_mbus_data},
	{.compatible = "marvell,armadaxp-mbus", .data = &armada_xp_mbus_data},
	{.compatible = "marvell,kirkwood-mbus", .data = &kirkwood_mbus_data},
	{.compatible = "marvell,dove-mbus", .data = &dove_mbus_data},
	{.compatible = "marvell,orion5x-88f5281-mbus", .data = &orion_mbus_data_4},
	{.compatible = "marvell,orion5x-88f5182-mbus", .data = &orion_mbus_data_2},
	{.compatible = "marvell,orion5x-88f5181-mbus", .data = &orion_mbus_data_2},
	{.compatible = "marvell,orion5x-88f6183-mbus", .data = &orion_mbus_data_4},
	{.compatible = "marvell,mv78xx0-mbus", .data = &mv78xx0_mbus_data},
	{},
};

int mvebu_mbus_suspend()
{
	struct mvebu_mbus_state *s = &mbus_state;

	if (!s->mbusbridge_base)
		return -ENODEV;

	for (unsigned int win = 0; win < s->soc->num_wins; win++) {
		int w = static_cast<int>(win);
		void __iomem *addr = reg(s->mbuswins_base, s->soc->win_cfg_offset(w));
		s->wins[win].base = readl_relaxed(reg(addr, WIN_BASE_OFF));
		s->wins[win].ctrl = readl_relaxed(reg(addr, WIN_CTRL_OFF));
		if (!mvebu_mbus_window_is_remappable(s, w))
			continue;
		unsigned int offset = s->soc->win_remap_offset(w);
		s->wins[win].remap_lo = readl_relaxed(reg(s->mbuswins_base, offset + WIN_REMAP_LO_OFF));
		s->wins[win].remap_hi = readl_relaxed(reg(s->mbuswins_base, offset + WIN_REMAP_HI_OFF));
	}
	s->mbus_bridge_ctrl = readl_relaxed(reg(s->mbusbridge_base, MBUS_BRIDGE_CTRL_OFF));
	s->mbus_bridge_base = readl_relaxed(reg(s->mbusbridge_base, MBUS_BRIDGE_BASE_OFF));
	return 0;
}

void mvebu_mbus_resume()
{
	struct mvebu_mbus_state *s = &mbus_state;

	writel_relaxed(s->mbus_bridge_ctrl, reg(s->mbusbridge_base, MBUS_BRIDGE_CTRL_OFF));
	writel_relaxed(s->mbus_bridge_base, reg(s->mbusbridge_base, MBUS_BRIDGE_BASE_OFF));

	for (unsigned int win = 0; win < s->soc->num_wins; win++) {
		int w = static_cast<int>(win);
		void __iomem *addr = reg(s->mbuswins_base, s->soc->win_cfg_offset(w));
		writel_relaxed(s->wins[win].base, reg(addr, WIN_BASE_OFF));
		writel_relaxed(s->wins[win].ctrl, reg(addr, WIN_CTRL_OFF));
		if (!mvebu_mbus_window_is_remappable(s, w))
			continue;
		unsigned int offset = s->soc->win_remap_offset(w);
		writel_relaxed(s->wins[win].remap_lo, reg(s->mbuswins_base, offset + WIN_REMAP_LO_OFF));
		writel_relaxed(s->wins[win].remap_hi, reg(s->mbuswins_base, offset + WIN_REMAP_HI_OFF));
	}
}

struct syscore_ops mvebu_mbus_syscore_ops = {
	.node = {},
	.suspend = mvebu_mbus_suspend,
	.resume = mvebu_mbus_resume,
	.shutdown = nullptr,
};
bool syscore_registered;

// The description without the part of each chip select that lies in the
// hole between the end of memory and 4 GiB, which the CPU decodes to
// devices instead.
void mvebu_mbus_setup_cpu_target_nooverlap(struct mvebu_mbus_state *s)
{
	const u64 four_gb = 1ull << 32;
	u64 hole_start = memblock_end_of_DRAM();
	int cs_nooverlap = 0;

	for (int i = 0; i < mvebu_mbus_dram_info.num_cs; i++) {
		const struct mbus_dram_window *w = &mvebu_mbus_dram_info.cs[i];
		u64 base = w->base, size = w->size, end = base + size;

		if (base >= hole_start && end <= four_gb)
			continue;
		if (base >= hole_start && end > four_gb) {
			base = four_gb;
			size = end - four_gb;
		} else if (base < hole_start && end > hole_start) {
			size = hole_start - base;
		}
		struct mbus_dram_window *nw = &mvebu_mbus_dram_info_nooverlap.cs[cs_nooverlap++];
		nw->cs_index = static_cast<u8>(i);
		nw->mbus_attr = cs_attr(i, s->hw_io_coherency);
		nw->base = base;
		nw->size = size;
	}
	mvebu_mbus_dram_info_nooverlap.mbus_dram_target_id = 0;
	mvebu_mbus_dram_info_nooverlap.num_cs = cs_nooverlap;
}

int mvebu_mbus_common_init(struct mvebu_mbus_state *s)
{
	for (unsigned int win = 0; win < s->soc->num_wins; win++)
		mvebu_mbus_disable_window(s, static_cast<int>(win));

	s->soc->setup_cpu_target(s);
	mvebu_mbus_setup_cpu_target_nooverlap(s);

	if (s->hw_io_coherency)
		writel_relaxed(UNIT_SYNC_BARRIER_ALL, reg(s->mbuswins_base, UNIT_SYNC_BARRIER_OFF));

	if (!syscore_registered) {
		register_syscore_ops(&mvebu_mbus_syscore_ops);
		syscore_registered = true;
	}
	return 0;
}

const struct mvebu_mbus_soc_data *find_soc(const char *compatible)
{
	for (const struct of_device_id *id = of_mvebu_mbus_ids; id->compatible[0]; id++)
		if (!strcmp(id->compatible, compatible))
			return static_cast<const struct mvebu_mbus_soc_data *>(id->data);
	return nullptr;
}

void mvebu_mbus_get_pcie_resources(struct device_node *np, struct resource *mem, struct resource *io)
{
	u32 reg[2];

	// Without an aperture, the range is empty (start above end).
	memset(mem, 0, sizeof(struct resource));
	mem->end = static_cast<resource_size_t>(-1);
	memset(io, 0, sizeof(struct resource));
	io->end = static_cast<resource_size_t>(-1);

	if (!of_property_read_u32_array(np, "pcie-mem-aperture", reg, 2)) {
		mem->start = reg[0];
		mem->end = static_cast<resource_size_t>(reg[0]) + reg[1] - 1;
		mem->flags = IORES_TYPE_MEM;
	}
	if (!of_property_read_u32_array(np, "pcie-io-aperture", reg, 2)) {
		io->start = reg[0];
		io->end = static_cast<resource_size_t>(reg[0]) + reg[1] - 1;
		io->flags = IORES_TYPE_IO;
	}
}

int mbus_dt_setup_win(struct mvebu_mbus_state *s, u32 base, u32 size, u8 target, u8 attr)
{
	if (!mvebu_mbus_window_conflicts(s, base, size)) {
		if (mvebu_mbus_alloc_window(s, base, size, MVEBU_MBUS_NO_REMAP, target, attr)) {
			pr_err("mvebu_mbus: cannot add window '%04x:%04x', too many windows\n", target, attr);
			return -ENOMEM;
		}
		return 0;
	}
	pr_err("mvebu_mbus: cannot add window '%04x:%04x', conflicts with another window\n", target, attr);
	return -EBUSY;
}

// Only the low 32 bits are kept.
u32 read_cells(const __be32 *p, int n)
{
	return static_cast<u32>(of_read_number(p, n));
}

int mbus_dt_setup(struct mvebu_mbus_state *s, struct device_node *np)
{
	int len;
	const __be32 *ranges = static_cast<const __be32 *>(of_get_property(np, "ranges", &len));
	if (!ranges)
		return 0;

	u32 addr_cells, size_cells;
	if (of_property_read_u32(np, "#address-cells", &addr_cells) ||
	    of_property_read_u32(np, "#size-cells", &size_cells)) {
		pr_warn("mvebu_mbus: malformed ranges entry '%pOFn'\n", np);
		return -EINVAL;
	}
	int c_addr_cells = static_cast<int>(addr_cells), c_size_cells = static_cast<int>(size_cells);
	int p_addr_cells = of_n_addr_cells(np);
	int cell_count = c_addr_cells + p_addr_cells + c_size_cells;

	if (len % (cell_count * 4)) {
		pr_warn("mvebu_mbus: malformed ranges entry '%pOFn'\n", np);
		return -EINVAL;
	}

	for (const __be32 *r = ranges; r < ranges + len / 4; r += cell_count) {
		u32 windowid = static_cast<u32>(of_read_number(r, 1));
		// Window IDs with any of bits 31:28 set name no CPU window.
		if (windowid & 0xf0000000)
			continue;
		u32 base = read_cells(r + c_addr_cells, p_addr_cells);
		u32 size = read_cells(r + c_addr_cells + p_addr_cells, c_size_cells);
		u8 target = static_cast<u8>((windowid >> 24) & 0xf);
		u8 attr = static_cast<u8>((windowid >> 16) & 0xff);
		int ret = mbus_dt_setup_win(s, base, size, target, attr);
		if (ret < 0)
			return ret;
	}
	return 0;
}

// Debugfs: the DRAM chip selects and the CPU windows as the registers hold
// them.
int mvebu_sdram_debug_show(struct seq_file *seq, void *v)
{
	return mbus_state.soc->show_cpu_target(&mbus_state, seq, v);
}

int mvebu_devs_debug_show(struct seq_file *seq, void *)
{
	struct mvebu_mbus_state *s = &mbus_state;
	for (int win = 0; win < static_cast<int>(s->soc->num_wins); win++) {
		int enabled;
		u64 wbase, wremap;
		u32 wsize;
		u8 wtarget, wattr;
		mvebu_mbus_read_window(s, win, &enabled, &wbase, &wsize, &wtarget, &wattr, &wremap);
		if (!enabled) {
			seq_printf(seq, "[%02d] disabled\n", win);
			continue;
		}
		seq_printf(seq, "[%02d] %016llx - %016llx : %04x:%04x", win, wbase, wbase + wsize, wtarget, wattr);
		if (!is_power_of_2(wsize) || (wbase & static_cast<u64>(wsize - 1)) != 0)
			seq_puts(seq, " (Invalid base/size!!)");
		if (mvebu_mbus_window_is_remappable(s, win))
			seq_printf(seq, " (remap %016llx)\n", wremap);
		else
			seq_putc(seq, '\n');
	}
	return 0;
}

int mvebu_sdram_debug_open(struct inode *inode, struct file *file)
{
	return single_open(file, mvebu_sdram_debug_show, inode->i_private);
}

int mvebu_devs_debug_open(struct inode *inode, struct file *file)
{
	return single_open(file, mvebu_devs_debug_show, inode->i_private);
}

constexpr struct file_operations mvebu_sdram_debug_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = mvebu_sdram_debug_open,
	.release = single_release,
};

constexpr struct file_operations mvebu_devs_debug_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = mvebu_devs_debug_open,
	.release = single_release,
};

} // namespace

extern "C" {

const struct mbus_dram_target_info *mv_mbus_dram_info(void)
{
	return &mvebu_mbus_dram_info;
}

const struct mbus_dram_target_info *mv_mbus_dram_info_nooverlap(void)
{
	return &mvebu_mbus_dram_info_nooverlap;
}

int mvebu_mbus_get_dram_win_info(phys_addr_t phyaddr, u8 *target, u8 *attr)
{
	const struct mbus_dram_target_info *dram = &mvebu_mbus_dram_info;

	for (int i = 0; i < dram->num_cs; i++) {
		const struct mbus_dram_window *cs = &dram->cs[i];
		if (cs->base <= phyaddr && phyaddr <= cs->base + cs->size - 1) {
			*target = dram->mbus_dram_target_id;
			*attr = cs->mbus_attr;
			return 0;
		}
	}
	pr_err("mvebu_mbus: invalid dram address %pa\n", &phyaddr);
	return -EINVAL;
}

// The window's last byte is base + size - 1: the address just past it
// belongs to the next window, if any.
int mvebu_mbus_get_io_win_info(phys_addr_t phyaddr, u32 *size, u8 *target, u8 *attr)
{
	struct mvebu_mbus_state *s = &mbus_state;

	// A board whose windows were never set up has none to find.
	if (!s->soc)
		return -EINVAL;
	for (unsigned int win = 0; win < s->soc->num_wins; win++) {
		u64 wbase;
		int enabled;

		mvebu_mbus_read_window(s, static_cast<int>(win), &enabled, &wbase, size, target, attr, nullptr);
		if (!enabled)
			continue;
		if (wbase <= phyaddr && phyaddr <= wbase + *size - 1)
			return static_cast<int>(win);
	}
	return -EINVAL;
}

void mvebu_mbus_get_pcie_mem_aperture(struct resource *res)
{
	if (res)
		*res = mbus_state.pcie_mem_aperture;
}

void mvebu_mbus_get_pcie_io_aperture(struct resource *res)
{
	if (res)
		*res = mbus_state.pcie_io_aperture;
}

int mvebu_mbus_save_cpu_target(u32 *store_addr)
{
	return mbus_state.soc->save_cpu_target(&mbus_state, store_addr);
}

int mvebu_mbus_add_window_remap_by_id(unsigned int target, unsigned int attribute, phys_addr_t base, size_t size,
				      phys_addr_t remap)
{
	struct mvebu_mbus_state *s = &mbus_state;

	if (mvebu_mbus_window_conflicts(s, base, size)) {
		pr_err("mvebu_mbus: cannot add window '%x:%x', conflicts with another window\n", target, attribute);
		return -EINVAL;
	}
	return mvebu_mbus_alloc_window(s, base, size, remap, static_cast<u8>(target), static_cast<u8>(attribute));
}

int mvebu_mbus_add_window_by_id(unsigned int target, unsigned int attribute, phys_addr_t base, size_t size)
{
	return mvebu_mbus_add_window_remap_by_id(target, attribute, base, size, MVEBU_MBUS_NO_REMAP);
}

int mvebu_mbus_del_window(phys_addr_t base, size_t size)
{
	int win = mvebu_mbus_find_window(&mbus_state, base, size);
	if (win < 0)
		return win;
	mvebu_mbus_disable_window(&mbus_state, win);
	return 0;
}

int __init mvebu_mbus_init(const char *soc, phys_addr_t mbuswins_phys_base, size_t mbuswins_size,
			   phys_addr_t sdramwins_phys_base, size_t sdramwins_size)
{
	const struct mvebu_mbus_soc_data *data = find_soc(soc);
	if (!data) {
		pr_err("mvebu_mbus: could not find a matching SoC family\n");
		return -ENODEV;
	}

	struct mvebu_mbus_state *s = &mbus_state;
	s->soc = data;
	s->hw_io_coherency = 0;
	s->mbusbridge_base = nullptr;
	s->mbuswins_base = ioremap(mbuswins_phys_base, mbuswins_size);
	if (!s->mbuswins_base)
		return -ENOMEM;
	s->sdramwins_base = ioremap(sdramwins_phys_base, sdramwins_size);
	if (!s->sdramwins_base) {
		iounmap(s->mbuswins_base);
		return -ENOMEM;
	}
	s->sdramwins_phys_base = sdramwins_phys_base;
	return mvebu_mbus_common_init(s);
}

int __init mvebu_mbus_dt_init(bool is_coherent)
{
	struct mvebu_mbus_state *s = &mbus_state;
	const struct of_device_id *match;
	struct resource mbuswins_res, sdramwins_res, mbusbridge_res;

	struct device_node *np = of_find_matching_node_and_match(nullptr, of_mvebu_mbus_ids, &match);
	if (!np) {
		pr_err("mvebu_mbus: could not find a matching SoC family\n");
		return -ENODEV;
	}

	const __be32 *prop = static_cast<const __be32 *>(of_get_property(np, "controller", nullptr));
	if (!prop) {
		pr_err("mvebu_mbus: required 'controller' property missing\n");
		return -EINVAL;
	}
	struct device_node *controller = of_find_node_by_phandle(static_cast<phandle>(of_read_number(prop, 1)));
	if (!controller) {
		pr_err("mvebu_mbus: could not find an 'mbus-controller' node\n");
		return -ENODEV;
	}
	if (of_address_to_resource(controller, 0, &mbuswins_res)) {
		pr_err("mvebu_mbus: cannot get MBUS register address\n");
		return -EINVAL;
	}
	if (of_address_to_resource(controller, 1, &sdramwins_res)) {
		pr_err("mvebu_mbus: cannot get SDRAM register address\n");
		return -EINVAL;
	}

	s->soc = static_cast<const struct mvebu_mbus_soc_data *>(match->data);
	bool bridge = false;
	if (s->soc->has_mbus_bridge) {
		if (of_address_to_resource(controller, 2, &mbusbridge_res))
			pr_warn("mvebu_mbus: [Firmware Warn]: deprecated mbus-mvebu Device Tree, suspend/resume will "
				"not work\n");
		else
			bridge = true;
	}

	s->hw_io_coherency = is_coherent;
	mvebu_mbus_get_pcie_resources(np, &s->pcie_mem_aperture, &s->pcie_io_aperture);

	s->mbusbridge_base = nullptr;
	s->mbuswins_base = of_iomap(controller, 0);
	s->sdramwins_base = of_iomap(controller, 1);
	if (bridge)
		s->mbusbridge_base = of_iomap(controller, 2);
	if (!s->mbuswins_base || !s->sdramwins_base || (bridge && !s->mbusbridge_base)) {
		if (s->mbuswins_base)
			iounmap(s->mbuswins_base);
		if (s->sdramwins_base)
			iounmap(s->sdramwins_base);
		if (s->mbusbridge_base)
			iounmap(s->mbusbridge_base);
		s->mbuswins_base = s->sdramwins_base = s->mbusbridge_base = nullptr;
		return -ENOMEM;
	}
	s->sdramwins_phys_base = sdramwins_res.start;

	int ret = mvebu_mbus_common_init(s);
	if (ret)
		return ret;
	// Static windows: the "ranges" entries that name a CPU window.
	return mbus_dt_setup(s, np);
}

int __init mvebu_mbus_debugfs_init(void)
{
	if (!mbus_state.soc)
		return 0;
	struct dentry *dir = debugfs_create_dir("mvebu-mbus", nullptr);
	if (IS_ERR_OR_NULL(dir))
		return 0;
	debugfs_create_file("sdram", 0444, dir, nullptr, &mvebu_sdram_debug_fops);
	debugfs_create_file("devices", 0444, dir, nullptr, &mvebu_devs_debug_fops);
	return 0;
}
fs_initcall(mvebu_mbus_debugfs_init);

} // extern "C"

EXPORT_SYMBOL(mv_mbus_dram_info);
EXPORT_SYMBOL(mv_mbus_dram_info_nooverlap);
