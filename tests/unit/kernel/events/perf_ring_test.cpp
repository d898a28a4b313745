// Ring buffers and sample records: a buffer as a mapping makes it, fed by
// page-fault events that sample every fault; the records read back from
// its data area (positions taken modulo its size, so records that wrap
// past the end read whole), lost records behind a reader that does not
// move, overwriting, wake-ups, redirection, throttle records and the
// layout of every field a sample may carry.
#include "perf_fixture.h"
#include "../child_fixture.h"
#include "../../mm/user_mm.h"
#include "../../net/socket_fixture.h"

#include <asm/elf.h>
#include <ovrin/errno.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm_struct.h>
#include <ovrin/proc_ns.h>
#include <ovrin/vm_area.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <uapi/ovrin/epoll.h>

using perftest::attr_of;
using perftest::event_fd;
using perftest::event_of;
using perftest::open;
using perftest::settle;

namespace {

struct pt_regs user_regs()
{
	struct pt_regs regs = {};
	for (int i = 0; i < 16; i++)
		regs.uregs[i] = 0x100 + unsigned(i);
	regs.ARM_pc = 0x8000;
	regs.ARM_cpsr = 0x10;
	return regs;
}

// A page-fault event sampling every fault, with a buffer of data_pages
// attached as a first mapping would attach it.
struct sampled {
	event_fd fd;
	struct perf_event *event = nullptr;
	struct perf_buffer *rb = nullptr;

	explicit sampled(u64 sample_type, int data_pages, bool writable,
			 void (*tune)(struct perf_event_attr *) = nullptr)
	    : fd(-1)
	{
		struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
		a.sample_period = 1;
		a.sample_type = sample_type;
		if (tune)
			tune(&a);
		fd.fd = open(&a);
		BUG_ON(fd.fd < 0);
		event = event_of(fd.fd);
		rb = rb_alloc(data_pages, a.watermark ? long(a.wakeup_watermark) : 0, -1, writable ? 1 : 0);
		BUG_ON(!rb);
		atomic_set(&rb->mmap_count, 1);
		atomic_inc(&event->mmap_count);
		ovrin::mutex_guard guard(event->mmap_mutex);
		ring_buffer_attach(event, rb);
	}
	~sampled()
	{
		if (event->rb) {
			atomic_dec(&event->mmap_count);
			ovrin::mutex_guard guard(event->mmap_mutex);
			ring_buffer_attach(event, nullptr);
		}
		// The file goes now, not after this body: its last put is
		// deferred, and only the flush below ends the event.
		close_fd(unsigned(fd.fd));
		fd.fd = -1;
		settle();
	}
	sampled(const sampled &) = delete;
	sampled &operator=(const sampled &) = delete;

	u64 size() const { return u64(rb->nr_pages) << (PAGE_SHIFT + rb->page_order); }
	u64 head() const { return rb->user_page->data_head; }
	// Bytes at a position of the data area, wrapping at its end.
	void read(u64 pos, void *out, size_t len) const
	{
		auto *data = static_cast<const u8 *>(rb->data_pages[0]);
		for (size_t i = 0; i < len; i++)
			static_cast<u8 *>(out)[i] = data[(pos + i) & (size() - 1)];
	}
	u64 word(u64 pos) const
	{
		u64 v;
		read(pos, &v, sizeof v);
		return v;
	}
	struct perf_event_header header(u64 pos) const
	{
		struct perf_event_header h;
		read(pos, &h, sizeof h);
		return h;
	}
	void fault(int n = 1, u64 addr = 0x4000)
	{
		struct pt_regs regs = user_regs();
		for (int i = 0; i < n; i++)
			perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, &regs, addr);
	}
	// The reader has consumed everything published.
	void consume() { rb->user_page->data_tail = head(); }
};

long ioctl(long fd, unsigned int cmd, unsigned long arg)
{
	struct file *f = fget(unsigned(fd));
	long ret = perf_ioctl(f, cmd, arg);
	fput(f);
	return ret;
}

} // namespace

OVTEST(perf_ring, a_buffer_without_data_pages_counts_lost_samples_only)
{
	sampled s(PERF_SAMPLE_IP, 0, true);
	EXPECT_EQ(s.rb->paused, 1);
	s.fault(3);
	EXPECT_EQ(atomic64_read(&s.event->lost_samples), 3);
	EXPECT_EQ(atomic_long_read(&s.rb->lost), 0); // no data pages: no LOST record to come
	EXPECT_EQ(s.head(), 0U);
	// Pausing needs data pages.
	EXPECT_EQ(ioctl(s.fd.fd, PERF_EVENT_IOC_PAUSE_OUTPUT, 1), -EINVAL);
}

