// The trace events of io_uring, the flusher and the extent-mapping
// library: each class's writer fed known arguments into an instance and
// read back as its "trace" line, and the layouts "format" shows.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "available_events.h"
#include "events_fixture.h"

#include "../../../../fs/writeback_internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/fs.h>
#include <ovrin/iomap.h>
#include <ovrin/jiffies.h>
#include <ovrin/kdev_t.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/writeback.h>

using namespace traceevtest;

namespace {

char trace_text[8192];

} // namespace

OVTEST(fs_events, each_class_renders_its_record)
{
	instance e("fs-classes");
	ASSERT_TRUE(e.tr);
	static int ring, request, other;
	void *ctx = &ring, *req = &request, *work = &other;

	static struct backing_dev_info bdi = {};
	bdi.dev = reinterpret_cast<struct device *>(&bdi);
	strscpy(bdi.dev_name, "8:16", sizeof bdi.dev_name);
	static struct bdi_writeback wb = {};
	wb.bdi = &bdi;
	static struct super_block sb = {};
	sb.s_dev = MKDEV(8, 17);
	sb.s_bdi = &bdi;
	static struct wb_writeback_work periodic = {};
	periodic.nr_pages = 1024;
	periodic.sb = &sb;
	periodic.sync_mode = WB_SYNC_ALL;
	periodic.for_kupdate = 1;
	periodic.range_cyclic = 1;
	periodic.reason = WB_REASON_PERIODIC;
	// No superblock, and a reason without a name.
	static struct wb_writeback_work foreign = {};
	foreign.nr_pages = -1;
	foreign.for_background = 1;
	foreign.reason = WB_REASON_FOREIGN_FLUSH;
	static struct inode inode = {};
	inode.i_sb = &sb;
	inode.i_ino = 42;
	inode.i_state = I_DIRTY_PAGES | I_SYNC | I_QUEUED_FOR_IO;
	inode.dirtied_when = jiffies - 3 * HZ;
	inode.i_size = 0x3000;
	static struct block_device bdev = {};
	bdev.bd_dev = MKDEV(8, 16);
	static struct iomap mapped = {};
	mapped.addr = 0x100000;
	mapped.offset = 0x2000;
	mapped.length = 4096;
	mapped.type = IOMAP_TYPE_MAPPED;
	mapped.flags = IOMAP_FLAG_NEW | IOMAP_FLAG_DIRTY | IOMAP_FLAG_SIZE_CHANGED;
	mapped.bdev = &bdev;
	// A hole: no address, no device, no flags.
	static struct iomap hole = {};
	hole.addr = IOMAP_NULL_ADDR;
	void *fn = reinterpret_cast<void *>(schedule);
	void *caller = reinterpret_cast<void *>(reinterpret_cast<unsigned long>(fn) + 8);

	const struct {
		const char *name;
		bool fired;
		const char *line; // after "name: "
	} cases[] = {
		{"io_uring_create", fire(e.tr, "io_uring", "io_uring_create", 3, ctx, u32(8), u32(16), u32(2)),
		 text("ring %px, fd 3 sq size 8, cq size 16, flags 2\n", ctx)},
		{"io_uring_register",
		 fire(e.tr, "io_uring", "io_uring_register", ctx, 2u, 4u, 0u, true, -22L),
		 text("ring %px, opcode 2, nr_user_files 4, nr_user_bufs 0, eventfd 1, ret -22\n", ctx)},
		{"io_uring_file_get", fire(e.tr, "io_uring", "io_uring_file_get", ctx, 5), text("ring %px, fd 5\n", ctx)},
		{"io_uring_queue_async_work", fire(e.tr, "io_uring", "io_uring_queue_async_work", ctx, 1, req, work, u32(16)),
		 text("ring %px, request %px, flags 16, hashed queue, work %px\n", ctx, req, work)},
		{"io_uring_queue_async_work", fire(e.tr, "io_uring", "io_uring_queue_async_work", ctx, 0, req, work, u32(0)),
		 text("ring %px, request %px, flags 0, normal queue, work %px\n", ctx, req, work)},
		{"io_uring_defer", fire(e.tr, "io_uring", "io_uring_defer", ctx, req, u64(0x100000002ULL)),
		 text("ring %px, request %px user_data 4294967298\n", ctx, req)},
		{"io_uring_link", fire(e.tr, "io_uring", "io_uring_link", ctx, req, work),
		 text("ring %px, request %px linked after %px\n", ctx, req, work)},
		{"io_uring_cqring_wait", fire(e.tr, "io_uring", "io_uring_cqring_wait", ctx, 4),
		 text("ring %px, min_events 4\n", ctx)},
		{"io_uring_fail_link", fire(e.tr, "io_uring", "io_uring_fail_link", req, work),
		 text("request %px, link %px\n", req, work)},
		{"io_uring_complete", fire(e.tr, "io_uring", "io_uring_complete", ctx, u64(0xdeadbeefcafeULL), -11, u32(3)),
		 text("ring %px, user_data 0xdeadbeefcafe, result -11, cflags 3\n", ctx)},
		{"io_uring_submit_sqe",
		 fire(e.tr, "io_uring", "io_uring_submit_sqe", ctx, req, u8(22), u64(7), u32(4), true, false),
		 text("ring %px, req %px, op 22, data 0x7, flags 4, non block 1, sq_thread 0\n", ctx, req)},
		{"io_uring_poll_arm", fire(e.tr, "io_uring", "io_uring_poll_arm", ctx, req, u8(6), u64(9), 0x41, 0x1),
		 text("ring %px, req %px, op 6, data 0x9, mask 0x41, events 0x1\n", ctx, req)},
		{"io_uring_task_add", fire(e.tr, "io_uring", "io_uring_task_add", ctx, u8(6), u64(9), 0x41),
		 text("ring %px, op 6, data 0x9, mask 41\n", ctx)},
		{"writeback_start", fire(e.tr, "writeback", "writeback_start", &wb, &periodic),
		 "bdi 8:16: sb_dev 8:17 nr_pages=1024 sync_mode=1 kupdate=1 range_cyclic=1 background=0 reason=periodic "
		 "cgroup_ino=1\n"},
		{"writeback_queue", fire(e.tr, "writeback", "writeback_queue", &wb, &foreign),
		 "bdi 8:16: sb_dev 0:0 nr_pages=-1 sync_mode=0 kupdate=0 range_cyclic=0 background=1 reason=0x7 "
		 "cgroup_ino=1\n"},
		{"writeback_pages_written", fire(e.tr, "writeback", "writeback_pages_written", 1000L), "1000\n"},
		{"writeback_wake_background", fire(e.tr, "writeback", "writeback_wake_background", &wb),
		 "bdi 8:16: cgroup_ino=1\n"},
		{"writeback_sb_inodes_requeue", fire(e.tr, "writeback", "writeback_sb_inodes_requeue", &inode),
		 text("bdi 8:16: ino=42 state=I_DIRTY_PAGES|I_SYNC|I_QUEUED_FOR_IO dirtied_when=%lu age=3 cgroup_ino=1\n",
		      inode.dirtied_when)},
		{"iomap_readpage", fire(e.tr, "iomap", "iomap_readpage", &inode, 1), "dev 8:17 ino 0x2a nr_pages 1\n"},
		{"iomap_writepage", fire(e.tr, "iomap", "iomap_writepage", &inode, 0x2000UL, 4096u),
		 "dev 8:17 ino 0x2a size 0x3000 offset 2000 length 1000\n"},
		{"iomap_apply_dstmap", fire(e.tr, "iomap", "iomap_apply_dstmap", &inode, static_cast<const struct iomap *>(&mapped)),
		 "dev 8:17 ino 0x2a bdev 8:16 addr 1048576 offset 8192 length 4096 type MAPPED flags NEW|DIRTY|SIZE_CHANGED\n"},
		{"iomap_apply_srcmap", fire(e.tr, "iomap", "iomap_apply_srcmap", &inode, static_cast<const struct iomap *>(&hole)),
		 "dev 8:17 ino 0x2a bdev 0:0 addr -1 offset 0 length 0 type HOLE flags \n"},
		{"iomap_apply",
		 fire(e.tr, "iomap", "iomap_apply", &inode, loff_t(4096), loff_t(8192), unsigned(IOMAP_OP_WRITE | IOMAP_OP_DIRECT),
		      static_cast<const void *>(fn), fn, reinterpret_cast<unsigned long>(caller)),
		 text("dev 8:17 ino 0x2a pos 4096 length 8192 flags WRITE|DIRECT (0x11) ops %ps caller %pS actor %ps\n", fn,
		      caller, fn)},
	};
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	traceevtest::expect_lines_in_order(t, trace_text, cases);
}

