// The data cache on for the cache-maintenance tests: one naturally aligned
// MiB of RAM is mapped write-back cacheable at its own address (the kernel's
// linear map in this image) and uncached at a second address, through
// which a test sees what memory holds; the rest of the identity map stays
// uncached (code, stacks and other tests' data never enter the cache), the
// kernel's vmalloc and fixmap tables are used as they are, and a user
// table's pairs where a test gives one.  On the simulator's cache model a
// missing clean or invalidate shows as stale memory; QEMU keeps memory
// current, so only the outcome of correct maintenance can be checked there,
// and so on the simulator run without its cache model, which tells the
// image through its configuration register (modelled() says which).
#pragma once

#include "ovtest.h"

#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <asm/domain.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>

namespace cachetest {

inline u32 world_l1[4096] __aligned(16384);

// The simulator's configuration register (beside its scratch register;
// not on a real board): bit 0 says the caches' contents are modelled.
inline constexpr unsigned long SIM_CONFIG = 0xf1020f08;
inline constexpr u32 SIM_CONFIG_CACHE_MODEL = 1;

// Whether stale memory can show.  On the simulator without its model the
// checks of it are skipped, and the case says so.
inline bool modelled()
{
	if (ovtest_platform_on_qemu())
		return false;
	if (*reinterpret_cast<volatile u32 *>(SIM_CONFIG) & SIM_CONFIG_CACHE_MODEL)
		return true;
	ovtest_printf("cache model off (ovrin-sim without --cache-model): what memory holds is not checked\n");
	return false;
}

// The L2 set-up's state (the extra-features register, the outer-cache
// operations) as found, put back at the end of the scope.
class l2_state {
public:
	l2_state() : extra_(get_extra_features()), outer_(outer_cache), config_(*L2_CONFIG) {}
	~l2_state()
	{
		set_extra_features(extra_);
		outer_cache = outer_;
		*L2_CONFIG = config_;
	}
	l2_state(const l2_state &) = delete;
	l2_state &operator=(const l2_state &) = delete;
	// The L2 on, writing back (the Kirkwood's forced write-through off).
	static void write_back_on()
	{
		*L2_CONFIG = *L2_CONFIG & ~L2_WRITETHROUGH;
		set_extra_features(get_extra_features() | FEROCEON_L2_ENABLE);
	}

private:
	// The Kirkwood's L2 configuration register, reached with the MMU off
	// or through the uncached identity map.
	static inline volatile u32 *const L2_CONFIG = reinterpret_cast<volatile u32 *>(0xf1020128);
	static constexpr u32 L2_WRITETHROUGH = 1 << 4;
	unsigned long extra_;
	struct outer_cache_fns outer_;
	u32 config_;
};

// The simulated Kirkwood has an L2 whose contents the model keeps; the
// Orion5x board (an older core ID) has none.
inline bool l2_modelled()
{
	return modelled() && (cp15_read<0>() >> 24) == 0x56; // main ID: Marvell
}

class cached_world {
public:
	static constexpr unsigned ORDER = 8; // 1 MiB, aligned to itself

	explicit cached_world(const pmd_t *user_pgd = nullptr) : user_pgd_(user_pgd)
	{
		block_ = alloc_pages(GFP_KERNEL, ORDER);
		base_ = reinterpret_cast<unsigned long>(page_address(block_));
	}
	~cached_world()
	{
		if (on_)
			off();
		__free_pages(block_, ORDER);
	}
	cached_world(const cached_world &) = delete;
	cached_world &operator=(const cached_world &) = delete;

	// MMU and data cache on; every domain a client, the system-protection
	// bit set as on the booted system.
	void on()
	{
		// The table as the kernel's and the user's are now.
		const unsigned mib = base_ >> SECTION_SHIFT;
		// The view: the first MiB above 2.5 GiB that nothing maps.
		view_mib_ = 0xa00;
		while (swapper_pg_dir[view_mib_] || (user_pgd_ && user_pgd_[view_mib_]))
			view_mib_++;
		const unsigned vmalloc_first = VMALLOC_START >> SECTION_SHIFT;
		for (unsigned i = 0; i < 4096; i++) {
			if (user_pgd_ && user_pgd_[i])
				world_l1[i] = user_pgd_[i];
			else if (i == mib)
				world_l1[i] = i << SECTION_SHIFT | SECTION_WRITEBACK;
			else if (i == view_mib_)
				world_l1[i] = mib << SECTION_SHIFT | SECTION_UNCACHED;
			else if (i >= vmalloc_first && swapper_pg_dir[i])
				world_l1[i] = swapper_pg_dir[i];
			else
				world_l1[i] = i << SECTION_SHIFT | SECTION_UNCACHED;
		}
		old_dacr_ = get_domain();
		old_ctrl_ = get_cr();
		set_domain(0x55555555);
		set_ttbr(reinterpret_cast<unsigned long>(world_l1));
		local_flush_tlb_all();
		set_cr((old_ctrl_ & ~CR_R) | CR_S | CR_M | CR_C);
		on_ = true;
	}
	// Everything written back and dropped, then caches and MMU off.
	void off()
	{
		feroceon_flush_kern_cache_all();
		set_cr(old_ctrl_);
		local_flush_tlb_all();
		set_domain(old_dacr_);
		on_ = false;
	}

	struct page *pg(unsigned i) const { return block_ + i; }
	u32 *word(unsigned page, unsigned index) const
	{
		return reinterpret_cast<u32 *>(base_ + page * PAGE_SIZE) + index;
	}
	phys_addr_t phys(const void *linear) const { return __pa(linear); }
	// What memory holds at a linear address of the block (while on).
	u32 memory(const volatile void *linear) const
	{
		unsigned long off = reinterpret_cast<unsigned long>(linear) - base_;
		return *reinterpret_cast<const volatile u32 *>((view_mib_ << SECTION_SHIFT) + off);
	}
	// A write straight to memory past the caches, as a device's.
	void write_memory(const volatile void *linear, u32 v) const
	{
		unsigned long off = reinterpret_cast<unsigned long>(linear) - base_;
		*reinterpret_cast<volatile u32 *>((view_mib_ << SECTION_SHIFT) + off) = v;
	}
	u8 memory_byte(const volatile void *linear) const
	{
		unsigned long off = reinterpret_cast<unsigned long>(linear) - base_;
		return *reinterpret_cast<const volatile u8 *>((view_mib_ << SECTION_SHIFT) + off);
	}

private:
	static constexpr u32 SECTION_UNCACHED = 0xc12; // full access, domain 0
	static constexpr u32 SECTION_WRITEBACK = 0xc1e;
	const pmd_t *user_pgd_;
	struct page *block_;
	unsigned long base_;
	unsigned view_mib_ = 0;
	u32 old_dacr_ = 0, old_ctrl_ = 0;
	bool on_ = false;
};

// A store that leaves its line dirty in the data cache: the line is read
// first, as the cache may allocate on read misses only.
inline void dirty(volatile u32 *p, u32 v)
{
	(void)*p;
	*p = v;
}

} // namespace cachetest
