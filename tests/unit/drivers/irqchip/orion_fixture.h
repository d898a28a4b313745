// The Orion interrupt controllers, timer and MBus on a tree of their own
// (tests/unit/drivers/of/of-orion.dts): the tree is unflattened once into
// memory that is never reused, since the domains the drivers create keep
// its nodes for good, and is the boot tree only while a test holds an
// orion_soc.  Memory words stand in for each node's registers.
#pragma once

#include "../of/of_test.h"
#include "../../../../drivers/of/of_private.h"
#include "../../image/image.h"
#include "../../../../drivers/clk/clk.h"

#include <asm/traps.h>
#include <ovrin/clk-provider.h>
#include <ovrin/irqchip.h>
#include <ovrin/irqdomain.h>
#include <ovrin/ioport.h>
#include <ovrin/of_address.h>
#include <ovrin/string.h>

namespace orion_test {

// Register words per node, by the first "reg" address: index 0 and 1
// for the main controller's banks.
struct fake_regs {
	unsigned long phys;
	u32 words[0x120];
};

// The mask registers (and the bridge's latched causes) start all ones, as
// a boot loader may leave them.
inline fake_regs fakes[] = {
	{0xe0001000, {0, ~0u}}, {0xe0001010, {0, ~0u}}, {0xe0002000, {0xf, 0xf}}, {0xe0002100, {}}, {0xe0002200, {}},
	{0xe0002300, {}},	{0xe0003100, {}},	{0xe0003200, {}},	  {0xe0004000, {}}, {0xe0005000, {}},
	{0xe0006000, {}},	{0xe000a000, {}},	{0xe000e000, {}},	  {0xe0007000, {}},
};

inline u32 *regs_at(unsigned long phys)
{
	for (auto &f : fakes)
		if (f.phys == phys)
			return f.words;
	return nullptr;
}

inline void __iomem *fake_iomap(struct device_node *np, int index)
{
	struct resource r;
	if (of_address_to_resource(np, index, &r))
		return nullptr;
	return regs_at(static_cast<unsigned long>(r.start));
}

// The unmapping hook an enclosing fixture had installed: its mappings are
// still answered while an orion_soc is held.
inline bool (*outer_iounmap)(volatile void __iomem *addr);

inline bool fake_iounmap(volatile void __iomem *addr)
{
	auto *p = const_cast<u32 *>(static_cast<volatile u32 *>(addr));
	if (p >= fakes[0].words && p < reinterpret_cast<u32 *>(fakes + sizeof fakes / sizeof fakes[0]))
		return true;
	return outer_iounmap && outer_iounmap(addr);
}

inline struct device_node *tree_root;

// The main controller and the first bridge are started once per image:
// their memory regions stay reserved, and a second start of the main one
// would stop the system.  What start-up left in their registers is kept
// for the tests that check it.
inline bool main_started;
inline int bridge_started;
inline u32 main_masks_at_start[2], bridge_at_start[2];

class orion_soc {
public:
	orion_soc()
	    : saved_root_(of_root), saved_handler_(handle_arch_irq), saved_domain_(orion_irq_domain),
	      saved_iomap_(unit_iomap_hook), saved_iounmap_(unit_iounmap_hook), saved_outer_(outer_iounmap)
	{
		if (!tree_root)
			__unflatten_device_tree(oftest::orion_dtb().begin, nullptr, &tree_root, oftest::lasting_alloc,
						false);
		set_root(tree_root);
		unit_iomap_hook = fake_iomap;
		// A hook left from an earlier holder of this fixture is not an
		// enclosing one.
		outer_iounmap = saved_iounmap_ == fake_iounmap ? saved_outer_ : saved_iounmap_;
		unit_iounmap_hook = fake_iounmap;
		if (!main_started) {
			handle_arch_irq = nullptr;
			orion_irq_init(node("/main-intc@e0001000"), nullptr);
			main_started = true;
			main_domain_ = orion_irq_domain;
			installed_ = handle_arch_irq;
			main_masks_at_start[0] = regs_at(0xe0001000)[1];
			main_masks_at_start[1] = regs_at(0xe0001010)[1];
			bridge_started =
				orion_bridge_irq_init(node("/bridge-intc@e0002000"), node("/main-intc@e0001000"));
			bridge_at_start[0] = regs_at(0xe0002000)[0];
			bridge_at_start[1] = regs_at(0xe0002000)[1];
		}
		orion_irq_domain = main_domain_;
		// The tree's fixed clocks are registered once, like the
		// controllers: the framework keeps them for good.
		if (!clocks_started_) {
			of_fixed_clk_setup(node("/tclk"));
			of_fixed_clk_setup(node("/zero-clk"));
			clocks_started_ = true;
		}
	}
	~orion_soc()
	{
		// The hooks go back as they were found: an enclosing fixture's
		// driver may still let go of its mapping afterwards.
		unit_iomap_hook = saved_iomap_;
		unit_iounmap_hook = saved_iounmap_;
		outer_iounmap = saved_outer_;
		set_root(saved_root_);
		handle_arch_irq = saved_handler_;
		orion_irq_domain = saved_domain_;
	}
	orion_soc(const orion_soc &) = delete;
	orion_soc &operator=(const orion_soc &) = delete;

	static struct device_node *node(const char *path) { return of_find_node_by_path(path); }
	// The tree's 200 MHz clock: how many consumer handles it has (the
	// provider's own not counted) and its enable count.
	static unsigned int tclk_users()
	{
		unsigned int n = 0;
		struct clk *clk;
		list_for_each_entry(clk, &tclk()->core->clks, clks_node)
			n++;
		return n - 1;
	}
	static unsigned int tclk_enables() { return __clk_get_enable_count(tclk()); }
	static struct clk *tclk() { return __clk_lookup("orion-fixture-tclk"); }
	// The handler the main controller installed when it started.
	static void (*installed_handler())(struct pt_regs *) { return installed_; }

private:
	static void set_root(struct device_node *root)
	{
		of_root = root;
		memset(phandle_cache, 0, sizeof(phandle_cache));
	}

	struct device_node *saved_root_;
	void (*saved_handler_)(struct pt_regs *);
	struct irq_domain *saved_domain_;
	void __iomem *(*saved_iomap_)(struct device_node *node, int index);
	bool (*saved_iounmap_)(volatile void __iomem *addr);
	bool (*saved_outer_)(volatile void __iomem *addr);
	static inline struct irq_domain *main_domain_;
	static inline void (*installed_)(struct pt_regs *);
	static inline bool clocks_started_;
};

} // namespace orion_test
