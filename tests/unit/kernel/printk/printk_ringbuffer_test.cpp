// The log record ring buffer on small private rings: sequence numbers,
// text placement and wrapping, recycling, lost records, extension of the
// newest record, and readers that fall behind.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/printk_ringbuffer.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "log_fixture.h"

namespace {

// 256 bytes of text, 8 descriptors: wraps after a few records.
logtest::ring_storage<8, 3> small;
printk_ringbuffer rb;

void init_small()
{
	prb_init(&rb, small.text, 8, small.descs, 3, small.infos);
}

// Writes one finalized record; false when the ring refused it.
bool write(printk_ringbuffer *r, const char *text, u32 caller = 1, bool final = true)
{
	prb_reserved_entry e;
	printk_record rec;
	unsigned n = strlen(text);
	prb_rec_init_wr(&rec, n);
	if (!prb_reserve(&e, r, &rec))
		return false;
	memcpy(rec.text_buf, text, n);
	rec.info->text_len = u16(n);
	rec.info->caller_id = caller;
	if (final)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	return true;
}

unsigned data_index(unsigned long lpos)
{
	return lpos & ((1U << rb.text_data_ring.size_bits) - 1);
}

} // namespace

OVTEST(prb, first_record_is_seq_0_and_reads_back)
{
	init_small();
	EXPECT_EQ(prb_first_valid_seq(&rb), 0ull);
	EXPECT_EQ(prb_next_seq(&rb), 0ull);

	ASSERT_TRUE(write(&rb, "hello"));
	printk_info info;
	char text[64];
	ASSERT_TRUE(logtest::read_record(&rb, 0, &info, text, sizeof text));
	EXPECT_EQ(info.seq, 0ull);
	EXPECT_STREQ(text, "hello");
	EXPECT_EQ(prb_next_seq(&rb), 1ull);

	// The bootstrap descriptor is reusable, never a record.
	EXPECT_FALSE(logtest::read_record(&rb, 1, &info, text, sizeof text));
}

// A reader's text buffer shorter than the record gets the start of the
// text and nothing past its end; the record's full length is reported.
OVTEST(prb, short_reader_buffer_gets_a_prefix_only)
{
	init_small();
	ASSERT_TRUE(write(&rb, "hello world"));
	char text[16];
	memset(text, '#', sizeof text);
	printk_info info;
	printk_record r;
	prb_rec_init_rd(&r, &info, text, 5);
	ASSERT_TRUE(prb_read_valid(&rb, 0, &r));
	EXPECT_EQ(info.text_len, 11u);
	EXPECT_EQ(memcmp(text, "hello", 5), 0);
	bool untouched = true;
	for (size_t i = 5; i < sizeof text; i++)
		untouched &= text[i] == '#';
	EXPECT_TRUE(untouched);
}

OVTEST(prb, empty_text_is_empty_not_lost)
{
	init_small();
	ASSERT_TRUE(write(&rb, ""));
	const prb_desc &d = rb.desc_ring.descs[0];
	EXPECT_EQ(d.text_blk_lpos.begin, PRB_NO_LPOS);
	EXPECT_EQ(d.text_blk_lpos.next, PRB_NO_LPOS);

	printk_info info;
	char text[8] = "xxxxxxx";
	ASSERT_TRUE(logtest::read_record(&rb, 0, &info, text, sizeof text));
	EXPECT_EQ(info.text_len, 0u);
	EXPECT_STREQ(text, "");
}

OVTEST(prb, largest_text_is_data_size_minus_8)
{
	struct row {
		const char *name;
		unsigned size;
		bool fits;
	};
	static const row rows[] = {
		{"size - 8", 256 - 8, true},
		{"size - 7", 256 - 7, false},
		{"whole ring", 256, false},
	};
	static char big[257];
	for (const auto &r : rows) {
		t->context = r.name;
		init_small();
		memset(big, 'a', r.size);
		big[r.size] = 0;
		EXPECT_EQ(write(&rb, big), r.fits);
		// A refused size leaves the ring untouched.
		if (!r.fits) {
			EXPECT_EQ(rb.fail, 0);
			EXPECT_EQ(rb.desc_ring.head_id, rb.desc_ring.tail_id);
		}
	}
}

