// Device core dumps: a dump shows as devcdN with its bytes in "data" and
// links both ways; a second dump of the same device is freed at once; a
// write to "data" deletes it; a scatter-list dump refuses reads past its
// end; "disabled" takes only 1, removes every dump and frees each later
// one at once.  Numbers are never reused.
#include "dm_fixture.h"

#include <ovrin/devcoredump.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>
#include <ovrin/workqueue.h>

using namespace dmtest;

namespace {

int freed;

void count_free(void *data)
{
	freed++;
	vfree(data);
}

ssize_t read_flat(char *buffer, loff_t offset, size_t count, void *data, size_t datalen)
{
	if (size_t(offset) >= datalen)
		return 0;
	size_t n = datalen - size_t(offset) < count ? datalen - size_t(offset) : count;
	memcpy(buffer, static_cast<char *>(data) + offset, n);
	return ssize_t(n);
}

struct device *failing(const char *name)
{
	ready();
	static bool up;
	if (!up) {
		up = true;
		BUG_ON(devcoredump_init());
	}
	struct device *dev = tdevice_new(name);
	BUG_ON(!dev || device_add(dev));
	freed = 0;
	return dev;
}

void *dump_of(const char *text)
{
	void *p = vmalloc(64);
	strscpy(static_cast<char *>(p), text, 64);
	return p;
}

// The dump device of a failing device, through its "devcoredump" link.
struct kobject *dump_of_dev(struct device *dev)
{
	struct kernfs_node *link = node(&dev->kobj, "devcoredump");
	return link ? static_cast<struct kobject *>(link->symlink.target_kn->priv) : nullptr;
}

} // namespace

OVTEST(devcoredump, a_dump_shows_until_its_data_is_written)
{
	struct device *dev = failing("crash0");
	dev_coredumpm(dev, nullptr, dump_of("state of crash0"), 16, GFP_KERNEL, read_flat, count_free);
	struct kobject *cd = dump_of_dev(dev);
	ASSERT_TRUE(cd != nullptr);
	EXPECT_EQ(strncmp(kobject_name(cd), "devcd", 5), 0);
	EXPECT_TRUE(exists(cd, "failing_device"));
	char buf[32];
	EXPECT_EQ(read(cd, "data", buf, sizeof buf), 16);
	EXPECT_STREQ(buf, "state of crash0");

	// A second dump of the same device: freed, the first kept.
	dev_coredumpm(dev, nullptr, dump_of("second"), 7, GFP_KERNEL, read_flat, count_free);
	EXPECT_EQ(freed, 1);
	EXPECT_TRUE(dump_of_dev(dev) == cd);

	// Its number, while it is there to ask.
	int first = 0, next = 0;
	sscanf(kobject_name(cd), "devcd%d", &first);
	EXPECT_EQ(write(cd, "data", "x"), 1);
	flush_scheduled_work();
	EXPECT_EQ(freed, 2);
	EXPECT_TRUE(dump_of_dev(dev) == nullptr);

	// The next dump takes the next number.
	dev_coredumpv(dev, dump_of("third"), 6, GFP_KERNEL);
	ASSERT_TRUE(dump_of_dev(dev) != nullptr);
	sscanf(kobject_name(dump_of_dev(dev)), "devcd%d", &next);
	EXPECT_EQ(next, first + 1);
	EXPECT_EQ(write(dump_of_dev(dev), "data", "x"), 1);
	flush_scheduled_work();
	device_unregister(dev);
}

// Two pages in a scatter list: a read is cut at the dump's end, one past
// it is refused; flat dumps read nothing there.
OVTEST(devcoredump, scatter_list_dumps)
{
	struct device *dev = failing("crash1");
	auto *sg = static_cast<struct scatterlist *>(kcalloc(2, sizeof(struct scatterlist), GFP_KERNEL));
	ASSERT_TRUE(sg != nullptr);
	sg_init_table(sg, 2);
	for (int i = 0; i < 2; i++) {
		struct page *page = alloc_page(GFP_KERNEL);
		ASSERT_TRUE(page != nullptr);
		memset(page_address(page), 'a' + i, PAGE_SIZE);
		sg_set_page(&sg[i], page, PAGE_SIZE, 0);
	}
	dev_coredumpsg(dev, sg, PAGE_SIZE + 100, GFP_KERNEL);
	struct kobject *cd = dump_of_dev(dev);
	ASSERT_TRUE(cd != nullptr);
	struct kernfs_node *kn = node(cd, "data");
	ASSERT_TRUE(kn != nullptr);
	fstest::kfile f(&sb().sb, kn, FMODE_READ);
	ASSERT_EQ(f.open_error(), 0);
	char buf[256];
	EXPECT_EQ(f.read(buf, 200, PAGE_SIZE - 100), 200);
	EXPECT_EQ(buf[99], 'a');
	EXPECT_EQ(buf[100], 'b');
	EXPECT_EQ(f.read(buf, 200, PAGE_SIZE + 50), 50);
	EXPECT_EQ(f.read(buf, 10, PAGE_SIZE + 101), -EINVAL);
	EXPECT_EQ(write(cd, "data", "1"), 1);
	flush_scheduled_work();
	device_unregister(dev);
}

// Last: disabling is for good.
OVTEST(devcoredump, disabled_removes_every_dump_for_good)
{
	struct device *a = failing("crash2"), *b = failing("crash3");
	dev_coredumpm(a, nullptr, dump_of("a"), 2, GFP_KERNEL, read_flat, count_free);
	dev_coredumpm(b, nullptr, dump_of("b"), 2, GFP_KERNEL, read_flat, count_free);
	ASSERT_TRUE(dump_of_dev(a) && dump_of_dev(b));
	char buf[8];
	EXPECT_EQ(read(nullptr, "class/devcoredump/disabled", buf, sizeof buf), 2);
	EXPECT_STREQ(buf, "0\n");
	EXPECT_EQ(write(nullptr, "class/devcoredump/disabled", "0"), -EINVAL);
	EXPECT_EQ(write(nullptr, "class/devcoredump/disabled", "2"), -EINVAL);
	EXPECT_TRUE(dump_of_dev(a) != nullptr);
	EXPECT_EQ(write(nullptr, "class/devcoredump/disabled", "1"), 1);
	// Gone before the write returned.
	EXPECT_EQ(freed, 2);
	EXPECT_TRUE(dump_of_dev(a) == nullptr && dump_of_dev(b) == nullptr);
	EXPECT_EQ(read(nullptr, "class/devcoredump/disabled", buf, sizeof buf), 2);
	EXPECT_STREQ(buf, "1\n");
	dev_coredumpm(a, nullptr, dump_of("late"), 5, GFP_KERNEL, read_flat, count_free);
	EXPECT_EQ(freed, 3);
	EXPECT_TRUE(dump_of_dev(a) == nullptr);
	device_unregister(a);
	device_unregister(b);
}
