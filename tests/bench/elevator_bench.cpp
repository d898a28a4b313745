// The I/O scheduler framework's request hash: a look-up among 64 hashed
// requests on a queue with the tests' FIFO scheduler attached.
#include "bench.h"

#include <ovrin/blk-mq.h>
#include <ovrin/elevator.h>
#include <ovrin/err.h>
#include <ovrin/printk.h>
#include <tests/fixtures/block/memdisk.h>

#include "../unit/block/fifo_elevator.h"

OVTEST(bench, elv_rqhash_find)
{
	constexpr unsigned nr = 64, rounds = 1000;
	fifo_elv::registered fifo("fifo");
	struct memdisk_config cfg = {.name = "memdisk0", .capacity = 4096};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	ASSERT_EQ(elevator_switch(q, &fifo.type), 0);
	struct request *rqs[nr];
	for (unsigned i = 0; i < nr; i++) {
		rqs[i] = blk_mq_alloc_request(q, REQ_OP_WRITE, BLK_MQ_REQ_NOWAIT);
		ASSERT_TRUE(!IS_ERR(rqs[i]));
		rqs[i]->__sector = sector_t(i) * 16;
		rqs[i]->__data_len = 4096;
		elv_rqhash_add(q, rqs[i]);
	}
	unsigned found = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		found += elv_rqhash_find(q, sector_t(i % nr) * 16 + 8) != nullptr;
	ovbench_stop("block.elv_rqhash_find_64", rounds, "find");
	if (found != rounds)
		pr_err("rqhash bench: %u of %u found\n", found, rounds);
	for (struct request *rq : rqs) {
		elv_rqhash_del(q, rq);
		blk_mq_free_request(rq);
	}
	elevator_switch(q, nullptr);
	memdisk_destroy(md);
}
