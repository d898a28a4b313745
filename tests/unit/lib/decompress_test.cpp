// The decompression front ends: the magic table, each front end with the
// whole input in memory or fed by fill and drained by flush, the position
// they report, their header and corruption messages, a short flush, that
// nothing past the output is written, zstd decoding only the first of two
// frames, a zstd frame of undeclared size, and the refusal of zstd's
// pre-standard frames; gzip without memory.
#include "../init/cpio_fixtures.h"
#include "../mm/slab_hooks.h"
#include "ovtest.h"

#include <ovrin/decompress.h>
#include <ovrin/string.h>

namespace {

// A caller that decodes into memory without a flush promises room for the
// whole output and no more: everything past the output is a guard that must
// keep its pattern.  It is a block (128 KiB) and more long, as far as a
// decoder told it had unlimited room might keep scratch data past the write
// position.
constexpr unsigned char GUARD = 0xa5;
char out[4096 + (128 << 10) + 64];
size_t out_len;
const char *last_error;
int errors;
blob source;
size_t source_pos;
long fill_piece = 1000; // the most one fill hands over
long flush_short;	// a flush returns this much less

void record_error(const char *text)
{
	last_error = text;
	errors++;
}

long fill_from_source(void *b, unsigned long size)
{
	long n = long(source.len - source_pos);
	if (n > long(size))
		n = long(size);
	if (n > fill_piece)
		n = fill_piece;
	memcpy(b, source.data + source_pos, size_t(n));
	source_pos += size_t(n);
	return n;
}

long flush_to_out(void *b, unsigned long n)
{
	if (out_len + n > sizeof(out))
		return -1;
	memcpy(out + out_len, b, n);
	out_len += n;
	return long(n) - flush_short;
}

void reset(blob from)
{
	out_len = 0;
	last_error = nullptr;
	errors = 0;
	source = from;
	source_pos = 0;
	flush_short = 0;
	memset(out, GUARD, sizeof(out));
}

// Nothing was written from `from` to the end of the buffer.
bool guard_intact(size_t from)
{
	for (size_t i = from; i < sizeof(out); i++)
		if (static_cast<unsigned char>(out[i]) != GUARD)
			return false;
	return true;
}

struct front_end {
	const char *row;
	decompress_fn fn;
	blob packed;
	const char *short_flush_message;
};

// The fixtures' addresses are link-time values: made at first use.
struct front_end_list {
	front_end fe[3] = {
		{"gzip", gunzip, FIXTURE(cpio_tree_gz), "write error"},
		{"xz", unxz, FIXTURE(cpio_tree_xz), "XZ-compressed data is corrupt"},
		{"zstd", unzstd, FIXTURE(cpio_tree_zst), "Failed to flush()"},
	};
	const front_end *begin() const { return fe; }
	const front_end *end() const { return fe + 3; }
};

bool out_is_tree()
{
	blob tree = FIXTURE(cpio_tree);
	return out_len == tree.len && !memcmp(out, tree.data, tree.len);
}

} // namespace

OVTEST(decompress, method_by_magic)
{
	static const unsigned char gz[] = {0x1f, 0x8b}, old_gz[] = {0x1f, 0x9e}, bz[] = {0x42, 0x5a},
				   xz[] = {0xfd, 0x37}, lz4[] = {0x02, 0x21}, zst[] = {0x28, 0xb5},
				   none[] = {0x1f, 0x8c};
	const char *name = "x";
	EXPECT_TRUE(!decompress_method(gz, 1, &name));
	EXPECT_EQ(name, nullptr);
	const struct {
		const unsigned char *magic;
		decompress_fn fn;
		const char *name;
	} cases[] = {{gz, gunzip, "gzip"},  {old_gz, gunzip, "gzip"}, {bz, nullptr, "bzip2"},  {xz, unxz, "xz"},
		     {lz4, nullptr, "lz4"}, {zst, unzstd, "zstd"},    {none, nullptr, nullptr}};
	for (const auto &c : cases) {
		EXPECT_TRUE(decompress_method(c.magic, 2, &name) == c.fn);
		EXPECT_STREQ(name ? name : "(none)", c.name ? c.name : "(none)");
	}
}

