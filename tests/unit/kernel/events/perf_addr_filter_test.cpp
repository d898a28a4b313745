// Address filters on a source that has two: the set-filter text and its
// refusals, the ranges a file filter gets where its file is mapped (and
// loses at exec), the source reprogrammed once per change, and events
// that wait for an exec.
#include "perf_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/fs_services.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm_types.h>
#include <ovrin/sched.h>

#include "../../fs/wfs.h"
#include "../../image/image.h"
#include "../../init/fs_fake.h"

using perftest::attr_of;
using perftest::event_fd;
using perftest::event_of;
using perftest::fake_pmu;
using perftest::open;

namespace {

// The fake source with two filters: it refuses a third, and records
// what it programs when an event starts.
struct filter_pmu : fake_pmu {
	int syncs = 0;
	struct perf_addr_filter_range programmed[2] = {};

	static int validate(struct list_head *filters) { return list_count_nodes(filters) > 2 ? -EOPNOTSUPP : 0; }
	static void sync(struct perf_event *event)
	{
		auto *f = static_cast<filter_pmu *>(self(event->pmu));
		f->syncs++;
		memcpy(f->programmed, event->addr_filter_ranges, sizeof f->programmed);
	}
	static void start(struct perf_event *event, int) { perf_event_addr_filters_sync(event); }
	filter_pmu() : fake_pmu("filtered")
	{
		pmu.nr_addr_filters = 2;
		pmu.addr_filters_validate = validate;
		pmu.addr_filters_sync = sync;
		pmu.start = start;
	}
};

char text[128];

long set_filter(const event_fd &fd, const char *filter)
{
	strscpy(text, filter, sizeof text);
	return sys_ioctl(unsigned(fd.fd), PERF_EVENT_IOC_SET_FILTER, ovtest_user(text).addr());
}

long open_on(filter_pmu &f, int pid, int cpu, bool exclude_kernel = false)
{
	struct perf_event_attr a = attr_of(u32(f.pmu.type));
	a.exclude_kernel = exclude_kernel;
	return open(&a, pid, cpu);
}

struct perf_addr_filter_range range(const event_fd &fd, int i)
{
	return event_of(fd.fd)->addr_filter_ranges[i];
}

// A mapping of file: [start, end) at page offset pgoff.
struct vm_area_struct mapping(struct file *file, unsigned long start, unsigned long end, unsigned long pgoff,
			      unsigned long flags = VM_READ | VM_EXEC)
{
	struct vm_area_struct vma = {};
	vma.vm_start = start;
	vma.vm_end = end;
	vma.vm_pgoff = pgoff;
	vma.vm_flags = flags;
	vma.vm_file = file;
	vma.vm_mm = current->mm;
	return vma;
}

// A writable scratch root with two regular files and a directory.
struct files {
	wfs::scratch s;
	files()
	{
		BUG_ON(__real_init_mkdir("dir", 0755));
		static const char *const names[] = {"/code", "/other"};
		for (const char *name : names) {
			struct file *f = __real_filp_open(name, O_CREAT | O_RDWR, 0755);
			BUG_ON(IS_ERR(f));
			fput(f);
		}
	}
};

} // namespace

