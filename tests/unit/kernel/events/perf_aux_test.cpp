// AUX areas on a fake source: the mapping's geometry checks (which come
// before a source without an area refuses), writable and read-only areas,
// what the source is given and when it lets go, and its transactions as
// the records in the data area and the control page's aux_head show them,
// and an AUX group copied into a forked child.
#include "perf_fixture.h"

#include <ovrin/clone_args.h>
#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched_mm.h>
#include <ovrin/vm_area.h>

using perftest::attr_of;
using perftest::event_fd;
using perftest::event_of;
using perftest::open;
using perftest::settle;

namespace {

// A fake source with an AUX area (unless told to have none, or to refuse
// the pages), noting what it was given and counting its stops.
struct aux_pmu : perftest::fake_pmu {
	int setups = 0, frees = 0, stops = 0, last_pages = 0;
	bool last_overwrite = false, refuse = false, match = true;
	void **last_array = nullptr;
	// Where a snapshot ends: it copies the bytes before it.
	unsigned long snap_head = 0;
	static aux_pmu *of(struct pmu *p) { return static_cast<aux_pmu *>(self(p)); }
	static void *setup(struct perf_event *event, void **pages, int nr_pages, bool overwrite)
	{
		aux_pmu *f = of(event->pmu);
		f->setups++;
		f->last_array = pages;
		f->last_pages = nr_pages;
		f->last_overwrite = overwrite;
		return f->refuse ? nullptr : f;
	}
	static void free(void *priv) { static_cast<aux_pmu *>(priv)->frees++; }
	static void stop(struct perf_event *event, int) { of(event->pmu)->stops++; }
	static long snapshot(struct perf_event *event, struct perf_output_handle *handle, unsigned long size)
	{
		struct perf_output_handle aux = {};
		aux.rb = event->rb;
		unsigned long head = of(event->pmu)->snap_head;
		return perf_output_copy_aux(&aux, handle, head - size, head);
	}
	static int output_match(struct perf_event *aux_event) { return of(aux_event->pmu)->match; }
	explicit aux_pmu(bool with_aux = true, const char *name = "auxfake", int caps = 0) : fake_pmu(name, caps)
	{
		pmu.stop = stop;
		pmu.aux_output_match = output_match;
		if (with_aux) {
			pmu.setup_aux = setup;
			pmu.free_aux = free;
			pmu.snapshot_aux = snapshot;
		}
	}
};

// An event of the source with a data area of data_pages mapped writable,
// as perf_mmap maps it into an address space of its own (which only
// counts pinned pages here); AUX areas mapped from it the same way.
struct mapped_event {
	struct mm_struct *mm = mm_alloc();
	event_fd fd;
	struct file *file;
	struct vm_area_struct data = {};
	struct perf_buffer *rb = nullptr;

	explicit mapped_event(aux_pmu &pmu, int data_pages = 1) : fd(-1)
	{
		struct perf_event_attr a = attr_of(u32(pmu.pmu.type));
		fd.fd = open(&a);
		BUG_ON(fd.fd < 0);
		file = fget(unsigned(fd.fd));
		BUG_ON(!file);
		BUG_ON(map(&data, unsigned(data_pages) + 1, 0, true));
		rb = event_of(fd.fd)->rb;
	}
	~mapped_event()
	{
		perf_mmap_close(&data);
		fput(file);
		close_fd(unsigned(fd.fd));
		fd.fd = -1;
		settle();
		mmdrop(mm);
	}
	mapped_event(const mapped_event &) = delete;
	mapped_event &operator=(const mapped_event &) = delete;

