// Test hooks of the multi-queue layer's stand-in (stubs/blk_mq.cpp).
#pragma once

#include <ovrin/bio.h>
#include <ovrin/compiler.h>

struct stub_blk_mq_record {
	unsigned submitted;   // bios handed to blk_mq_submit_bio
	sector_t last_sector; // the last one's start sector
	unsigned plug_flushes;
	unsigned requests_released; // last references dropped by tag walks
	unsigned queue_runs;
};

__BEGIN_DECLS
extern struct stub_blk_mq_record stub_blk_mq;
__END_DECLS
