// Disk events over memdisks whose driver answers checks as the test
// says: the polling interval file, uevents of new events only and in bit
// order, blocking that nests, media-change tests consuming what is
// pending, and the default interval's setter checking every disk.
#include "block_fixture.h"
#include "../drivers/base/dm_fixture.h"

#include <ovrin/genhd.h>
#include <ovrin/kernfs.h>
#include <ovrin/moduleparam.h>
#include <ovrin/sysfs.h>
#include <ovrin/workqueue.h>

#include <tests/fixtures/uevent/uevent_log.h>

using namespace blocktest;

namespace {

// What the driver sees and answers.
struct driver_state {
	unsigned answer;
	unsigned calls;
	unsigned last_clearing;
};

unsigned answer_check(struct memdisk *md, unsigned clearing)
{
	auto *d = static_cast<driver_state *>(md->test_data);
	if (!d)
		return 0;
	d->calls++;
	d->last_clearing = clearing;
	unsigned events = d->answer;
	// Cleared events are not seen again.
	d->answer &= ~clearing;
	return events;
}

struct event_disk {
	driver_state drv = {};
	struct memdisk *md;

	explicit event_disk(const char *name, unsigned flags = DISK_EVENT_FLAG_UEVENT,
			    unsigned events = DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST)
	{
		dmtest::ready();
		memdisk_block_init();
		struct memdisk_config cfg = {.name = name,
					     .capacity = 64,
					     .removable = true,
					     .events = events,
					     .event_flags = flags,
					     .check_events = answer_check};
		md = memdisk_create(&cfg);
		if (IS_ERR(md)) {
			md = nullptr;
			return;
		}
		md->test_data = &drv;
		settle();
	}
	~event_disk()
	{
		if (md)
			memdisk_destroy(md);
	}
	event_disk(const event_disk &) = delete;

	struct gendisk *disk() const { return md->disk; }
	struct disk_events *ev() const { return md->disk->ev; }
	// Runs a check queued to run now.
	void settle() const { flush_workqueue(system_freezable_power_efficient_wq); }
	const char *show(const char *name) const
	{
		static char buf[PAGE_SIZE];
		struct device *dev = disk_to_dev(md->disk);
		buf[0] = '\0';
		const struct device_attribute *attr = find(name);
		if (!attr)
			return "(none)";
		ssize_t n = attr->show(dev, const_cast<struct device_attribute *>(attr), buf);
		buf[n > 0 ? n : 0] = '\0';
		return buf;
	}
	ssize_t store(const char *name, const char *text) const
	{
		const struct device_attribute *attr = find(name);
		return attr->store(disk_to_dev(md->disk), const_cast<struct device_attribute *>(attr), text,
				   strlen(text));
	}

private:
	// The file in the disk's sysfs directory.
	const struct device_attribute *find(const char *name) const
	{
		struct kernfs_node *kn = sysfs_get_dirent(disk_to_dev(md->disk)->kobj.sd, name);
		if (!kn)
			return nullptr;
		const struct device_attribute *attr =
			container_of(static_cast<const struct attribute *>(kn->priv), struct device_attribute, attr);
		kernfs_put(kn);
		return attr;
	}
};

// Where var stands among the NUL-separated strings of a message; -1
// when it is missing.
int var_offset(const char *msg, int len, const char *var)
{
	for (int off = 0; off < len; off += int(strlen(msg + off)) + 1)
		if (!strcmp(msg + off, var))
			return off;
	return -1;
}

// The change uevents of the disk since the last clear; the first one's
// message and length.
int change_events(const char *name, const char **first = nullptr, int *first_len = nullptr)
{
	int n = 0;
	for (int i = 0; i < uevent_log_count(); i++) {
		int action;
		const char *var;
		const char *devname = uevent_log_var(i, "DEVNAME");
		if (!uevent_log_get(i, &action, &var) || action != int(KOBJ_CHANGE) || !devname ||
		    strcmp(devname, name))
			continue;
		if (!n && first)
			*first = uevent_log_msg(i, first_len);
		n++;
	}
	return n;
}

} // namespace

// "events_poll_msecs": -1 by default, 0 and positive values taken, below
// -1 or no number refused; a disk without event state shows -1 and
// refuses writes with -ENODEV.  "events" lists the kinds only for disks
// that report them.
OVTEST(disk_events, poll_msecs_and_events_files)
{
	event_disk d("evdisk0");
	ASSERT_TRUE(d.md && d.ev());
	EXPECT_STREQ(d.show("events_poll_msecs"), "-1\n");
	static const struct {
		const char *text;
		ssize_t result;
		long stored;
	} rows[] = {
		{"0", 1, 0},	     {"250\n", 4, 250}, {"-1", 2, -1},
		{"-2", -EINVAL, -1}, {"", -EINVAL, -1}, {"soon", -EINVAL, -1},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(d.store("events_poll_msecs", r.text), r.result);
		EXPECT_EQ(d.ev()->poll_msecs, r.stored);
	}
	EXPECT_STREQ(d.show("events"), "media_change eject_request\n");
	EXPECT_STREQ(d.show("events_async"), "");

	event_disk quiet("evdisk1", 0);
	ASSERT_TRUE(quiet.md);
	EXPECT_STREQ(quiet.show("events"), "");

	event_disk none("evdisk2", DISK_EVENT_FLAG_UEVENT, 0);
	ASSERT_TRUE(none.md);
	EXPECT_TRUE(none.ev() == nullptr);
	EXPECT_STREQ(none.show("events_poll_msecs"), "-1\n");
	EXPECT_EQ(none.store("events_poll_msecs", "100"), -ENODEV);
	EXPECT_EQ(none.store("events_poll_msecs", "-2"), -EINVAL);
}

