// /dev/gpiochipN: a character device per GPIO device through which user
// programs read chip and line facts, watch lines being requested,
// released and reconfigured, and claim lines as files of their own: line
// handles and line events of the first request generation, line requests
// (up to 64 lines, attributes, edge events with sequence numbers,
// debouncing) of the second.  Every call on a file whose chip was removed
// answers -ENODEV (poll: hang-up and error).  The checks and translations
// of requests live in gpiolib-cdev-flags.cpp, the edges and the debouncer
// in gpiolib-cdev-edge.cpp.
#include <ovrin/anon_inodes.h>
#include <ovrin/atomic.h>
#include <ovrin/bitmap.h>
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs_services.h>
#include <ovrin/jiffies.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kfifo.h>
#include <ovrin/pinctrl.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>

#include "gpiolib-cdev.h"
#include "gpiolib.h"
#include "gpiolib-cdev-lines.h"

static_assert(sizeof(struct gpiochip_info) == 68);
static_assert(sizeof(struct gpioline_info) == 72);
static_assert(sizeof(struct gpioline_info_changed) == 104 && offsetof(struct gpioline_info_changed, timestamp) == 72);
static_assert(sizeof(struct gpiohandle_request) == 364 && offsetof(struct gpiohandle_request, lines) == 356);
static_assert(sizeof(struct gpiohandle_config) == 84);
static_assert(sizeof(struct gpiohandle_data) == 64);
static_assert(sizeof(struct gpioevent_request) == 48 && offsetof(struct gpioevent_request, fd) == 44);
static_assert(sizeof(struct gpioevent_data) == 16);
static_assert(sizeof(struct gpio_v2_line_attribute) == 16);
static_assert(sizeof(struct gpio_v2_line_config_attribute) == 24);
static_assert(sizeof(struct gpio_v2_line_config) == 272 && offsetof(struct gpio_v2_line_config, attrs) == 32);
static_assert(sizeof(struct gpio_v2_line_request) == 592 && offsetof(struct gpio_v2_line_request, config) == 288 &&
	      offsetof(struct gpio_v2_line_request, num_lines) == 560 &&
	      offsetof(struct gpio_v2_line_request, fd) == 588);
static_assert(sizeof(struct gpio_v2_line_values) == 16);
static_assert(sizeof(struct gpio_v2_line_info) == 256 && offsetof(struct gpio_v2_line_info, flags) == 72 &&
	      offsetof(struct gpio_v2_line_info, padding) == 240);
static_assert(sizeof(struct gpio_v2_line_info_changed) == 288);
static_assert(sizeof(struct gpio_v2_line_event) == 48);
static_assert(GPIO_GET_CHIPINFO_IOCTL == 0x8044B401 && GPIO_GET_LINEHANDLE_IOCTL == 0xC16CB403 &&
	      GPIO_V2_GET_LINE_IOCTL == 0xC250B407 && GPIO_V2_LINE_SET_CONFIG_IOCTL == 0xC110B40D &&
	      GPIO_GET_LINEINFO_UNWATCH_IOCTL == 0xC004B40C && GPIOHANDLE_SET_CONFIG_IOCTL == 0xC054B40A);