OVTEST(prb, block_crossing_the_end_starts_at_index_0)
{
	init_small();
	static char text[200];
	memset(text, 'a', 199);
	text[199] = 0;
	ASSERT_TRUE(write(&rb, text)); // block of 204 bytes at 0
	memset(text, 'b', 99);
	text[99] = 0;

	prb_reserved_entry e;
	printk_record rec;
	prb_rec_init_wr(&rec, 99);
	ASSERT_TRUE(prb_reserve(&e, &rb, &rec));
	const prb_desc &d = rb.desc_ring.descs[1];
	EXPECT_EQ(data_index(d.text_blk_lpos.begin), 204u);
	EXPECT_EQ(data_index(d.text_blk_lpos.next), 104u); // 4 + 99 rounded
	EXPECT_EQ(rec.text_buf, small.text + 4);
	// The 52 bytes left at the end of the old wrap count as used.
	EXPECT_EQ(prb_record_text_space(&e), 104u + 52u);
	memcpy(rec.text_buf, text, 99);
	rec.info->text_len = 99;
	prb_final_commit(&e);

	// The first record was recycled to make room.
	printk_info info;
	char out[128];
	ASSERT_TRUE(logtest::read_record(&rb, 0, &info, out, sizeof out));
	EXPECT_EQ(info.seq, 1ull);
	EXPECT_STREQ(out, text);
}

// Many records of varying length through a tiny ring: every record a
// reader gets carries its own text, whole, and sequence numbers only grow.
OVTEST(prb, wrapping_many_times_never_mixes_texts)
{
	init_small();
	char text[80], out[96];
	u64 reader = 0;
	unsigned got = 0, lost = 0;

	for (unsigned i = 0; i < 300; i++) {
		unsigned len = 1 + (i * 37) % 70;
		int n = snprintf(text, sizeof text, "%u:", i);
		for (unsigned k = n; k < len + n; k++)
			text[k] = char('a' + (i + k) % 26);
		text[len + n] = 0;
		ASSERT_TRUE(write(&rb, text));

		// A slow reader: reads one record every third write.
		if (i % 3)
			continue;
		printk_info info;
		if (!logtest::read_record(&rb, reader, &info, out, sizeof out))
			continue;
		EXPECT_GE(info.seq, reader);
		lost += unsigned(info.seq - reader);
		unsigned seq_in_text = simple_strtoul(out, nullptr, 10);
		EXPECT_EQ(u64(seq_in_text), info.seq);
		const char *colon = strchr(out, ':');
		ASSERT_TRUE(colon != nullptr);
		for (const char *p = colon + 1; *p; p++)
			EXPECT_EQ(*p, char('a' + (seq_in_text + (p - out)) % 26));
		reader = info.seq + 1;
		got++;
	}
	EXPECT_GT(got, 50u);
	EXPECT_GT(lost, 0u);
	EXPECT_EQ(prb_next_seq(&rb), 300ull);
	EXPECT_EQ(rb.fail, 0);
}

OVTEST(prb, reader_behind_the_oldest_gets_the_oldest)
{
	init_small();
	for (unsigned i = 0; i < 20; i++) {
		char text[16];
		snprintf(text, sizeof text, "rec%u", i);
		ASSERT_TRUE(write(&rb, text));
	}
	u64 first = prb_first_valid_seq(&rb);
	EXPECT_GT(first, 0ull);
	EXPECT_GE(first, 20ull - 8);

	printk_info info;
	char out[16], want[16];
	ASSERT_TRUE(logtest::read_record(&rb, 0, &info, out, sizeof out));
	EXPECT_EQ(info.seq, first);
	snprintf(want, sizeof want, "rec%llu", first);
	EXPECT_STREQ(out, want);

	// The same walk with metadata only, and the line count.
	unsigned lines = 0;
	ASSERT_TRUE(prb_read_valid_info(&rb, 0, &info, &lines));
	EXPECT_EQ(info.seq, first);
	EXPECT_EQ(lines, 1u);
}