	int map(struct vm_area_struct *vma, unsigned long pages, unsigned long pgoff, bool writable)
	{
		vma->vm_start = 0x40000000 + (pgoff << PAGE_SHIFT);
		vma->vm_end = vma->vm_start + (pages << PAGE_SHIFT);
		vma->vm_mm = mm;
		vma->vm_file = file;
		vma->vm_pgoff = pgoff;
		vma->vm_flags = VM_SHARED | VM_READ | (writable ? VM_WRITE : 0);
		return perf_mmap(file, vma);
	}
	// An AUX mapping where the control page says it goes.
	int map_aux(struct vm_area_struct *vma, unsigned long pages, unsigned long pgoff, bool writable)
	{
		rb->user_page->aux_offset = u64(pgoff) << PAGE_SHIFT;
		rb->user_page->aux_size = u64(pages) << PAGE_SHIFT;
		return map(vma, pages, pgoff, writable);
	}
	struct perf_event *event() const { return event_of(fd.fd); }
	// The data area's record at a position.
	u64 word(u64 pos) const
	{
		return *reinterpret_cast<const u64 *>(static_cast<const char *>(rb->data_pages[0]) + pos);
	}
	struct perf_event_header header(u64 pos) const
	{
		return *reinterpret_cast<const struct perf_event_header *>(
			static_cast<const char *>(rb->data_pages[0]) + pos);
	}
};

} // namespace

OVTEST(perf_aux, mapping_geometry_then_the_sources_support)
{
	// Data area of one page: the AUX area starts at page 2 or later.
	static const struct {
		const char *what;
		bool with_aux, writable;
		u64 aux_offset, aux_size;
		unsigned long pages, pgoff;
		int error;
	} rows[] = {
		{"below data + 4096", true, true, 1 * PAGE_SIZE, 2 * PAGE_SIZE, 2, 1, -EINVAL},
		{"not at aux_offset", true, true, 2 * PAGE_SIZE, 2 * PAGE_SIZE, 2, 3, -EINVAL},
		{"size not aux_size", true, true, 2 * PAGE_SIZE, 4 * PAGE_SIZE, 2, 2, -EINVAL},
		{"three pages", true, false, 2 * PAGE_SIZE, 3 * PAGE_SIZE, 3, 2, -EINVAL},
		{"writable, one page", true, true, 2 * PAGE_SIZE, 1 * PAGE_SIZE, 1, 2, -EINVAL},
		{"read-only, one page", true, false, 2 * PAGE_SIZE, 1 * PAGE_SIZE, 1, 2, 0},
		{"writable, two pages", true, true, 4 * PAGE_SIZE, 2 * PAGE_SIZE, 2, 4, 0},
		{"no AUX, geometry bad", false, true, 1 * PAGE_SIZE, 2 * PAGE_SIZE, 2, 1, -EINVAL},
		{"no AUX, geometry good", false, true, 2 * PAGE_SIZE, 2 * PAGE_SIZE, 2, 2, -EOPNOTSUPP},
	};
	aux_pmu with_aux, without(false, "noauxfake");
	for (const auto &row : rows) {
		aux_pmu &pmu = row.with_aux ? with_aux : without;
		pmu.setups = pmu.frees = 0;
		{
			mapped_event m(pmu);
			long locked = atomic_long_read(&current_cred()->user->locked_vm);
			m.rb->user_page->aux_offset = row.aux_offset;
			m.rb->user_page->aux_size = row.aux_size;
			struct vm_area_struct aux = {};
			int r = m.map(&aux, row.pages, row.pgoff, row.writable);
			if (r != row.error)
				ovtest_fail(t, __FILE__, __LINE__, row.what, "another mapping result");
			if (row.error) {
				EXPECT_EQ(m.rb->aux_nr_pages, 0);
				EXPECT_EQ(pmu.setups, 0);
				EXPECT_EQ(atomic_read(&m.rb->mmap_count), 1);
				continue;
			}
			EXPECT_EQ(pmu.setups, 1);
			EXPECT_EQ(pmu.last_pages, int(row.pages));
			EXPECT_EQ(pmu.last_overwrite, !row.writable);
			EXPECT_EQ(atomic_long_read(&current_cred()->user->locked_vm), locked + long(row.pages));
			// The mapping's pages are the source's, and none past them.
			EXPECT_EQ(perf_mmap_to_page(m.rb, row.pgoff), virt_to_page(pmu.last_array[0]));
			EXPECT_EQ(perf_mmap_to_page(m.rb, row.pgoff + row.pages - 1),
				  virt_to_page(pmu.last_array[row.pages - 1]));
			EXPECT_EQ(perf_mmap_to_page(m.rb, row.pgoff + row.pages), nullptr);
			EXPECT_EQ(perf_mmap_to_page(m.rb, 1), m.rb->pages[1]);
			// The last AUX mapping stops the writer and frees the area.
			int stops = pmu.stops;
			perf_mmap_close(&aux);
			EXPECT_EQ(pmu.stops, stops + 1);
			EXPECT_EQ(pmu.frees, 1);
			EXPECT_EQ(m.rb->aux_nr_pages, 0);
			EXPECT_EQ(atomic_long_read(&current_cred()->user->locked_vm), locked);
		}
	}
}