namespace {

bool chip_gone(const struct gpio_device *gdev)
{
	return !READ_ONCE(gdev->chip);
}

// A private copy of a non-empty label (at most 31 characters), null for
// an empty one; -ENOMEM through ok.
const char *copy_label(const char *src, bool *ok)
{
	*ok = true;
	if (!src[0])
		return nullptr;
	char *label = kstrndup(src, GPIO_MAX_NAME_SIZE - 1, GFP_KERNEL);
	*ok = label != nullptr;
	return label;
}

// Hands a new line file out: a descriptor number, the anonymous file, the
// request record with its fd copied back.  Before the file exists the
// caller frees obj itself (free_obj); afterwards the file's release does.
template <class Rec>
int install_line_file(const char *name, const struct file_operations *fops, void *obj, Rec *rec, user_ptr<void> ip,
		      int *fd_field, void (*free_obj)(void *))
{
	int fd = get_unused_fd_flags(O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		free_obj(obj);
		return fd;
	}
	struct file *file = anon_inode_getfile(name, fops, obj, O_RDONLY | O_CLOEXEC);
	if (IS_ERR(file)) {
		put_unused_fd(unsigned(fd));
		free_obj(obj);
		return int(PTR_ERR(file));
	}
	*fd_field = fd;
	if (copy_to_user(ip, rec, sizeof *rec)) {
		fput(file);
		put_unused_fd(unsigned(fd));
		return -EFAULT;
	}
	fd_install(unsigned(fd), file);
	return 0;
}

// The common read loop of the three record feeds: records of recsize
// bytes while the buffer has room for another step bytes; the first one
// waits (unless the file is non-blocking), a record larger than the
// buffer stays queued and gives -EINVAL.
template <class Take>
ssize_t read_records(struct file *file, struct wait_queue_head &wq, const struct __kfifo &fifo,
		     struct gpio_device *gdev, user_ptr<char> buf, size_t count, size_t recsize, size_t step, Take take)
{
	ssize_t bytes_read = 0;
	alignas(8) u8 rec[sizeof(struct gpio_v2_line_info_changed)];
	do {
		spin_lock_irq(&wq.lock);
		auto empty = [&] { return !fifo.data || fifo.in == fifo.out || chip_gone(gdev); };
		if (empty()) {
			if (bytes_read || chip_gone(gdev)) {
				spin_unlock_irq(&wq.lock);
				return bytes_read ? bytes_read : -ENODEV;
			}
			if (file->f_flags & O_NONBLOCK) {
				spin_unlock_irq(&wq.lock);
				return -EAGAIN;
			}
			int ret = ovrin::wait_event_interruptible_locked_irq(wq, [&] { return !empty(); });
			if (ret) {
				spin_unlock_irq(&wq.lock);
				return ret;
			}
			if (chip_gone(gdev)) {
				spin_unlock_irq(&wq.lock);
				return -ENODEV;
			}
		}
		if (count < recsize) {
			spin_unlock_irq(&wq.lock);
			return -EINVAL;
		}
		take(rec);
		spin_unlock_irq(&wq.lock);
		if (copy_to_user(buf + bytes_read, rec, recsize))
			return -EFAULT;
		bytes_read += ssize_t(recsize);
	} while (count >= size_t(bytes_read) + step);
	return bytes_read;
}

__poll_t poll_fifo(struct file *file, struct wait_queue_head &wq, const struct __kfifo &fifo, struct gpio_device *gdev,
		   struct poll_table_struct *pt)
{
	if (chip_gone(gdev))
		return EPOLLHUP | EPOLLERR;
	poll_wait(file, &wq, pt);
	ovrin::spin_lock_irqsave_guard lock(wq.lock);
	if (fifo.data && fifo.in != fifo.out)
		return EPOLLIN | EPOLLRDNORM;
	return 0;
}

void linehandle_flags_to_desc_flags(u32 lflags, unsigned long *flagsp)
{
	assign_flag(DESC_ACTIVE_LOW, flagsp, lflags & GPIOHANDLE_REQUEST_ACTIVE_LOW);
	assign_flag(DESC_OPEN_DRAIN, flagsp, lflags & GPIOHANDLE_REQUEST_OPEN_DRAIN);
	assign_flag(DESC_OPEN_SOURCE, flagsp, lflags & GPIOHANDLE_REQUEST_OPEN_SOURCE);
	assign_flag(DESC_PULL_UP, flagsp, lflags & GPIOHANDLE_REQUEST_BIAS_PULL_UP);
	assign_flag(DESC_PULL_DOWN, flagsp, lflags & GPIOHANDLE_REQUEST_BIAS_PULL_DOWN);
	assign_flag(DESC_BIAS_DISABLE, flagsp, lflags & GPIOHANDLE_REQUEST_BIAS_DISABLE);
}

void gpio_v2_line_config_flags_to_desc_flags(u64 flags, unsigned long *flagsp)
{
	assign_flag(DESC_ACTIVE_LOW, flagsp, flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW);
	if (flags & GPIO_V2_LINE_FLAG_OUTPUT)
		set_bit(DESC_IS_OUT, flagsp);
	else if (flags & GPIO_V2_LINE_FLAG_INPUT)
		clear_bit(DESC_IS_OUT, flagsp);
	assign_flag(DESC_EDGE_RISING, flagsp, flags & GPIO_V2_LINE_FLAG_EDGE_RISING);
	assign_flag(DESC_EDGE_FALLING, flagsp, flags & GPIO_V2_LINE_FLAG_EDGE_FALLING);
	assign_flag(DESC_OPEN_DRAIN, flagsp, flags & GPIO_V2_LINE_FLAG_OPEN_DRAIN);
	assign_flag(DESC_OPEN_SOURCE, flagsp, flags & GPIO_V2_LINE_FLAG_OPEN_SOURCE);
	assign_flag(DESC_PULL_UP, flagsp, flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP);
	assign_flag(DESC_PULL_DOWN, flagsp, flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN);
	assign_flag(DESC_BIAS_DISABLE, flagsp, flags & GPIO_V2_LINE_FLAG_BIAS_DISABLED);
}

void notify_line(struct gpio_desc *desc, unsigned long action)
{
	blocking_notifier_call_chain(&desc->gdev->notifier, action, desc);
}

// --- v1 line handles.

void linehandle_free(void *p)
{
	auto *lh = static_cast<struct linehandle_state *>(p);
	for (u32 i = 0; i < lh->num_descs; i++)
		if (lh->descs[i])
			gpiod_free(lh->descs[i]);
	kfree(lh->label);
	put_device(&lh->gdev->dev);
	kfree(lh);
}

int linehandle_release(struct inode *, struct file *file)
{
	linehandle_free(file->private_data);
	return 0;
}

long linehandle_set_config(struct linehandle_state *lh, user_ptr<void> ip)
{
	struct gpiohandle_config gcnf;
	if (copy_from_user(&gcnf, ip, sizeof gcnf))
		return -EFAULT;
	u32 lflags = gcnf.flags;
	int ret = linehandle_validate_flags(lflags);
	if (ret)
		return ret;
	if (!(lflags & (GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT)))
		return -EINVAL;
	for (u32 i = 0; i < lh->num_descs; i++) {
		struct gpio_desc *desc = lh->descs[i];
		linehandle_flags_to_desc_flags(lflags, &desc->flags);
		if (lflags & GPIOHANDLE_REQUEST_OUTPUT)
			ret = gpiod_direction_output(desc, gcnf.default_values[i] ? 1 : 0);
		else
			ret = gpiod_direction_input(desc);
		if (ret)
			return ret;
		notify_line(desc, GPIOLINE_CHANGED_CONFIG);
	}
	return 0;
}

long linehandle_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *lh = static_cast<struct linehandle_state *>(file->private_data);
	user_ptr<void> ip(arg);
	if (chip_gone(lh->gdev))
		return -ENODEV;
	unsigned long vals[BITS_TO_LONGS(GPIOHANDLES_MAX)] = {};
	struct gpiohandle_data ghd;
	switch (cmd) {
	case GPIOHANDLE_GET_LINE_VALUES_IOCTL: {
		int ret = gpiod_get_array_value_complex(false, true, lh->num_descs, lh->descs, nullptr, vals);
		if (ret)
			return ret;
		memset(&ghd, 0, sizeof ghd);
		for (u32 i = 0; i < lh->num_descs; i++)
			ghd.values[i] = test_bit(i, vals);
		return copy_to_user(ip, &ghd, sizeof ghd) ? -EFAULT : 0;
	}
	case GPIOHANDLE_SET_LINE_VALUES_IOCTL:
		if (!test_bit(DESC_IS_OUT, &lh->descs[0]->flags))
			return -EPERM;
		if (copy_from_user(&ghd, ip, sizeof ghd))
			return -EFAULT;
		for (u32 i = 0; i < lh->num_descs; i++)
			assign_flag(i, vals, ghd.values[i]);
		return gpiod_set_array_value_complex(false, true, lh->num_descs, lh->descs, nullptr, vals);
	case GPIOHANDLE_SET_CONFIG_IOCTL:
		return linehandle_set_config(lh, ip);
	default:
		return -EINVAL;
	}
}

