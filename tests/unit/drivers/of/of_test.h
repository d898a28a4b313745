// Shared by the device-tree tests: the compiled blobs, a work copy of a blob
// with guard bytes behind it, an allocator over a static area, and the step
// that unflattens a blob into the live tree the lookups read.
#pragma once

#include <ovrin/of.h>
#include <ovrin/of_fdt.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

extern "C" {
extern const u8 __dtb_kirkwood_sim_begin[], __dtb_kirkwood_sim_end[];
extern const u8 __dtb_of_edge_begin[], __dtb_of_edge_end[];
extern const u8 __dtb_reserved_mem_begin[], __dtb_reserved_mem_end[];
extern const u8 __dtb_address_begin[], __dtb_address_end[];
extern const u8 __dtb_irq_begin[], __dtb_irq_end[];
extern const u8 __dtb_fwnode_begin[], __dtb_fwnode_end[];
extern const u8 __dtb_platform_begin[], __dtb_platform_end[];
extern const u8 __dtb_orion_begin[], __dtb_orion_end[];
extern const u8 __dtb_clk_begin[], __dtb_clk_end[];
extern const u8 __dtb_gpio_begin[], __dtb_gpio_end[];
extern const u8 __dtb_thermal_begin[], __dtb_thermal_end[];
extern const u8 __dtb_opp_begin[], __dtb_opp_end[];
extern const u8 __dtb_mdio_begin[], __dtb_mdio_end[];
extern const u8 __dtb_regulator_begin[], __dtb_regulator_end[];
extern const u8 __dtb_socperiph_begin[], __dtb_socperiph_end[];
extern const u8 __dtb_sram_begin[], __dtb_sram_end[];
extern const u8 __dtb_links_begin[], __dtb_links_end[];
}

namespace oftest {

struct blob_ref {
	const u8 *begin;
	const u8 *end;
	size_t size() const { return static_cast<size_t>(end - begin); }
};

inline blob_ref sim_dtb()
{
	return {__dtb_kirkwood_sim_begin, __dtb_kirkwood_sim_end};
}
inline blob_ref edge_dtb()
{
	return {__dtb_of_edge_begin, __dtb_of_edge_end};
}
inline blob_ref reserved_mem_dtb()
{
	return {__dtb_reserved_mem_begin, __dtb_reserved_mem_end};
}
inline blob_ref address_dtb()
{
	return {__dtb_address_begin, __dtb_address_end};
}
inline blob_ref irq_dtb()
{
	return {__dtb_irq_begin, __dtb_irq_end};
}
inline blob_ref fwnode_dtb()
{
	return {__dtb_fwnode_begin, __dtb_fwnode_end};
}
inline blob_ref platform_dtb()
{
	return {__dtb_platform_begin, __dtb_platform_end};
}
inline blob_ref orion_dtb()
{
	return {__dtb_orion_begin, __dtb_orion_end};
}
inline blob_ref clk_dtb()
{
	return {__dtb_clk_begin, __dtb_clk_end};
}
inline blob_ref gpio_dtb()
{
	return {__dtb_gpio_begin, __dtb_gpio_end};
}
inline blob_ref thermal_dtb()
{
	return {__dtb_thermal_begin, __dtb_thermal_end};
}
inline blob_ref opp_dtb()
{
	return {__dtb_opp_begin, __dtb_opp_end};
}
inline blob_ref mdio_dtb()
{
	return {__dtb_mdio_begin, __dtb_mdio_end};
}
inline blob_ref regulator_dtb()
{
	return {__dtb_regulator_begin, __dtb_regulator_end};
}
inline blob_ref socperiph_dtb()
{
	return {__dtb_socperiph_begin, __dtb_socperiph_end};
}
inline blob_ref sram_dtb()
{
	return {__dtb_sram_begin, __dtb_sram_end};
}
inline blob_ref links_dtb()
{
	return {__dtb_links_begin, __dtb_links_end};
}

// Memory, never reused, for the trees that fixtures unflatten once and
// keep for good: what the drivers under test register keeps their nodes.
alignas(8) inline u8 lasting_area[32 * 1024];
inline size_t lasting_used;

inline void *lasting_alloc(u64 size, u64 align)
{
	size_t at = (lasting_used + static_cast<size_t>(align) - 1) & ~(static_cast<size_t>(align) - 1);
	if (at + size > sizeof lasting_area)
		return nullptr;
	lasting_used = at + static_cast<size_t>(size);
	return memset(lasting_area + at, 0, static_cast<size_t>(size));
}

// The work copy: 8-aligned, `room` spare bytes for edits that grow the blob
// (libfdt's fdt_open_into), then guard bytes that nothing may change.
constexpr size_t WORK_SIZE = 16 * 1024;
u8 *work_copy(blob_ref b, size_t room = 0);
u8 *work_buffer();
bool guards_intact();
// True when [p, p + len) lies inside the work buffer.
bool in_work(const void *p, size_t len);

// Zeroed allocations from a static area, undone by area_reset.
void *area_alloc(u64 size, u64 align);
void area_reset();
bool in_area(const void *p, size_t len);

// Unflattens `blob` as the boot tree (of_root, aliases, chosen, stdout)
// with area_alloc, forgetting any earlier tree and the phandle cache.  Once
// the tree has a sysfs view (of_kset), the old tree's directories go and
// the new tree's come.
struct device_node *live_tree(const void *blob);
inline struct device_node *edge_tree()
{
	return live_tree(edge_dtb().begin);
}
inline struct device_node *sim_tree()
{
	return live_tree(sim_dtb().begin);
}

// True when every name and value of the tree lies in the work copy or the
// allocation area, and every node record in the area.
bool tree_within_bounds(const struct device_node *root);
int count_nodes(const struct device_node *root);

} // namespace oftest