// Both kinds new in one check: one uevent, media change first.  The same
// events seen again while pending tell nothing new; without the uevent
// flag nothing is told but the events stay pending.
OVTEST(disk_events, new_events_told_once_in_order)
{
	event_disk d("evdisk3");
	ASSERT_TRUE(d.md && d.ev());
	uevent_log_clear();
	d.drv.answer = DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST;
	disk_flush_events(d.disk(), 0);
	d.settle();
	const char *msg = nullptr;
	int len = 0;
	ASSERT_EQ(change_events("evdisk3", &msg, &len), 1);
	int media = var_offset(msg, len, "DISK_MEDIA_CHANGE=1"), eject = var_offset(msg, len, "DISK_EJECT_REQUEST=1");
	EXPECT_TRUE(media >= 0 && eject > media);
	EXPECT_EQ(d.ev()->pending, DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST);

	uevent_log_clear();
	disk_flush_events(d.disk(), 0);
	d.settle();
	EXPECT_EQ(change_events("evdisk3"), 0);

	event_disk quiet("evdisk4", 0);
	ASSERT_TRUE(quiet.md && quiet.ev());
	uevent_log_clear();
	quiet.drv.answer = DISK_EVENT_MEDIA_CHANGE;
	disk_flush_events(quiet.disk(), 0);
	quiet.settle();
	EXPECT_EQ(change_events("evdisk4"), 0);
	EXPECT_EQ(quiet.ev()->pending, DISK_EVENT_MEDIA_CHANGE);
}

// Blocks nest: two blocks and one unblock leave checks stopped (a flush
// only records what to clear); the last unblock lets the next flush run
// the check with everything recorded.  An unbalanced unblock warns and
// changes nothing.
OVTEST(disk_events, blocking_nests)
{
	event_disk d("evdisk5");
	ASSERT_TRUE(d.md && d.ev());
	unsigned calls = d.drv.calls;
	disk_block_events(d.disk());
	disk_block_events(d.disk());
	disk_unblock_events(d.disk());
	disk_flush_events(d.disk(), DISK_EVENT_MEDIA_CHANGE);
	d.settle();
	EXPECT_EQ(d.drv.calls, calls);
	EXPECT_EQ(d.ev()->clearing, DISK_EVENT_MEDIA_CHANGE);
	disk_unblock_events(d.disk());
	d.settle();
	// No polling: unblocking alone checks nothing.
	EXPECT_EQ(d.drv.calls, calls);
	disk_flush_events(d.disk(), DISK_EVENT_EJECT_REQUEST);
	d.settle();
	EXPECT_EQ(d.drv.calls, calls + 1);
	EXPECT_EQ(d.drv.last_clearing, DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST);
	EXPECT_EQ(d.ev()->clearing, 0u);
	EXPECT_EQ(d.ev()->block, 0);
}

// A media-change test consumes a pending change (asking the driver to
// clear it) and asks for a rescan; without a change it answers false.
OVTEST(disk_events, media_change_test)
{
	event_disk d("evdisk6");
	ASSERT_TRUE(d.md && d.ev());
	struct block_device *bdev = bdget_disk(d.disk(), 0);
	ASSERT_TRUE(bdev != nullptr);
	bdev->bd_disk = d.disk();
	clear_bit(DISK_STATE_NEED_PART_SCAN, &d.disk()->state);
	EXPECT_FALSE(bdev_check_media_change(bdev));
	EXPECT_FALSE(test_bit(DISK_STATE_NEED_PART_SCAN, &d.disk()->state));

	d.drv.answer = DISK_EVENT_MEDIA_CHANGE;
	EXPECT_TRUE(bdev_check_media_change(bdev));
	EXPECT_TRUE(d.drv.last_clearing & DISK_EVENT_MEDIA_CHANGE);
	EXPECT_EQ(d.ev()->pending, 0u);
	EXPECT_TRUE(test_bit(DISK_STATE_NEED_PART_SCAN, &d.disk()->state));
	EXPECT_FALSE(bdev_check_media_change(bdev));
	EXPECT_EQ(d.ev()->block, 0);
	bdput(bdev);
}

// With the default interval 0 a disk asking for polling is not polled;
// setting the default checks every disk at once.  A parse error changes
// nothing.
OVTEST(disk_events, default_interval_setter)
{
	event_disk a("evdisk7", DISK_EVENT_FLAG_UEVENT | DISK_EVENT_FLAG_POLL);
	event_disk b("evdisk8");
	ASSERT_TRUE(a.md && a.ev() && b.md && b.ev());
	EXPECT_FALSE(delayed_work_pending(&a.ev()->dwork));
	unsigned ca = a.drv.calls, cb = b.drv.calls;
	const struct kernel_param kp = {.name = "block.events_dfl_poll_msecs",
					.ops = nullptr,
					.perm = 0644,
					.arg = &disk_events_dfl_poll_msecs};
	EXPECT_EQ(disk_events_set_dfl_poll_msecs("later", &kp), -EINVAL);
	EXPECT_EQ(disk_events_dfl_poll_msecs, 0ul);
	EXPECT_EQ(disk_events_set_dfl_poll_msecs("60000", &kp), 0);
	a.settle();
	EXPECT_EQ(a.drv.calls, ca + 1);
	EXPECT_EQ(b.drv.calls, cb + 1);
	// Now the polling disk is polled; the other still is not.
	EXPECT_TRUE(delayed_work_pending(&a.ev()->dwork));
	EXPECT_FALSE(delayed_work_pending(&b.ev()->dwork));
	EXPECT_EQ(disk_events_set_dfl_poll_msecs("0", &kp), 0);
	a.settle();
	EXPECT_FALSE(delayed_work_pending(&a.ev()->dwork));
}