OVTEST(perf_addr_filter, texts_and_their_refusals)
{
	files s;
	filter_pmu f;
	event_fd task(open_on(f, 0, -1)), user_only(open_on(f, 0, -1, true)), cpu(open_on(f, -1, 0));
	ASSERT_TRUE(task.fd >= 0 && user_only.fd >= 0 && cpu.fd >= 0);
	static const struct {
		const event_fd *fd;
		const char *text;
		long result;
	} rows[] = {
		{&task, "filter 0x1000/0x100", 0},
		{&task, "  stop 4096,\nstart 010 ", 0}, // separators, octal
		{&task, "filter 0x1000", -EINVAL},	// a filter range needs a size
		{&task, "filter 0x1000@/code", -EINVAL},
		{&task, "filter", -EINVAL}, // no source
		{&task, "start 1 stop", -EINVAL},
		{&task, "trace 0x1000/0x10", -EINVAL},
		{&task, "filter /0x10", -EINVAL},
		{&task, "filter 0x10/", -EINVAL},
		{&task, "filter 0x1000/0x10@", -EINVAL}, // no path
		{&task, "filter 12q/4", -EINVAL},
		{&task, "filter 0/99999999999999999999", -ERANGE},
		{&task, "filter 0/0x1000@/dir", -EINVAL}, // not a regular file
		{&task, "filter 0/0x1000@/nothing", -ENOENT},
		{&task, "start 1 start 2 start 3", -EOPNOTSUPP}, // the source's limit
		{&user_only, "start 0xc0008000", -EINVAL},
		{&user_only, "filter 0/0x1000@/code", 0},
		{&cpu, "filter 0/0x1000@/code", -EOPNOTSUPP},
		{&cpu, "filter 0xc0008000/0x100", 0},
	};
	for (const auto &r : rows) {
		long got = set_filter(*r.fd, r.text);
		if (got != r.result)
			ovtest_printf("  text \"%s\"\n", r.text);
		EXPECT_EQ(got, r.result);
	}
	// The last good text of each event stands: the failures left it.
	struct perf_event *e = event_of(task.fd);
	EXPECT_EQ(list_count_nodes(&e->addr_filters.list), 2U);
	EXPECT_EQ(range(task, 0).start, 4096UL);
	EXPECT_EQ(range(task, 0).size, 0UL);
	EXPECT_EQ(range(task, 1).start, 8UL);
	auto *first = list_first_entry(&e->addr_filters.list, struct perf_addr_filter, entry);
	EXPECT_EQ(int(first->action), int(PERF_ADDR_FILTER_ACTION_STOP));
	EXPECT_EQ(event_of(user_only.fd)->addr_filters.nr_file_filters, 1U);
	EXPECT_EQ(range(cpu, 0).start, 0xc0008000UL);
	EXPECT_EQ(range(cpu, 0).size, 0x100UL);

	// A source without filters takes no filter text at all.
	fake_pmu plain;
	struct perf_event_attr a = attr_of(u32(plain.pmu.type));
	event_fd other(open(&a));
	EXPECT_EQ(set_filter(other, "filter 0x1000/0x100"), -EINVAL);
}

OVTEST(perf_addr_filter, file_ranges_follow_the_mappings_and_exec)
{
	files s;
	filter_pmu f;
	event_fd ev(open_on(f, 0, -1));
	ASSERT_TRUE(ev.fd >= 0);
	ASSERT_EQ(event_of(ev.fd)->state, PERF_EVENT_STATE_ACTIVE);
	ASSERT_EQ(set_filter(ev, "filter 0x2000/0x1000@/code filter 0x100/0x20"), 0);
	// Until the file is mapped its range is empty.  This thread has no
	// address space, so the set computed nothing: the kernel range is put
	// where a set in a process would have put it.
	EXPECT_EQ(range(ev, 0).size, 0UL);
	event_of(ev.fd)->addr_filter_ranges[1] = {0x100, 0x20};
	int syncs = f.syncs;

	struct file *file = __real_filp_open("/code", O_RDONLY, 0);
	struct file *other = __real_filp_open("/code", O_RDONLY, 0); // another open of it
	ASSERT_TRUE(!IS_ERR(file) && !IS_ERR(other));

	// A data mapping changes nothing.
	struct vm_area_struct data = mapping(file, 0x30000, 0x34000, 1, VM_READ);
	perf_event_mmap(&data);
	EXPECT_EQ(range(ev, 0).size, 0UL);
	EXPECT_EQ(f.syncs, syncs);

	// Offset 0x2000 lies 0x1000 into a mapping of the file at page 1.
	struct vm_area_struct code = mapping(other, 0x40000, 0x44000, 1);
	perf_event_mmap(&code);
	EXPECT_EQ(range(ev, 0).start, 0x41000UL);
	EXPECT_EQ(range(ev, 0).size, 0x1000UL);
	EXPECT_EQ(f.syncs, syncs + 1); // restarted once, programmed once
	EXPECT_EQ(f.programmed[0].start, 0x41000UL);
	EXPECT_EQ(f.programmed[1].start, 0x100UL);

	// After an exec the file's range is empty again; the kernel's stays.
	perf_event_exec();
	EXPECT_EQ(range(ev, 0).start, 0UL);
	EXPECT_EQ(range(ev, 0).size, 0UL);
	EXPECT_EQ(range(ev, 1).start, 0x100UL);
	EXPECT_EQ(f.syncs, syncs + 2);
	EXPECT_EQ(f.programmed[0].size, 0UL);
	filp_close(file, nullptr);
	filp_close(other, nullptr);
}

