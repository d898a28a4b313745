// Stand-in for I/O contexts until they are built: no task has one, so no
// request is linked to one and a queue whose scheduler goes has no links
// to drop.
#include <ovrin/iocontext.h>

#include "../block/blk.h"

extern "C" {

void ioc_clear_queue(struct request_queue *) {}

void get_io_context(struct io_context *) {}

void put_io_context(struct io_context *) {}

struct io_cq *ioc_lookup_icq(struct io_context *, struct request_queue *)
{
	return nullptr;
}

struct io_cq *ioc_create_icq(struct io_context *, struct request_queue *, gfp_t)
{
	return nullptr;
}

} // extern "C"
