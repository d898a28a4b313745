// Device mappings: ioremap and iounmap of one page of registers (a new
// vmalloc-space area, its page entry, the whole-cache flush of the virtually
// indexed cache; then the unmap, with the lazy purges included).
#include "bench.h"

#include <asm/io.h>

OVTEST(bench, ioremap_iounmap_page)
{
	constexpr unsigned rounds = 500;
	constexpr phys_addr_t regs = 0xf1020000;
	iounmap(ioremap(regs, 4096)); // the area's page table exists before measuring
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		void __iomem *p = ioremap(regs, 4096);
		ovbench_keep(p);
		iounmap(p);
	}
	ovbench_stop("ioremap_iounmap.page", rounds, "pair");
}