// Where one filter lies in one mapping of its file.
OVTEST(perf_addr_filter, a_filter_range_within_a_mapping)
{
	files s;
	struct file *file = __real_filp_open("/code", O_RDONLY, 0);
	struct file *dir = __real_filp_open("/other", O_RDONLY, 0);
	ASSERT_TRUE(!IS_ERR(file) && !IS_ERR(dir));
	struct perf_addr_filter filter = {};
	ASSERT_EQ(kern_path("/code", WALK_FOLLOW, &filter.path), 0);
	static const struct {
		unsigned long offset, size;	 // the filter's
		unsigned long start, end, pgoff; // the mapping's
		bool other_file;
		bool applies;
		unsigned long range_start, range_size;
	} rows[] = {
		{0x2000, 0x1000, 0x40000, 0x44000, 1, false, true, 0x41000, 0x1000},
		{0x0, 0x3000, 0x40000, 0x44000, 1, false, true, 0x40000, 0x2000},    // starts before the mapping
		{0x3000, 0x8000, 0x40000, 0x44000, 1, false, true, 0x42000, 0x2000}, // runs past its end
		{0x0, 0x10000, 0x40000, 0x42000, 2, false, true, 0x40000, 0x2000},   // covers all of it
		{0x10000, 0x100, 0x40000, 0x44000, 1, false, false, 0, 0},	     // beyond it
		{0x0, 0x800, 0x40000, 0x44000, 1, false, false, 0, 0},		     // before it
		{0x2000, 0x1000, 0x40000, 0x44000, 1, true, false, 0, 0},	     // another file
	};
	for (const auto &r : rows) {
		filter.offset = r.offset;
		filter.size = r.size;
		struct vm_area_struct vma = mapping(r.other_file ? dir : file, r.start, r.end, r.pgoff);
		struct perf_addr_filter_range fr = {};
		EXPECT_EQ(perf_addr_filter_vma_adjust(&filter, &vma, &fr), r.applies);
		EXPECT_EQ(fr.start, r.range_start);
		EXPECT_EQ(fr.size, r.range_size);
	}
	path_put(&filter.path);
	filp_close(file, nullptr);
	filp_close(dir, nullptr);
}

// enable_on_exec: off until the exec, then counting; once only.
OVTEST(perf_addr_filter, events_waiting_for_exec)
{
	fake_pmu f;
	struct perf_event_attr a = attr_of(u32(f.pmu.type));
	a.disabled = 1;
	a.enable_on_exec = 1;
	event_fd waiting(open(&a)), failed(open(&a));
	a.enable_on_exec = 0;
	event_fd plain(open(&a));
	ASSERT_TRUE(waiting.fd >= 0 && failed.fd >= 0 && plain.fd >= 0);
	EXPECT_EQ(event_of(waiting.fd)->state, PERF_EVENT_STATE_OFF);
	{
		// As a pinned group that could not go on is left.
		ovrin::irq_save_guard irq;
		event_of(failed.fd)->state = PERF_EVENT_STATE_ERROR;
	}
	perf_event_exec();
	EXPECT_EQ(event_of(waiting.fd)->state, PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(event_of(failed.fd)->state, PERF_EVENT_STATE_ACTIVE);
	EXPECT_EQ(event_of(plain.fd)->state, PERF_EVENT_STATE_OFF);
	EXPECT_EQ(event_of(waiting.fd)->attr.enable_on_exec, 0U);
	// The second exec finds nothing to start.
	EXPECT_EQ(sys_ioctl(unsigned(waiting.fd), PERF_EVENT_IOC_DISABLE, 0), 0);
	perf_event_exec();
	EXPECT_EQ(event_of(waiting.fd)->state, PERF_EVENT_STATE_OFF);
}