OVTEST(perf_aux, a_second_mapping_must_match_and_a_refused_area_is_freed)
{
	aux_pmu pmu;
	mapped_event m(pmu);
	struct vm_area_struct first = {}, other = {}, same = {};
	ASSERT_EQ(m.map_aux(&first, 2, 2, true), 0);
	// Another place, or another size, for the area that exists.
	EXPECT_EQ(m.map_aux(&other, 2, 4, true), -EINVAL);
	EXPECT_EQ(m.map_aux(&other, 4, 2, true), -EINVAL);
	ASSERT_EQ(m.map_aux(&same, 2, 2, true), 0);
	EXPECT_EQ(pmu.setups, 1);
	EXPECT_EQ(atomic_read(&m.rb->aux_mmap_count), 2);
	perf_mmap_close(&first);
	EXPECT_EQ(pmu.frees, 0);
	EXPECT_EQ(m.rb->aux_nr_pages, 2);
	perf_mmap_close(&same);
	EXPECT_EQ(pmu.frees, 1);

	// A source that refuses the pages: -ENOMEM, nothing left, and the
	// next try starts afresh.
	pmu.refuse = true;
	EXPECT_EQ(m.map_aux(&first, 2, 2, true), -ENOMEM);
	EXPECT_EQ(m.rb->aux_nr_pages, 0);
	EXPECT_EQ(m.rb->aux_pages, nullptr);
	EXPECT_EQ(atomic_read(&m.rb->mmap_count), 1);
	pmu.refuse = false;
	ASSERT_EQ(m.map_aux(&first, 4, 2, false), 0);
	EXPECT_EQ(pmu.last_pages, 4);
	perf_mmap_close(&first);
}

