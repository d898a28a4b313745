// vm.block_dump: while it is set, every bio with data that submit_bio
// takes is logged with its submitter, direction, first sector, disk and
// size; a bio without data, or any bio while it is clear, is not.
#include "mq_fixture.h"

#include <ovrin/err.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/writeback.h>

using namespace mqtest;

OVTEST(block_dump, logs_each_bio_with_data_while_set)
{
	one_page pg;
	struct memdisk *md = disk({.name = "dumpdisk", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	const struct {
		const char *what;
		int dump;
		unsigned op;
		sector_t sector;
		unsigned sectors;
		const char *line; // the part after "comm(pid): ", or nullptr for none
	} rows[] = {
		{"a read while set", 1, REQ_OP_READ, 16, 8, "READ block 16 on dumpdisk (8 sectors)\n"},
		{"a write while set", 1, REQ_OP_WRITE, 40, 2, "WRITE block 40 on dumpdisk (2 sectors)\n"},
		{"a flush has no data", 1, REQ_OP_WRITE | REQ_PREFLUSH, 0, 0, nullptr},
		{"a read while clear", 0, REQ_OP_READ, 16, 8, nullptr},
	};
	int saved_dump = block_dump, saved_level = console_loglevel;
	console_loglevel = 8; // debug messages reach the console
	char who[48];
	snprintf(who, sizeof who, "%s(%d): ", current->comm, task_pid_nr(current));
	for (const auto &row : rows) {
		t->context = row.what;
		block_dump = row.dump;
		struct ending e = {};
		struct bio *bio = sector_bio(md, row.op, row.sector, row.sectors, pg.page, &e);
		ovtest_capture_start();
		submit_bio(bio);
		ovtest_capture_stop();
		block_dump = saved_dump;
		settle();
		bio_put(bio);
		EXPECT_EQ(e.calls, 1);
		if (row.line) {
			char want[128];
			snprintf(want, sizeof want, "%s%s", who, row.line);
			EXPECT_LOGGED(want);
		} else {
			EXPECT_FALSE(ovtest_captured_contains(" on dumpdisk ("));
		}
	}
	console_loglevel = saved_level;
	memdisk_destroy(md);
}
