// Stand-in for the block layer's plugs until it is built: nothing is ever
// held back, so a flush has nothing to submit.
#include <ovrin/blkdev.h>

extern "C" void blk_flush_plug_list(struct blk_plug *, bool) {}