OVTEST(perf_ring, a_reader_that_does_not_move_gets_a_lost_record_before_the_next)
{
	// IP|TID: 24 bytes a record; one page holds 170 with less than a
	// record of room left (one byte always stays free).
	sampled s(PERF_SAMPLE_IP | PERF_SAMPLE_TID, 1, true);
	s.fault(172);
	EXPECT_EQ(s.head(), 170U * 24);
	EXPECT_EQ(atomic64_read(&s.event->lost_samples), 2);
	s.consume();
	s.fault();
	// The lost record starts 16 bytes before the end and wraps.
	u64 pos = 170 * 24;
	struct perf_event_header lost = s.header(pos);
	EXPECT_EQ(lost.type, u32(PERF_RECORD_LOST));
	EXPECT_EQ(lost.size, 24);
	EXPECT_EQ(s.word(pos + 8), s.event->id);
	EXPECT_EQ(s.word(pos + 16), 2U);
	struct perf_event_header next = s.header(pos + 24);
	EXPECT_EQ(next.type, u32(PERF_RECORD_SAMPLE));
	EXPECT_EQ(next.misc, PERF_RECORD_MISC_USER);
	EXPECT_EQ(s.word(pos + 32), 0x8000U);
	EXPECT_EQ(s.head(), pos + 48);
	EXPECT_EQ(atomic_long_read(&s.rb->lost), 0);
}

OVTEST(perf_ring, a_read_only_mapping_overwrites_and_a_paused_one_drops)
{
	sampled s(PERF_SAMPLE_IP | PERF_SAMPLE_TID, 1, false);
	EXPECT_EQ(s.rb->overwrite, 1);
	s.fault(200);
	EXPECT_EQ(s.head(), 200U * 24);
	EXPECT_EQ(atomic64_read(&s.event->lost_samples), 0);
	// The newest record is whole at the head.
	EXPECT_EQ(s.header(199 * 24).type, u32(PERF_RECORD_SAMPLE));

	EXPECT_EQ(ioctl(s.fd.fd, PERF_EVENT_IOC_PAUSE_OUTPUT, 1), 0);
	s.fault(2);
	EXPECT_EQ(s.head(), 200U * 24);
	EXPECT_EQ(ioctl(s.fd.fd, PERF_EVENT_IOC_PAUSE_OUTPUT, 0), 0);
	s.fault();
	EXPECT_EQ(s.header(200 * 24).type, u32(PERF_RECORD_LOST));
	EXPECT_EQ(s.word(200 * 24 + 16), 2U);
}

OVTEST(perf_ring, backward_writing_puts_the_newest_record_at_the_head)
{
	sampled s(PERF_SAMPLE_IP, 1, false, [](struct perf_event_attr *a) { a->write_backward = 1; });
	s.fault(1, 0);
	s.fault(1, 0);
	// Head moves down by a record each time; each reads forward.
	EXPECT_EQ(s.head(), u64(-32UL) & 0xffffffffULL);
	EXPECT_EQ(s.header(s.head()).type, u32(PERF_RECORD_SAMPLE));
	EXPECT_EQ(s.header(s.head() + 16).size, 16);
}

OVTEST(perf_ring, wake_ups_at_the_watermark_and_every_n_records)
{
	static const struct {
		bool watermark_bit;
		u32 value; // wakeup_watermark or wakeup_events
		int quiet; // records written without a wake-up
	} rows[] = {
		{true, 0, 85},	 // half the page (2048 bytes): the 86th record passes it
		{true, 480, 20}, // 480 bytes
		{false, 3, 2},	 // every third record
	};
	for (const auto &r : rows) {
		static struct {
			bool bit;
			u32 value;
		} tune_with;
		tune_with = {r.watermark_bit, r.value};
		sampled s(PERF_SAMPLE_IP | PERF_SAMPLE_TID, 1, false, [](struct perf_event_attr *a) {
			a->watermark = tune_with.bit;
			a->wakeup_events = tune_with.value;
		});
		s.fault(r.quiet);
		EXPECT_EQ(atomic_read(&s.rb->poll), 0);
		s.fault();
		EXPECT_EQ(atomic_read(&s.rb->poll), int(EPOLLIN | EPOLLRDNORM));
		// Poll takes the bits.
		struct file *f = fget(unsigned(s.fd.fd));
		EXPECT_EQ(perf_poll(f, nullptr), __poll_t(EPOLLIN | EPOLLRDNORM));
		EXPECT_EQ(perf_poll(f, nullptr), 0U);
		fput(f);
	}
}

