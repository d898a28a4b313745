// The chips' character device on the tests' own chips: malformed requests
// that claim nothing, values through both request generations, watches and
// their change feed, edge events (buffer sizes, polarity, which end of a
// full buffer is lost), the software debouncer, and files that outlive
// their chip.
#include "gpio_fixture.h"
#include "../../kernel/irq/irq_fixture.h"
#include "../../kernel/time/time_fixture.h"
#include "../../../../drivers/gpio/gpiolib-cdev.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/file.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqdesc.h>
#include <ovrin/jiffies.h>
#include <ovrin/sched.h>
#include <ovrin/task_work.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>

using namespace gpio_test;

namespace {

// One open of a chip's file, called as the file system would.
struct chip_file {
	struct inode inode {};
	struct file file {};
	int open_result;

	explicit chip_file(struct gpio_device *gdev)
	{
		// The test image runs no initcalls: the line files need this.
		if (!anon_inode_inode)
			anon_inode_init();
		inode.i_cdev = &gdev->chrdev;
		file.f_flags = O_NONBLOCK;
		open_result = gpio_fileops.open(&inode, &file);
	}
	~chip_file()
	{
		if (!open_result)
			gpio_fileops.release(&inode, &file);
	}
	template <class T>
	long ioctl(unsigned int cmd, T *arg)
	{
		return gpio_fileops.unlocked_ioctl(&file, cmd, ovtest_user(arg).addr());
	}
	ssize_t read(void *buf, size_t n)
	{
		return gpio_fileops.read(&file, ovtest_user(static_cast<char *>(buf)), n, nullptr);
	}
};

// Closes a descriptor and finishes the file's release at once, as the
// return to user space would.
void close_now(int fd)
{
	close_fd(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
}

// A line file a create ioctl handed out (non-blocking for the tests).
struct line_file {
	int fd;
	struct file *f = nullptr;

	explicit line_file(int fd_) : fd(fd_)
	{
		if (fd >= 0) {
			f = fget(unsigned(fd));
			fput(f);
			f->f_flags |= O_NONBLOCK;
		}
	}
	~line_file()
	{
		if (fd >= 0)
			close_now(fd);
	}
	template <class T>
	long ioctl(unsigned int cmd, T *arg)
	{
		return f->f_op->unlocked_ioctl(f, cmd, ovtest_user(arg).addr());
	}
	ssize_t read(void *buf, size_t n)
	{
		return f->f_op->read(f, ovtest_user(static_cast<char *>(buf)), n, nullptr);
	}
	__poll_t poll() { return f->f_op->poll(f, nullptr); }
};

// A chip with an interrupt side whose trigger settings are recorded
// (irq_test::set_type_last).
struct irq_chip_gpio : fake_chip {
	irq_test::fake_chip ichip{"mut"};
	irq_chip_gpio(const char *label, int base) : fake_chip(label, base, 8)
	{
		gc.irq.chip = &ichip.chip;
		gc.irq.handler = handle_simple_irq;
	}
	// An edge on line n as the controller reports it, with the
	// interrupt threads run afterwards.
	void edge(unsigned int n, bool high)
	{
		level = high ? level | BIT(n) : level & ~BIT(n);
		irq_test::fire(irq_to_desc(unsigned(gpiod_to_irq(desc(n)))));
		schedule();
	}
};

// A v2 request of the lines given, all with flags.
struct v2_request : gpio_v2_line_request {
	template <unsigned N>
	v2_request(const u32 (&lines)[N], u64 flags, const char *label = "t")
	{
		memset(static_cast<gpio_v2_line_request *>(this), 0, sizeof(gpio_v2_line_request));
		for (u32 l : lines)
			offsets[num_lines++] = l;
		config.flags = flags;
		strscpy(consumer, label, sizeof consumer);
	}
	void attr(u32 id, u64 value, u64 mask)
	{
		auto &a = config.attrs[config.num_attrs++];
		a.attr.id = id;
		if (id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE)
			a.attr.debounce_period_us = u32(value);
		else
			a.attr.flags = value;
		a.mask = mask;
	}
};

bool any_requested(fake_chip &chip)
{
	for (unsigned int i = 0; i < chip.gc.ngpio; i++)
		if (test_bit(DESC_REQUESTED, &chip.desc(i)->flags))
			return true;
	return false;
}

constexpr u64 IN = GPIO_V2_LINE_FLAG_INPUT, OUT = GPIO_V2_LINE_FLAG_OUTPUT;
constexpr u64 RISING = GPIO_V2_LINE_FLAG_EDGE_RISING, FALLING = GPIO_V2_LINE_FLAG_EDGE_FALLING;

} // namespace

OVTEST(gpio_cdev, malformed_v2_requests_claim_nothing)
{
	fake_chip chip("cdev", 300, 8);
	ASSERT_EQ(chip.add(), 0);
	chip_file cf(chip.gc.gpiodev);
	ASSERT_EQ(cf.open_result, 0);
	static const struct {
		const char *row;
		void (*make)(v2_request &);
		long want;
	} rows[] = {
		{"no lines", [](v2_request &r) { r.num_lines = 0; }, -EINVAL},
		{"65 lines", [](v2_request &r) { r.num_lines = 65; }, -EINVAL},
		{"request padding", [](v2_request &r) { r.padding[4] = 1; }, -EINVAL},
		{"config padding", [](v2_request &r) { r.config.padding[0] = 1; }, -EINVAL},
		{"11 attributes", [](v2_request &r) { r.config.num_attrs = 11; }, -EINVAL},
		{"output with an edge", [](v2_request &r) { r.config.flags = OUT | RISING; }, -EINVAL},
		{"the used flag", [](v2_request &r) { r.config.flags = IN | GPIO_V2_LINE_FLAG_USED; }, -EINVAL},
		{"bit 11", [](v2_request &r) { r.config.flags = IN | (1ULL << 11); }, -EINVAL},
		{"both directions on line 1 only",
		 [](v2_request &r) { r.attr(GPIO_V2_LINE_ATTR_ID_FLAGS, IN | OUT, 2); }, -EINVAL},
		{"debounce on an output",
		 [](v2_request &r) {
			 r.config.flags = OUT;
			 r.attr(GPIO_V2_LINE_ATTR_ID_DEBOUNCE, 10, 1);
		 },
		 -EINVAL},
		{"open drain on an input", [](v2_request &r) { r.config.flags = IN | GPIO_V2_LINE_FLAG_OPEN_DRAIN; },
		 -EINVAL},
		{"bias without a direction", [](v2_request &r) { r.config.flags = GPIO_V2_LINE_FLAG_BIAS_PULL_UP; },
		 -EINVAL},
		{"both pulls",
		 [](v2_request &r) {
			 r.config.flags = IN | GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
		 },
		 -EINVAL},
		{"second offset beyond the chip", [](v2_request &r) { r.offsets[1] = 8; }, -EINVAL},
		{"second line busy", [](v2_request &r) { r.offsets[1] = 5; }, -EBUSY},
		// Attributes beyond num_attrs are not looked at.
		{"an unused attribute slot",
		 [](v2_request &r) {
			 r.attr(GPIO_V2_LINE_ATTR_ID_FLAGS, OUT | RISING, 3);
			 r.config.num_attrs = 0;
		 },
		 0},
	};
	chip.refuse = BIT(5);
	for (const auto &r : rows) {
		t->context = r.row;
		static v2_request req({1, 2}, IN);
		req = v2_request({1, 2}, IN);
		r.make(req);
		chip.clear_log();
		long got = cf.ioctl(GPIO_V2_GET_LINE_IOCTL, static_cast<gpio_v2_line_request *>(&req));
		EXPECT_EQ(got, r.want);
		if (got == 0) {
			EXPECT_TRUE(req.fd >= 0);
			close_now(req.fd);
		}
		EXPECT_FALSE(any_requested(chip));
	}
}

OVTEST(gpio_cdev, chip_and_line_information)
{
	fake_chip chip("cdev-info", 300, 8);
	static const char *const names[8] = {"a", "b", "c", "reset", "e", "f", "g", "h"};
	chip.gc.names = names;
	ASSERT_EQ(chip.add(), 0);
	chip_file cf(chip.gc.gpiodev);
	ASSERT_EQ(cf.open_result, 0);

	struct gpiochip_info ci;
	memset(&ci, 0xff, sizeof ci);
	ASSERT_EQ(cf.ioctl(GPIO_GET_CHIPINFO_IOCTL, &ci), 0);
	EXPECT_STREQ(ci.name, dev_name(&chip.gc.gpiodev->dev));
	EXPECT_STREQ(ci.label, "cdev-info");
	EXPECT_EQ(ci.lines, 8u);

	// A free input line, then one claimed as an active-low open-drain output.
	static struct gpio_v2_line_info li;
	memset(&li, 0, sizeof li);
	li.offset = 3;
	ASSERT_EQ(cf.ioctl(GPIO_V2_GET_LINEINFO_IOCTL, &li), 0);
	EXPECT_STREQ(li.name, "reset");
	EXPECT_STREQ(li.consumer, "");
	EXPECT_EQ(li.flags, IN);
	static v2_request req({3}, OUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_BIAS_DISABLED, "relay");
	ASSERT_EQ(cf.ioctl(GPIO_V2_GET_LINE_IOCTL, static_cast<gpio_v2_line_request *>(&req)), 0);
	line_file lf(req.fd);
	memset(&li, 0, sizeof li);
	li.offset = 3;
	ASSERT_EQ(cf.ioctl(GPIO_V2_GET_LINEINFO_IOCTL, &li), 0);
	EXPECT_STREQ(li.consumer, "relay");
	EXPECT_EQ(li.flags,
		  GPIO_V2_LINE_FLAG_USED | OUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_BIAS_DISABLED);
	EXPECT_EQ(li.num_attrs, 0u);
	// Active low: logical 0 drives the pin high.
	EXPECT_TRUE(chip.high(3));

	struct gpioline_info v1 = {};
	v1.line_offset = 3;
	ASSERT_EQ(cf.ioctl(GPIO_GET_LINEINFO_IOCTL, &v1), 0);
	EXPECT_EQ(v1.flags,
		  GPIOLINE_FLAG_KERNEL | GPIOLINE_FLAG_IS_OUT | GPIOLINE_FLAG_ACTIVE_LOW | GPIOLINE_FLAG_BIAS_DISABLE);
	EXPECT_STREQ(v1.consumer, "relay");

	// Offsets beyond the chip, padding that is not zero, numbers of no call.
	v1.line_offset = 8;
	EXPECT_EQ(cf.ioctl(GPIO_GET_LINEINFO_IOCTL, &v1), -EINVAL);
	memset(&li, 0, sizeof li);
	li.offset = 1;
	li.padding[3] = 1;
	EXPECT_EQ(cf.ioctl(GPIO_V2_GET_LINEINFO_IOCTL, &li), -EINVAL);
	EXPECT_EQ(cf.ioctl(0xC004B410, &v1), -EINVAL);
}

OVTEST(gpio_cdev, values_through_both_generations)
{
	fake_chip chip("cdev-values", 300, 8);
	ASSERT_EQ(chip.add(), 0);
	chip_file cf(chip.gc.gpiodev);
	ASSERT_EQ(cf.open_result, 0);

	// Lines 1 and 3 driven (line 1 starting high), line 5 read.
	static v2_request req({1, 3, 5}, OUT);
	req.attr(GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES, 0b001, 0b011);
	req.attr(GPIO_V2_LINE_ATTR_ID_FLAGS, IN, 0b100);
	ASSERT_EQ(cf.ioctl(GPIO_V2_GET_LINE_IOCTL, static_cast<gpio_v2_line_request *>(&req)), 0);
	line_file lf(req.fd);
	EXPECT_TRUE(chip.high(1));
	EXPECT_FALSE(chip.high(3));
	EXPECT_FALSE(chip.is_out(5));

	static const struct {
		const char *row;
		u64 bits, mask;
		long want;
		bool high1, high3;
	} rows[] = {
		{"both outputs", 0b010, 0b011, 0, false, true},
		{"one output", 0b001, 0b001, 0, true, true},
		{"an input among them", 0b000, 0b111, -EPERM, true, true},
		{"only bits beyond the lines", 0, 1ULL << 10, -EINVAL, true, true},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct gpio_v2_line_values lv = {r.bits, r.mask};
		EXPECT_EQ(lf.ioctl(GPIO_V2_LINE_SET_VALUES_IOCTL, &lv), r.want);
		EXPECT_EQ(chip.high(1), r.high1);
		EXPECT_EQ(chip.high(3), r.high3);
	}
	chip.level |= BIT(5);
	struct gpio_v2_line_values lv = {0, 0b111 | (1ULL << 40)};
	ASSERT_EQ(lf.ioctl(GPIO_V2_LINE_GET_VALUES_IOCTL, &lv), 0);
	EXPECT_EQ(lv.bits, 0b111u);
	EXPECT_EQ(lv.mask, 0b111 | (1ULL << 40));
	lv.mask = 1ULL << 3;
	EXPECT_EQ(lf.ioctl(GPIO_V2_LINE_GET_VALUES_IOCTL, &lv), -EINVAL);
	EXPECT_EQ(lf.ioctl(GPIOHANDLE_GET_LINE_VALUES_IOCTL, &lv), -EINVAL);

	// The first generation: a line already held is refused.
	static struct gpiohandle_request hr;
	memset(&hr, 0, sizeof hr);
	hr.lines = 2;
	hr.lineoffsets[0] = 6;
	hr.lineoffsets[1] = 3;
	hr.flags = GPIOHANDLE_REQUEST_OUTPUT;
	EXPECT_EQ(cf.ioctl(GPIO_GET_LINEHANDLE_IOCTL, &hr), -EBUSY);
	EXPECT_FALSE(test_bit(DESC_REQUESTED, &chip.desc(6)->flags));
	hr.lineoffsets[1] = 7;
	hr.default_values[0] = 9; // any non-zero value is high
	ASSERT_EQ(cf.ioctl(GPIO_GET_LINEHANDLE_IOCTL, &hr), 0);
	line_file hf(hr.fd);
	EXPECT_TRUE(chip.high(6));
	EXPECT_FALSE(chip.high(7));
	struct gpiohandle_data hd = {};
	hd.values[1] = 1;
	EXPECT_EQ(hf.ioctl(GPIOHANDLE_SET_LINE_VALUES_IOCTL, &hd), 0);
	EXPECT_FALSE(chip.high(6));
	EXPECT_TRUE(chip.high(7));
	memset(&hd, 0xff, sizeof hd);
	ASSERT_EQ(hf.ioctl(GPIOHANDLE_GET_LINE_VALUES_IOCTL, &hd), 0);
	EXPECT_EQ(hd.values[0], 0);
	EXPECT_EQ(hd.values[1], 1);
	EXPECT_EQ(hd.values[2], 0);
	// Reconfigured as inputs, the handle no longer drives; neither
	// direction is refused.
	struct gpiohandle_config hc = {};
	EXPECT_EQ(hf.ioctl(GPIOHANDLE_SET_CONFIG_IOCTL, &hc), -EINVAL);
	hc.flags = GPIOHANDLE_REQUEST_INPUT;
	EXPECT_EQ(hf.ioctl(GPIOHANDLE_SET_CONFIG_IOCTL, &hc), 0);
	EXPECT_FALSE(chip.is_out(6));
	EXPECT_EQ(hf.ioctl(GPIOHANDLE_SET_LINE_VALUES_IOCTL, &hd), -EPERM);
	// Malformed first-generation flags.
	static const u32 bad_flags[] = {
		1u << 8,
		GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT,
		GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN,
		GPIOHANDLE_REQUEST_BIAS_PULL_UP,
		GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_BIAS_DISABLE | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN,
	};
	for (u32 f : bad_flags)
		EXPECT_EQ(linehandle_validate_flags(f), -EINVAL);
}

OVTEST(gpio_cdev, watches_and_the_change_feed)
{
	time_test::fake_time clock;
	clock.advance(1000000);
	fake_chip chip("cdev-watch", 300, 8);
	ASSERT_EQ(chip.add(), 0);
	chip_file cf(chip.gc.gpiodev);
	ASSERT_EQ(cf.open_result, 0);

	static struct gpio_v2_line_info li;
	memset(&li, 0, sizeof li);
	li.offset = 3;
	EXPECT_EQ(cf.ioctl(GPIO_V2_GET_LINEINFO_WATCH_IOCTL, &li), 0);
	EXPECT_EQ(cf.ioctl(GPIO_V2_GET_LINEINFO_WATCH_IOCTL, &li), -EBUSY);
	struct gpioline_info v1 = {};
	v1.line_offset = 4;
	EXPECT_EQ(cf.ioctl(GPIO_GET_LINEINFO_WATCH_IOCTL, &v1), -EPERM);
	u32 offset = 4;
	EXPECT_EQ(cf.ioctl(GPIO_GET_LINEINFO_UNWATCH_IOCTL, &offset), -EBUSY);
	offset = 8;
	EXPECT_EQ(cf.ioctl(GPIO_GET_LINEINFO_UNWATCH_IOCTL, &offset), -EINVAL);

	static struct gpio_v2_line_info_changed chg[2];
	EXPECT_EQ(cf.read(chg, sizeof chg), -EAGAIN);
	{
		static v2_request req({3, 4}, IN, "watched");
		ASSERT_EQ(cf.ioctl(GPIO_V2_GET_LINE_IOCTL, static_cast<gpio_v2_line_request *>(&req)), 0);
		line_file lf(req.fd);
		// Too small for the record: refused, the record stays.
		EXPECT_EQ(cf.read(chg, 287), -EINVAL);
		memset(chg, 0xee, sizeof chg);
		ASSERT_EQ(cf.read(chg, sizeof chg), ssize_t(sizeof chg[0]));
		EXPECT_EQ(chg[0].event_type, u32(GPIO_V2_LINE_CHANGED_REQUESTED));
		EXPECT_EQ(chg[0].info.offset, 3u);
		EXPECT_STREQ(chg[0].info.consumer, "watched");
		EXPECT_EQ(chg[0].info.flags, GPIO_V2_LINE_FLAG_USED | IN);
		EXPECT_TRUE(chg[0].timestamp_ns != 0);
		EXPECT_EQ(chg[0].padding[4], 0u);
	}
	ASSERT_EQ(cf.read(chg, sizeof chg), ssize_t(sizeof chg[0]));
	EXPECT_EQ(chg[0].event_type, u32(GPIO_V2_LINE_CHANGED_RELEASED));
	EXPECT_EQ(chg[0].info.flags, IN);
	// Unwatched, the line's changes go unreported.
	offset = 3;
	EXPECT_EQ(cf.ioctl(GPIO_GET_LINEINFO_UNWATCH_IOCTL, &offset), 0);
	ASSERT_EQ(gpiod_request(chip.desc(3), "kernel"), 0);
	gpiod_free(chip.desc(3));
	EXPECT_EQ(cf.read(chg, sizeof chg), -EAGAIN);

	// A first-generation watcher with room for 208 bytes gets one
	// 104-byte record per read.
	chip_file old(chip.gc.gpiodev);
	v1.line_offset = 2;
	ASSERT_EQ(old.ioctl(GPIO_GET_LINEINFO_WATCH_IOCTL, &v1), 0);
	memset(&li, 0, sizeof li);
	li.offset = 2;
	EXPECT_EQ(old.ioctl(GPIO_V2_GET_LINEINFO_WATCH_IOCTL, &li), -EPERM);
	{
		static v2_request req({2}, IN, "old");
		req = v2_request({2}, IN, "old");
		ASSERT_EQ(old.ioctl(GPIO_V2_GET_LINE_IOCTL, static_cast<gpio_v2_line_request *>(&req)), 0);
		line_file lf(req.fd);
	}
	static struct gpioline_info_changed v1chg[2];
	ASSERT_EQ(old.read(v1chg, 208), 104);
	EXPECT_EQ(v1chg[0].event_type, u32(GPIOLINE_CHANGED_REQUESTED));
	EXPECT_EQ(v1chg[0].info.flags, u32(GPIOLINE_FLAG_KERNEL));
	ASSERT_EQ(old.read(v1chg, 208), 104);
	EXPECT_EQ(v1chg[0].event_type, u32(GPIOLINE_CHANGED_RELEASED));
}

OVTEST(gpio_cdev, edge_events_and_their_buffers)
{
	// A running clock: the primary handlers' stamps are never 0.
	time_test::fake_time clock;
	clock.advance(1000000);
	time_test::fake_step = 100;
	irq_chip_gpio chip("cdev-edges", 300);
	ASSERT_EQ(chip.add(), 0);
	chip_file cf(chip.gc.gpiodev);
	ASSERT_EQ(cf.open_result, 0);

	// A buffer of one record cannot be made, so the edge set-up fails.
	static v2_request req({0}, IN | RISING);
	req.event_buffer_size = 1;
	EXPECT_EQ(cf.ioctl(GPIO_V2_GET_LINE_IOCTL, static_cast<gpio_v2_line_request *>(&req)), -EINVAL);
	EXPECT_FALSE(any_requested(chip));

	// Three lines, default buffer: 16 per line, 48, rounded up to 64.  A
	// logical rising edge on an active-low line is a falling one.
	req = v2_request({0, 1, 2}, IN | RISING | GPIO_V2_LINE_FLAG_ACTIVE_LOW);
	irq_test::set_type_last = 0;
	ASSERT_EQ(cf.ioctl(GPIO_V2_GET_LINE_IOCTL, static_cast<gpio_v2_line_request *>(&req)), 0);
	EXPECT_EQ(irq_test::set_type_last, IRQ_TYPE_EDGE_FALLING);
	{
		line_file lf(req.fd);
		EXPECT_EQ(lf.poll(), 0u);
		for (int i = 0; i < 70; i++)
			chip.edge(i % 2 ? 1 : 0, false);
		EXPECT_EQ(lf.poll(), __poll_t(EPOLLIN | EPOLLRDNORM));
		static struct gpio_v2_line_event ev[80];
		EXPECT_EQ(lf.read(ev, 47), -EINVAL);
		ASSERT_EQ(lf.read(ev, sizeof ev), ssize_t(64 * sizeof ev[0]));
		// The oldest six were lost; request and line numbers count on.
		EXPECT_EQ(ev[0].seqno, 7u);
		EXPECT_EQ(ev[63].seqno, 70u);
		EXPECT_EQ(ev[0].offset, 0u);
		EXPECT_EQ(ev[0].line_seqno, 4u);
		EXPECT_EQ(ev[1].offset, 1u);
		EXPECT_EQ(ev[1].line_seqno, 4u);
		EXPECT_EQ(ev[63].line_seqno, 35u);
		EXPECT_EQ(ev[5].id, u32(GPIO_V2_LINE_EVENT_RISING_EDGE));
		EXPECT_TRUE(ev[1].timestamp_ns >= ev[0].timestamp_ns);
		EXPECT_EQ(lf.read(ev, sizeof ev), -EAGAIN);
	}

	// Both edges: the type comes from the logical level; one line,
	// so seqno and line_seqno agree.  5000 records are cut to 1024.
	req = v2_request({4}, IN | RISING | FALLING);
	req.event_buffer_size = 5000;
	ASSERT_EQ(cf.ioctl(GPIO_V2_GET_LINE_IOCTL, static_cast<gpio_v2_line_request *>(&req)), 0);
	EXPECT_EQ(irq_test::set_type_last, IRQ_TYPE_EDGE_BOTH);
	{
		line_file lf(req.fd);
		chip.edge(4, true);
		chip.edge(4, false);
		static struct gpio_v2_line_event ev[2];
		ASSERT_EQ(lf.read(ev, sizeof ev), ssize_t(sizeof ev));
		EXPECT_EQ(ev[0].id, u32(GPIO_V2_LINE_EVENT_RISING_EDGE));
		EXPECT_EQ(ev[1].id, u32(GPIO_V2_LINE_EVENT_FALLING_EDGE));
		EXPECT_EQ(ev[1].seqno, 2u);
		EXPECT_EQ(ev[1].line_seqno, 2u);
	}

	// The first generation keeps the oldest 16 and loses the newest.
	static struct gpioevent_request er;
	memset(&er, 0, sizeof er);
	er.lineoffset = 5;
	er.eventflags = GPIOEVENT_REQUEST_BOTH_EDGES;
	er.handleflags = GPIOHANDLE_REQUEST_OUTPUT;
	EXPECT_EQ(cf.ioctl(GPIO_GET_LINEEVENT_IOCTL, &er), -EINVAL);
	er.handleflags = 0;
	ASSERT_EQ(cf.ioctl(GPIO_GET_LINEEVENT_IOCTL, &er), 0);
	line_file ef(er.fd);
	for (int i = 0; i < 16; i++)
		chip.edge(5, true);
	for (int i = 0; i < 4; i++)
		chip.edge(5, false);
	static struct gpioevent_data ge[20];
	EXPECT_EQ(ef.read(ge, 15), -EINVAL);
	ASSERT_EQ(ef.read(ge, sizeof ge), ssize_t(16 * sizeof ge[0]));
	EXPECT_EQ(ge[15].id, u32(GPIOEVENT_EVENT_RISING_EDGE));
	struct gpiohandle_data hd;
	memset(&hd, 0xff, sizeof hd);
	ASSERT_EQ(ef.ioctl(GPIOHANDLE_GET_LINE_VALUES_IOCTL, &hd), 0);
	EXPECT_EQ(hd.values[0], 0);
	EXPECT_EQ(hd.values[1], 0);
}

OVTEST(gpio_cdev, the_software_debouncer)
{
	irq_chip_gpio chip("cdev-debounce", 300);
	ASSERT_EQ(chip.add(), 0);
	chip_file cf(chip.gc.gpiodev);
	ASSERT_EQ(cf.open_result, 0);
	// The chip cannot debounce (-ENOTSUPP), so the request does.
	static v2_request req({0}, IN | RISING | FALLING);
	req.attr(GPIO_V2_LINE_ATTR_ID_DEBOUNCE, 10000, 1);
	ASSERT_EQ(cf.ioctl(GPIO_V2_GET_LINE_IOCTL, static_cast<gpio_v2_line_request *>(&req)), 0);
	line_file lf(req.fd);
	static struct gpio_v2_line_info li;
	memset(&li, 0, sizeof li);
	ASSERT_EQ(cf.ioctl(GPIO_V2_GET_LINEINFO_IOCTL, &li), 0);
	EXPECT_EQ(li.num_attrs, 1u);
	EXPECT_EQ(li.attrs[0].id, u32(GPIO_V2_LINE_ATTR_ID_DEBOUNCE));
	EXPECT_EQ(li.attrs[0].debounce_period_us, 10000u);

	// A bounce that settles where it started is no event.
	static struct gpio_v2_line_event ev[2];
	chip.edge(0, true);
	chip.edge(0, false);
	time_test::pass_jiffies(usecs_to_jiffies(10000) + 1);
	schedule();
	EXPECT_EQ(lf.read(ev, sizeof ev), -EAGAIN);
	// A change that holds is one event.
	chip.edge(0, true);
	chip.edge(0, false);
	chip.edge(0, true);
	time_test::pass_jiffies(usecs_to_jiffies(10000) + 1);
	schedule();
	ASSERT_EQ(lf.read(ev, sizeof ev), ssize_t(sizeof ev[0]));
	EXPECT_EQ(ev[0].id, u32(GPIO_V2_LINE_EVENT_RISING_EDGE));
	EXPECT_EQ(ev[0].seqno, 1u);
	EXPECT_EQ(ev[0].line_seqno, 1u);
	// Values are the debounced level, not the pin's.
	chip.level &= ~BIT(0);
	struct gpio_v2_line_values lv = {0, 1};
	ASSERT_EQ(lf.ioctl(GPIO_V2_LINE_GET_VALUES_IOCTL, &lv), 0);
	EXPECT_EQ(lv.bits, 1u);
}

OVTEST(gpio_cdev, files_outlive_their_chip)
{
	fake_chip chip("cdev-gone", 300, 8);
	ASSERT_EQ(chip.add(), 0);
	struct gpio_device *gdev = chip.gc.gpiodev;
	chip_file cf(gdev);
	ASSERT_EQ(cf.open_result, 0);
	static v2_request req({2}, IN);
	ASSERT_EQ(cf.ioctl(GPIO_V2_GET_LINE_IOCTL, static_cast<gpio_v2_line_request *>(&req)), 0);
	line_file lf(req.fd);
	ovtest_capture_start();
	chip.remove();
	ovtest_capture_stop();
	struct gpiochip_info ci;
	EXPECT_EQ(cf.ioctl(GPIO_GET_CHIPINFO_IOCTL, &ci), -ENODEV);
	static struct gpio_v2_line_info_changed chg;
	EXPECT_EQ(cf.read(&chg, sizeof chg), -ENODEV);
	EXPECT_EQ(gpio_fileops.poll(&cf.file, nullptr), __poll_t(0x18));
	struct gpio_v2_line_values lv = {0, 1};
	EXPECT_EQ(lf.ioctl(GPIO_V2_LINE_GET_VALUES_IOCTL, &lv), -ENODEV);
	static struct gpio_v2_line_event ev;
	EXPECT_EQ(lf.read(&ev, sizeof ev), -ENODEV);
	EXPECT_EQ(lf.poll(), __poll_t(0x18));
	chip_file late(gdev);
	EXPECT_EQ(late.open_result, -ENODEV);
}

namespace {

void no_release(struct device *)
{
}

} // namespace

OVTEST(gpio_cdev, ids_beyond_the_number_region_get_no_node)
{
	ready();
	static const struct {
		int id;
		bool numbered;
	} rows[] = {{255, true}, {256, false}, {300, false}};
	for (const auto &r : rows) {
		static struct gpio_device gdev;
		memset(&gdev, 0, sizeof gdev);
		device_initialize(&gdev.dev);
		gdev.dev.release = no_release;
		gdev.id = r.id;
		ASSERT_EQ(dev_set_name(&gdev.dev, "gpiochip%d", r.id), 0);
		ovtest_capture_start();
		EXPECT_EQ(gpiolib_cdev_register(&gdev, gpio_devt), 0);
		ovtest_capture_stop();
		// The device joins the system either way; a number only inside
		// the region, which another driver's numbers follow.
		EXPECT_TRUE(device_is_registered(&gdev.dev));
		if (r.numbered) {
			EXPECT_EQ(gdev.dev.devt, MKDEV(MAJOR(gpio_devt), unsigned(r.id)));
		} else {
			EXPECT_EQ(gdev.dev.devt, dev_t(0));
			EXPECT_LOGGED("is beyond the 256 numbers of \"gpiochip\"\n");
		}
		gpiolib_cdev_unregister(&gdev);
		EXPECT_FALSE(device_is_registered(&gdev.dev));
		put_device(&gdev.dev);
	}
}
