// The partition holding a sector, as every request's accounting asks
// for it: the one found last is tried first.  Compiled for speed.
#include <ovrin/blkdev.h>
#include <ovrin/export.h>
#include <ovrin/genhd.h>
#include <ovrin/percpu-refcount.h>

namespace {

// A sector before the start wraps to far more than any partition's size
// (a partition ends inside a disk of fewer than 2^64 sectors).
bool sector_in_part(const struct hd_struct *part, sector_t sector)
{
	return sector - part->start_sect < part->nr_sects;
}

__always_inline bool part_try_get(struct hd_struct *part)
{
	return !part->partno || percpu_ref_tryget_live(&part->ref);
}

} // namespace

extern "C" {

struct hd_struct *disk_map_sector_rcu(struct gendisk *disk, sector_t sector)
{
	struct disk_part_tbl *ptbl = READ_ONCE(disk->part_tbl);
	// Only partitions are remembered, never the whole disk.
	struct hd_struct *part = READ_ONCE(ptbl->last_lookup);
	if (part && sector_in_part(part, sector) && percpu_ref_tryget_live(&part->ref))
		return part;
	for (int i = 1; i < ptbl->len; i++) {
		part = READ_ONCE(ptbl->part[i]);
		if (part && sector_in_part(part, sector)) {
			// A partition on its way out is not used; the whole
			// disk accounts the I/O instead.
			if (!part_try_get(part))
				break;
			WRITE_ONCE(ptbl->last_lookup, part);
			return part;
		}
	}
	return &disk->part0;
}
EXPORT_SYMBOL_GPL(disk_map_sector_rcu);

bool hd_struct_try_get(struct hd_struct *part)
{
	return part_try_get(part);
}

void hd_struct_put(struct hd_struct *part)
{
	if (part->partno)
		percpu_ref_put(&part->ref);
}

} // extern "C"
