// The character devices /dev/rtc0 to /dev/rtc15: one opener at a time, the
// event word through read, poll and SIGIO, and the ioctl commands.
#include <ovrin/cdev.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/kdev_t.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/rtc.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/epoll.h>

extern "C" {
constinit dev_t rtc_devt;
}

namespace {

constexpr unsigned int RTC_DEV_MAX = 16;

struct rtc_device *file_rtc(struct file *file)
{
	return static_cast<struct rtc_device *>(file->private_data);
}

// Takes and clears the event word.
unsigned long take_events(struct rtc_device *rtc)
{
	ovrin::spin_lock_irqsave_guard g(rtc->irq_lock);
	unsigned long data = rtc->irq_data;
	rtc->irq_data = 0;
	return data;
}

int rtc_dev_open(struct inode *inode, struct file *file)
{
	struct rtc_device *rtc = container_of(inode->i_cdev, struct rtc_device, char_dev);
	if (test_and_set_bit_lock(RTC_DEV_BUSY, &rtc->flags))
		return -EBUSY;
	file->private_data = rtc;
	ovrin::spin_lock_irqsave_guard g(rtc->irq_lock);
	rtc->irq_data = 0;
	return 0;
}

ssize_t rtc_dev_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	struct rtc_device *rtc = file_rtc(file);
	if (count < sizeof(unsigned int))
		return -EINVAL;
	unsigned long data = take_events(rtc);
	if (!data) {
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		int err = wait_event_interruptible(rtc->irq_queue, (data = take_events(rtc)) != 0);
		if (err)
			return err;
	}
	unsigned int word = unsigned(data);
	if (copy_to_user(buf, &word, sizeof(word)))
		return -EFAULT;
	return sizeof(word);
}

__poll_t rtc_dev_poll(struct file *file, struct poll_table_struct *wait)
{
	struct rtc_device *rtc = file_rtc(file);
	poll_wait(file, &rtc->irq_queue, wait);
	return READ_ONCE(rtc->irq_data) ? (EPOLLIN | EPOLLRDNORM) : 0;
}

int rtc_dev_fasync(int fd, struct file *file, int on)
{
	return fasync_helper(fd, file, on, &file_rtc(file)->async_queue);
}

int rtc_dev_release(struct inode *, struct file *file)
{
	struct rtc_device *rtc = file_rtc(file);
	rtc_update_irq_enable(rtc, 0);
	rtc_irq_set_state(rtc, 0);
	clear_bit_unlock(RTC_DEV_BUSY, &rtc->flags);
	return 0;
}

int set_alarm_time(struct rtc_device *rtc, user_ptr<void> uarg)
{
	struct rtc_wkalrm alarm = {};
	if (copy_from_user(&alarm.time, uarg, sizeof(alarm.time)))
		return -EFAULT;
	alarm.time.tm_wday = -1;
	alarm.time.tm_yday = -1;
	alarm.time.tm_isdst = -1;
	struct rtc_time tm;
	int err = rtc_read_time(rtc, &tm);
	if (err < 0)
		return err;
	time64_t now = rtc_tm_to_time64(&tm);
	alarm.time.tm_mday = tm.tm_mday;
	alarm.time.tm_mon = tm.tm_mon;
	alarm.time.tm_year = tm.tm_year;
	err = rtc_valid_tm(&alarm.time);
	if (err < 0)
		return err;
	if (rtc_tm_to_time64(&alarm.time) < now) {
		// Tomorrow at that time.
		rtc_time64_to_tm(now + 24 * 60 * 60, &tm);
		alarm.time.tm_mday = tm.tm_mday;
		alarm.time.tm_mon = tm.tm_mon;
		alarm.time.tm_year = tm.tm_year;
	}
	return rtc_set_alarm(rtc, &alarm);
}

// Commands that run under ops_lock: the periodic ones and the driver's.
long locked_ioctl(struct rtc_device *rtc, unsigned int cmd, unsigned long arg, user_ptr<void> uarg)
{
	switch (cmd) {
	case RTC_CMD_PERIODIC_IRQ_OFF:
		return rtc_irq_set_state(rtc, 0);
	case RTC_CMD_PERIODIC_IRQ_ON:
		return rtc_irq_set_state(rtc, 1);
	case RTC_CMD_READ_PERIODIC_FREQ: {
		unsigned int freq = unsigned(rtc->irq_freq);
		return copy_to_user(uarg, &freq, sizeof(freq)) ? -EFAULT : 0;
	}
	case RTC_CMD_SET_PERIODIC_FREQ:
		return rtc_irq_set_freq(rtc, int(arg));
	default: {
		// The driver may be gone while the device is still open.
		if (!rtc->ops)
			return -ENODEV;
		long err = -ENOIOCTLCMD;
		if (rtc->ops->ioctl)
			err = rtc->ops->ioctl(rtc->dev.parent, cmd, arg);
		return err == -ENOIOCTLCMD ? -ENOTTY : err;
	}
	}
}