OVTEST(prb, unfinished_newest_record_ends_the_iteration)
{
	init_small();
	ASSERT_TRUE(write(&rb, "a"));
	prb_reserved_entry e;
	printk_record rec;
	prb_rec_init_wr(&rec, 1);
	ASSERT_TRUE(prb_reserve(&e, &rb, &rec));
	rec.text_buf[0] = 'b';
	rec.info->text_len = 1;

	EXPECT_EQ(prb_next_seq(&rb), 1ull); // reserved: not readable yet
	prb_commit(&e);
	EXPECT_EQ(prb_next_seq(&rb), 1ull); // committed: still extendable, still hidden

	// A newer record finalizes it.
	ASSERT_TRUE(write(&rb, "c"));
	EXPECT_EQ(prb_next_seq(&rb), 3ull);
}

OVTEST(prb, record_whose_text_was_lost_is_skipped)
{
	init_small();
	// The oldest record stays reserved, so its text cannot be recycled.
	prb_reserved_entry held;
	printk_record hrec;
	prb_rec_init_wr(&hrec, 8);
	ASSERT_TRUE(prb_reserve(&held, &rb, &hrec));
	hrec.info->text_len = 0;

	// A descriptor but no text space: the record exists with lost text.
	static char big[256 - 8 + 1];
	memset(big, 'x', sizeof big - 1);
	EXPECT_FALSE(write(&rb, big));
	EXPECT_EQ(rb.fail, 0); // only descriptor failures count
	const prb_desc &d = rb.desc_ring.descs[1];
	EXPECT_EQ(d.text_blk_lpos.begin, PRB_FAILED_LPOS);
	EXPECT_EQ(d.text_blk_lpos.next, PRB_FAILED_LPOS);
	prb_final_commit(&held);

	printk_info info;
	char out[32];
	// Still the newest record: the iteration ends there.
	EXPECT_FALSE(logtest::read_record(&rb, 1, &info, out, sizeof out));
	ASSERT_TRUE(write(&rb, "after"));
	ASSERT_TRUE(logtest::read_record(&rb, 1, &info, out, sizeof out));
	EXPECT_EQ(info.seq, 2ull);
	EXPECT_STREQ(out, "after");
}

OVTEST(prb, full_ring_with_oldest_reserved_fails_and_counts)
{
	init_small();
	prb_reserved_entry held;
	printk_record hrec;
	prb_rec_init_wr(&hrec, 4);
	ASSERT_TRUE(prb_reserve(&held, &rb, &hrec));
	hrec.info->text_len = 0;

	// 6 more fill the ring: the next one needs the bootstrap slot, and the
	// tail cannot move past the held record to release it.
	for (unsigned i = 0; i < 6; i++) {
		t->context = "filling";
		ASSERT_TRUE(write(&rb, ""));
	}
	t->context = nullptr;
	EXPECT_FALSE(write(&rb, ""));
	EXPECT_FALSE(write(&rb, ""));
	EXPECT_EQ(rb.fail, 2);

	prb_final_commit(&held);
	EXPECT_TRUE(write(&rb, "free again"));
}

