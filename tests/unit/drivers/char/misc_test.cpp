// The misc-device registry: dynamic minors from 63 down to 0 and then
// -EBUSY, a freed number handed out again, a driver's fixed minor never
// handed out a second time (nor given back by its removal), and an open
// reaching the device that holds the minor.
#include "ovtest.h"
#include "../base/dm_fixture.h"

#include <ovrin/cdev.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/miscdevice.h>
#include <ovrin/sprintf.h>

namespace {

void registry_ready()
{
	static bool done;
	if (done)
		return;
	done = true;
	dmtest::ready();
	BUG_ON(misc_init());
	// The major goes back: other tests claim it, and opens here go to
	// the registry's opener directly.
	unregister_chrdev(MISC_MAJOR, "misc");
}

constexpr int N = 66;
struct miscdevice devs[N];
char names[N][12];

struct miscdevice *fresh(int i, int minor)
{
	devs[i] = {};
	snprintf(names[i], sizeof names[i], "mt%d", i);
	devs[i].minor = minor;
	devs[i].name = names[i];
	return &devs[i];
}

// Removes whatever a test left registered.
struct cleanup {
	~cleanup()
	{
		for (auto &d : devs) {
			if (d.list.next && !list_empty(&d.list))
				misc_deregister(&d);
			d = {};
		}
	}
};

int opened_minor;
int fx_open(struct inode *inode, struct file *file)
{
	opened_minor = int(MINOR(inode->i_rdev));
	return file->private_data == &devs[1] ? 0 : -EINVAL;
}

constinit const struct file_operations fx_fops = {.open = fx_open};

int open_minor(int minor)
{
	struct inode inode = {};
	struct file file = {};
	inode.i_rdev = MKDEV(MISC_MAJOR, minor);
	file.f_inode = &inode;
	file.f_op = &misc_fops;
	return misc_fops.open(&inode, &file);
}

} // namespace

OVTEST(misc, dynamic_minors_run_down_from_63)
{
	registry_ready();
	cleanup c;
	for (int i = 0; i < 64; i++) {
		ASSERT_EQ(misc_register(fresh(i, MISC_DYNAMIC_MINOR)), 0);
		EXPECT_EQ(devs[i].minor, 63 - i);
		EXPECT_TRUE(devs[i].this_device != nullptr);
	}
	EXPECT_EQ(misc_register(fresh(64, MISC_DYNAMIC_MINOR)), -EBUSY);
	EXPECT_EQ(devs[64].minor, MISC_DYNAMIC_MINOR);

	// The number of a removed device is the next one handed out.
	misc_deregister(&devs[23]); // minor 40
	EXPECT_EQ(misc_register(fresh(64, MISC_DYNAMIC_MINOR)), 0);
	EXPECT_EQ(devs[64].minor, 40);
}

OVTEST(misc, fixed_minors_and_dynamic_ones_never_meet)
{
	registry_ready();
	cleanup c;
	// A driver's fixed minors inside the dynamic range.
	ASSERT_EQ(misc_register(fresh(0, 63)), 0);
	ASSERT_EQ(misc_register(fresh(1, 61)), 0);
	ASSERT_EQ(misc_register(fresh(2, MISC_DYNAMIC_MINOR)), 0);
	EXPECT_EQ(devs[2].minor, 62);
	ASSERT_EQ(misc_register(fresh(3, MISC_DYNAMIC_MINOR)), 0);
	EXPECT_EQ(devs[3].minor, 60);

	// A taken number, fixed or dynamic, is refused to a fixed request.
	EXPECT_EQ(misc_register(fresh(4, 63)), -EBUSY);
	EXPECT_EQ(misc_register(fresh(4, 62)), -EBUSY);
	EXPECT_EQ(misc_register(fresh(4, 200)), 0);
	EXPECT_EQ(misc_register(fresh(5, 200)), -EBUSY);

	// Once the fixed device is gone its number may be handed out; the
	// numbers still held never are.
	misc_deregister(&devs[0]);
	ASSERT_EQ(misc_register(fresh(5, MISC_DYNAMIC_MINOR)), 0);
	EXPECT_EQ(devs[5].minor, 63);
	ASSERT_EQ(misc_register(fresh(6, MISC_DYNAMIC_MINOR)), 0);
	EXPECT_EQ(devs[6].minor, 59);
}

OVTEST(misc, fixed_minor_leaves_the_dynamic_pool_alone)
{
	registry_ready();
	cleanup c;
	// Every dynamic number but 40 taken, and 40 held by a driver's fixed
	// minor: nothing is left to hand out.
	ASSERT_EQ(misc_register(fresh(0, 40)), 0);
	for (int i = 1; i < 64; i++)
		ASSERT_EQ(misc_register(fresh(i, MISC_DYNAMIC_MINOR)), 0);
	EXPECT_EQ(devs[63].minor, 0);
	EXPECT_EQ(misc_register(fresh(64, MISC_DYNAMIC_MINOR)), -EBUSY);

	// Its removal frees 40 for the next dynamic request, once only.
	misc_deregister(&devs[0]);
	ASSERT_EQ(misc_register(fresh(64, MISC_DYNAMIC_MINOR)), 0);
	EXPECT_EQ(devs[64].minor, 40);
	EXPECT_EQ(misc_register(fresh(65, MISC_DYNAMIC_MINOR)), -EBUSY);
}

OVTEST(misc, open_reaches_the_holder)
{
	registry_ready();
	cleanup c;
	fresh(1, MISC_DYNAMIC_MINOR)->fops = &fx_fops;
	ASSERT_EQ(misc_register(&devs[1]), 0);
	opened_minor = -1;
	EXPECT_EQ(open_minor(devs[1].minor), 0);
	EXPECT_EQ(opened_minor, devs[1].minor);
	EXPECT_EQ(open_minor(17), -ENODEV);
}