OVTEST(perf_ring, redirected_output_and_its_refusals)
{
	sampled s(PERF_SAMPLE_IP, 1, true);
	struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS_MIN);
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_IP;
	struct {
		const char *what;
		void (*tune)(struct perf_event_attr *);
		int cpu;
	} refused[] = {
		{"another direction", [](struct perf_event_attr *x) { x->write_backward = 1; }, -1},
		{"another clock",
		 [](struct perf_event_attr *x) {
			 x->use_clockid = 1;
			 x->clockid = 1;
		 },
		 -1},
		{"a CPU event", nullptr, 0},
	};
	perftest::paranoid open_to_all(-1);
	for (const auto &r : refused) {
		struct perf_event_attr b = a;
		if (r.tune)
			r.tune(&b);
		event_fd e(open(&b, r.cpu == 0 ? -1 : 0, r.cpu));
		ASSERT_TRUE(e.fd >= 0);
		EXPECT_EQ(perf_event_set_output(event_of(e.fd), s.event), -EINVAL);
	}
	event_fd other(open(&a));
	ASSERT_TRUE(other.fd >= 0);
	struct perf_event *o = event_of(other.fd);
	// Through the ioctl, as a program would.
	EXPECT_EQ(ioctl(other.fd, PERF_EVENT_IOC_SET_OUTPUT, unsigned(s.fd.fd)), 0);
	EXPECT_EQ(o->rb, s.rb);
	// The mapped event cannot go elsewhere.
	EXPECT_EQ(perf_event_set_output(s.event, o), -EINVAL);
	struct pt_regs regs = user_regs();
	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, &regs, 0);
	EXPECT_EQ(s.head(), 16U);
	EXPECT_EQ(ioctl(other.fd, PERF_EVENT_IOC_SET_OUTPUT, unsigned(-1)), 0);
	EXPECT_EQ(o->rb, nullptr);
	perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, &regs, 0);
	EXPECT_EQ(s.head(), 16U);
	EXPECT_EQ(atomic64_read(&o->lost_samples), 0); // no buffer: nothing to lose
}

OVTEST(perf_ring, the_control_page_shows_the_count_and_times)
{
	sampled s(PERF_SAMPLE_IP, 1, true);
	s.fault(5);
	perf_event_update_userpage(s.event);
	struct perf_event_mmap_page *pg = s.rb->user_page;
	EXPECT_EQ(pg->offset, 5);
	EXPECT_EQ(pg->index, 0U); // no hardware counter to read in user space
	EXPECT_EQ(pg->lock % 2, 0U);
	EXPECT_TRUE(pg->lock >= 2);
	EXPECT_TRUE(pg->time_enabled >= pg->time_running);
}

OVTEST(perf_ring, a_throttled_event_writes_throttle_then_unthrottle)
{
	sampled s(PERF_SAMPLE_IP, 4, false);
	struct pt_regs regs = user_regs();
	struct perf_sample_data data;
	ovrin::irq_save_guard irq;
	perf_event_task_tick();
	for (int i = 0; i < 401; i++) {
		perf_sample_data_init(&data, 0, 1);
		__perf_event_overflow(s.event, 1, &data, &regs);
	}
	perf_event_task_tick();
	// 400 samples, the throttle record, the 401st sample, the unthrottle.
	u64 pos = 400 * 16;
	struct perf_event_header h = s.header(pos);
	EXPECT_EQ(h.type, u32(PERF_RECORD_THROTTLE));
	EXPECT_EQ(h.size, 32);
	EXPECT_EQ(s.word(pos + 16), s.event->id);
	EXPECT_EQ(s.header(pos + 32).type, u32(PERF_RECORD_SAMPLE));
	EXPECT_EQ(s.header(pos + 48).type, u32(PERF_RECORD_UNTHROTTLE));
	EXPECT_EQ(s.head(), pos + 80);
}

