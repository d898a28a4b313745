// Stand-in for range cloning and deduplication until they are built: no
// file system shares extents, so a clone is not supported (-EOPNOTSUPP)
// and deduplication reports the same for the whole request, unless a test
// says otherwise through stub_remap.
#include <ovrin/errno.h>
#include <ovrin/remap_range.h>
#include <uapi/ovrin/fs.h>

#include "remap_range.h"

extern "C" {

struct stub_remap_record stub_remap;

loff_t vfs_clone_file_range(struct file *, loff_t, struct file *, loff_t, loff_t len, unsigned int)
{
	stub_remap.clones++;
	stub_remap.last_len = len;
	return stub_remap.clone_result ? stub_remap.clone_result : -EOPNOTSUPP;
}

int vfs_dedupe_file_range(struct file *, struct file_dedupe_range *same)
{
	stub_remap.dedupes++;
	stub_remap.last_dest_count = same->dest_count;
	if (stub_remap.dedupe_result)
		return stub_remap.dedupe_result;
	for (unsigned i = 0; i < same->dest_count; i++) {
		same->info[i].bytes_deduped = same->src_length;
		same->info[i].status = FILE_DEDUPE_RANGE_SAME;
	}
	return 0;
}

} // extern "C"
