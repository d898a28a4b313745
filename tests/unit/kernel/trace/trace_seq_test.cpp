// Trace sequences: writes are all or nothing, raw writes may fill the
// page to its last byte while a formatted one needs a byte spare, and a
// full sequence ignores everything until it is set up again.
#include "ovtest.h"

#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace_clock.h>
#include <ovrin/trace_seq.h>

#include "../../image/image.h"

namespace {

// A sequence with exactly `left` bytes free, filled with 'x'.
struct trace_seq *seq_with_room(unsigned left)
{
	auto *s = static_cast<struct trace_seq *>(kzalloc(sizeof(struct trace_seq), GFP_KERNEL));
	if (!s)
		return nullptr;
	static char fill[64];
	memset(fill, 'x', sizeof fill - 1);
	unsigned todo = TRACE_SEQ_BUFFER_SIZE - left;
	while (todo) {
		unsigned n = todo < 63 ? todo : 63;
		trace_seq_putmem(s, fill, n);
		todo -= n;
	}
	return s;
}

} // namespace

OVTEST(trace_seq, a_zeroed_sequence_sets_itself_up_on_first_write)
{
	auto *s = static_cast<struct trace_seq *>(kzalloc(sizeof(struct trace_seq), GFP_KERNEL));
	ASSERT_TRUE(s);
	trace_seq_printf(s, "%d-%s", 42, "ok");
	EXPECT_EQ(s->seq.size, size_t(TRACE_SEQ_BUFFER_SIZE));
	EXPECT_EQ(trace_seq_used(s), 5);
	EXPECT_EQ(memcmp(s->buffer, "42-ok", 5), 0);
	EXPECT_FALSE(trace_seq_has_overflowed(s));
	kfree(s);
}

OVTEST(trace_seq, exact_fit_is_taken_by_raw_writes_but_not_by_printf)
{
	struct {
		const char *what;
		int kind; // 0 puts, 1 printf, 2 putmem, 3 putc
		unsigned left;
		unsigned len;
		bool fits;
	} const cases[] = {
		{"puts of the bytes left", 0, 5, 5, true},    {"puts of one more", 0, 5, 6, false},
		{"printf of the bytes left", 1, 5, 5, false}, {"printf of one less", 1, 5, 4, true},
		{"putmem of the bytes left", 2, 3, 3, true},  {"putmem of one more", 2, 3, 4, false},
		{"putc into the last byte", 3, 1, 1, true},   {"putc into a full page", 3, 0, 1, false},
	};
	for (const auto &c : cases) {
		struct trace_seq *s = seq_with_room(c.left);
		ASSERT_TRUE(s);
		char text[16];
		memset(text, 'a', sizeof text);
		text[c.len] = 0;
		int before = trace_seq_used(s);
		switch (c.kind) {
		case 0:
			trace_seq_puts(s, text);
			break;
		case 1:
			trace_seq_printf(s, "%s", text);
			break;
		case 2:
			trace_seq_putmem(s, text, c.len);
			break;
		default:
			trace_seq_putc(s, 'a');
			break;
		}
		// A write that does not fit leaves nothing of its text.
		bool ok = c.fits ? trace_seq_used(s) == before + int(c.len) && !trace_seq_has_overflowed(s)
				 : s->seq.len == size_t(before) && trace_seq_has_overflowed(s);
		if (!ok)
			ovtest_fail(t, __FILE__, __LINE__, c.what, c.fits ? "did not fit" : "was written");
		kfree(s);
	}
}

OVTEST(trace_seq, a_full_sequence_ignores_even_a_write_that_would_fit)
{
	struct trace_seq *s = seq_with_room(3);
	ASSERT_TRUE(s);
	trace_seq_puts(s, "four");
	ASSERT_TRUE(s->full);
	trace_seq_printf(s, "%c", 'z');
	trace_seq_putc(s, 'z');
	trace_seq_puts(s, "z");
	EXPECT_EQ(trace_seq_used(s), TRACE_SEQ_BUFFER_SIZE - 3);
	// Set up again, it takes text once more.
	trace_seq_init(s);
	trace_seq_puts(s, "z");
	EXPECT_EQ(trace_seq_used(s), 1);
	kfree(s);
}

OVTEST(trace_seq, putmem_hex_writes_each_chunk_last_byte_first)
{
	struct {
		u8 bytes[10];
		unsigned len;
		const char *text;
	} const cases[] = {
		{{1, 2, 3}, 3, "030201 "},
		{{0x78, 0x56, 0x34, 0x12}, 4, "12345678 "},
		{{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xa}, 10, "0807060504030201 0a09 "},
	};
	for (const auto &c : cases) {
		auto *s = static_cast<struct trace_seq *>(kzalloc(sizeof(struct trace_seq), GFP_KERNEL));
		ASSERT_TRUE(s);
		trace_seq_putmem_hex(s, c.bytes, c.len);
		trace_seq_putc(s, 0);
		EXPECT_STREQ(s->buffer, c.text);
		kfree(s);
	}
	// Two digits a byte must fit before anything is written.
	struct trace_seq *s = seq_with_room(5);
	ASSERT_TRUE(s);
	u8 three[3] = {1, 2, 3};
	trace_seq_putmem_hex(s, three, 3);
	EXPECT_TRUE(s->full);
	EXPECT_EQ(trace_seq_used(s), TRACE_SEQ_BUFFER_SIZE - 5);
	kfree(s);
}

OVTEST(trace_clock, counter_counts_and_global_never_goes_back)
{
	u64 a = trace_clock_counter();
	EXPECT_EQ(trace_clock_counter(), a + 1);

	u64 saved = unit_sched_clock_ns;
	unit_sched_clock_ns = saved + 5000000;
	u64 g1 = trace_clock_global();
	unit_sched_clock_ns = saved + 1000;
	u64 g2 = trace_clock_global();
	EXPECT_GE(g2, g1);
	unit_sched_clock_ns = saved;
}

OVTEST(trace_clock, uptime_counts_hundredths_from_boot)
{
	u64 saved = jiffies_64;
	jiffies_64 = INITIAL_JIFFIES;
	EXPECT_EQ(trace_clock_jiffies(), 0ull);
	jiffies_64 = INITIAL_JIFFIES + HZ;
	EXPECT_EQ(trace_clock_jiffies(), 100ull);
	jiffies_64 = INITIAL_JIFFIES + 13; // 52 ms at 250 Hz
	EXPECT_EQ(trace_clock_jiffies(), 5ull);
	jiffies_64 = saved;
}

// The tick advances jiffies inside jiffies_seq's write section and calls
// traced functions there: the function tracer on the uptime clock reads
// it in the section, interrupts off, and must not wait for its end.
OVTEST(trace_clock, uptime_reads_inside_the_ticks_write_section)
{
	u64 saved = jiffies_64;
	unsigned long flags;
	local_irq_save(flags);
	write_seqcount_begin(&jiffies_seq);
	jiffies_64 = INITIAL_JIFFIES + HZ;
	u64 inside = trace_clock_jiffies();
	jiffies_64 = saved;
	write_seqcount_end(&jiffies_seq);
	local_irq_restore(flags);
	EXPECT_EQ(inside, 100ull);
}
