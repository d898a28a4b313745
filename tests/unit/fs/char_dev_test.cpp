// Character device numbers: range claims and their overlaps, the order in
// which dynamic majors are handed out, the /proc/devices lines, and the
// open of a device inode with and without a driver.
#include "ovtest.h"

#include <ovrin/cdev.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include "../image/image.h"

namespace {

// What chrdev_show prints for the majors in [first, last].
const char *shown(unsigned int first, unsigned int last)
{
	static char text[2048];
	struct seq_file m = {};
	m.buf = text;
	m.size = sizeof text;
	for (unsigned int major = first; major <= last; major++)
		chrdev_show(&m, off_t(major));
	text[m.count < m.size ? m.count : m.size - 1] = '\0';
	return text;
}

int opens;
int counting_open(struct inode *, struct file *)
{
	opens++;
	return 0;
}

int refusing_open(struct inode *, struct file *)
{
	return -EACCES;
}

constinit const struct file_operations counting_fops = {.open = counting_open};
constinit const struct file_operations refusing_fops = {.open = refusing_open};

} // namespace

OVTEST(char_dev, range_claims_and_overlaps)
{
	// Through register_chrdev_region, or as one driver's range (which
	// is never split across majors).
	static const struct {
		unsigned int major, base, count;
		bool driver;
		int result;
	} cases[] = {
		{10, 0, 256, false, 0},	    {10, 0, 256, false, -EBUSY}, {10, 255, 1, false, -EBUSY},
		{10, 256, 16, false, 0},    {11, 128, 128, false, 0},	 {11, 0, 128, false, 0},
		{11, 64, 1, false, -EBUSY}, {512, 0, 1, false, -EINVAL}, {12, 0xFFFFF, 2, true, -EINVAL},
	};
	for (const auto &c : cases) {
		int r = c.driver ? __register_chrdev(c.major, c.base, c.count, "t", &counting_fops)
				 : register_chrdev_region(MKDEV(c.major, c.base), c.count, "t");
		EXPECT_EQ(r, c.result);
	}
	EXPECT_STREQ(shown(10, 11), " 10 t\n 10 t\n 11 t\n 11 t\n");
	for (const auto &c : cases)
		if (!c.result)
			unregister_chrdev_region(MKDEV(c.major, c.base), c.count);
	EXPECT_STREQ(shown(10, 12), "");

	// Across a major boundary: two ranges, released as two.
	ASSERT_EQ(register_chrdev_region(MKDEV(13, 0xFFFFF), 2, "span"), 0);
	EXPECT_STREQ(shown(13, 14), " 13 span\n 14 span\n");
	unregister_chrdev_region(MKDEV(13, 0xFFFFF), 2);
	EXPECT_STREQ(shown(13, 14), "");
	// A failure half-way releases the half already claimed.
	ASSERT_EQ(register_chrdev_region(MKDEV(16, 0), 1, "held"), 0);
	EXPECT_EQ(register_chrdev_region(MKDEV(15, 0xFFFFF), 2, "span"), -EBUSY);
	EXPECT_STREQ(shown(15, 16), " 16 held\n");
	unregister_chrdev_region(MKDEV(16, 0), 1);
}

OVTEST(char_dev, dynamic_majors_count_down_in_two_areas)
{
	// A claimed 509 (254 + 255) shares 254's chain and keeps it from the
	// first area.
	ASSERT_EQ(register_chrdev_region(MKDEV(509, 0), 1, "high"), 0);
	unsigned int got[22];
	for (unsigned int i = 0; i < 22; i++) {
		dev_t dev = 0;
		ASSERT_EQ(alloc_chrdev_region(&dev, 3, 2, "dyn"), 0);
		EXPECT_EQ(MINOR(dev), 3u);
		got[i] = MAJOR(dev);
	}
	for (unsigned int i = 0; i < 20; i++)
		EXPECT_EQ(got[i], 253 - i);
	// The first area is used up: 511, 510 (509 is taken).
	EXPECT_EQ(got[20], 511u);
	EXPECT_EQ(got[21], 510u);
	EXPECT_STREQ(shown(510, 511), "510 dyn\n511 dyn\n");
	for (unsigned int i = 0; i < 22; i++)
		unregister_chrdev_region(MKDEV(got[i], 3), 2);
	unregister_chrdev_region(MKDEV(509, 0), 1);

	// __register_chrdev returns a dynamic major, 0 for a fixed one.
	int major = __register_chrdev(0, 0, 4, "drv", &counting_fops);
	EXPECT_EQ(major, 254);
	EXPECT_EQ(__register_chrdev(60, 0, 4, "drv", &counting_fops), 0);
	__unregister_chrdev(unsigned(major), 0, 4, "drv");
	__unregister_chrdev(60, 0, 4, "drv");
}

OVTEST(char_dev, open_finds_the_driver_or_asks_for_a_module)
{
	struct inode inode = {};
	INIT_LIST_HEAD(&inode.i_devices);
	inode.i_mode = S_IFCHR | 0600;
	inode.i_rdev = MKDEV(200, 5);
	struct file file = {};
	file.f_op = &def_chr_fops;

	unsigned int asked = unit_module_request_count;
	EXPECT_EQ(chrdev_open(&inode, &file), -ENXIO);
	EXPECT_EQ(unit_module_request_count, asked + 1);
	EXPECT_STREQ(unit_module_requests[asked % 8], "char-major-200-5");
	EXPECT_EQ(file.f_op, &def_chr_fops);

	ASSERT_EQ(__register_chrdev(200, 0, 8, "cnt", &counting_fops), 0);
	opens = 0;
	EXPECT_EQ(chrdev_open(&inode, &file), 0);
	EXPECT_EQ(file.f_op, &counting_fops);
	EXPECT_EQ(opens, 1);
	ASSERT_NE(inode.i_cdev, nullptr);
	EXPECT_EQ(inode.i_cdev->dev, MKDEV(200, 0));
	// A second open goes straight to the inode's cdev.
	EXPECT_EQ(chrdev_open(&inode, &file), 0);
	EXPECT_EQ(opens, 2);
	cdev_put(inode.i_cdev);
	cdev_put(inode.i_cdev);
	cd_forget(&inode);
	EXPECT_EQ(inode.i_cdev, nullptr);
	__unregister_chrdev(200, 0, 8, "cnt");

	// A driver's open that fails is the open's result.
	ASSERT_EQ(__register_chrdev(201, 0, 1, "no", &refusing_fops), 0);
	inode.i_rdev = MKDEV(201, 0);
	file.f_op = &def_chr_fops;
	EXPECT_EQ(chrdev_open(&inode, &file), -EACCES);
	cd_forget(&inode);
	__unregister_chrdev(201, 0, 1, "no");

	struct cdev c;
	cdev_init(&c, &counting_fops);
	EXPECT_EQ(cdev_add(&c, 0, 1), -EBUSY);
}
