// Sequential record files: a fixture producer whose records and show calls
// are counted, read in pieces of any size, re-read, sought into, with
// records that outgrow the buffer; the number helpers' exact text, the
// escapes, and the hash-list walks iterators start and step with.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/hexdump.h>
#include <ovrin/limits.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

namespace {

// Records 0..n-1; record i is lens[i] bytes of 'a' + i ending in a newline,
// or produced by special cases below.
struct producer {
	unsigned int n;
	unsigned int lens[4];
	unsigned int shows[4]; // show calls per record
	bool skip_all;
	int fail_show;
};

void *p_start(struct seq_file *m, loff_t *pos)
{
	auto *p = static_cast<producer *>(m->private_);
	return *pos < loff_t(p->n) ? &p->lens[*pos] : nullptr;
}

void *p_next(struct seq_file *m, void *, loff_t *pos)
{
	++*pos;
	return p_start(m, pos);
}

void p_stop(struct seq_file *, void *)
{
}

int p_show(struct seq_file *m, void *v)
{
	auto *p = static_cast<producer *>(m->private_);
	unsigned int i = unsigned(static_cast<unsigned int *>(v) - p->lens);
	p->shows[i]++;
	if (p->fail_show)
		return p->fail_show;
	for (unsigned int k = 1; k < p->lens[i]; k++)
		seq_putc(m, char('a' + i));
	seq_putc(m, '\n');
	return p->skip_all ? SEQ_SKIP : 0;
}

constinit const struct seq_operations producer_ops = {
	.start = p_start,
	.stop = p_stop,
	.next = p_next,
	.show = p_show,
};

// An open file on the producer.
struct open_seq {
	struct inode inode = {};
	struct file file = {};
	producer prod;

	explicit open_seq(producer p) : prod(p)
	{
		file.f_inode = &inode;
		seq_open(&file, &producer_ops);
		m()->private_ = &prod;
	}
	~open_seq() { seq_release(nullptr, &file); }
	struct seq_file *m() { return static_cast<struct seq_file *>(file.private_data); }

	// One read of up to len bytes at the file position.
	ssize_t read(char *buf, size_t len)
	{
		struct kvec kv = {buf, len};
		struct iov_iter iter;
		iov_iter_kvec(&iter, READ, &kv, 1, len);
		struct kiocb kiocb;
		init_sync_kiocb(&kiocb, &file);
		kiocb.ki_pos = file.f_pos;
		ssize_t r = seq_read_iter(&kiocb, &iter);
		file.f_pos = kiocb.ki_pos;
		return r;
	}

	// Reads in pieces of step bytes until the end: the text, NUL-ended.
	const char *read_all(size_t step)
	{
		static char text[16384];
		size_t got = 0;
		ssize_t r;
		while (got + step < sizeof text && (r = read(text + got, step)) > 0)
			got += size_t(r);
		text[got] = '\0';
		return text;
	}
};

} // namespace

OVTEST(seq_file, one_byte_reader_sees_every_record_once)
{
	open_seq f(producer{.n = 3, .lens = {1, 10, 3}});
	EXPECT_STREQ(f.read_all(1), "\nbbbbbbbbb\ncc\n");
	for (unsigned int i = 0; i < 3; i++)
		EXPECT_EQ(f.prod.shows[i], 1u);
	char c;
	EXPECT_EQ(f.read(&c, 1), 0);

	// From position 0 the file is produced again from its first record.
	f.file.f_pos = 0;
	EXPECT_STREQ(f.read_all(4096), "\nbbbbbbbbb\ncc\n");
	EXPECT_EQ(f.prod.shows[0], 2u);
}

OVTEST(seq_file, record_filling_the_buffer_is_produced_again_twice_as_large)
{
	// count == size is the overflow mark: a record exactly as long as
	// the buffer does not fit it, one byte less does.
	static const struct {
		unsigned int len;
		size_t size;
		unsigned int shows;
	} cases[] = {
		{4095, 4096, 1},
		{4096, 8192, 2},
		{8192, 16384, 3},
	};
	for (const auto &c : cases) {
		open_seq f(producer{.n = 2, .lens = {c.len, 2}});
		const char *text = f.read_all(8000);
		EXPECT_EQ(strlen(text), size_t(c.len) + 2);
		EXPECT_EQ(text[c.len - 1], '\n');
		EXPECT_EQ(f.m()->size, c.size);
		EXPECT_EQ(f.prod.shows[0], c.shows);
	}
}

