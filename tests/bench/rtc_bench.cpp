// RTC benchmark: RTC_CMD_READ_TIME from the ioctl call through the class to
// a driver shaped like the test RTC's (a latched 64-bit seconds counter read
// as two words and converted to a date), its registers memory of the
// benchmark's own.
#include "bench.h"

#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/rtc.h>

namespace {

constexpr unsigned rounds = 256;

// Past 2038 while it registers, so that it leaves the system clock alone.
alignas(8) volatile u32 counter[2] = {0x80000000, 0};

int bench_read_time(struct device *, struct rtc_time *tm)
{
	u32 lo = counter[0];
	u32 hi = counter[1];
	rtc_time64_to_tm(time64_t(u64(hi) << 32 | lo), tm);
	return 0;
}

constexpr struct rtc_class_ops bench_ops = {.read_time = bench_read_time};

struct device parent;

} // namespace

OVTEST(bench, rtc_read_time_ioctl)
{
	ovbench_driver_model();
	if (!rtc_class)
		rtc_class = class_create(nullptr, "rtc");
	if (!rtc_devt)
		rtc_dev_init();
	device_initialize(&parent);
	dev_set_name(&parent, "bench-rtc");
	ASSERT_EQ(device_add(&parent), 0);
	struct rtc_device *rtc = devm_rtc_allocate_device(&parent);
	ASSERT_TRUE(!IS_ERR(rtc));
	rtc->ops = &bench_ops;
	ASSERT_EQ(__rtc_register_device(nullptr, rtc), 0);
	counter[0] = 0x6955b900; // 2026-01-01 00:00:00
	const struct file_operations *fops = rtc->char_dev.ops;
	ASSERT_TRUE(fops != nullptr);
	struct inode inode = {};
	struct file file = {};
	inode.i_cdev = &rtc->char_dev;
	ASSERT_EQ(fops->open(&inode, &file), 0);

	static struct rtc_time tm;
	long err = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		err |= fops->unlocked_ioctl(&file, RTC_CMD_READ_TIME, ovtest_user(&tm).addr());
	ovbench_stop("rtc.read_time_ioctl", rounds, "call");
	EXPECT_EQ(err, 0);
	EXPECT_EQ(tm.tm_year, 126);
	fops->release(&inode, &file);
	// The device numbers go back for the benchmarks after.
	cdev_device_del(&rtc->char_dev, &rtc->dev);
	rtc_dev_exit();
	rtc_devt = 0;
}