constexpr struct file_operations linehandle_fileops = {
	.llseek = noop_llseek,
	.unlocked_ioctl = linehandle_ioctl,
	.release = linehandle_release,
};

// --- v1 line events.

void lineevent_free(void *p)
{
	auto *le = static_cast<struct lineevent_state *>(p);
	if (le->irq)
		free_irq(unsigned(le->irq), le);
	if (le->desc)
		gpiod_free(le->desc);
	kfree(le->label);
	put_device(&le->gdev->dev);
	kfree(le);
}

int lineevent_release(struct inode *, struct file *file)
{
	lineevent_free(file->private_data);
	return 0;
}

ssize_t lineevent_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	auto *le = static_cast<struct lineevent_state *>(file->private_data);
	if (chip_gone(le->gdev))
		return -ENODEV;
	if (count < sizeof(struct gpioevent_data))
		return -EINVAL;
	return read_records(file, le->wait, le->events, le->gdev, buf, count, sizeof(struct gpioevent_data),
			    sizeof(struct gpioevent_data), [&](void *rec) { __kfifo_out(&le->events, rec, 1); });
}

__poll_t lineevent_poll(struct file *file, struct poll_table_struct *pt)
{
	auto *le = static_cast<struct lineevent_state *>(file->private_data);
	return poll_fifo(file, le->wait, le->events, le->gdev, pt);
}

long lineevent_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *le = static_cast<struct lineevent_state *>(file->private_data);
	if (chip_gone(le->gdev))
		return -ENODEV;
	if (cmd != GPIOHANDLE_GET_LINE_VALUES_IOCTL)
		return -EINVAL;
	int val = gpiod_get_value_cansleep(le->desc);
	if (val < 0)
		return val;
	struct gpiohandle_data ghd = {};
	ghd.values[0] = u8(val);
	return copy_to_user(user_ptr<void>(arg), &ghd, sizeof ghd) ? -EFAULT : 0;
}

constexpr struct file_operations lineevent_fileops = {
	.llseek = noop_llseek,
	.read = lineevent_read,
	.poll = lineevent_poll,
	.unlocked_ioctl = lineevent_ioctl,
	.release = lineevent_release,
};

void linereq_free(void *p)
{
	auto *lr = static_cast<struct linereq *>(p);
	for (u32 i = 0; i < lr->num_lines; i++) {
		edge_detector_stop(&lr->lines[i]);
		if (lr->lines[i].desc)
			gpiod_free(lr->lines[i].desc);
	}
	__kfifo_free(&lr->events);
	kfree(lr->label);
	put_device(&lr->gdev->dev);
	kfree(lr);
}

int linereq_release(struct inode *, struct file *file)
{
	linereq_free(file->private_data);
	return 0;
}