OVTEST(seq_file, seek_into_a_record_reads_its_rest_first)
{
	open_seq f(producer{.n = 3, .lens = {4, 6, 3}});
	EXPECT_EQ(seq_lseek(&f.file, 7, SEEK_SET), 7);
	EXPECT_STREQ(f.read_all(100), "bb\ncc\n");

	// Seeking to where the buffered state stands walks nothing.
	f.file.f_pos = 0;
	char buf[5];
	EXPECT_EQ(f.read(buf, 5), 5);
	unsigned int shows = f.prod.shows[0] + f.prod.shows[1];
	EXPECT_EQ(seq_lseek(&f.file, 5, SEEK_SET), 5);
	EXPECT_EQ(f.prod.shows[0] + f.prod.shows[1], shows);
	EXPECT_EQ(seq_lseek(&f.file, -1, SEEK_CUR), 4);
	EXPECT_STREQ(f.read_all(100), "bbbbb\ncc\n");
	// Past the end: the read finds nothing.
	EXPECT_EQ(seq_lseek(&f.file, 100, SEEK_SET), 100);
	EXPECT_EQ(f.read(buf, 5), 0);
}

OVTEST(seq_file, seek_errors_leave_the_position)
{
	static const struct {
		loff_t offset;
		int whence;
	} cases[] = {
		{0, SEEK_END},
		{0, 3},
		{-1, SEEK_SET},
		{-4, SEEK_CUR},
	};
	open_seq f(producer{.n = 1, .lens = {8}});
	EXPECT_EQ(seq_lseek(&f.file, 3, SEEK_SET), 3);
	for (const auto &c : cases) {
		EXPECT_EQ(seq_lseek(&f.file, c.offset, c.whence), -EINVAL);
		EXPECT_EQ(f.file.f_pos, 3);
	}
}

OVTEST(seq_file, skipped_records_and_show_errors)
{
	open_seq skipped(producer{.n = 2, .lens = {3, 3}, .skip_all = true});
	char buf[8];
	EXPECT_EQ(skipped.read(buf, 8), 0);
	EXPECT_EQ(skipped.prod.shows[1], 1u);

	open_seq failing(producer{.n = 2, .lens = {3, 3}, .fail_show = -EIO});
	EXPECT_EQ(failing.read(buf, 8), -EIO);
	EXPECT_EQ(failing.prod.shows[1], 0u);
}

OVTEST(seq_file, number_helpers_write_exact_text)
{
	static char buf[64];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf;

	seq_put_decimal_ll(&m, "", LLONG_MIN);
	seq_put_decimal_ll(&m, " ", -7);
	seq_put_hex_ll(&m, " ", 0, 0);
	seq_put_hex_ll(&m, " ", 0x1f, 4);
	// Decimal widths pad with blanks, hex widths with zeros.
	seq_put_decimal_ull_width(&m, ":", 42, 5);
	m.pad_until = m.count + 3;
	seq_pad(&m, '|');
	buf[m.count] = '\0';
	EXPECT_STREQ(buf, "-9223372036854775808 -7 0 001f:   42   |");

	// Text that would leave no byte to spare marks the buffer full.
	struct seq_file small = {};
	char sb[4];
	small.buf = sb;
	small.size = sizeof sb;
	seq_puts(&small, "abc");
	EXPECT_EQ(small.count, 3u);
	EXPECT_EQ(seq_write(&small, "d", 1), -1);
	EXPECT_TRUE(seq_has_overflowed(&small));
}

OVTEST(seq_file, mangle_path_escapes_in_octal)
{
	char buf[32] = "\0\0\0\0\0\0a b\tc";
	char *end = mangle_path(buf, buf + 6, " \t");
	ASSERT_NE(end, nullptr);
	*end = '\0';
	EXPECT_STREQ(buf, "a\\040b\\011c");

	// No room to grow: nothing but NULL.
	char tight[8] = "a b";
	EXPECT_EQ(mangle_path(tight, tight, " "), nullptr);
}

