// Stand-in for memory compaction and page migration until they are built:
// direct compaction is skipped (nothing is migrated), no zone is worth
// compacting, freed pages are never captured, and no migration entry can
// exist, so there is never a migration to wait for.
#include <ovrin/gfp.h>
#include <ovrin/migrate.h>
#include <ovrin/mmzone.h>

#include "../mm/internal.h"
#include "reclaim.h"

extern "C" {

void migration_entry_wait(struct mm_struct *, pmd_t *, unsigned long) {}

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