long linereq_get_values(struct linereq *lr, user_ptr<void> ip)
{
	struct gpio_v2_line_values lv;
	if (copy_from_user(&lv, ip, sizeof lv))
		return -EFAULT;
	struct gpio_desc *descs[GPIO_V2_LINES_MAX];
	unsigned int num_get = 0;
	for (u32 i = 0; i < lr->num_lines; i++)
		if (lv.mask & (1ULL << i))
			descs[num_get++] = lr->lines[i].desc;
	if (!num_get)
		return -EINVAL;
	unsigned long vals[BITS_TO_LONGS(GPIO_V2_LINES_MAX)] = {};
	int ret = gpiod_get_array_value_complex(false, true, num_get, descs, nullptr, vals);
	if (ret)
		return ret;
	lv.bits = 0;
	for (u32 didx = 0, i = 0; i < lr->num_lines; i++) {
		if (!(lv.mask & (1ULL << i)))
			continue;
		unsigned int val =
			READ_ONCE(lr->lines[i].sw_debounced) ? debounced_value(&lr->lines[i]) : test_bit(didx, vals);
		if (val)
			lv.bits |= 1ULL << i;
		didx++;
	}
	return copy_to_user(ip, &lv, sizeof lv) ? -EFAULT : 0;
}

long linereq_set_values(struct linereq *lr, user_ptr<void> ip)
{
	struct gpio_v2_line_values lv;
	if (copy_from_user(&lv, ip, sizeof lv))
		return -EFAULT;
	ovrin::mutex_guard lock(lr->config_mutex);
	struct gpio_desc *descs[GPIO_V2_LINES_MAX];
	unsigned long vals[BITS_TO_LONGS(GPIO_V2_LINES_MAX)] = {};
	unsigned int num_set = 0;
	for (u32 i = 0; i < lr->num_lines; i++) {
		if (!(lv.mask & (1ULL << i)))
			continue;
		if (!test_bit(DESC_IS_OUT, &lr->lines[i].desc->flags))
			return -EPERM;
		assign_flag(num_set, vals, lv.bits & (1ULL << i));
		descs[num_set++] = lr->lines[i].desc;
	}
	if (!num_set)
		return -EINVAL;
	return gpiod_set_array_value_complex(false, true, num_set, descs, nullptr, vals);
}

long linereq_set_config(struct linereq *lr, user_ptr<void> ip)
{
	struct gpio_v2_line_config lc;
	if (copy_from_user(&lc, ip, sizeof lc))
		return -EFAULT;
	int ret = gpio_v2_line_config_validate(&lc, lr->num_lines);
	if (ret)
		return ret;
	ovrin::mutex_guard lock(lr->config_mutex);
	for (u32 i = 0; i < lr->num_lines; i++) {
		struct line *line = &lr->lines[i];
		struct gpio_desc *desc = line->desc;
		u64 flags = gpio_v2_line_config_flags(&lc, i);
		if (!(flags & GPIO_V2_LINE_DIRECTION_FLAGS))
			continue;
		bool polarity_change =
			test_bit(DESC_ACTIVE_LOW, &desc->flags) != bool(flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW);
		gpio_v2_line_config_flags_to_desc_flags(flags, &desc->flags);
		if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
			edge_detector_stop(line);
			ret = gpiod_direction_output(desc, gpio_v2_line_config_output_value(&lc, i));
		} else {
			ret = gpiod_direction_input(desc);
			if (!ret)
				ret = edge_detector_update(line, &lc, i, flags & GPIO_V2_LINE_EDGE_FLAGS,
							   polarity_change);
		}
		if (ret)
			return ret;
		notify_line(desc, GPIOLINE_CHANGED_CONFIG);
	}
	return 0;
}

long linereq_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *lr = static_cast<struct linereq *>(file->private_data);
	user_ptr<void> ip(arg);
	if (chip_gone(lr->gdev))
		return -ENODEV;
	switch (cmd) {
	case GPIO_V2_LINE_GET_VALUES_IOCTL:
		return linereq_get_values(lr, ip);
	case GPIO_V2_LINE_SET_VALUES_IOCTL:
		return linereq_set_values(lr, ip);
	case GPIO_V2_LINE_SET_CONFIG_IOCTL:
		return linereq_set_config(lr, ip);
	default:
		return -EINVAL;
	}
}

ssize_t linereq_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	auto *lr = static_cast<struct linereq *>(file->private_data);
	if (chip_gone(lr->gdev))
		return -ENODEV;
	if (count < sizeof(struct gpio_v2_line_event))
		return -EINVAL;
	return read_records(file, lr->wait, lr->events, lr->gdev, buf, count, sizeof(struct gpio_v2_line_event),
			    sizeof(struct gpio_v2_line_event), [&](void *rec) { __kfifo_out(&lr->events, rec, 1); });
}

__poll_t linereq_poll(struct file *file, struct poll_table_struct *pt)
{
	auto *lr = static_cast<struct linereq *>(file->private_data);
	return poll_fifo(file, lr->wait, lr->events, lr->gdev, pt);
}

constexpr struct file_operations line_fileops = {
	.llseek = noop_llseek,
	.read = linereq_read,
	.poll = linereq_poll,
	.unlocked_ioctl = linereq_ioctl,
	.release = linereq_release,
};

// --- Line information and watches.