// A hex dump in rows with their offsets; a buffer that fills stops it.
OVTEST(seq_file, hex_dump_rows)
{
	static unsigned char data[20];
	for (unsigned i = 0; i < sizeof data; i++)
		data[i] = (unsigned char)i;
	static char buf[160];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf;
	seq_hex_dump(&m, "p ", DUMP_PREFIX_OFFSET, 20, 1, data, sizeof data, false);
	buf[m.count] = '\0';
	EXPECT_STREQ(buf, "p 00000000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
			  "p 00000010: 10 11 12 13\n");
	m = {};
	m.buf = buf;
	m.size = sizeof buf;
	seq_hex_dump(&m, "", DUMP_PREFIX_NONE, 16, 4, data, 8, true);
	buf[m.count] = '\0';
	// Words: the characters start at column 32 + 16 / 4 + 1.
	EXPECT_STREQ(buf, "03020100 07060504                    ........\n");

	// Room for the first row's prefix only.
	m = {};
	m.buf = buf;
	m.size = 20;
	seq_hex_dump(&m, "p ", DUMP_PREFIX_OFFSET, 16, 1, data, sizeof data, false);
	EXPECT_TRUE(seq_has_overflowed(&m));
}

// The hash-list walks: the plain and RCU forms agree position by
// position, the head form puts the start token first, and the per-CPU
// form counts through the one processor's list and says where it is.
OVTEST(seq_file, hash_list_walks_find_each_position)
{
	struct hlist_head head = {};
	struct hlist_node nodes[3];
	for (int i = 2; i >= 0; i--)
		hlist_add_head(&nodes[i], &head);

	const struct {
		struct hlist_node *(*start)(struct hlist_head *, loff_t);
		struct hlist_node *(*start_head)(struct hlist_head *, loff_t);
		struct hlist_node *(*next)(void *, struct hlist_head *, loff_t *);
	} forms[] = {
		{seq_hlist_start, seq_hlist_start_head, seq_hlist_next},
		{seq_hlist_start_rcu, seq_hlist_start_head_rcu, seq_hlist_next_rcu},
	};
	for (const auto &f : forms) {
		for (loff_t pos = 0; pos < 3; pos++)
			EXPECT_TRUE(f.start(&head, pos) == &nodes[pos]);
		EXPECT_TRUE(f.start(&head, 3) == nullptr);
		EXPECT_TRUE(f.start_head(&head, 0) == SEQ_START_TOKEN);
		EXPECT_TRUE(f.start_head(&head, 1) == &nodes[0]);
		EXPECT_TRUE(f.start_head(&head, 4) == nullptr);
		loff_t pos = 0;
		EXPECT_TRUE(f.next(SEQ_START_TOKEN, &head, &pos) == &nodes[0]);
		EXPECT_TRUE(f.next(&nodes[1], &head, &pos) == &nodes[2]);
		EXPECT_TRUE(f.next(&nodes[2], &head, &pos) == nullptr);
		EXPECT_EQ(pos, 3);
	}

	// The per-CPU walk from each position to the end meets the rest of
	// the list in order.
	for (loff_t from = 0; from <= 3; from++) {
		int cpu = -1;
		loff_t pos = from;
		int seen = 0;
		for (struct hlist_node *n = seq_hlist_start_percpu(&head, &cpu, pos); n;
		     n = seq_hlist_next_percpu(n, &head, &cpu, &pos)) {
			EXPECT_TRUE(n == &nodes[from + seen]);
			EXPECT_EQ(cpu, 0);
			seen++;
		}
		EXPECT_EQ(seen, int(3 - from));
		EXPECT_EQ(pos, from < 3 ? 3 : from);
	}
	struct hlist_head empty = {};
	int cpu = -1;
	EXPECT_TRUE(seq_hlist_start_percpu(&empty, &cpu, 0) == nullptr);
}

// Bytes escaped as "\xNN" unless printable ASCII other than '"' and
// '\'; an escape that does not fit overflows.
OVTEST(seq_file, escape_mem_ascii_writes_hex_escapes)
{
	static char buf[32];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf;
	static const char in[] = {'a', ' ', '"', '\\', '\n', char(0xe9), '\0', 'z'};
	seq_escape_mem_ascii(&m, in, sizeof in);
	buf[m.count] = '\0';
	EXPECT_STREQ(buf, "a \\x22\\x5c\\x0a\\xe9\\x00z");

	struct seq_file small = {};
	char sb[8];
	small.buf = sb;
	small.size = sizeof sb;
	seq_escape_mem_ascii(&small, "abcdef", 6);
	EXPECT_EQ(small.count, 6u);
	// Two bytes free, an escape of four: the buffer is marked full.
	seq_escape_mem_ascii(&small, "\n", 1);
	EXPECT_TRUE(seq_has_overflowed(&small));
}
