// Output types: numbering (fixed, dynamic, and the lowest gap once the
// 16-bit numbers are used up) and the print helpers' texts.
#include "ovtest.h"

#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace_events.h>

#include "../../../../kernel/trace/trace_output.h"

namespace {

enum print_line_t print_x(struct trace_iterator *iter, int, struct trace_event *)
{
	trace_seq_puts(&iter->seq, "x");
	return trace_handle_return(&iter->seq);
}

struct trace_event_functions with_trace = {.trace = print_x, .raw = nullptr, .hex = nullptr, .binary = nullptr};
struct trace_event_functions none[6];
// A table in read-only data, as events define theirs.
constexpr struct trace_event_functions read_only = {
	.trace = print_x, .raw = nullptr, .hex = nullptr, .binary = nullptr};
struct trace_event events[6];

struct trace_seq *new_seq()
{
	return static_cast<struct trace_seq *>(kzalloc(sizeof(struct trace_seq), GFP_KERNEL));
}

} // namespace

OVTEST(trace_output, dynamic_numbers_then_the_lowest_gap)
{
	using ovrin::trace_output::next_event_offset;
	// Events registered earlier (the scheduler's, those of other tests)
	// hold the numbers below b, maybe with gaps.
	int b = __TRACE_LAST_TYPE + next_event_offset;
	auto lowest_free = [] {
		int t = __TRACE_LAST_TYPE;
		while (ftrace_find_event(t))
			t++;
		return t;
	};
	for (int i = 0; i < 4; i++) {
		events[i] = {};
		events[i].funcs = &none[i];
		EXPECT_EQ(register_trace_event(&events[i]), b + i);
	}
	EXPECT_EQ(ftrace_find_event(b + 2), &events[2]);
	// Empty slots stay empty and render as the type.
	EXPECT_TRUE(none[0].raw == nullptr);
	EXPECT_TRUE(trace_event_renderer(none[0].raw) == trace_nop_print);
	unregister_trace_event(&events[1]);
	EXPECT_FALSE(ftrace_find_event(b + 1));

	int saved = next_event_offset;
	next_event_offset = TRACE_EVENT_TYPE_MAX - __TRACE_LAST_TYPE + 1;
	// Past the last number, the lowest gaps are taken.
	events[4] = {};
	events[4].funcs = &none[4];
	int gap = lowest_free();
	EXPECT_TRUE(gap <= b + 1);
	EXPECT_EQ(register_trace_event(&events[4]), gap);
	events[5] = {};
	events[5].funcs = &none[5];
	int gap2 = lowest_free();
	EXPECT_TRUE(gap2 > gap);
	EXPECT_EQ(register_trace_event(&events[5]), gap2);
	EXPECT_EQ(ftrace_find_event(gap), &events[4]);

	unregister_trace_event(&events[0]);
	unregister_trace_event(&events[2]);
	unregister_trace_event(&events[3]);
	unregister_trace_event(&events[4]);
	unregister_trace_event(&events[5]);
	next_event_offset = saved - 4;
}