OVTEST(prb, only_the_newest_committed_record_of_the_same_caller_extends)
{
	init_small();
	ASSERT_TRUE(write(&rb, "abc", 7, false));

	struct row {
		const char *name;
		u32 caller;
		bool ok;
	};
	static const row rows[] = {
		{"other caller", 8, false},
		{"same caller", 7, true},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		prb_reserved_entry e;
		printk_record rec;
		prb_rec_init_wr(&rec, 3);
		bool ok = prb_reserve_in_last(&e, &rb, &rec, r.caller, 992);
		EXPECT_EQ(ok, r.ok);
		if (ok) {
			EXPECT_EQ(rec.info->text_len, 3u);
			memcpy(rec.text_buf + rec.info->text_len, "def", 3);
			rec.info->text_len += 3;
			prb_commit(&e);
		}
	}
	t->context = nullptr;

	// A newer record finalizes it: no more extension.
	ASSERT_TRUE(write(&rb, "next", 7, false));
	printk_info info;
	char out[32];
	ASSERT_TRUE(logtest::read_record(&rb, 0, &info, out, sizeof out));
	EXPECT_STREQ(out, "abcdef");
	EXPECT_EQ(info.seq, 0ull);

	// Finalized by its writer: no extension either.
	prb_reserved_entry e;
	printk_record rec;
	ASSERT_TRUE(write(&rb, "final", 7, true));
	prb_rec_init_wr(&rec, 1);
	EXPECT_FALSE(prb_reserve_in_last(&e, &rb, &rec, 7, 992));

	// Growth beyond max_size is refused.
	ASSERT_TRUE(write(&rb, "12345", 7, false));
	prb_rec_init_wr(&rec, 10);
	EXPECT_FALSE(prb_reserve_in_last(&e, &rb, &rec, 7, 12));
	prb_rec_init_wr(&rec, 7);
	EXPECT_TRUE(prb_reserve_in_last(&e, &rb, &rec, 7, 12));
	prb_final_commit(&e);
}

OVTEST(prb, extension_that_crosses_the_end_moves_the_text_to_index_0)
{
	init_small();
	static char text[200];
	memset(text, 'a', 180);
	text[180] = 0;
	ASSERT_TRUE(write(&rb, text));			 // 184 bytes at 0
	ASSERT_TRUE(write(&rb, "0123456789", 3, false)); // 16 bytes at 184

	prb_reserved_entry e;
	printk_record rec;
	prb_rec_init_wr(&rec, 60); // 74 bytes of text: crosses 256
	ASSERT_TRUE(prb_reserve_in_last(&e, &rb, &rec, 3, 992));
	EXPECT_EQ(rec.text_buf, small.text + 4);
	EXPECT_EQ(memcmp(rec.text_buf, "0123456789", 10), 0);
	memset(rec.text_buf + 10, 'z', 60);
	rec.info->text_len = 70;
	prb_final_commit(&e);

	printk_info info;
	char out[96];
	ASSERT_TRUE(logtest::read_record(&rb, 1, &info, out, sizeof out));
	EXPECT_EQ(info.seq, 1ull);
	EXPECT_EQ(info.text_len, 70u);
	EXPECT_EQ(memcmp(out, "0123456789zzz", 13), 0);
}

// Arrays of the static ring's size.
prb_desc big_descs[4096];
printk_info big_infos[4096];

OVTEST(prb, empty_ring_bootstrap_values)
{
	// The static ring's geometry, and the state an empty ring of its size
	// starts from (the static one is built with the same values).
	EXPECT_EQ(printk_rb_static.desc_ring.count_bits, 12u);
	EXPECT_EQ(printk_rb_static.text_data_ring.size_bits, 17u);

	printk_ringbuffer fresh;
	prb_desc *descs = big_descs;
	printk_info *infos = big_infos;
	prb_init(&fresh, small.text, 17, descs, 12, infos);
	EXPECT_EQ(fresh.desc_ring.head_id, 0x3fffefffUL);
	EXPECT_EQ(fresh.desc_ring.tail_id, 0x3fffefffUL);
	EXPECT_EQ(fresh.text_data_ring.head_lpos, 0xfffe0000UL);
	EXPECT_EQ(fresh.text_data_ring.tail_lpos, 0xfffe0000UL);
	EXPECT_EQ(infos[0].seq, u64(-4096));
	EXPECT_EQ(descs[4095].state_var, (3UL << 30) | 0x3fffefffUL);
	EXPECT_EQ(descs[4095].text_blk_lpos.begin, PRB_FAILED_LPOS);
}

