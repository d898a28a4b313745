// Stand-in for disk events: no disk has event state, so nothing is polled
// or reported and blocking does nothing.
#include <ovrin/genhd.h>

extern "C" {

void disk_alloc_events(struct gendisk *) {}
void disk_add_events(struct gendisk *) {}
void disk_del_events(struct gendisk *) {}
void disk_release_events(struct gendisk *) {}
void disk_block_events(struct gendisk *) {}
void disk_unblock_events(struct gendisk *) {}
void disk_flush_events(struct gendisk *, unsigned int) {}

} // extern "C"