OVTEST(decompress, whole_buffer_into_memory)
{
	for (const auto &fe : front_end_list()) {
		t->context = fe.row;
		reset(fe.packed);
		long pos = -1;
		EXPECT_EQ(fe.fn(reinterpret_cast<unsigned char *>(fe.packed.data), long(fe.packed.len), nullptr,
				nullptr, reinterpret_cast<unsigned char *>(out), &pos, record_error),
			  0);
		out_len = FIXTURE(cpio_tree).len;
		EXPECT_TRUE(out_is_tree());
		EXPECT_TRUE(guard_intact(out_len));
		EXPECT_EQ(pos, long(fe.packed.len)); // gzip: past its trailer
		EXPECT_EQ(errors, 0);
	}
}

// Fed by fill but decoding into memory: the same promise.
OVTEST(decompress, filled_into_memory)
{
	for (const auto &fe : front_end_list()) {
		t->context = fe.row;
		reset(fe.packed);
		fill_piece = 1 << 20; // the whole frame at once
		EXPECT_EQ(fe.fn(nullptr, 0, fill_from_source, nullptr, reinterpret_cast<unsigned char *>(out), nullptr,
				record_error),
			  0);
		out_len = FIXTURE(cpio_tree).len;
		EXPECT_TRUE(out_is_tree());
		EXPECT_TRUE(guard_intact(out_len));
		EXPECT_EQ(errors, 0);
	}
	fill_piece = 1000;
}

OVTEST(decompress, fill_and_flush_in_pieces)
{
	static const long pieces[] = {1000, 37};
	for (long piece : pieces) {
		for (const auto &fe : front_end_list()) {
			t->context = fe.row;
			reset(fe.packed);
			fill_piece = piece;
			EXPECT_EQ(fe.fn(nullptr, 0, fill_from_source, flush_to_out, nullptr, nullptr, record_error), 0);
			EXPECT_TRUE(out_is_tree());
			EXPECT_EQ(errors, 0);
		}
	}
	fill_piece = 1000;
}

OVTEST(decompress, short_flush_fails_once_with_its_message)
{
	for (const auto &fe : front_end_list()) {
		t->context = fe.row;
		reset(fe.packed);
		flush_short = 1;
		EXPECT_EQ(fe.fn(reinterpret_cast<unsigned char *>(fe.packed.data), long(fe.packed.len), nullptr,
				flush_to_out, nullptr, nullptr, record_error),
			  -1);
		EXPECT_STREQ(last_error, fe.short_flush_message);
		EXPECT_EQ(errors, 1);
	}
}

