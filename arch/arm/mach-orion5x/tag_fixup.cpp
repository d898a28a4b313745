// Memory-tag repair for the Orion5x boot loaders, which are known to hand
// over banks of size 0 or of sizes and starts off a page boundary: such a
// bank is turned into an unknown tag so the parser skips it.
#include <asm/memory.h>
#include <asm/setup.h>
#include <ovrin/printk.h>

extern "C" void tag_fixup_mem32(struct tag *t, char **)
{
	const void *limit = atags_limit;
	for_each_tag_bounded(t, t, limit) {
		// A memory tag too short for its bank is left to the parser,
		// which skips it: its bank words lie past the tag.
		if (t->hdr.tag != ATAG_MEM || t->hdr.size < tag_size(tag_mem32))
			continue;
		u32 size = t->u.mem.size, start = t->u.mem.start;
		if (!size || (size & (PAGE_SIZE - 1)) || (start & (PAGE_SIZE - 1))) {
			pr_warn("Clearing invalid memory bank %dKB@0x%08x\n", size / 1024, start);
			t->hdr.tag = 0;
		}
	}
}