OVTEST(perf_aux, transactions_in_a_writable_area)
{
	aux_pmu pmu;
	mapped_event m(pmu);
	struct vm_area_struct aux = {};
	ASSERT_EQ(m.map_aux(&aux, 2, 2, true), 0);
	struct perf_event *event = m.event();
	struct perf_output_handle h = {};

	// All but one byte of the area is free; a transaction reports what
	// its source wrote.
	ASSERT_EQ(perf_aux_output_begin(&h, event), static_cast<void *>(&pmu));
	EXPECT_EQ(h.size, 2UL * PAGE_SIZE - 1);
	EXPECT_EQ(perf_get_aux(&h), static_cast<void *>(&pmu));
	perf_aux_output_end(&h, 100);
	EXPECT_EQ(perf_get_aux(&h), nullptr);
	struct perf_event_header rec = m.header(0);
	ASSERT_EQ(rec.type, u32(PERF_RECORD_AUX));
	EXPECT_EQ(m.word(8), 0U);
	EXPECT_EQ(m.word(16), 100U);
	EXPECT_EQ(m.word(24), 0U);
	EXPECT_EQ(m.rb->user_page->aux_head, 100U);
	u64 pos = rec.size;

	// Skipping: never past the room granted; the head moves with it.
	ASSERT_NE(perf_aux_output_begin(&h, event), nullptr);
	EXPECT_EQ(perf_aux_output_skip(&h, h.size + 1), -ENOSPC);
	EXPECT_EQ(perf_aux_output_skip(&h, 50), 0);
	EXPECT_EQ(h.head, 150U);
	EXPECT_EQ(m.rb->user_page->aux_head, 150U);
	// Nothing written and no flag: no record.
	perf_aux_output_end(&h, 0);
	EXPECT_EQ(m.rb->user_page->data_head, pos);

	// A truncated transaction is reported even when empty.
	ASSERT_NE(perf_aux_output_begin(&h, event), nullptr);
	perf_aux_output_flag(&h, PERF_AUX_FLAG_TRUNCATED);
	perf_aux_output_end(&h, 0);
	EXPECT_EQ(m.header(pos).type, u32(PERF_RECORD_AUX));
	EXPECT_EQ(m.word(pos + 8), 150U);
	EXPECT_EQ(m.word(pos + 24), u64(PERF_AUX_FLAG_TRUNCATED));
	pos += m.header(pos).size;

	// A reader a whole area behind leaves no room: nothing begins.
	m.rb->user_page->aux_tail = 150 - 2 * PAGE_SIZE;
	EXPECT_EQ(perf_aux_output_begin(&h, event), nullptr);
	EXPECT_EQ(h.event, nullptr);
	EXPECT_EQ(refcount_read(&m.rb->aux_refcount), 1U);
	EXPECT_EQ(m.rb->aux_nest, 0U);
	settle();

	// Once the area's mapping is gone no transaction begins.
	perf_mmap_close(&aux);
	EXPECT_EQ(perf_aux_output_begin(&h, event), nullptr);
	EXPECT_EQ(m.rb->user_page->data_head, pos);
}

OVTEST(perf_aux, an_overwritten_area_reports_where_its_source_stopped)
{
	aux_pmu pmu;
	mapped_event m(pmu);
	struct vm_area_struct aux = {};
	ASSERT_EQ(m.map_aux(&aux, 4, 2, false), 0);
	struct perf_output_handle h = {};

	// Size 0 with only the overwrite flag the core sets: no record.
	ASSERT_NE(perf_aux_output_begin(&h, m.event()), nullptr);
	EXPECT_EQ(h.size, 0U);
	perf_aux_output_end(&h, 0);
	EXPECT_EQ(m.rb->user_page->data_head, 0U);

	// The source's head is the area's: the record gives it as the offset.
	ASSERT_NE(perf_aux_output_begin(&h, m.event()), nullptr);
	h.head = 0x3000;
	perf_aux_output_end(&h, 0x800);
	ASSERT_EQ(m.header(0).type, u32(PERF_RECORD_AUX));
	EXPECT_EQ(m.word(8), 0x3000U);
	EXPECT_EQ(m.word(16), 0x800U);
	EXPECT_EQ(m.word(24), u64(PERF_AUX_FLAG_OVERWRITE));
	EXPECT_EQ(m.rb->user_page->aux_head, 0x3000U);
	perf_mmap_close(&aux);
}

// Events of two sources with AUX areas never share a buffer; events of
// one source may.
OVTEST(perf_aux, output_goes_to_another_sources_buffer_only_without_aux)
{
	aux_pmu one, other(true, "auxfake2"), plain(false, "noauxfake");
	mapped_event m(one);
	struct perf_event_attr a = attr_of(u32(other.pmu.type));
	event_fd foreign(open(&a));
	a.type = u32(one.pmu.type);
	event_fd same(open(&a));
	a.type = u32(plain.pmu.type);
	event_fd without(open(&a));
	ASSERT_TRUE(foreign.fd >= 0 && same.fd >= 0 && without.fd >= 0);
	EXPECT_EQ(perf_event_set_output(event_of(foreign.fd), m.event()), -EINVAL);
	EXPECT_EQ(perf_event_set_output(event_of(same.fd), m.event()), 0);
	EXPECT_EQ(perf_event_set_output(event_of(without.fd), m.event()), 0);
	EXPECT_EQ(event_of(same.fd)->rb, m.rb);
	EXPECT_EQ(perf_event_set_output(event_of(same.fd), nullptr), 0);
	EXPECT_EQ(perf_event_set_output(event_of(without.fd), nullptr), 0);
}

