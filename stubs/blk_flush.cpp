// Stand-in for flush sequencing until it is built: a request carrying a
// cache flush or FUA goes to the driver as it is, on its hardware
// context's dispatch list, so the driver itself honours the flags (the
// caller runs the queue).
#include "../block/blk.h"

extern "C" {

void blk_insert_flush(struct request *rq)
{
	blk_mq_request_bypass_insert(rq, false, false);
}

} // extern "C"