// The static ring's arrays are zero-initialised data whose few non-zero
// words the entry code stores from the boot-word table: zero but for those
// words must be exactly what prb_init makes of a ring of the same size.
OVTEST(prb, static_ring_boot_words_give_the_initial_state)
{
	printk_ringbuffer fresh;
	prb_init(&fresh, small.text, 17, big_descs, 12, big_infos);

	struct area {
		const char *row;
		const void *live; // the static ring's array
		const void *made; // prb_init's
		size_t size;
	};
	const area areas[] = {
		{"descs", printk_rb_static.desc_ring.descs, big_descs, sizeof big_descs},
		{"infos", printk_rb_static.desc_ring.infos, big_infos, sizeof big_infos},
	};
	unsigned listed = 0;
	for (const auto &a : areas) {
		t->context = a.row;
		const unsigned long *made = static_cast<const unsigned long *>(a.made);
		unsigned long base = (unsigned long)a.live;
		// Every listed word of the area holds prb_init's value.
		for (const bss_init_word *w = __bss_init_words_start; w < __bss_init_words_end; w++) {
			unsigned long off = (unsigned long)w->addr - base;
			if (off >= a.size)
				continue;
			listed++;
			EXPECT_EQ(off % sizeof(long), 0u);
			EXPECT_EQ(w->value, made[off / sizeof(long)]);
		}
		// Every word prb_init sets is listed.
		for (size_t i = 0; i < a.size / sizeof(long); i++) {
			if (!made[i])
				continue;
			bool found = false;
			for (const bss_init_word *w = __bss_init_words_start; w < __bss_init_words_end; w++)
				found |= (unsigned long)w->addr == base + i * sizeof(long);
			EXPECT_TRUE(found);
		}
	}
	EXPECT_EQ(listed, 5u);
}

// A writer interrupted between reserve and commit by another writer (an
// NMI-like context): neither record is finalized early, and both become
// readable in order once both are committed.
OVTEST(prb, nested_writer_between_reserve_and_commit)
{
	init_small();
	prb_reserved_entry outer, inner;
	printk_record ro, ri;

	prb_rec_init_wr(&ro, 5);
	ASSERT_TRUE(prb_reserve(&outer, &rb, &ro));
	memcpy(ro.text_buf, "outer", 5);
	ro.info->text_len = 5;
	ro.info->caller_id = 1;

	prb_rec_init_wr(&ri, 5);
	ASSERT_TRUE(prb_reserve(&inner, &rb, &ri));
	memcpy(ri.text_buf, "inner", 5);
	ri.info->text_len = 5;
	ri.info->caller_id = 2;
	prb_commit(&inner);

	// The outer record is still reserved: readers stop before it.
	EXPECT_EQ(prb_next_seq(&rb), 0ull);
	// Only the newest record may be extended, and only by its writer.
	prb_reserved_entry e;
	printk_record r;
	prb_rec_init_wr(&r, 1);
	EXPECT_FALSE(prb_reserve_in_last(&e, &rb, &r, 1, 992));

	// Its own commit finalizes it, since a newer record exists.
	prb_commit(&outer);
	EXPECT_EQ(prb_next_seq(&rb), 1ull);
	prb_rec_init_wr(&r, 1);
	ASSERT_TRUE(prb_reserve_in_last(&e, &rb, &r, 2, 992));
	r.text_buf[r.info->text_len++] = '!';
	prb_final_commit(&e);

	printk_info info;
	char out[16];
	ASSERT_TRUE(logtest::read_record(&rb, 0, &info, out, sizeof out));
	EXPECT_STREQ(out, "outer");
	ASSERT_TRUE(logtest::read_record(&rb, 1, &info, out, sizeof out));
	EXPECT_STREQ(out, "inner!");
	EXPECT_EQ(info.seq, 1ull);
}