// Links to the group's AUX event: for its samples (its source takes
// snapshots) or for output into it (the writer's source accepts it), never
// both, never without a group.
OVTEST(perf_aux, events_link_to_their_groups_aux_event)
{
	aux_pmu tracer, writer(false, "auxwriter", PERF_PMU_CAP_AUX_OUTPUT), plain(false, "noauxfake");
	struct perf_event_attr la = attr_of(u32(tracer.pmu.type));
	event_fd leader(open(&la));
	la.type = u32(plain.pmu.type);
	event_fd plain_leader(open(&la));
	ASSERT_TRUE(leader.fd >= 0 && plain_leader.fd >= 0);
	static const struct {
		const char *what;
		bool output, to_plain, no_group;
		u32 sample_size;
		bool match;
		long error;
	} rows[] = {
		{"samples", false, false, false, 16, true, 0},
		{"samples, no group", false, false, true, 16, true, -EINVAL},
		{"samples, leader without snapshots", false, true, false, 16, true, -EINVAL},
		{"output", true, false, false, 0, true, 0},
		{"output refused by the writer", true, false, false, 0, false, -EINVAL},
		{"output into a leader without AUX", true, true, false, 0, true, -EINVAL},
		{"output and samples", true, false, false, 16, true, -EINVAL},
	};
	for (const auto &row : rows) {
		struct perf_event_attr a = attr_of(u32(writer.pmu.type));
		a.aux_output = row.output;
		a.aux_sample_size = row.sample_size;
		tracer.match = plain.match = row.match;
		long group = row.no_group ? -1 : row.to_plain ? plain_leader.fd : leader.fd;
		event_fd e(open(&a, 0, -1, int(group)));
		if ((e.fd < 0 ? e.fd : 0) != row.error) {
			ovtest_fail(t, __FILE__, __LINE__, row.what, "another open result");
			continue;
		}
		if (e.fd >= 0)
			EXPECT_EQ(event_of(e.fd)->aux_event, event_of(leader.fd));
	}
}

// A sample of an event linked for samples carries the bytes before the
// source's snapshot position, across the area's end.
OVTEST(perf_aux, a_sample_carries_a_snapshot_of_the_area)
{
	aux_pmu pmu;
	mapped_event m(pmu);
	struct vm_area_struct aux = {};
	ASSERT_EQ(m.map_aux(&aux, 2, 2, true), 0);
	memset(static_cast<char *>(pmu.last_array[1]) + PAGE_SIZE - 8, 0x11, 8);
	memset(pmu.last_array[0], 0x22, 8);
	pmu.snap_head = 8;
	struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_AUX;
	a.aux_sample_size = 20;
	event_fd sampler(open(&a, 0, -1, int(m.fd.fd)));
	ASSERT_TRUE(sampler.fd >= 0);
	ASSERT_EQ(perf_event_set_output(event_of(sampler.fd), m.event()), 0);
	struct pt_regs regs = {};
	regs.ARM_cpsr = 0x10;
	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, &regs, 0x4000);
	struct perf_event_header h = m.header(0);
	ASSERT_EQ(h.type, u32(PERF_RECORD_SAMPLE));
	// 20 asked: 16 taken, a whole number of words.
	EXPECT_EQ(h.size, 8 + 8 + 16);
	EXPECT_EQ(m.word(8), 16U);
	EXPECT_EQ(m.word(16), 0x1111111111111111ULL);
	EXPECT_EQ(m.word(24), 0x2222222222222222ULL);
	EXPECT_EQ(m.rb->aux_in_sampling, 0);
	EXPECT_EQ(perf_event_set_output(event_of(sampler.fd), nullptr), 0);
	perf_mmap_close(&aux);
}

