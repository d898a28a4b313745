// Shared by the page cache's files (mm/filemap): the lock-free lookup step.
#pragma once

#include <ovrin/pagemap.h>
#include <ovrin/xarray.h>

namespace filemap_detail {

// The page the cursor stands on with a reference taken, after the slot
// was read again; null when the page moved (the caller restarts at the
// cursor).  Value entries come back as they are.
struct page *get_and_recheck(struct xa_state *xas, struct page *page);

} // namespace filemap_detail