OVTEST(perf_ring, a_counting_event_ignores_overflows)
{
	struct perf_event_attr a = attr_of(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	{
		event_fd e(open(&a));
		ASSERT_TRUE(e.fd >= 0);
		struct perf_event *event = event_of(e.fd);
		atomic_set(&event->event_limit, 1);
		struct pt_regs regs = user_regs();
		struct perf_sample_data data;
		perf_sample_data_init(&data, 0, 0);
		EXPECT_EQ(__perf_event_overflow(event, 1, &data, &regs), 0);
		EXPECT_EQ(atomic_read(&event->event_limit), 1);
		EXPECT_EQ(event->pending_kill, 0);
	}
	// The file's last put is deferred: the event ends here, not in a
	// later case.
	settle();
}

OVTEST(perf_sample, fields_in_their_order)
{
	static u8 raw_bytes[5] = {1, 2, 3, 4, 5};
	static const struct {
		const char *what;
		u64 sample_type;
		bool raw;
		u16 size;
		// Words after the header; ~0: not checked.
		u64 words[6];
	} rows[] = {
		{"IP and TID", PERF_SAMPLE_IP | PERF_SAMPLE_TID, false, 24, {0x8000, ~0ULL}},
		{"the id twice",
		 PERF_SAMPLE_IDENTIFIER | PERF_SAMPLE_IP | PERF_SAMPLE_ADDR | PERF_SAMPLE_ID,
		 false,
		 40,
		 {~1ULL, 0x8000, 0x5000, ~1ULL}},
		{"raw data of 5 bytes", PERF_SAMPLE_RAW, true, 24, {12 | (u64(0x04030201) << 32), ~0ULL}},
		{"no raw data", PERF_SAMPLE_RAW, false, 16, {4}},
		{"CPU and period", PERF_SAMPLE_CPU | PERF_SAMPLE_PERIOD, false, 24, {0, 1}},
		{"user registers r0, r1 and pc",
		 PERF_SAMPLE_REGS_USER,
		 false,
		 40,
		 {PERF_SAMPLE_REGS_ABI_32, 0x100, 0x101, 0x8000}},
		{"weight and data source", PERF_SAMPLE_WEIGHT | PERF_SAMPLE_DATA_SRC, false, 24, {0, PERF_MEM_NA_ALL}},
	};
	for (const auto &r : rows) {
		static u64 current_type;
		current_type = r.sample_type;
		sampled s(r.sample_type, 1, true, [](struct perf_event_attr *a) {
			if (current_type & PERF_SAMPLE_REGS_USER)
				a->sample_regs_user =
					(1U << PERF_REG_ARM_R0) | (1U << PERF_REG_ARM_R1) | (1U << PERF_REG_ARM_PC);
		});
		struct pt_regs regs = user_regs();
		struct perf_sample_data data;
		perf_sample_data_init(&data, 0x5000, 1);
		struct perf_raw_record raw = {};
		if (r.raw) {
			raw.frag.data = raw_bytes;
			raw.frag.size = sizeof raw_bytes;
			data.raw = &raw;
		}
		EXPECT_EQ(perf_event_output(s.event, &data, &regs), 0);
		struct perf_event_header h = s.header(0);
		EXPECT_EQ(h.type, u32(PERF_RECORD_SAMPLE));
		EXPECT_EQ(h.size, r.size);
		EXPECT_EQ(s.head(), u64(r.size));
		for (int i = 0; i < 6 && r.words[i] != ~0ULL && 8 * (i + 1) < r.size; i++) {
			u64 want = r.words[i] == ~1ULL ? s.event->id : r.words[i];
			EXPECT_EQ(s.word(8 * u64(i + 1)), want);
		}
		if (r.raw)
			EXPECT_EQ(s.word(16) & 0xff, 5U);
	}
}

OVTEST(perf_sample, identification_fields_with_sample_id_all)
{
	// A lost record's trailer carries the event's TID, TIME, ID,
	// STREAM_ID, CPU and IDENTIFIER in that order.
	sampled s(PERF_SAMPLE_TID | PERF_SAMPLE_TIME | PERF_SAMPLE_ID | PERF_SAMPLE_STREAM_ID | PERF_SAMPLE_CPU |
			  PERF_SAMPLE_IDENTIFIER,
		  1, true, [](struct perf_event_attr *a) { a->sample_id_all = 1; });
	EXPECT_EQ(s.event->id_header_size, 48);
	EXPECT_EQ(s.event->header_size, 0);
	atomic_long_set(&s.rb->lost, 7);
	s.fault();
	struct perf_event_header lost = s.header(0);
	EXPECT_EQ(lost.type, u32(PERF_RECORD_LOST));
	EXPECT_EQ(lost.size, 24 + 48);
	EXPECT_EQ(s.word(16), 7U);
	u64 tid = s.word(24);
	EXPECT_EQ(u32(tid), perf_event_pid(s.event, current));
	EXPECT_EQ(s.word(40), s.event->id); // ID
	EXPECT_EQ(s.word(48), s.event->id); // STREAM_ID
	EXPECT_EQ(s.word(56), 0U);	    // CPU
	EXPECT_EQ(s.word(64), s.event->id); // IDENTIFIER
	// The sample after it: IDENTIFIER first, then TID.
	EXPECT_EQ(s.header(72).type, u32(PERF_RECORD_SAMPLE));
	EXPECT_EQ(s.word(80), s.event->id);
	EXPECT_EQ(s.word(88), tid);
}

OVTEST(perf_sample, a_large_user_stack_dump_is_cut_to_fit)
{
	sampled s(PERF_SAMPLE_STACK_USER, 0, true, [](struct perf_event_attr *a) { a->sample_stack_user = 65528; });
	struct pt_regs regs = user_regs();
	regs.ARM_sp = 0x10000;
	struct perf_sample_data data;
	perf_sample_data_init(&data, 0, 1);
	struct perf_event_header h;
	perf_prepare_sample(&h, &data, s.event, &regs);
	EXPECT_EQ(data.stack_user_size, 65504U);
	EXPECT_EQ(h.size, 65528);
	// Near the top of user space only what is left is dumped.
	regs.ARM_sp = 0xbf000000 - 96;
	perf_prepare_sample(&h, &data, s.event, &regs);
	EXPECT_EQ(data.stack_user_size, 96U);
	EXPECT_EQ(h.size, 8 + 16 + 96);
}

OVTEST(perf_sample, register_masks)
{
	static const struct {
		u64 mask;
		int result;
	} rows[] = {
		{0, -EINVAL}, {1, 0}, {0xffff, 0}, {0x10000, -EINVAL}, {0x18000, -EINVAL},
	};
	for (const auto &r : rows)
		EXPECT_EQ(perf_reg_validate(r.mask), r.result);
}

OVTEST(perf_overflow, a_slow_sampling_interrupt_lowers_the_rate)
{
	perftest::saved_limits limits;
	limits.reset();
	// An average of 20,000 ns over the 128 samples the sum keeps.
	perf_sample_event_took(128 * 20000);
	EXPECT_EQ(perf_sample_allowed_ns, 25000);
	EXPECT_EQ(max_samples_per_tick, 40);
	EXPECT_EQ(sysctl_perf_event_sample_rate, 10000);
	EXPECT_EQ(perf_sample_period_ns, 100000);
	// The report waits for the end of the interrupt, which runs the
	// queued work; left queued, it would keep the tick from stopping.
	ovtest_capture_start();
	{
		ovrin::irq_save_guard g;
		irq_work_run();
	}
	ovtest_capture_stop();
	EXPECT_LOGGED(
		"perf: interrupt took too long (20000 > 2500), lowering kernel.perf_event_max_sample_rate to 10000");
	EXPECT_FALSE(irq_work_needs_cpu());
}

OVTEST(perf_sideband, names_of_anonymous_areas)
{
	static struct mm_struct mm;
	mm.start_brk = 0x20000;
	mm.brk = 0x23000;
	mm.start_stack = 0xbeff0000;
	static const struct vm_operations_struct long_name = {
		.name = [](struct vm_area_struct *) -> const char * { return "[a name of twenty-six bytes]"; },
	};
	static const struct {
		unsigned long start, end;
		unsigned long flags;
		const struct vm_operations_struct *ops;
		const char *name;
		u16 misc;
	} rows[] = {
		{0x20000, 0x24000, VM_READ | VM_WRITE, nullptr, "[heap]", 0x2002},
		{0x21000, 0x24000, VM_READ | VM_WRITE, nullptr, "//anon", 0x2002}, // not from the heap's start
		{0xbefe0000, 0xbf000000, VM_READ | VM_WRITE, nullptr, "[stack]", 0x2002},
		{0x40000, 0x41000, VM_READ | VM_EXEC, nullptr, "//anon", 0x0002},
		{0x50000, 0x51000, VM_READ, &long_name, "[a name of twen", 0x2002}, // cut to 15
	};
	sampled s(0, 1, true, [](struct perf_event_attr *a) {
		a->mmap = 1;
		a->mmap_data = 1;
	});
	u64 pos = 0;
	for (const auto &r : rows) {
		struct vm_area_struct vma = {};
		vma.vm_start = r.start;
		vma.vm_end = r.end;
		vma.vm_flags = r.flags;
		vma.vm_mm = &mm;
		vma.vm_ops = r.ops;
		perf_event_mmap(&vma);
		struct perf_event_header h = s.header(pos);
		EXPECT_EQ(h.type, u32(PERF_RECORD_MMAP));
		EXPECT_EQ(h.misc, r.misc);
		EXPECT_EQ(s.word(pos + 16), u64(r.start));
		EXPECT_EQ(s.word(pos + 24), u64(r.end - r.start));
		char name[17] = {};
		s.read(pos + 40, name, h.size - 40 < 16 ? h.size - 40 : 16);
		EXPECT_STREQ(name, r.name);
		EXPECT_EQ(h.size % 8, 0);
		pos += h.size;
	}
	// Only executable areas reach an event asking for mmap alone.
	s.event->attr.mmap_data = 0;
	for (int i = 0; i < 2; i++) {
		struct vm_area_struct vma = {};
		vma.vm_start = 0x60000;
		vma.vm_end = 0x61000;
		vma.vm_flags = i ? VM_READ | VM_EXEC : VM_READ;
		vma.vm_mm = &mm;
		perf_event_mmap(&vma);
	}
	EXPECT_EQ(s.header(pos).misc, PERF_RECORD_MISC_USER);
	EXPECT_EQ(s.head(), pos + 48);
}

OVTEST(perf_sideband, kernel_symbols_of_known_types_only)
{
	sampled s(0, 1, true, [](struct perf_event_attr *a) { a->ksymbol = 1; });
	perf_event_ksymbol(0, 0x1000, 16, false, "unknown");
	perf_event_ksymbol(3, 0x1000, 16, false, "past the last");
	EXPECT_EQ(s.head(), 0U);
	perf_event_ksymbol(PERF_RECORD_KSYMBOL_TYPE_OOL, 0xc0001000, 64, true, "trampoline");
	struct perf_event_header h = s.header(0);
	EXPECT_EQ(h.type, u32(PERF_RECORD_KSYMBOL));
	EXPECT_EQ(h.size, 24 + 16); // "trampoline" and its NUL in two words
	EXPECT_EQ(s.word(8), 0xc0001000U);
	EXPECT_EQ(s.word(16), 64 | (u64(PERF_RECORD_KSYMBOL_TYPE_OOL) << 32) | (u64(1) << 48));
	char name[16];
	s.read(24, name, sizeof name);
	EXPECT_STREQ(name, "trampoline");
}

// The signal page an exec maps is reported like any mapping, by its name.
OVTEST(perf_sideband, a_special_mapping_is_reported)
{
	sampled s(0, 1, true, [](struct perf_event_attr *a) { a->mmap = 1; });
	mmtest::user_mm um;
	um.mm()->start_stack = 0xbe000000;
	ASSERT_EQ(arch_setup_additional_pages(nullptr, 0), 0);
	struct perf_event_header h = s.header(0);
	ASSERT_EQ(h.type, u32(PERF_RECORD_MMAP));
	ASSERT_EQ(h.size, 40 + 16);
	EXPECT_EQ(h.misc, PERF_RECORD_MISC_USER);
	EXPECT_EQ(s.word(16), u64(um.mm()->context.sigpage));
	EXPECT_EQ(s.word(24), u64(PAGE_SIZE));
	char name[16] = {};
	s.read(40, name, sizeof name);
	EXPECT_STREQ(name, "[sigpage]");
}

// Code changed in place: both byte runs, then zeros to a whole word.
OVTEST(perf_sideband, text_changes_carry_old_and_new_bytes)
{
	static const struct {
		unsigned int old_len, new_len;
		u16 size;
	} rows[] = {
		{3, 4, 32}, // 11 bytes after the address, 5 of padding
		{0, 4, 24}, // a whole word: no padding
		{4, 0, 24},
	};
	static const u8 old_bytes[4] = {0x11, 0x22, 0x33, 0x44};
	static const u8 new_bytes[4] = {0xa1, 0xa2, 0xa3, 0xa4};
	sampled s(0, 1, true, [](struct perf_event_attr *a) { a->text_poke = 1; });
	u64 pos = 0;
	for (const auto &r : rows) {
		perf_event_text_poke(reinterpret_cast<const void *>(0xc0008000), old_bytes, r.old_len, new_bytes,
				     r.new_len);
		struct perf_event_header h = s.header(pos);
		EXPECT_EQ(h.type, u32(PERF_RECORD_TEXT_POKE));
		EXPECT_EQ(h.misc, PERF_RECORD_MISC_KERNEL);
		ASSERT_EQ(h.size, r.size);
		EXPECT_EQ(s.word(pos + 8), 0xc0008000U);
		u8 body[16] = {};
		s.read(pos + 16, body, h.size - 16u);
		EXPECT_EQ(body[0] | body[1] << 8, int(r.old_len));
		EXPECT_EQ(body[2] | body[3] << 8, int(r.new_len));
		EXPECT_EQ(memcmp(body + 4, old_bytes, r.old_len), 0);
		EXPECT_EQ(memcmp(body + 4 + r.old_len, new_bytes, r.new_len), 0);
		for (unsigned int i = 4 + r.old_len + r.new_len; i < h.size - 16u; i++)
			EXPECT_EQ(body[i], 0);
		pos += h.size;
	}
	EXPECT_EQ(s.head(), pos);
}

// Records of fixed layout a source or the exit path asks for, each with
// the event's trailer (its TID) after it.
OVTEST(perf_sideband, lost_samples_read_aux_and_trace_start_records)
{
	sampled s(PERF_SAMPLE_TID, 1, true, [](struct perf_event_attr *a) {
		a->sample_id_all = 1;
		a->read_format = PERF_FORMAT_ID;
	});
	const u64 tid_word = u64(current->pid) | u64(current->pid) << 32;

	perf_log_lost_samples(s.event, 7);
	u64 pos = 0;
	struct perf_event_header h = s.header(pos);
	EXPECT_EQ(h.type, u32(PERF_RECORD_LOST_SAMPLES));
	EXPECT_EQ(h.size, 16 + 8);
	EXPECT_EQ(s.word(pos + 8), 7U);
	EXPECT_EQ(s.word(pos + 16), tid_word);
	pos += h.size;

	// The counts as a read gives them: value and ID.
	perf_event_read_event(s.event, current);
	h = s.header(pos);
	EXPECT_EQ(h.type, u32(PERF_RECORD_READ));
	EXPECT_EQ(h.size, 16 + 16 + 8);
	EXPECT_EQ(s.word(pos + 8), tid_word);
	EXPECT_EQ(s.word(pos + 24), s.event->id);
	EXPECT_EQ(s.word(pos + 32), tid_word);
	pos += h.size;

	perf_event_aux_event(s.event, 0x1000, 0x200, PERF_AUX_FLAG_TRUNCATED);
	h = s.header(pos);
	EXPECT_EQ(h.type, u32(PERF_RECORD_AUX));
	EXPECT_EQ(h.size, 32 + 8);
	EXPECT_EQ(s.word(pos + 8), 0x1000U);
	EXPECT_EQ(s.word(pos + 16), 0x200U);
	EXPECT_EQ(s.word(pos + 24), u64(PERF_AUX_FLAG_TRUNCATED));
	pos += h.size;

	// Trace start: only from an instruction tracer, and only until it
	// says it reported the start itself.
	perf_log_itrace_start(s.event);
	EXPECT_EQ(s.head(), pos);
	int caps = s.event->pmu->capabilities;
	s.event->pmu->capabilities = caps | PERF_PMU_CAP_ITRACE;
	perf_log_itrace_start(s.event);
	h = s.header(pos);
	EXPECT_EQ(h.type, u32(PERF_RECORD_ITRACE_START));
	EXPECT_EQ(h.size, 16 + 8);
	EXPECT_EQ(s.word(pos + 8), tid_word);
	pos += h.size;
	perf_event_itrace_started(s.event);
	perf_log_itrace_start(s.event);
	s.event->pmu->capabilities = caps;
	EXPECT_EQ(s.head(), pos);
}

// A task's namespaces: seven entries of device and inode, those of the
// initial namespaces here.
OVTEST(perf_sideband, a_tasks_namespaces)
{
	sampled s(0, 1, true, [](struct perf_event_attr *a) { a->namespaces = 1; });
	perf_event_namespaces(current);
	struct perf_event_header h = s.header(0);
	EXPECT_EQ(h.type, u32(PERF_RECORD_NAMESPACES));
	EXPECT_EQ(h.size, 136);
	EXPECT_EQ(s.word(8), u64(current->pid) | u64(current->pid) << 32);
	EXPECT_EQ(s.word(16), u64(NR_NAMESPACES));
	static const struct {
		int index;
		u64 ino;
	} known[] = {
		{USER_NS_INDEX, PROC_USER_INIT_INO},
		{PID_NS_INDEX, PROC_PID_INIT_INO},
		{UTS_NS_INDEX, PROC_UTS_INIT_INO},
		{IPC_NS_INDEX, PROC_IPC_INIT_INO},
	};
	u64 dev = s.word(24 + 16 * USER_NS_INDEX);
	EXPECT_NE(dev, 0U);
	for (const auto &k : known) {
		EXPECT_EQ(s.word(24 + 16 * u64(k.index) + 8), k.ino);
		EXPECT_EQ(s.word(24 + 16 * u64(k.index)), dev);
	}
	for (int i = 0; i < NR_NAMESPACES; i++)
		EXPECT_NE(s.word(24 + 16 * u64(i) + 8), 0U);
	// Nobody asking: nothing written.
	s.event->attr.namespaces = 0;
	perf_event_namespaces(current);
	EXPECT_EQ(s.head(), 136U);
}

OVTEST(perf_sample, a_guests_samples)
{
	static bool user;
	static struct perf_guest_info_callbacks guest = {
		.is_in_guest = [] { return 1; },
		.is_user_mode = [] { return user ? 1 : 0; },
		.get_guest_ip = []() -> unsigned long { return 0x1234; },
		.handle_intel_pt_intr = nullptr,
	};
	static struct perf_guest_info_callbacks other = guest;
	ASSERT_EQ(perf_register_guest_info_callbacks(&guest), 0);
	EXPECT_EQ(perf_register_guest_info_callbacks(&other), -EBUSY);
	EXPECT_EQ(perf_unregister_guest_info_callbacks(&other), -EINVAL);
	sampled s(PERF_SAMPLE_IP, 0, true);
	struct pt_regs regs = user_regs();
	static const bool modes[] = {true, false};
	for (bool u : modes) {
		user = u;
		struct perf_sample_data data;
		perf_sample_data_init(&data, 0, 1);
		struct perf_event_header h;
		perf_prepare_sample(&h, &data, s.event, &regs);
		EXPECT_EQ(data.ip, 0x1234U);
		EXPECT_EQ(h.misc, u ? PERF_RECORD_MISC_GUEST_USER : PERF_RECORD_MISC_GUEST_KERNEL);
	}
	// Unregistering waits for a grace period: not on the idle task.
	auto end = child_fixture::in_child([] { BUG_ON(perf_unregister_guest_info_callbacks(&guest)); });
	EXPECT_EQ(end.oopses, 0U);
	EXPECT_EQ(perf_guest_cbs, nullptr);
}

// A perf-event program in front of the sample writer: 0 drops the
// overflow, non-zero lets the record through; one program an event, of
// the perf-event type only; a program already running on the processor
// drops the overflow rather than run inside it.
OVTEST(perf_overflow, a_bpf_program_decides_which_samples_are_written)
{
	long drop = socktest::prog_fd(socktest::answer_prog(0, BPF_PROG_TYPE_PERF_EVENT));
	long keep = socktest::prog_fd(socktest::answer_prog(1, BPF_PROG_TYPE_PERF_EVENT));
	long other = socktest::prog_fd(socktest::answer_prog(1));
	ASSERT_TRUE(drop >= 0 && keep >= 0 && other >= 0);
	{
		sampled s(PERF_SAMPLE_IP, 1, true);
		EXPECT_EQ(ioctl(s.fd.fd, PERF_EVENT_IOC_SET_BPF, unsigned(other)), -EINVAL);
		EXPECT_EQ(ioctl(s.fd.fd, PERF_EVENT_IOC_SET_BPF, unsigned(drop)), 0);
		EXPECT_EQ(ioctl(s.fd.fd, PERF_EVENT_IOC_SET_BPF, unsigned(keep)), -EEXIST);
		s.fault(3);
		EXPECT_EQ(s.head(), 0u);
		// Still counted: the program decides about the record alone.
		EXPECT_EQ(s.event->count, 3);
	}
	{
		sampled s(PERF_SAMPLE_IP, 1, true);
		EXPECT_EQ(ioctl(s.fd.fd, PERF_EVENT_IOC_SET_BPF, unsigned(keep)), 0);
		s.fault(2);
		EXPECT_EQ(s.head(), 2 * (sizeof(struct perf_event_header) + 8));
		bpf_prog_active++;
		s.fault(1);
		bpf_prog_active--;
		EXPECT_EQ(s.head(), 2 * (sizeof(struct perf_event_header) + 8));
		EXPECT_EQ(bpf_prog_active, 0);
	}
	sys_close(int(drop));
	sys_close(int(keep));
	sys_close(int(other));
}