int lineinfo_ensure_abi_version(struct gpio_chardev_data *cdata, int version)
{
	int abiv = atomic_cmpxchg(&cdata->watch_abi_version, 0, version);
	return (abiv == 0 || abiv == version) ? 0 : -EPERM;
}

struct gpio_desc *chip_line(struct gpio_device *gdev, u32 offset)
{
	struct gpio_chip *gc = READ_ONCE(gdev->chip);
	if (!gc || offset >= gdev->ngpio)
		return nullptr;
	return gpiochip_get_desc(gc, offset);
}

long lineinfo_get_v1(struct gpio_chardev_data *cdev, user_ptr<void> ip, bool watch)
{
	struct gpioline_info lineinfo;
	if (copy_from_user(&lineinfo, ip, sizeof lineinfo))
		return -EFAULT;
	struct gpio_desc *desc = chip_line(cdev->gdev, lineinfo.line_offset);
	if (IS_ERR_OR_NULL(desc))
		return -EINVAL;
	unsigned int hw = gpio_chip_hwgpio(desc);
	if (watch) {
		if (lineinfo_ensure_abi_version(cdev, 1))
			return -EPERM;
		if (test_and_set_bit(hw, cdev->watched_lines))
			return -EBUSY;
	}
	struct gpio_v2_line_info lineinfo_v2;
	gpio_desc_to_lineinfo(desc, &lineinfo_v2);
	gpio_v2_line_info_to_v1(&lineinfo_v2, &lineinfo);
	if (copy_to_user(ip, &lineinfo, sizeof lineinfo)) {
		if (watch)
			clear_bit(hw, cdev->watched_lines);
		return -EFAULT;
	}
	return 0;
}

long lineinfo_get(struct gpio_chardev_data *cdev, user_ptr<void> ip, bool watch)
{
	struct gpio_v2_line_info lineinfo;
	if (copy_from_user(&lineinfo, ip, sizeof lineinfo))
		return -EFAULT;
	for (u32 pad : lineinfo.padding)
		if (pad)
			return -EINVAL;
	struct gpio_desc *desc = chip_line(cdev->gdev, lineinfo.offset);
	if (IS_ERR_OR_NULL(desc))
		return -EINVAL;
	unsigned int hw = gpio_chip_hwgpio(desc);
	if (watch) {
		if (lineinfo_ensure_abi_version(cdev, 2))
			return -EPERM;
		if (test_and_set_bit(hw, cdev->watched_lines))
			return -EBUSY;
	}
	gpio_desc_to_lineinfo(desc, &lineinfo);
	if (copy_to_user(ip, &lineinfo, sizeof lineinfo)) {
		if (watch)
			clear_bit(hw, cdev->watched_lines);
		return -EFAULT;
	}
	return 0;
}

long lineinfo_unwatch(struct gpio_chardev_data *cdev, user_ptr<void> ip)
{
	u32 offset;
	if (copy_from_user(&offset, ip, sizeof offset))
		return -EFAULT;
	if (offset >= cdev->gdev->ngpio)
		return -EINVAL;
	if (!test_and_clear_bit(offset, cdev->watched_lines))
		return -EBUSY;
	return 0;
}

long chipinfo_get(struct gpio_chardev_data *cdev, user_ptr<void> ip)
{
	struct gpio_device *gdev = cdev->gdev;
	struct gpiochip_info chipinfo;
	memset(&chipinfo, 0, sizeof chipinfo);
	strscpy(chipinfo.name, dev_name(&gdev->dev), sizeof chipinfo.name);
	strscpy(chipinfo.label, gdev->label ? gdev->label : "", sizeof chipinfo.label);
	chipinfo.lines = gdev->ngpio;
	return copy_to_user(ip, &chipinfo, sizeof chipinfo) ? -EFAULT : 0;
}

void gpio_v2_line_info_changed_to_v1(const struct gpio_v2_line_info_changed *lic_v2,
				     struct gpioline_info_changed *lic_v1)
{
	memset(lic_v1, 0, sizeof *lic_v1);
	gpio_v2_line_info_to_v1(&lic_v2->info, &lic_v1->info);
	lic_v1->timestamp = lic_v2->timestamp_ns;
	lic_v1->event_type = lic_v2->event_type;
}

} // namespace

