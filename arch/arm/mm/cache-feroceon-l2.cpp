// The Feroceon L2: a physically indexed outer cache with range operations.
// A hardware range operation takes the first and last line as virtual
// addresses inside one page, in two writes nothing may come between, and
// covers at most 1024 bytes; the range operations here cut physical ranges
// into such steps.
#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <asm/io.h>
#include <asm/tlbflush.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/irqflags.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/printk.h>

extern "C" {
constinit struct outer_cache_fns outer_cache = {};
EXPORT_SYMBOL_GPL(outer_cache);
}

namespace {

constexpr unsigned long CACHE_LINE_SIZE = 32;
constexpr unsigned long MAX_RANGE_SIZE = 1024;
// The L2 is used write-back on this build.
constinit int l2_wt_override;

// The hardware range takes virtual addresses: the physical start page is
// mapped for the two writes, with interrupts masked between them.
template <int crm>
void l2_pa_range(unsigned long start, unsigned long end)
{
	unsigned long va = reinterpret_cast<unsigned long>(kmap_atomic_pfn(start >> PAGE_SHIFT));
	unsigned long va_start = va + (start & ~PAGE_MASK);
	unsigned long va_end = va_start + (end - start);
	unsigned long flags = arch_local_irq_save();
	__asm__ __volatile__("mcr p15, 1, %0, c15, c%c2, 4\n\t"
			     "mcr p15, 1, %1, c15, c%c2, 5"
			     :
			     : "r"(va_start), "r"(va_end), "i"(crm)
			     : "memory");
	arch_local_irq_restore(flags);
	kunmap_atomic(reinterpret_cast<void *>(va));
}

void l2_clean_pa_range(unsigned long start, unsigned long end)
{
	l2_pa_range<9>(start, end);
}

void l2_inv_pa_range(unsigned long start, unsigned long end)
{
	l2_pa_range<11>(start, end);
}

void l2_clean_inv_pa(unsigned long addr)
{
	__asm__ __volatile__("mcr p15, 1, %0, c15, c10, 3" : : "r"(addr) : "memory");
}

void l2_inv_all()
{
	__asm__ __volatile__("mcr p15, 1, %0, c15, c11, 0" : : "r"(0) : "memory");
}

} // namespace

// The end of the next hardware step from start (both line aligned): within
// 1024 bytes and within start's page.
extern "C" unsigned long feroceon_l2_range_end(unsigned long start, unsigned long end)
{
	unsigned long range_end = end;
	if (range_end > start + MAX_RANGE_SIZE)
		range_end = start + MAX_RANGE_SIZE;
	if (range_end > (start | (PAGE_SIZE - 1)) + 1)
		range_end = (start | (PAGE_SIZE - 1)) + 1;
	return range_end;
}

extern "C" void feroceon_l2_inv_range(unsigned long start, unsigned long end)
{
	// Lines shared with data outside the range are written back first.
	if (start & (CACHE_LINE_SIZE - 1)) {
		l2_clean_inv_pa(start & ~(CACHE_LINE_SIZE - 1));
		start = (start | (CACHE_LINE_SIZE - 1)) + 1;
	}
	if (start < end && end & (CACHE_LINE_SIZE - 1)) {
		l2_clean_inv_pa(end & ~(CACHE_LINE_SIZE - 1));
		end &= ~(CACHE_LINE_SIZE - 1);
	}
	while (start < end) {
		unsigned long range_end = feroceon_l2_range_end(start, end);
		l2_inv_pa_range(start, range_end - CACHE_LINE_SIZE);
		start = range_end;
	}
	dsb_wb();
}

extern "C" void feroceon_l2_clean_range(unsigned long start, unsigned long end)
{
	if (!l2_wt_override) {
		start &= ~(CACHE_LINE_SIZE - 1);
		end = (end + CACHE_LINE_SIZE - 1) & ~(CACHE_LINE_SIZE - 1);
		while (start != end) {
			unsigned long range_end = feroceon_l2_range_end(start, end);
			l2_clean_pa_range(start, range_end - CACHE_LINE_SIZE);
			start = range_end;
		}
	}
	dsb_wb();
}

