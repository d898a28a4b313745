// The MMU-on scope of the memory tests (mmu_on.h).
#include "mmu_on.h"

#include <asm/cp15.h>
#include <asm/domain.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

namespace mmtest {

namespace {

u32 mmu_l1[4096] __aligned(16384);
// The first MiB in small pages, for the stand-in of page 0.
u32 first_mib[256] __aligned(1024);

constexpr u32 SECTION_FULL_ACCESS = 0xc12; // uncached
constexpr u32 COARSE_TABLE = 0x11;
constexpr u32 SMALL_PAGE_FULL_ACCESS = 0xff2;

} // namespace

mmu_on::mmu_on(u32 *null_page)
{
	// Only the mapped ranges come from the kernel table (in this image the
	// vmalloc area starts just above its RAM): the RAM below stays
	// identity-mapped whatever other tests left in the table there.
	const u32 first = VMALLOC_START >> 20;
	for (u32 i = 0; i < 4096; i++)
		mmu_l1[i] = i >= first && swapper_pg_dir[i] ? swapper_pg_dir[i] : (i << 20 | SECTION_FULL_ACCESS);
	if (null_page) {
		for (u32 i = 0; i < 256; i++)
			first_mib[i] = i << 12 | SMALL_PAGE_FULL_ACCESS;
		first_mib[0] = reinterpret_cast<u32>(null_page) | SMALL_PAGE_FULL_ACCESS;
		mmu_l1[0] = reinterpret_cast<u32>(first_mib) | COARSE_TABLE;
	}
	old_dacr_ = get_domain();
	set_domain(0x55555555); // all client
	set_ttbr(reinterpret_cast<unsigned long>(mmu_l1));
	local_flush_tlb_all();
	old_ctrl_ = get_cr();
	set_cr((old_ctrl_ & ~CR_R) | CR_S | CR_M);
}

mmu_on::~mmu_on()
{
	set_cr(old_ctrl_);
	local_flush_tlb_all();
	set_domain(old_dacr_);
}

} // namespace mmtest