extern "C" {

// --- Checks and translations.

// --- Creating line files.

int linehandle_create(struct gpio_device *gdev, user_ptr<void> ip)
{
	struct gpiohandle_request handlereq;
	if (copy_from_user(&handlereq, ip, sizeof handlereq))
		return -EFAULT;
	if (handlereq.lines == 0 || handlereq.lines > GPIOHANDLES_MAX)
		return -EINVAL;
	u32 lflags = handlereq.flags;
	int ret = linehandle_validate_flags(lflags);
	if (ret)
		return ret;
	auto *lh = static_cast<struct linehandle_state *>(kzalloc(sizeof(struct linehandle_state), GFP_KERNEL));
	if (!lh)
		return -ENOMEM;
	lh->gdev = gdev;
	get_device(&gdev->dev);
	handlereq.consumer_label[GPIO_MAX_NAME_SIZE - 1] = 0;
	bool ok;
	lh->label = copy_label(handlereq.consumer_label, &ok);
	if (!ok) {
		linehandle_free(lh);
		return -ENOMEM;
	}
	lh->num_descs = handlereq.lines;
	for (u32 i = 0; i < handlereq.lines; i++) {
		struct gpio_desc *desc = chip_line(gdev, handlereq.lineoffsets[i]);
		if (IS_ERR_OR_NULL(desc)) {
			linehandle_free(lh);
			return -EINVAL;
		}
		ret = gpiod_request(desc, lh->label);
		if (ret) {
			linehandle_free(lh);
			return ret;
		}
		lh->descs[i] = desc;
		linehandle_flags_to_desc_flags(lflags, &desc->flags);
		ret = gpiod_set_transitory(desc, false);
		if (ret < 0) {
			linehandle_free(lh);
			return ret;
		}
		if (lflags & GPIOHANDLE_REQUEST_OUTPUT)
			ret = gpiod_direction_output(desc, handlereq.default_values[i] ? 1 : 0);
		else if (lflags & GPIOHANDLE_REQUEST_INPUT)
			ret = gpiod_direction_input(desc);
		if (ret) {
			linehandle_free(lh);
			return ret;
		}
		notify_line(desc, GPIOLINE_CHANGED_REQUESTED);
		pr_debug("registered chardev handle for line %d\n", int(handlereq.lineoffsets[i]));
	}
	ret = install_line_file("gpio-linehandle", &linehandle_fileops, lh, &handlereq, ip, &handlereq.fd,
				linehandle_free);
	if (!ret)
		pr_debug("registered chardev handle for %d lines\n", int(lh->num_descs));
	return ret;
}

int lineevent_create(struct gpio_device *gdev, user_ptr<void> ip)
{
	struct gpioevent_request eventreq;
	if (copy_from_user(&eventreq, ip, sizeof eventreq))
		return -EFAULT;
	struct gpio_desc *desc = chip_line(gdev, eventreq.lineoffset);
	if (IS_ERR_OR_NULL(desc))
		return -EINVAL;
	u32 lflags = eventreq.handleflags, eflags = eventreq.eventflags;
	if ((lflags & ~GPIOHANDLE_REQUEST_VALID_FLAGS) || (eflags & ~GPIOEVENT_REQUEST_BOTH_EDGES))
		return -EINVAL;
	if (lflags & (GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE))
		return -EINVAL;
	if ((lflags & GPIOHANDLE_REQUEST_BIAS_DISABLE) &&
	    (lflags & (GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN)))
		return -EINVAL;
	if ((lflags & GPIOHANDLE_REQUEST_BIAS_PULL_UP) && (lflags & GPIOHANDLE_REQUEST_BIAS_PULL_DOWN))
		return -EINVAL;
	auto *le = static_cast<struct lineevent_state *>(kzalloc(sizeof(struct lineevent_state), GFP_KERNEL));
	if (!le)
		return -ENOMEM;
	le->gdev = gdev;
	get_device(&gdev->dev);
	init_waitqueue_head(&le->wait);
	__kfifo_init(&le->events, le->events_buf, sizeof le->events_buf, sizeof le->events_buf[0]);
	eventreq.consumer_label[GPIO_MAX_NAME_SIZE - 1] = 0;
	bool ok;
	le->label = copy_label(eventreq.consumer_label, &ok);
	if (!ok) {
		lineevent_free(le);
		return -ENOMEM;
	}
	int ret = gpiod_request(desc, le->label);
	if (ret) {
		lineevent_free(le);
		return ret;
	}
	le->desc = desc;
	le->eflags = eflags;
	linehandle_flags_to_desc_flags(lflags, &desc->flags);
	ret = gpiod_direction_input(desc);
	if (ret) {
		lineevent_free(le);
		return ret;
	}
	notify_line(desc, GPIOLINE_CHANGED_REQUESTED);
	int irq = gpiod_to_irq(desc);
	if (irq <= 0) {
		lineevent_free(le);
		return -ENODEV;
	}
	unsigned long irqflags =
		edge_trigger(desc, eflags & GPIOEVENT_REQUEST_RISING_EDGE, eflags & GPIOEVENT_REQUEST_FALLING_EDGE);
	ret = request_threaded_irq(unsigned(irq), lineevent_irq_handler, lineevent_irq_thread, irqflags, le->label, le);
	if (ret) {
		lineevent_free(le);
		return ret;
	}
	le->irq = irq;
	return install_line_file("gpio-event", &lineevent_fileops, le, &eventreq, ip, &eventreq.fd, lineevent_free);
}

int linereq_create(struct gpio_device *gdev, user_ptr<void> ip)
{
	struct gpio_v2_line_request ulr;
	if (copy_from_user(&ulr, ip, sizeof ulr))
		return -EFAULT;
	if (ulr.num_lines == 0 || ulr.num_lines > GPIO_V2_LINES_MAX)
		return -EINVAL;
	for (u32 pad : ulr.padding)
		if (pad)
			return -EINVAL;
	const struct gpio_v2_line_config *lc = &ulr.config;
	int ret = gpio_v2_line_config_validate(lc, ulr.num_lines);
	if (ret)
		return ret;
	auto *lr = static_cast<struct linereq *>(
		kzalloc(sizeof(struct linereq) + ulr.num_lines * sizeof(struct line), GFP_KERNEL));
	if (!lr)
		return -ENOMEM;
	lr->gdev = gdev;
	get_device(&gdev->dev);
	for (u32 i = 0; i < ulr.num_lines; i++) {
		lr->lines[i].req = lr;
		INIT_DELAYED_WORK(&lr->lines[i].work, debounce_work_func);
	}
	ulr.consumer[GPIO_MAX_NAME_SIZE - 1] = 0;
	bool ok;
	lr->label = copy_label(ulr.consumer, &ok);
	if (!ok) {
		linereq_free(lr);
		return -ENOMEM;
	}
	mutex_init(&lr->config_mutex);
	init_waitqueue_head(&lr->wait);
	lr->event_buffer_size = ulr.event_buffer_size;
	if (lr->event_buffer_size == 0)
		lr->event_buffer_size = ulr.num_lines * 16;
	else if (lr->event_buffer_size > LINEREQ_BUFFER_MAX)
		lr->event_buffer_size = LINEREQ_BUFFER_MAX;
	atomic_set(&lr->seqno, 0);
	lr->num_lines = ulr.num_lines;
	for (u32 i = 0; i < ulr.num_lines; i++) {
		struct gpio_desc *desc = chip_line(gdev, ulr.offsets[i]);
		if (IS_ERR_OR_NULL(desc)) {
			linereq_free(lr);
			return -EINVAL;
		}
		ret = gpiod_request(desc, lr->label);
		if (ret) {
			linereq_free(lr);
			return ret;
		}
		lr->lines[i].desc = desc;
		u64 flags = gpio_v2_line_config_flags(lc, i);
		gpio_v2_line_config_flags_to_desc_flags(flags, &desc->flags);
		ret = gpiod_set_transitory(desc, false);
		if (ret >= 0) {
			if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
				ret = gpiod_direction_output(desc, gpio_v2_line_config_output_value(lc, i));
			} else if (flags & GPIO_V2_LINE_FLAG_INPUT) {
				ret = gpiod_direction_input(desc);
				if (!ret)
					ret = edge_detector_setup(&lr->lines[i], lc, i,
								  flags & GPIO_V2_LINE_EDGE_FLAGS);
			}
		}
		if (ret < 0) {
			linereq_free(lr);
			return ret;
		}
		notify_line(desc, GPIOLINE_CHANGED_REQUESTED);
		pr_debug("registered chardev handle for line %d\n", int(ulr.offsets[i]));
	}
	ret = install_line_file("gpio-line", &line_fileops, lr, &ulr, ip, &ulr.fd, linereq_free);
	if (!ret)
		pr_debug("registered chardev handle for %d lines\n", int(lr->num_lines));
	return ret;
}