OVTEST(fs_events, formats_place_fields_as_published)
{
	instance e("fs-formats");
	ASSERT_TRUE(e.tr);
	static char buf[2048];
	const struct {
		const char *path, *part;
	} cases[] = {
		// The 64-bit user data aligned after the opcode; the two flags packed.
		{"events/io_uring/io_uring_submit_sqe/format",
		 "\tfield:void * req;\toffset:12;\tsize:4;\tsigned:0;\n"
		 "\tfield:u8 opcode;\toffset:16;\tsize:1;\tsigned:0;\n"
		 "\tfield:u64 user_data;\toffset:24;\tsize:8;\tsigned:0;\n"
		 "\tfield:u32 flags;\toffset:32;\tsize:4;\tsigned:0;\n"
		 "\tfield:bool force_nonblock;\toffset:36;\tsize:1;\tsigned:0;\n"
		 "\tfield:bool sq_thread;\toffset:37;\tsize:1;\tsigned:0;\n\n"
		 "print fmt: \"ring %p, req %p, op %d, data 0x%llx, flags %u, non block %d, sq_thread %d\", REC->ctx, "
		 "REC->req, REC->opcode, REC->user_data, REC->flags, REC->force_nonblock, REC->sq_thread\n"},
		{"events/io_uring/io_uring_register/format", "\tfield:long ret;\toffset:28;\tsize:4;\tsigned:1;\n"},
		{"events/io_uring/io_uring_defer/format", "\tfield:u64 data;\toffset:16;\tsize:8;\tsigned:0;\n"},
		{"events/io_uring/io_uring_task_run/format",
		 "print fmt: \"ring %p, req %p, op %d, data 0x%llx\", REC->ctx, REC->req, REC->opcode, REC->user_data\n"},
		{"events/writeback/writeback_wait/format",
		 "\tfield:char name[32];\toffset:8;\tsize:32;\tsigned:0;\n"
		 "\tfield:long nr_pages;\toffset:40;\tsize:4;\tsigned:1;\n"
		 "\tfield:dev_t sb_dev;\toffset:44;\tsize:4;\tsigned:0;\n"},
		{"events/writeback/writeback_exec/format",
		 "reason=%s cgroup_ino=%lu\", REC->name, ((unsigned int) ((REC->sb_dev) >> 20)), "},
		{"events/writeback/writeback_pages_written/format",
		 "\tfield:long pages;\toffset:8;\tsize:4;\tsigned:1;\n\nprint fmt: \"%ld\", REC->pages\n"},
		{"events/writeback/writeback_sb_inodes_requeue/format", "__print_flags(REC->state, \"|\", { 1, \"I_DIRTY_SYNC\" }"},
		// The 64-bit inode number aligned after the device.
		{"events/iomap/iomap_readahead/format", "\tfield:dev_t dev;\toffset:8;\tsize:4;\tsigned:0;\n"
							"\tfield:u64 ino;\toffset:16;\tsize:8;\tsigned:0;\n"
							"\tfield:int nr_pages;\toffset:24;\tsize:4;\tsigned:1;\n\n"},
		{"events/iomap/iomap_apply_srcmap/format", "\tfield:u16 type;\toffset:48;\tsize:2;\tsigned:0;\n"
							   "\tfield:u16 flags;\toffset:50;\tsize:2;\tsigned:0;\n"
							   "\tfield:dev_t bdev;\toffset:52;\tsize:4;\tsigned:0;\n\n"},
		{"events/iomap/iomap_dio_invalidate_fail/format",
		 "print fmt: \"dev %d:%d ino 0x%llx size 0x%llx offset %lx length %x\", ((unsigned int) ((REC->dev) >> 20)), "
		 "((unsigned int) ((REC->dev) & ((1U << 20) - 1))), REC->ino, REC->size, REC->offset, REC->length\n"},
	};
	for (const auto &c : cases) {
		t->context = c.path;
		ASSERT_TRUE(e.read(c.path, buf, sizeof buf) > 0);
		EXPECT_TRUE(strstr(buf, c.part));
		if (!strstr(buf, c.part))
			printk("%s\n", buf);
	}
	static char list[16384];
	ASSERT_TRUE(eventlist::read(e, e.tr, e.dir, list, sizeof list) > 0);
	static const char *const events[] = {
		"io_uring:io_uring_create\n", "io_uring:io_uring_register\n", "io_uring:io_uring_file_get\n",
		"io_uring:io_uring_queue_async_work\n", "io_uring:io_uring_defer\n", "io_uring:io_uring_link\n",
		"io_uring:io_uring_cqring_wait\n", "io_uring:io_uring_fail_link\n", "io_uring:io_uring_complete\n",
		"io_uring:io_uring_submit_sqe\n", "io_uring:io_uring_poll_arm\n", "io_uring:io_uring_poll_wake\n",
		"io_uring:io_uring_task_add\n", "io_uring:io_uring_task_run\n", "writeback:writeback_queue\n",
		"writeback:writeback_exec\n", "writeback:writeback_start\n", "writeback:writeback_written\n",
		"writeback:writeback_wait\n", "writeback:writeback_pages_written\n",
		"writeback:writeback_wake_background\n", "writeback:writeback_sb_inodes_requeue\n",
		"iomap:iomap_readpage\n", "iomap:iomap_readahead\n", "iomap:iomap_writepage\n",
		"iomap:iomap_releasepage\n", "iomap:iomap_invalidatepage\n", "iomap:iomap_dio_invalidate_fail\n",
		"iomap:iomap_apply_dstmap\n", "iomap:iomap_apply_srcmap\n", "iomap:iomap_apply\n",
	};
	for (const char *ev : events) {
		t->context = ev;
		EXPECT_TRUE(strstr(list, ev));
	}
}
// clang-format on
