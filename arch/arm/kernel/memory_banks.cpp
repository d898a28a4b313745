// RAM banks: what the boot data or the "mem" option reports becomes a bank
// of the boot-time memory map, cut to what a 32-bit kernel whose linear map
// starts at the RAM start can use.
#include <asm/memory.h>
#include <asm/setup.h>
#include <ovrin/cmdline.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/memblock.h>
#include <ovrin/printk.h>

namespace {

constexpr u64 PHYS_LIMIT = 0x100000000ULL;
constexpr u64 PAGE_MASK64 = ~u64(PAGE_SIZE - 1);

// The first "mem" option drops what the boot data reported.
bool usermem;

} // namespace

extern "C" int arm_add_memory(u64 start, u64 size)
{
	// Banks start on a page: round the start up and give up what that
	// costs of the size.  In the last page below 2^64 the rounding would
	// wrap to 0; such a start is refused below as it is.
	if (start <= ~0ULL - (PAGE_SIZE - 1)) {
		u64 aligned = (start + PAGE_SIZE - 1) & PAGE_MASK64;
		size = size > aligned - start ? size - (aligned - start) : 0;
		start = aligned;
	}

	if (start >= PHYS_LIMIT) {
		pr_crit("Ignoring memory at 0x%08llx outside 32-bit physical address space\n", start);
		return -EINVAL;
	}
	// The end is never computed: start + size may wrap past 2^64.
	if (size > PHYS_LIMIT - start) {
		pr_crit("Truncating memory at 0x%08llx to fit in 32-bit physical address space\n", start);
		// The last byte of the address space is not covered: the size
		// must still fit a 32-bit physical address.
		size = PHYS_LIMIT - 1 - start;
	}
	const u64 phys_offset = PHYS_OFFSET;
	if (start < phys_offset) {
		pr_info("Ignoring memory below PHYS_OFFSET: 0x%08llx-0x%08llx\n", start, start + size);
		if (start + size <= phys_offset)
			return -EINVAL;
		size -= phys_offset - start;
		start = phys_offset;
	}

	size &= PAGE_MASK64;
	if (size == 0)
		return -EINVAL;
	memblock_add(start, size);
	return 0;
}

// "mem=size[@start]": replaces every bank the boot data reported; several
// options add several banks.
extern "C" int early_mem(char *p)
{
	if (!p)
		return 1;
	if (!usermem) {
		usermem = true;
		memblock_remove(0, PHYS_ADDR_MAX);
	}

	u64 start = PHYS_OFFSET;
	char *endp;
	u64 size = memparse(p, &endp);
	if (*endp == '@')
		start = memparse(endp + 1, nullptr);
	arm_add_memory(start, size);
	return 0;
}
early_param("mem", early_mem);

extern "C" void arm_mem_option_reset(void)
{
	usermem = false;
}