OVTEST(decompress, gzip_headers)
{
	// A stored name that runs off the end of the input.
	static unsigned char named[] = {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'};
	reset({});
	long pos = -1;
	EXPECT_EQ(gunzip(named, sizeof(named), nullptr, nullptr, reinterpret_cast<unsigned char *>(out), &pos,
			 record_error),
		  -1);
	EXPECT_STREQ(last_error, "header error");
	// The old magic is known but not a gzip file here.
	static unsigned char old[16] = {0x1f, 0x9e, 8};
	EXPECT_EQ(
		gunzip(old, sizeof(old), nullptr, nullptr, reinterpret_cast<unsigned char *>(out), &pos, record_error),
		-1);
	EXPECT_STREQ(last_error, "Not a gzip file");
	EXPECT_EQ(pos, 0);
}

OVTEST(decompress, wrong_format_and_corruption)
{
	blob gz = FIXTURE(cpio_tree_gz);
	reset({});
	auto *in = reinterpret_cast<unsigned char *>(gz.data);
	auto *o = reinterpret_cast<unsigned char *>(out);
	EXPECT_EQ(unxz(in, long(gz.len), nullptr, nullptr, o, nullptr, record_error), -1);
	EXPECT_STREQ(last_error, "Input is not in the XZ format (wrong magic bytes)");
	EXPECT_EQ(unzstd(in, long(gz.len), nullptr, nullptr, o, nullptr, record_error), -1);
	EXPECT_STREQ(last_error, "Input is not in the ZSTD format (wrong magic bytes)");
	EXPECT_EQ(unzstd(in, long(gz.len), nullptr, flush_to_out, nullptr, nullptr, record_error), -1);
	EXPECT_STREQ(last_error, "Input is not in the ZSTD format (wrong magic bytes)");

	static unsigned char bad[1024];
	for (const auto &fe : front_end_list()) {
		t->context = fe.row;
		memcpy(bad, fe.packed.data, fe.packed.len);
		bad[fe.packed.len / 2] ^= 0x55; // in the compressed data
		reset({});
		EXPECT_EQ(fe.fn(bad, long(fe.packed.len), nullptr, flush_to_out, nullptr, nullptr, record_error), -1);
		EXPECT_EQ(errors, 1);
	}
}

OVTEST(decompress, zstd_first_frame_only)
{
	blob a = FIXTURE(cpio_tree_zst), b = FIXTURE(cpio_junk_zst);
	static unsigned char two[2048];
	memcpy(two, a.data, a.len);
	memcpy(two + a.len, b.data, b.len);
	long pos = -1;
	reset({});
	EXPECT_EQ(unzstd(two, long(a.len + b.len), nullptr, nullptr, reinterpret_cast<unsigned char *>(out), &pos,
			 record_error),
		  0);
	EXPECT_EQ(pos, long(a.len));
	out_len = FIXTURE(cpio_tree).len;
	EXPECT_TRUE(out_is_tree());
	EXPECT_TRUE(guard_intact(out_len));
	reset({});
	EXPECT_EQ(unzstd(two, long(a.len + b.len), nullptr, flush_to_out, nullptr, &pos, record_error), 0);
	EXPECT_EQ(pos, long(a.len));
	EXPECT_TRUE(out_is_tree());
}

// A frame that does not declare its size (as a compressor writing a pipe
// makes it) decodes into memory all the same, and stops at its end.
OVTEST(decompress, zstd_frame_without_declared_size)
{
	// The fixture's header declares 1084 bytes in a single segment
	// (descriptor 0x64, two size bytes): rewrite it as a 2 KiB window with
	// no size, the blocks and checksum unchanged.
	blob a = FIXTURE(cpio_tree_zst), b = FIXTURE(cpio_junk_zst);
	static unsigned char frame[2048];
	ASSERT_EQ(static_cast<unsigned char>(a.data[4]), 0x64);
	memcpy(frame, a.data, 4);
	frame[4] = 0x04; // checksum only
	frame[5] = 0x08; // window 2^11
	memcpy(frame + 6, a.data + 7, a.len - 7);
	size_t len = a.len - 1;
	memcpy(frame + len, b.data, b.len); // not ours
	reset({});
	long pos = -1;
	EXPECT_EQ(unzstd(frame, long(len + b.len), nullptr, nullptr, reinterpret_cast<unsigned char *>(out), &pos,
			 record_error),
		  0);
	EXPECT_EQ(pos, long(len));
	out_len = FIXTURE(cpio_tree).len;
	EXPECT_TRUE(out_is_tree());
	EXPECT_TRUE(guard_intact(out_len));
	EXPECT_EQ(errors, 0);
}

// Frames of zstd's 2016 pre-standard formats are not decoded: whole or
// streamed, they get the foreign-format error and nothing is written.
OVTEST(decompress, zstd_legacy_frames_refused)
{
	static const struct {
		const char *row;
		unsigned char magic0;
	} cases[] = {{"v0.5", 0x25}, {"v0.6", 0x26}, {"v0.7", 0x27}};
	for (const auto &c : cases) {
		t->context = c.row;
		// The magic number, then a frame header and a raw block that a
		// decoder of the old format would take apart.
		unsigned char frame[32] = {c.magic0, 0xb5, 0x2f, 0xfd, 0x00, 0x08, 0x00,
					   0x00,     0x04, 'd',	 'a',  't',  'a'};
		for (int streamed = 0; streamed < 2; streamed++) {
			reset({});
			long pos = -1;
			int r = streamed ? unzstd(frame, sizeof(frame), nullptr, flush_to_out, nullptr, &pos,
						  record_error)
					 : unzstd(frame, sizeof(frame), nullptr, nullptr,
						  reinterpret_cast<unsigned char *>(out), &pos, record_error);
			EXPECT_EQ(r, -1);
			EXPECT_EQ(errors, 1);
			EXPECT_STREQ(last_error, "Input is not in the ZSTD format (wrong magic bytes)");
			EXPECT_EQ(out_len, 0u);
			EXPECT_TRUE(guard_intact(0));
		}
	}
}

// An xz stream with a CRC-64 check (the fixtures above carry CRC-32): the
// library computes it through the table start-up makes under the library's
// own name, so a table not laid out as the library reads it fails the
// intact stream, and a stream whose stored check is changed is refused.
OVTEST(decompress, xz_crc64_check)
{
	static const char text[] = "The CRC-64 check of an xz stream, made at start-up.\n";
	static unsigned char packed[] = {
		0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x04, 0xe6, 0xd6, 0xb4, 0x46, 0x02, 0x00, 0x21, 0x01,
		0x16, 0x00, 0x00, 0x00, 0x74, 0x2f, 0xe5, 0xa3, 0x01, 0x00, 0x33, 0x54, 0x68, 0x65, 0x20, 0x43,
		0x52, 0x43, 0x2d, 0x36, 0x34, 0x20, 0x63, 0x68, 0x65, 0x63, 0x6b, 0x20, 0x6f, 0x66, 0x20, 0x61,
		0x6e, 0x20, 0x78, 0x7a, 0x20, 0x73, 0x74, 0x72, 0x65, 0x61, 0x6d, 0x2c, 0x20, 0x6d, 0x61, 0x64,
		0x65, 0x20, 0x61, 0x74, 0x20, 0x73, 0x74, 0x61, 0x72, 0x74, 0x2d, 0x75, 0x70, 0x2e, 0x0a, 0x00,
		0x8b, 0xdf, 0x86, 0xc2, 0xc1, 0xe3, 0x08, 0xf6, 0x00, 0x01, 0x4c, 0x34, 0x97, 0x41, 0xfe, 0x5d,
		0x1f, 0xb6, 0xf3, 0x7d, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x59, 0x5a,
	};
	constexpr size_t check_at = 80;
	auto *o = reinterpret_cast<unsigned char *>(out);

	reset({});
	EXPECT_EQ(unxz(packed, long(sizeof packed), nullptr, nullptr, o, nullptr, record_error), 0);
	EXPECT_EQ(errors, 0);
	EXPECT_EQ(memcmp(out, text, sizeof text - 1), 0);

	packed[check_at] ^= 1;
	reset({});
	EXPECT_EQ(unxz(packed, long(sizeof packed), nullptr, nullptr, o, nullptr, record_error), -1);
	EXPECT_EQ(errors, 1);
	packed[check_at] ^= 1;
}

// gzip without memory for its stream state or for the library's
// workspace: each refused with its own message, nothing decoded.
OVTEST(decompress, gzip_out_of_memory_names_what_it_lacked)
{
	static const struct {
		unsigned skip; // object allocations let through first
		const char *said;
	} rows[] = {{0, "Out of memory while allocating z_stream"}, {1, "Out of memory while allocating workspace"}};
	blob gz = FIXTURE(cpio_tree_gz);
	for (const auto &r : rows) {
		t->context = r.said;
		reset(gz);
		// Every allocation after the ones let through fails, the
		// fall-backs to mapped memory too.
		stub_slab_fail_from(r.skip, 1000);
		int rc = __gunzip(reinterpret_cast<unsigned char *>(gz.data), long(gz.len), nullptr, nullptr,
				  reinterpret_cast<unsigned char *>(out), 0, nullptr, record_error);
		stub_slab_fail_next(0);
		EXPECT_EQ(rc, -1);
		EXPECT_STREQ(last_error, r.said);
		EXPECT_EQ(errors, 1);
		EXPECT_TRUE(guard_intact(0));
	}
	t->context = nullptr;
}