long rtc_dev_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct rtc_device *rtc = file_rtc(file);
	user_ptr<void> uarg(arg);
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	switch (cmd) {
	case RTC_CMD_SET_EPOCH:
	case RTC_CMD_SET_TIME:
		if (!capable(CAP_SYS_TIME))
			err = -EACCES;
		break;
	case RTC_CMD_SET_PERIODIC_FREQ:
		if (arg > (unsigned long)rtc->max_user_freq && !capable(CAP_SYS_RESOURCE))
			err = -EACCES;
		break;
	case RTC_CMD_PERIODIC_IRQ_ON:
		if (rtc->irq_freq > rtc->max_user_freq && !capable(CAP_SYS_RESOURCE))
			err = -EACCES;
		break;
	}
	if (err) {
		mutex_unlock(&rtc->ops_lock);
		return err;
	}

	switch (cmd) {
	case RTC_CMD_ALARM_IRQ_ON:
	case RTC_CMD_ALARM_IRQ_OFF:
	case RTC_CMD_UPDATE_IRQ_ON:
	case RTC_CMD_UPDATE_IRQ_OFF:
	case RTC_CMD_SET_ALARM_TIME:
	case RTC_CMD_READ_ALARM_TIME:
	case RTC_CMD_READ_TIME:
	case RTC_CMD_SET_TIME:
	case RTC_CMD_SET_WAKE_ALARM:
	case RTC_CMD_READ_WAKE_ALARM:
		break;
	default: {
		long ret = locked_ioctl(rtc, cmd, arg, uarg);
		mutex_unlock(&rtc->ops_lock);
		return ret;
	}
	}
	mutex_unlock(&rtc->ops_lock);

	switch (cmd) {
	case RTC_CMD_ALARM_IRQ_ON:
		return rtc_alarm_irq_enable(rtc, 1);
	case RTC_CMD_ALARM_IRQ_OFF:
		return rtc_alarm_irq_enable(rtc, 0);
	case RTC_CMD_UPDATE_IRQ_ON:
		return rtc_update_irq_enable(rtc, 1);
	case RTC_CMD_UPDATE_IRQ_OFF:
		return rtc_update_irq_enable(rtc, 0);
	case RTC_CMD_SET_ALARM_TIME:
		return set_alarm_time(rtc, uarg);
	case RTC_CMD_READ_ALARM_TIME: {
		struct rtc_wkalrm alarm;
		err = rtc_read_alarm(rtc, &alarm);
		if (err < 0)
			return err;
		return copy_to_user(uarg, &alarm.time, sizeof(alarm.time)) ? -EFAULT : 0;
	}
	case RTC_CMD_READ_TIME: {
		struct rtc_time tm;
		err = rtc_read_time(rtc, &tm);
		if (err < 0)
			return err;
		return copy_to_user(uarg, &tm, sizeof(tm)) ? -EFAULT : 0;
	}
	case RTC_CMD_SET_TIME: {
		struct rtc_time tm;
		if (copy_from_user(&tm, uarg, sizeof(tm)))
			return -EFAULT;
		return rtc_set_time(rtc, &tm);
	}
	case RTC_CMD_SET_WAKE_ALARM: {
		struct rtc_wkalrm alarm;
		if (copy_from_user(&alarm, uarg, sizeof(alarm)))
			return -EFAULT;
		return rtc_set_alarm(rtc, &alarm);
	}
	default: { // RTC_CMD_READ_WAKE_ALARM
		struct rtc_wkalrm alarm;
		err = rtc_read_alarm(rtc, &alarm);
		if (err < 0)
			return err;
		return copy_to_user(uarg, &alarm, sizeof(alarm)) ? -EFAULT : 0;
	}
	}
}

constexpr struct file_operations rtc_dev_fops = {
	.llseek = no_llseek,
	.read = rtc_dev_read,
	.poll = rtc_dev_poll,
	.unlocked_ioctl = rtc_dev_ioctl,
	.open = rtc_dev_open,
	.release = rtc_dev_release,
	.fasync = rtc_dev_fasync,
};

} // namespace

extern "C" {

void rtc_dev_prepare(struct rtc_device *rtc)
{
	if (!rtc_devt)
		return;
	if (unsigned(rtc->id) >= RTC_DEV_MAX) {
		dev_dbg(&rtc->dev, "too many RTC devices\n");
		return;
	}
	rtc->dev.devt = MKDEV(MAJOR(rtc_devt), unsigned(rtc->id));
	cdev_init(&rtc->char_dev, &rtc_dev_fops);
	rtc->char_dev.owner = rtc->owner;
}

void rtc_dev_init(void)
{
	if (alloc_chrdev_region(&rtc_devt, 0, RTC_DEV_MAX, "rtc") < 0) {
		pr_err("rtc_core: failed to allocate char dev region\n");
		rtc_devt = 0;
	}
}

void rtc_dev_exit(void)
{
	if (rtc_devt)
		unregister_chrdev_region(rtc_devt, RTC_DEV_MAX);
}

} // extern "C"
