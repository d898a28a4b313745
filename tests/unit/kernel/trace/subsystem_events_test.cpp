// The trace events of the interrupt, timer, hot-plug, GPIO, MDIO, kmem and
// system-call code: each class's writer fed known arguments into an
// instance, read back as its "trace" line; field layouts as "format" shows
// them; and an event enabled by name recording what the kernel does.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "available_events.h"
#include "events_fixture.h"

#include <asm/ptrace.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/hrtimer.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/mdio.h>
#include <ovrin/mm.h>
#include <ovrin/mmap.h>
#include <ovrin/page-flags.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracefs.h>

using namespace traceevtest;

namespace {

char trace_text[8192];

} // namespace

OVTEST(subsystem_events, each_class_renders_its_record)
{
	instance e("ev-classes");
	ASSERT_TRUE(e.tr);
	static struct irqaction act = {};
	act.name = "eth0";
	static struct mii_bus bus = {};
	strscpy(bus.id, "orion-mdio-mii", sizeof bus.id);
	static struct timer_list tl = {};
	tl.function = reinterpret_cast<void (*)(struct timer_list *)>(schedule);
	static struct hrtimer hr = {};
	hr.function = reinterpret_cast<enum hrtimer_restart (*)(struct hrtimer *)>(schedule);
	hr.node.expires = 5000;
	hr._softexpires = 4000;
	struct page *pg = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(pg);
	unsigned long pfn = page_to_pfn(pg);
	struct pt_regs regs = {};
	regs.ARM_ORIG_r0 = 0x10;
	regs.ARM_r1 = 0x20;
	regs.ARM_r5 = 0x60;
	void *fn = reinterpret_cast<void *>(schedule);
	unsigned long now = jiffies;
	// A file page, swap-backed, mapped to disk, not mapped.
	struct page *lru_page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(lru_page);
	unsigned long saved_flags = lru_page->flags;
	lru_page->flags |= (1UL << PG_swapbacked) | (1UL << PG_mappedtodisk);
	struct vm_unmapped_area_info info = {1, 0x2000, 0x1000, 0xbf000000, 0xfff, 0};
	u32 syscall = current_thread_info()->syscall;
	current_thread_info()->syscall = 4;

	const struct {
		const char *sys, *name;
		bool fired;
		const char *line; // after "name: "
	} cases[] = {
		{"irq", "irq_handler_entry", fire(e.tr, "irq", "irq_handler_entry", 17, &act), "irq=17 name=eth0"},
		{"irq", "irq_handler_exit", fire(e.tr, "irq", "irq_handler_exit", 17, &act, 0), "irq=17 ret=unhandled"},
		{"irq", "irq_handler_exit", fire(e.tr, "irq", "irq_handler_exit", 18, &act, 1), "irq=18 ret=handled"},
		{"irq", "softirq_raise", fire(e.tr, "irq", "softirq_raise", 3u), "vec=3 [action=NET_RX]"},
		{"irq", "softirq_exit", fire(e.tr, "irq", "softirq_exit", 12u), "vec=12 [action=0xc]"},
		{"timer", "timer_start",
		 fire(e.tr, "timer", "timer_start", &tl, now + 25, (3u << TIMER_ARRAYSHIFT) | TIMER_DEFERRABLE |
									TIMER_IRQSAFE),
		 text("timer=%px function=schedule expires=%lu [timeout=25] cpu=0 idx=3 flags=D|I", &tl, now + 25)},
		{"timer", "timer_expire_entry", fire(e.tr, "timer", "timer_expire_entry", &tl, 77ul),
		 text("timer=%px function=schedule now=%lu baseclk=77", &tl, now)},
		{"timer", "timer_cancel", fire(e.tr, "timer", "timer_cancel", &tl), text("timer=%px", &tl)},
		{"timer", "hrtimer_init", fire(e.tr, "timer", "hrtimer_init", &hr, clockid_t(7), 5),
		 text("hrtimer=%px clockid=CLOCK_BOOTTIME mode=REL|SOFT", &hr)},
		{"timer", "hrtimer_start", fire(e.tr, "timer", "hrtimer_start", &hr, 10),
		 text("hrtimer=%px function=schedule expires=5000 softexpires=4000 mode=ABS|PINNED|HARD", &hr)},
		{"timer", "hrtimer_expire_entry", fire(e.tr, "timer", "hrtimer_expire_entry", &hr, ktime_t(4500)),
		 text("hrtimer=%px function=schedule now=4500", &hr)},
		{"timer", "hrtimer_cancel", fire(e.tr, "timer", "hrtimer_cancel", &hr), text("hrtimer=%px", &hr)},
		{"timer", "tick_stop", fire(e.tr, "timer", "tick_stop", 1, 4), "success=1 dependency=SCHED"},
		{"cpuhp", "cpuhp_multi_enter", fire(e.tr, "cpuhp", "cpuhp_multi_enter", 0u, 120, 7, fn),
		 "cpu: 0000 target: 120 step:   7 (schedule)"},
		{"cpuhp", "cpuhp_exit", fire(e.tr, "cpuhp", "cpuhp_exit", 0u, 8, 7, -16),
		 " cpu: 0000  state:   8 step:   7 ret: -16"},
		{"gpio", "gpio_direction", fire(e.tr, "gpio", "gpio_direction", 12u, 1, 0), "12  in (0)"},
		{"gpio", "gpio_direction", fire(e.tr, "gpio", "gpio_direction", 13u, 0, -5), "13 out (-5)"},
		{"gpio", "gpio_value", fire(e.tr, "gpio", "gpio_value", 12u, 0, 1), "12 set 1"},
		{"mdio", "mdio_access", fire(e.tr, "mdio", "mdio_access", &bus, char(1), u8(8), 2u, u16(0x141)),
		 "orion-mdio-mii read  phy:0x08 reg:0x02 val:0x0141"},
		{"kmem", "kmalloc",
		 fire(e.tr, "kmem", "kmalloc", (unsigned long)fn, static_cast<const void *>(&act), size_t(100), size_t(128),
		      gfp_t(GFP_KERNEL)),
		 text("call_site=%pS ptr=%px bytes_req=100 bytes_alloc=128 gfp_flags=GFP_KERNEL", fn, &act)},
		{"kmem", "kmem_cache_free", fire(e.tr, "kmem", "kmem_cache_free", (unsigned long)fn, static_cast<const void *>(&act)),
		 text("call_site=%pS ptr=%px", fn, &act)},
		{"kmem", "mm_page_alloc", fire(e.tr, "kmem", "mm_page_alloc", static_cast<struct page *>(nullptr), 2u, gfp_t(0), 1),
		 text("page=%px pfn=%lu order=2 migratetype=1 gfp_flags=none", nullptr, ~0UL)},
		{"kmem", "mm_page_alloc_zone_locked", fire(e.tr, "kmem", "mm_page_alloc_zone_locked", pg, 0u, 0),
		 text("page=%px pfn=%lu order=0 migratetype=0 percpu_refill=1", pg, pfn)},
		{"kmem", "mm_page_free", fire(e.tr, "kmem", "mm_page_free", pg, 3u),
		 text("page=%px pfn=%lu order=3", pg, pfn)},
		{"kmem", "mm_page_free_batched", fire(e.tr, "kmem", "mm_page_free_batched", pg),
		 text("page=%px pfn=%lu order=0", pg, pfn)},
		{"kmem", "mm_page_pcpu_drain", fire(e.tr, "kmem", "mm_page_pcpu_drain", pg, 1u, 2),
		 text("page=%px pfn=%lu order=1 migratetype=2", pg, pfn)},
		{"pagemap", "mm_lru_insertion", fire(e.tr, "pagemap", "mm_lru_insertion", lru_page, 2),
		 text("page=%px pfn=%lu lru=2 flags= f bd ", lru_page, page_to_pfn(lru_page))},
		{"mmap", "vm_unmapped_area", fire(e.tr, "mmap", "vm_unmapped_area", static_cast<unsigned long>(-ENOMEM), &info),
		 "addr=0x0 err=-12 total_vm=0x0 flags=0x1 len=0x2000 lo=0x1000 hi=0xbf000000 mask=0xfff ofs=0x0\n"},
		{"mmap", "vm_unmapped_area", fire(e.tr, "mmap", "vm_unmapped_area", 0x40000000UL, &info),
		 "addr=0x40000000 err=0 total_vm=0x0 flags=0x1 len=0x2000 lo=0x1000 hi=0xbf000000 mask=0xfff ofs=0x0\n"},
		{"filemap", "filemap_set_wb_err", fire(e.tr, "filemap", "filemap_set_wb_err",
						       static_cast<struct address_space *>(nullptr), 0x23u),
		 "dev=0:0 ino=0x0 errseq=0x23"},
		{"vmscan", "mm_shrink_slab_end",
		 fire(e.tr, "vmscan", "mm_shrink_slab_end", static_cast<struct shrinker *>(nullptr), 0, fn, 5L, 7L, 3, 9L),
		 text("%pS %px: nid: 0 unused scan count 5 new scan count 7 total_scan 9 last shrinker return val 3", fn,
		      nullptr)},
		{"raw_syscalls", "sys_enter", fire(e.tr, "raw_syscalls", "sys_enter", &regs, 4L),
		 "NR 4 (10, 20, 0, 0, 0, 60)"},
		{"raw_syscalls", "sys_exit", fire(e.tr, "raw_syscalls", "sys_exit", &regs, -2L), "NR 4 = -2"},
	};
	current_thread_info()->syscall = syscall;
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	// Each line in order, after the last one found.
	traceevtest::expect_lines_in_order(t, trace_text, cases, "\n");
	__free_page(pg);
	lru_page->flags = saved_flags;
	__free_page(lru_page);
}