// The AUX event going puts what writes into it into ERROR, and the link's
// reference goes with it.
OVTEST(perf_aux, the_aux_event_going_stops_its_writers)
{
	aux_pmu tracer, writer(false, "auxwriter", PERF_PMU_CAP_AUX_OUTPUT);
	struct perf_event_attr a = attr_of(u32(tracer.pmu.type));
	event_fd leader(open(&a));
	ASSERT_TRUE(leader.fd >= 0);
	a = attr_of(u32(writer.pmu.type));
	a.aux_output = 1;
	event_fd out(open(&a, 0, -1, int(leader.fd)));
	ASSERT_TRUE(out.fd >= 0);
	struct perf_event *w = event_of(out.fd);
	EXPECT_EQ(w->state, PERF_EVENT_STATE_ACTIVE);
	close_fd(unsigned(leader.fd));
	leader.fd = -1;
	settle();
	EXPECT_EQ(tracer.destroys, 1);
	EXPECT_EQ(w->aux_event, nullptr);
	EXPECT_EQ(w->state, PERF_EVENT_STATE_ERROR);
}

namespace {

struct completion fork_go, fork_done;

// A child that waits to be told to end.
int waiting_child(void *)
{
	wait_for_completion(&fork_go);
	complete(&fork_done);
	do_exit(0);
}

struct perf_event *only_child(struct perf_event *event)
{
	return list_first_entry_or_null(&event->child_list, struct perf_event, child_list);
}

} // namespace

// An inheriting group of an AUX event and an event linked to it (writing
// into its area, or sampling it): the child's copy links to the child's
// copy of the AUX event, never to the parent's, and both go at its exit.
OVTEST(perf_aux, a_fork_links_the_copies_of_an_aux_group_anew)
{
	static const struct {
		const char *what;
		bool output;
		u32 sample_size;
	} rows[] = {
		{"writing into the area", true, 0},
		{"sampling the area", false, 16},
	};
	for (const auto &row : rows) {
		t->context = row.what;
		aux_pmu tracer, writer(false, "auxwriter", PERF_PMU_CAP_AUX_OUTPUT);
		struct perf_event_attr a = attr_of(u32(tracer.pmu.type));
		// A plain event beside the group: the child's context is then no
		// clone of the caller's, so no switch swaps the two.
		event_fd anchor(open(&a));
		ASSERT_TRUE(anchor.fd >= 0);
		a.inherit = 1;
		event_fd leader(open(&a));
		ASSERT_TRUE(leader.fd >= 0);
		a = attr_of(u32(writer.pmu.type));
		a.inherit = 1;
		a.aux_output = row.output;
		a.aux_sample_size = row.sample_size;
		event_fd linked(open(&a, 0, -1, int(leader.fd)));
		ASSERT_TRUE(linked.fd >= 0);

		init_completion(&fork_go);
		init_completion(&fork_done);
		struct kernel_clone_args args = {};
		args.flags = CF_SHARE_FILES;
		args.exit_signal = SIGCHLD;
		args.stack = reinterpret_cast<unsigned long>(waiting_child);
		ASSERT_TRUE(kernel_clone(&args) > 0L);
		struct perf_event *child_leader = only_child(event_of(leader.fd));
		struct perf_event *child_linked = only_child(event_of(linked.fd));
		ASSERT_TRUE(child_leader && child_linked);
		EXPECT_TRUE(child_linked->group_leader == child_leader);
		EXPECT_TRUE(child_linked->aux_event == child_leader);
		EXPECT_TRUE(event_of(linked.fd)->aux_event == event_of(leader.fd));
		EXPECT_NE(int(child_linked->state), int(PERF_EVENT_STATE_ERROR));
		complete(&fork_go);
		wait_for_completion(&fork_done);
		for (int i = 0; i < 4; i++)
			schedule();
		settle();
		EXPECT_TRUE(only_child(event_of(leader.fd)) == nullptr);
		EXPECT_TRUE(only_child(event_of(linked.fd)) == nullptr);
		EXPECT_EQ(int(event_of(linked.fd)->state), int(PERF_EVENT_STATE_ACTIVE));
	}
}