// --- Interrupts and the debouncer.

// --- The chip's file.

int lineinfo_changed_notify(struct notifier_block *nb, unsigned long action, void *data)
{
	struct gpio_chardev_data *cdev = container_of(nb, struct gpio_chardev_data, lineinfo_changed_nb);
	auto *desc = static_cast<struct gpio_desc *>(data);
	if (!test_bit(gpio_chip_hwgpio(desc), cdev->watched_lines))
		return NOTIFY_DONE;
	struct gpio_v2_line_info_changed chg;
	memset(&chg, 0, sizeof chg);
	gpio_desc_to_lineinfo(desc, &chg.info);
	chg.event_type = u32(action);
	chg.timestamp_ns = ktime_get_ns();
	bool stored;
	{
		ovrin::spin_lock_irqsave_guard lock(cdev->wait.lock);
		stored = __kfifo_in(&cdev->events, &chg, 1) == 1;
		if (stored)
			__wake_up_locked_key(&cdev->wait, TASK_INTERRUPTIBLE, poll_key(EPOLLIN));
	}
	if (!stored)
		pr_debug_ratelimited("lineinfo event FIFO is full - event dropped\n");
	return NOTIFY_OK;
}

ssize_t lineinfo_watch_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	auto *cdev = static_cast<struct gpio_chardev_data *>(file->private_data);
	if (chip_gone(cdev->gdev))
		return -ENODEV;
	bool v1 = atomic_read(&cdev->watch_abi_version) == 1;
	size_t recsize = v1 ? sizeof(struct gpioline_info_changed) : sizeof(struct gpio_v2_line_info_changed);
	return read_records(file, cdev->wait, cdev->events, cdev->gdev, buf, count, recsize,
			    sizeof(struct gpio_v2_line_info_changed), [&](void *rec) {
				    struct gpio_v2_line_info_changed chg;
				    __kfifo_out(&cdev->events, &chg, 1);
				    if (v1)
					    gpio_v2_line_info_changed_to_v1(
						    &chg, static_cast<struct gpioline_info_changed *>(rec));
				    else
					    memcpy(rec, &chg, sizeof chg);
			    });
}