OVTEST(subsystem_events, formats_place_fields_as_published)
{
	instance e("ev-formats");
	ASSERT_TRUE(e.tr);
	static char buf[2048];
	const struct {
		const char *path, *part;
	} cases[] = {
		// A 61-byte bus id, the value aligned after the address, an 80-byte record.
		{"events/mdio/mdio_access/format", "\tfield:char busid[61];\toffset:8;\tsize:61;\tsigned:0;\n"
						   "\tfield:char read;\toffset:69;\tsize:1;\tsigned:0;\n"
						   "\tfield:u8 addr;\toffset:70;\tsize:1;\tsigned:0;\n"
						   "\tfield:u16 val;\toffset:72;\tsize:2;\tsigned:0;\n"
						   "\tfield:unsigned regnum;\toffset:76;\tsize:4;\tsigned:0;\n\n"},
		// A string kept in the record's tail.
		{"events/irq/irq_handler_entry/format", "\tfield:int irq;\toffset:8;\tsize:4;\tsigned:1;\n"
							"\tfield:__data_loc char[] name;\toffset:12;\tsize:4;\tsigned:0;\n\n"
							"print fmt: \"irq=%d name=%s\", REC->irq, __get_str(name)\n"},
		// A 64-bit field keeps its 8-byte alignment.
		{"events/timer/hrtimer_start/format", "\tfield:void * function;\toffset:12;\tsize:4;\tsigned:0;\n"
						      "\tfield:s64 expires;\toffset:16;\tsize:8;\tsigned:1;\n"},
		{"events/raw_syscalls/sys_enter/format", "\tfield:long id;\toffset:8;\tsize:4;\tsigned:1;\n"
							 "\tfield:unsigned long args[6];\toffset:12;\tsize:24;\tsigned:0;\n"},
		// Events of one class share its layout and format.
		{"events/irq/softirq_raise/format", "\tfield:unsigned int vec;\toffset:8;\tsize:4;\tsigned:0;\n\n"
						    "print fmt: \"vec=%u [action=%s]\", REC->vec, __print_symbolic("},
		{"events/irq/softirq_entry/format", "\tfield:unsigned int vec;\toffset:8;\tsize:4;\tsigned:0;\n\n"},
	};
	for (const auto &c : cases) {
		t->context = c.path;
		ASSERT_TRUE(e.read(c.path, buf, sizeof buf) > 0);
		EXPECT_TRUE(strstr(buf, c.part));
		if (!strstr(buf, c.part))
			printk("%s\n", buf);
	}
	// Every event of these systems is listed.
	static char list[32768];
	ASSERT_TRUE(eventlist::read(e, e.tr, e.dir, list, sizeof list) > 0);
	static const char *const events[] = {"irq:softirq_entry\n", "timer:hrtimer_cancel\n", "timer:tick_stop\n", "cpuhp:cpuhp_enter\n",
			       "gpio:gpio_value\n", "mdio:mdio_access\n", "kmem:rss_stat\n", "kmem:kfree\n",
			       "raw_syscalls:sys_exit\n"};
	for (const char *ev : events) {
		t->context = ev;
		EXPECT_TRUE(strstr(list, ev));
	}
}

OVTEST(subsystem_events, enabled_irq_events_record_a_raised_softirq)
{
	instance e("ev-irq");
	ASSERT_TRUE(e.tr);
	// The vector is marked pending and put back as it was, unrun.
	auto raise = [] {
		ovrin::irq_save_guard g;
		unsigned int pending = local_softirq_pending();
		__raise_softirq_irqoff(HRTIMER_SOFTIRQ);
		set_softirq_pending(pending);
	};
	raise();
	EXPECT_EQ(e.write("set_event", "irq:*"), 5L);
	raise();
	EXPECT_EQ(e.write("set_event", "!irq:*"), 6L);
	raise();
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	const char *first = strstr(trace_text, " softirq_raise: vec=8 [action=HRTIMER]\n");
	EXPECT_TRUE(first);
	// Only the one made while enabled.
	EXPECT_FALSE(first && strstr(first + 1, " softirq_raise: vec=8"));
	EXPECT_EQ(e.read("events/irq/enable", trace_text, sizeof trace_text), 2L);
	EXPECT_STREQ(trace_text, "0\n");
}
// clang-format on