extern "C" void feroceon_l2_flush_range(unsigned long start, unsigned long end)
{
	start &= ~(CACHE_LINE_SIZE - 1);
	end = (end + CACHE_LINE_SIZE - 1) & ~(CACHE_LINE_SIZE - 1);
	while (start != end) {
		unsigned long range_end = feroceon_l2_range_end(start, end);
		if (!l2_wt_override)
			l2_clean_pa_range(start, range_end - CACHE_LINE_SIZE);
		l2_inv_pa_range(start, range_end - CACHE_LINE_SIZE);
		start = range_end;
	}
	dsb_wb();
}

namespace {

// Turning the L2 on under running caches: the level-1 caches are emptied
// and switched off around the L2's invalidation, then switched back.
void enable_l2()
{
	unsigned long flags = arch_local_irq_save();
	unsigned long cr = get_cr();
	bool d_on = cr & CR_C, i_on = cr & CR_I;
	if (d_on) {
		feroceon_flush_kern_cache_all();
		set_cr(get_cr() & ~CR_C);
	}
	if (i_on) {
		set_cr(get_cr() & ~CR_I);
		__asm__ __volatile__("mcr p15, 0, %0, c7, c5, 0" : : "r"(0) : "memory");
	}
	l2_inv_all();
	set_extra_features(get_extra_features() | FEROCEON_L2_ENABLE);
	if (i_on)
		set_cr(get_cr() | CR_I);
	if (d_on)
		set_cr(get_cr() | CR_C);
	arch_local_irq_restore(flags);
}

} // namespace

extern "C" void feroceon_l2_init(int wt_override)
{
	l2_wt_override = wt_override;
	unsigned long u = get_extra_features();
	if (!(u & FEROCEON_L2_PREFETCH_DISABLE)) {
		pr_info("Feroceon L2: Disabling L2 prefetch.\n");
		set_extra_features(u | FEROCEON_L2_PREFETCH_DISABLE);
	}
	outer_cache.inv_range = feroceon_l2_inv_range;
	outer_cache.clean_range = feroceon_l2_clean_range;
	outer_cache.flush_range = feroceon_l2_flush_range;
	if (!(get_extra_features() & FEROCEON_L2_ENABLE)) {
		pr_info("Feroceon L2: Enabling L2\n");
		enable_l2();
	} else {
		pr_err("[Firmware Bug]: Feroceon L2: bootloader left the L2 cache on!\n");
	}
	pr_info("Feroceon L2: Cache support initialised%s.\n", l2_wt_override ? ", in WT override mode" : "");
}

// The L2 as the device tree describes it: the Kirkwood's configuration
// register is taken out of forced write-through first.
extern "C" int feroceon_of_init(void)
{
	static const struct of_device_id feroceon_ids[] = {
		{.name = "", .type = "", .compatible = "marvell,kirkwood-cache", .data = nullptr},
		{.name = "", .type = "", .compatible = "marvell,feroceon-cache", .data = nullptr},
		{},
	};
	constexpr u32 L2_WRITETHROUGH_KIRKWOOD = 1 << 4;

	struct device_node *node = of_find_matching_node(nullptr, feroceon_ids);
	if (node && of_device_is_compatible(node, "marvell,kirkwood-cache")) {
		void __iomem *base = of_iomap(node, 0);
		if (!base)
			return -ENOMEM;
		writel_relaxed(readl_relaxed(base) & ~L2_WRITETHROUGH_KIRKWOOD, base);
	}
	feroceon_l2_init(0);
	return 0;
}

extern "C" void outer_disable(void)
{
	WARN_ON(!irqs_disabled());
	if (outer_cache.disable)
		outer_cache.disable();
}
