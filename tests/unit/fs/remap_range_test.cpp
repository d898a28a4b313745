// The preparation file systems run before sharing ranges, on ramfs files
// (page size blocks): block alignment, ranges of one file that overlap,
// length 0 meaning the rest of the source, contents compared for a
// deduplication, and a partial last block only at the destination's end.
#include "ovtest.h"
#include "ramfs_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/math.h>
#include <ovrin/remap_range.h>
#include <ovrin/string.h>

namespace {

using ramfs_test::make;
using ramfs_test::mounted;
using ramfs_test::open_file;

constexpr loff_t BS = 4096;

void fill(struct file *f, loff_t size, u8 seed)
{
	static u8 buf[4096];
	for (loff_t pos = 0; pos < size;) {
		size_t n = size_t(ovrin::min(size - pos, loff_t(sizeof buf)));
		for (size_t i = 0; i < n; i++)
			buf[i] = u8(seed + ((pos + loff_t(i)) % 251));
		loff_t at = pos;
		BUG_ON(kernel_write(f, buf, n, &at) != ssize_t(n));
		pos += loff_t(n);
	}
}

} // namespace

OVTEST(remap_range, preparation_rules)
{
	mounted m;
	ASSERT_TRUE(m.mnt != nullptr);
	struct dentry *a = make(m.root(), "a", S_IFREG | 0644);
	struct dentry *b = make(m.root(), "b", S_IFREG | 0644);
	struct dentry *c = make(m.root(), "c", S_IFREG | 0644);
	ASSERT_TRUE(!IS_ERR(a) && !IS_ERR(b) && !IS_ERR(c));
	open_file fa(m, a), fb(m, b), fc(m, c);
	struct file *const files[] = {&fa.f, &fb.f, &fc.f};
	for (struct file *f : files)
		f->f_mode |= FM_CAN_READ | FM_CAN_WRITE;
	fill(&fa.f, 3 * BS + 100, 1); // a and b alike, c different in its last byte
	fill(&fb.f, 3 * BS + 100, 1);
	fill(&fc.f, 3 * BS + 100, 1);
	u8 x = 0xee;
	loff_t at = 3 * BS + 99;
	ASSERT_EQ(kernel_write(&fc.f, &x, 1, &at), 1);

	const unsigned int DEDUP = REMAP_FILE_DEDUP, SHORTEN = REMAP_FILE_CAN_SHORTEN;
	const struct {
		const char *what;
		struct file *in;
		loff_t pos_in;
		struct file *out;
		loff_t pos_out, len;
		unsigned int flags;
		int expect;
		loff_t len_after;
	} cases[] = {
		{"an unaligned source offset", &fa.f, 100, &fb.f, 0, BS, 0, -EINVAL, BS},
		{"overlapping ranges of one file", &fa.f, 0, &fa.f, BS, 2 * BS, 0, -EINVAL, 2 * BS},
		{"length 0 from the start takes the whole source", &fa.f, 0, &fb.f, 0, 0, 0, 0, 3 * BS + 100},
		{"length 0 from the end does nothing", &fa.f, 3 * BS + 100, &fb.f, 0, 0, 0, 0, 0},
		{"equal contents", &fa.f, 0, &fb.f, 0, 3 * BS + 100, DEDUP, 0, 3 * BS + 100},
		{"a last byte that differs", &fa.f, 0, &fc.f, 0, 3 * BS + 100, DEDUP, -EBADE, 3 * BS + 100},
		{"the same bytes before it", &fa.f, 0, &fc.f, 0, 2 * BS, DEDUP, 0, 2 * BS},
		{"a partial block inside the destination", &fa.f, 0, &fb.f, 0, BS + 10, 0, -EINVAL, BS + 10},
		{"cut to whole blocks when allowed", &fa.f, 0, &fb.f, 0, BS + 10, SHORTEN, 0, BS},
		{"past the source's end for a deduplication", &fa.f, 0, &fb.f, 0, 4 * BS, DEDUP, -EINVAL, 4 * BS},
	};
	for (const auto &k : cases) {
		t->context = k.what;
		loff_t len = k.len;
		EXPECT_EQ(generic_remap_file_range_prep(k.in, k.pos_in, k.out, k.pos_out, &len, k.flags), k.expect);
		EXPECT_EQ(len, k.len_after);
	}
	t->context = nullptr;
	dput(a);
	dput(b);
	dput(c);
}