__poll_t lineinfo_watch_poll(struct file *file, struct poll_table_struct *pt)
{
	auto *cdev = static_cast<struct gpio_chardev_data *>(file->private_data);
	return poll_fifo(file, cdev->wait, cdev->events, cdev->gdev, pt);
}

long gpio_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *cdev = static_cast<struct gpio_chardev_data *>(file->private_data);
	struct gpio_device *gdev = cdev->gdev;
	user_ptr<void> ip(arg);
	if (chip_gone(gdev))
		return -ENODEV;
	switch (cmd) {
	case GPIO_GET_CHIPINFO_IOCTL:
		return chipinfo_get(cdev, ip);
	case GPIO_GET_LINEHANDLE_IOCTL:
		return linehandle_create(gdev, ip);
	case GPIO_GET_LINEEVENT_IOCTL:
		return lineevent_create(gdev, ip);
	case GPIO_GET_LINEINFO_IOCTL:
		return lineinfo_get_v1(cdev, ip, false);
	case GPIO_GET_LINEINFO_WATCH_IOCTL:
		return lineinfo_get_v1(cdev, ip, true);
	case GPIO_V2_GET_LINEINFO_IOCTL:
		return lineinfo_get(cdev, ip, false);
	case GPIO_V2_GET_LINEINFO_WATCH_IOCTL:
		return lineinfo_get(cdev, ip, true);
	case GPIO_V2_GET_LINE_IOCTL:
		return linereq_create(gdev, ip);
	case GPIO_GET_LINEINFO_UNWATCH_IOCTL:
		return lineinfo_unwatch(cdev, ip);
	default:
		return -EINVAL;
	}
}

int gpio_chrdev_open(struct inode *inode, struct file *file)
{
	struct gpio_device *gdev = container_of(inode->i_cdev, struct gpio_device, chrdev);
	if (chip_gone(gdev))
		return -ENODEV;
	auto *cdev = static_cast<struct gpio_chardev_data *>(kzalloc(sizeof(struct gpio_chardev_data), GFP_KERNEL));
	if (!cdev)
		return -ENOMEM;
	cdev->watched_lines = bitmap_zalloc(gdev->ngpio, GFP_KERNEL);
	if (!cdev->watched_lines) {
		kfree(cdev);
		return -ENOMEM;
	}
	init_waitqueue_head(&cdev->wait);
	__kfifo_init(&cdev->events, cdev->events_buf, sizeof cdev->events_buf, sizeof cdev->events_buf[0]);
	cdev->gdev = gdev;
	cdev->lineinfo_changed_nb.notifier_call = lineinfo_changed_notify;
	int ret = blocking_notifier_chain_register(&gdev->notifier, &cdev->lineinfo_changed_nb);
	if (ret) {
		bitmap_free(cdev->watched_lines);
		kfree(cdev);
		return ret;
	}
	get_device(&gdev->dev);
	file->private_data = cdev;
	return nonseekable_open(inode, file);
}

int gpio_chrdev_release(struct inode *, struct file *file)
{
	auto *cdev = static_cast<struct gpio_chardev_data *>(file->private_data);
	struct gpio_device *gdev = cdev->gdev;
	blocking_notifier_chain_unregister(&gdev->notifier, &cdev->lineinfo_changed_nb);
	bitmap_free(cdev->watched_lines);
	put_device(&gdev->dev);
	kfree(cdev);
	return 0;
}

constinit const struct file_operations gpio_fileops = {
	.llseek = no_llseek,
	.read = lineinfo_watch_read,
	.poll = lineinfo_watch_poll,
	.unlocked_ioctl = gpio_ioctl,
	.open = gpio_chrdev_open,
	.release = gpio_chrdev_release,
};

int gpiolib_cdev_register(struct gpio_device *gdev, dev_t devt)
{
	// The region holds GPIO_DEV_MAX minors: a device beyond it keeps its
	// place on the bus but gets no number that another driver may own.
	if (MAJOR(devt) && unsigned(gdev->id) < GPIO_DEV_MAX) {
		cdev_init(&gdev->chrdev, &gpio_fileops);
		gdev->chrdev.owner = gdev->owner;
		gdev->dev.devt = MKDEV(MAJOR(devt), unsigned(gdev->id));
	} else if (MAJOR(devt)) {
		dev_err(&gdev->dev, "no character device: id %d is beyond the %d numbers of \"gpiochip\"\n", gdev->id,
			GPIO_DEV_MAX);
	}
	int ret = cdev_device_add(&gdev->chrdev, &gdev->dev);
	if (ret)
		return ret;
	if (gdev->dev.devt)
		pr_debug("(%s): added GPIO chardev (%d:%d)\n", gdev->label ? gdev->label : "", int(MAJOR(devt)),
			 gdev->id);
	return 0;
}

void gpiolib_cdev_unregister(struct gpio_device *gdev)
{
	if (!device_is_registered(&gdev->dev))
		return;
	cdev_device_del(&gdev->chrdev, &gdev->dev);
	// Readers asleep on a removed chip's files hear it from their next
	// wake-up; nothing of the device's own waits on them.
}

} // extern "C"
