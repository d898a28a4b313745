// Stand-in for memory compaction until it is built: direct compaction is
// skipped (nothing is migrated), no zone is worth compacting, and freed
// pages are never captured.
#include <ovrin/gfp.h>
#include <ovrin/mmzone.h>

#include "../mm/internal.h"
#include "reclaim.h"

extern "C" {

unsigned long stub_compaction_calls;

enum compact_result try_to_compact_pages(gfp_t, unsigned int, unsigned int, const struct alloc_context *,
					 enum compact_priority, struct page **capture)
{
	stub_compaction_calls++;
	*capture = nullptr;
	return COMPACT_SKIPPED;
}

bool compaction_zonelist_suitable(struct alloc_context *, int, int)
{
	return false;
}

void compaction_defer_reset(struct zone *, int, bool)
{
}

bool compaction_capture(struct zone *, struct page *, unsigned int, int)
{
	return false;
}

} // extern "C"