OVTEST(trace_output, fixed_numbers_and_refusals)
{
	struct trace_event fixed = {};
	fixed.type = TRACE_BLK;
	fixed.funcs = &with_trace;
	EXPECT_EQ(register_trace_event(&fixed), int(TRACE_BLK));
	struct trace_event again = {};
	again.type = TRACE_BLK;
	again.funcs = &with_trace;
	EXPECT_EQ(register_trace_event(&again), 0);
	struct trace_event high = {};
	high.type = __TRACE_LAST_TYPE + 1;
	high.funcs = &with_trace;
	ovtest_capture_start();
	EXPECT_EQ(register_trace_event(&high), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("Need to add type to trace\n");
	EXPECT_TRUE(with_trace.trace == print_x);
	EXPECT_TRUE(with_trace.hex == nullptr);

	// The renderers of a record found by its type.
	auto *iter = static_cast<struct trace_iterator *>(kzalloc(sizeof(struct trace_iterator), GFP_KERNEL));
	ASSERT_TRUE(iter);
	struct trace_entry ent = {.type = TRACE_BLK, .flags = 0, .preempt_count = 0, .pid = 1};
	iter->ent = &ent;
	struct trace_event *found = ftrace_find_event(TRACE_BLK);
	ASSERT_EQ(found, &fixed);
	EXPECT_EQ(int(found->funcs->trace(iter, 0, found)), int(TRACE_TYPE_HANDLED));
	EXPECT_EQ(int(trace_event_renderer(found->funcs->raw)(iter, 0, found)), int(TRACE_TYPE_HANDLED));
	trace_seq_putc(&iter->seq, 0);
	EXPECT_STREQ(iter->seq.buffer, "xtype: 13\n");
	unregister_trace_event(&fixed);
	EXPECT_FALSE(ftrace_find_event(TRACE_BLK));
	kfree(iter);
}

OVTEST(trace_output, flag_and_symbol_texts)
{
	static const struct trace_print_flags flags[] = {{0x1, "A"}, {0x6, "BC"}, {0x8, "D"}, {0, nullptr}};
	struct {
		unsigned long value;
		const char *delim;
		const char *text;
	} const cases[] = {
		{0, "|", ""},	    {0x1, "|", "A"},	   {0x9, "|", "A|D"},
		{0x2, "|", "0x2"}, // only part of a several-bit entry
		{0x7, "|", "A|BC"}, {0x31, "|", "A|0x30"}, {0x9, nullptr, "AD"},
	};
	struct trace_seq *p = new_seq();
	ASSERT_TRUE(p);
	for (const auto &c : cases)
		EXPECT_STREQ(trace_print_flags_seq(p, c.delim, c.value, flags), c.text);
	EXPECT_STREQ(trace_print_symbols_seq(p, 0x6, flags), "BC");
	EXPECT_STREQ(trace_print_symbols_seq(p, 0xabc, flags), "0xabc");
	static const struct trace_print_flags_u64 flags64[] = {{1ull << 40, "HIGH"}, {0, nullptr}};
	EXPECT_STREQ(trace_print_flags_seq_u64(p, ",", (1ull << 40) | (1ull << 33), flags64), "HIGH,0x200000000");
	EXPECT_STREQ(trace_print_symbols_seq_u64(p, 1ull << 41, flags64), "0x20000000000");
	// Several helpers in one line keep their own texts.
	const char *a = trace_print_flags_seq(p, "|", 0x9, flags);
	const char *b = trace_print_symbols_seq(p, 1, flags);
	EXPECT_STREQ(a, "A|D");
	EXPECT_STREQ(b, "A");
	kfree(p);
}

OVTEST(trace_output, hex_and_array_texts)
{
	struct trace_seq *p = new_seq();
	ASSERT_TRUE(p);
	unsigned char bytes[20];
	for (int i = 0; i < 20; i++)
		bytes[i] = u8(i + 1);
	// The pieces of 16 follow each other with no separator.
	EXPECT_STREQ(trace_print_hex_seq(p, bytes, 20, false),
		     "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 1011 12 13 14");
	EXPECT_STREQ(trace_print_hex_seq(p, bytes, 20, true), "0102030405060708090a0b0c0d0e0f1011121314");
	const u16 three[3] = {1, 2, 3};
	EXPECT_STREQ(trace_print_array_seq(p, three, 3, 2), "{0x1,0x2,0x3}");
	const u64 big[2] = {0x100000000ull, 5};
	EXPECT_STREQ(trace_print_array_seq(p, big, 2, 8), "{0x100000000,0x5}");
	// A width that cannot be read is walked byte by byte, every byte
	// an entry of its own that names the size.
	const u8 odd[6] = {0xa, 0xb, 0xc, 0xd, 0xe, 0xf};
	struct {
		int count;
		size_t size;
		const char *text;
	} const bad[] = {
		{1, 3, "{BAD SIZE:3 0xa,BAD SIZE:3 0xb,BAD SIZE:3 0xc}"},
		{2, 3, "{BAD SIZE:3 0xa,BAD SIZE:3 0xb,BAD SIZE:3 0xc,BAD SIZE:3 0xd,BAD SIZE:3 0xe,BAD SIZE:3 0xf}"},
		{1, 5, "{BAD SIZE:5 0xa,BAD SIZE:5 0xb,BAD SIZE:5 0xc,BAD SIZE:5 0xd,BAD SIZE:5 0xe}"},
		{0, 3, "{}"},
	};
	for (const auto &c : bad)
		EXPECT_STREQ(trace_print_array_seq(p, odd, c.count, c.size), c.text);
	unsigned long mask[2] = {0x1, 0x80000000};
	EXPECT_STREQ(trace_print_bitmask_seq(p, mask, 8), "80000000,00000001");
	kfree(p);
}

OVTEST(trace_output, a_full_scratch_sequence_still_gives_a_string)
{
	struct trace_seq *p = new_seq();
	ASSERT_TRUE(p);
	static const struct trace_print_flags flags[] = {{0x1, "A"}, {0, nullptr}};
	while (!trace_seq_has_overflowed(p))
		trace_seq_puts(p, "0123456789");
	const char *s = trace_print_flags_seq(p, "|", 1, flags);
	ASSERT_TRUE(s);
	EXPECT_STREQ(s, "");
	kfree(p);
}

// Registration never writes into an event's table (it may be read-only);
// the kinds it leaves empty still render as the type.
OVTEST(trace_output, registration_leaves_the_table_as_it_is)
{
	struct trace_event ev = {};
	ev.funcs = &read_only;
	int type = register_trace_event(&ev);
	ASSERT_NE(type, 0);
	const volatile struct trace_event_functions *table = &read_only;
	EXPECT_TRUE(table->trace == print_x);
	EXPECT_TRUE(table->raw == nullptr);
	EXPECT_TRUE(table->hex == nullptr);
	EXPECT_TRUE(table->binary == nullptr);
	unregister_trace_event(&ev);
}
