// The "mq" tree of a registered disk: one directory per hardware queue
// with its three files, and the processor's software context once, below
// the hardware queue of the default type, even when read or polled maps
// give the processor further hardware queues.
#include "block_fixture.h"
#include "../drivers/base/dm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/genhd.h>
#include <ovrin/kobject.h>
#include <ovrin/sprintf.h>

#include "../../../block/blk.h"

using namespace blocktest;

namespace {

struct mq_layout {
	const char *what;
	bool read_queue;
	bool poll;
	unsigned hw_queues; // directories under "mq"
};

constexpr mq_layout layouts[] = {
	{"default only", false, false, 1},
	{"default and poll", false, true, 2},
	{"default and read", true, false, 2},
	{"default, read and poll", true, true, 3},
};

} // namespace

// Each hardware queue shows its tag counts and processor; only the
// default queue holds "cpu0"; adding and deleting the disk warns of
// nothing and leaves the context where it belongs.
OVTEST(mq_sysfs, context_under_default_queue_only)
{
	dmtest::ready();
	memdisk_block_init();
	for (const mq_layout &l : layouts) {
		ovtest_capture_start();
		struct memdisk *md = disk({.name = "mqsys", .read_queue = l.read_queue, .poll = l.poll});
		ovtest_capture_stop();
		ASSERT_TRUE(!IS_ERR(md));
		struct kobject *dev = &disk_to_dev(md->disk)->kobj;
		struct request_queue *q = md->disk->queue;
		EXPECT_FALSE(ovtest_captured_contains("already in sysfs"));
		EXPECT_FALSE(ovtest_captured_contains("WARNING"));
		EXPECT_TRUE(q->mq_sysfs_init_done);
		EXPECT_EQ(q->nr_hw_queues, l.hw_queues);

		char path[32], buf[32];
		for (unsigned i = 0; i < l.hw_queues; i++) {
			snprintf(path, sizeof path, "mq/%u/nr_tags", i);
			EXPECT_EQ(dmtest::read(dev, path, buf, sizeof buf), 3);
			EXPECT_STREQ(buf, "64\n");
			snprintf(path, sizeof path, "mq/%u/nr_reserved_tags", i);
			EXPECT_EQ(dmtest::read(dev, path, buf, sizeof buf), 2);
			EXPECT_STREQ(buf, "0\n");
			snprintf(path, sizeof path, "mq/%u/cpu_list", i);
			EXPECT_EQ(dmtest::read(dev, path, buf, sizeof buf), 2);
			EXPECT_STREQ(buf, "0\n");
			snprintf(path, sizeof path, "mq/%u/cpu0", i);
			EXPECT_EQ(dmtest::exists(dev, path), i == 0);
		}
		snprintf(path, sizeof path, "mq/%u", l.hw_queues);
		EXPECT_FALSE(dmtest::exists(dev, path));

		// The context's directory is the default queue's child.
		struct blk_mq_ctx *ctx = &q->queue_ctx[0];
		EXPECT_TRUE(ctx->kobj.parent == &q->queue_hw_ctx[0]->kobj);
		EXPECT_TRUE(ctx->kobj.state_in_sysfs);

		// A change of the hardware queues takes the directories away and
		// puts them back the same.
		blk_mq_sysfs_unregister(q);
		EXPECT_FALSE(dmtest::exists(dev, "mq/0"));
		EXPECT_FALSE(ctx->kobj.state_in_sysfs);
		ovtest_capture_start();
		EXPECT_EQ(blk_mq_sysfs_register(q), 0);
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains("already in sysfs"));
		EXPECT_TRUE(dmtest::exists(dev, "mq/0/cpu0"));
		if (l.hw_queues > 1)
			EXPECT_FALSE(dmtest::exists(dev, "mq/1/cpu0"));
		EXPECT_TRUE(ctx->kobj.parent == &q->queue_hw_ctx[0]->kobj);

		ovtest_capture_start();
		memdisk_destroy(md);
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains("WARNING"));
		EXPECT_FALSE(ovtest_captured_contains("kobject"));
	}
}

// A queue whose "mq" tree cannot be built is refused whole: the error
// comes back, and neither "queue" nor its debugfs directory stays behind,
// so that the disk can register its queue again once the way is clear.
OVTEST(mq_sysfs, a_failed_mq_tree_unwinds_the_registration)
{
	dmtest::ready();
	memdisk_block_init();
	struct memdisk *md = disk({.name = "mqfail"});
	ASSERT_TRUE(!IS_ERR(md));
	struct gendisk *gd = md->disk;
	struct request_queue *q = gd->queue;
	struct kobject *dev = &disk_to_dev(gd)->kobj;
	blk_unregister_queue(gd);
	ASSERT_TRUE(!dmtest::exists(dev, "queue"));
	// Something else took the name "mq" in the disk's directory.
	struct kobject *squatter = kobject_create_and_add("mq", dev);
	ASSERT_TRUE(squatter != nullptr);
	ovtest_capture_start();
	EXPECT_EQ(blk_register_queue(gd), -EEXIST);
	ovtest_capture_stop();
	EXPECT_FALSE(blk_queue_flag(q, QUEUE_FLAG_REGISTERED));
	EXPECT_FALSE(q->mq_sysfs_init_done);
	EXPECT_FALSE(dmtest::exists(dev, "queue"));
	EXPECT_FALSE(q->kobj.state_in_sysfs);
	EXPECT_TRUE(q->debugfs_dir == nullptr);
	kobject_put(squatter);

	ovtest_capture_start();
	EXPECT_EQ(blk_register_queue(gd), 0);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("already in sysfs"));
	EXPECT_FALSE(ovtest_captured_contains("WARNING"));
	EXPECT_TRUE(dmtest::exists(dev, "queue/nr_requests"));
	EXPECT_TRUE(dmtest::exists(dev, "mq/0/nr_tags"));
	ovtest_capture_start();
	memdisk_destroy(md);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("WARNING"));
	EXPECT_FALSE(ovtest_captured_contains("kobject"));
}
