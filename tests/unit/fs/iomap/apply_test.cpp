// The mapping iterator: which range the actor and the end call see, and
// whose error wins.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/iomap.h>
#include <tests/fixtures/fs/extfs.h>

namespace {

// What the actor was given and what it answers.
struct actor_seen {
	int calls;
	loff_t pos;
	loff_t length;
	bool src_is_dst;
	loff_t answer; // 0: the length given
	bool answer_zero;
};

loff_t record_actor(struct inode *, loff_t pos, loff_t length, void *data, struct iomap *iomap, struct iomap *srcmap)
{
	auto *a = static_cast<struct actor_seen *>(data);
	a->calls++;
	a->pos = pos;
	a->length = length;
	a->src_is_dst = srcmap == iomap;
	if (a->answer_zero)
		return 0;
	return a->answer ? a->answer : length;
}

// A file system whose begin fills a source map of its own length.
u64 src_length;
int src_begin(struct inode *inode, loff_t pos, loff_t length, unsigned flags, struct iomap *iomap, struct iomap *srcmap)
{
	int ret = extfs_iomap_ops.iomap_begin(inode, pos, length, flags, iomap, srcmap);
	srcmap->offset = iomap->offset;
	srcmap->length = src_length;
	srcmap->type = IOMAP_TYPE_MAPPED;
	return ret;
}
constexpr struct iomap_ops src_ops = {.iomap_begin = src_begin, .iomap_end = nullptr};

// A file system answering a mapping that starts after the position asked.
int past_begin(struct inode *inode, loff_t pos, loff_t length, unsigned flags, struct iomap *iomap,
	       struct iomap *srcmap)
{
	int ret = extfs_iomap_ops.iomap_begin(inode, pos, length, flags, iomap, srcmap);
	iomap->offset = pos + 4096;
	return ret;
}
int past_end(struct inode *inode, loff_t pos, loff_t length, ssize_t written, unsigned flags, struct iomap *iomap)
{
	return extfs_iomap_ops.iomap_end(inode, pos, length, written, flags, iomap);
}
constexpr struct iomap_ops past_ops = {.iomap_begin = past_begin, .iomap_end = past_end};

} // namespace

OVTEST(iomap_apply, the_actor_sees_the_request_cut_at_the_end_of_the_mapping)
{
	struct row {
		const char *name;
		u64 extent_length; // mapped from 0
		u64 max_length;
		loff_t pos, length;
		loff_t want_length;
	};
	static const row rows[] = {
		{"mapping longer than the request", 65536, 0, 4096, 8192, 8192},
		{"mapping shorter than the request", 8192, 0, 4096, 16384, 4096},
		{"mapping cut short by the file system", 65536, 1024, 4096, 16384, 1024},
		{"request ending where the mapping ends", 8192, 0, 0, 8192, 8192},
	};
	for (const row &r : rows) {
		t->context = r.name;
		static struct extfs_file f;
		extfs_file_init(&f, 65536, 12, nullptr);
		extfs_add(&f, 0, r.extent_length, IOMAP_TYPE_MAPPED, 0, 1 << 20);
		f.max_length = r.max_length;
		struct actor_seen a = {};
		loff_t ret = iomap_apply(&f.inode, r.pos, r.length, IOMAP_OP_WRITE, &extfs_iomap_ops, &a, record_actor);
		EXPECT_EQ(ret, r.want_length);
		EXPECT_EQ(a.calls, 1);
		EXPECT_EQ(a.pos, r.pos);
		EXPECT_EQ(a.length, r.want_length);
		EXPECT_TRUE(a.src_is_dst);
		// The end call sees the range the actor was offered and its count.
		EXPECT_EQ(f.ends, 1u);
		EXPECT_EQ(f.end_pos, r.pos);
		EXPECT_EQ(f.end_length, r.want_length);
		EXPECT_EQ(f.end_written, ssize_t(r.want_length));
		EXPECT_EQ(f.last_flags, unsigned(IOMAP_OP_WRITE));
	}
}

OVTEST(iomap_apply, a_shorter_source_map_ends_the_range_and_is_passed_apart)
{
	static struct extfs_file f;
	extfs_file_init(&f, 65536, 12, nullptr);
	extfs_add(&f, 0, 65536, IOMAP_TYPE_MAPPED, 0, 1 << 20);
	src_length = 12288;
	struct actor_seen a = {};
	EXPECT_EQ(iomap_apply(&f.inode, 4096, 32768, 0, &src_ops, &a, record_actor), 8192);
	EXPECT_EQ(a.length, 8192);
	EXPECT_FALSE(a.src_is_dst);
}

OVTEST(iomap_apply, errors_of_the_begin_the_answer_the_actor_and_the_end)
{
	struct row {
		const char *name;
		int begin_error;
		bool zero_length;
		bool past_pos; // the mapping answered starts after pos
		loff_t actor_answer;
		bool actor_zero;
		int end_error;
		loff_t want;
		int want_actor_calls;
		unsigned want_ends;
	};
	static const row rows[] = {
		{"begin fails: no actor, no end", -ENOSPC, false, false, 0, false, 0, -ENOSPC, 0, 0},
		{"zero-length mapping", 0, true, false, 0, false, 0, -EIO, 0, 1},
		{"zero-length mapping, end fails", 0, true, false, 0, false, -ENOSPC, -EIO, 0, 1},
		{"mapping starting after pos", 0, false, true, 0, false, 0, -EIO, 0, 1},
		{"actor 0, end fails", 0, false, false, 0, true, -ENOSPC, -ENOSPC, 1, 1},
		{"actor count, end fails", 0, false, false, 4096, false, -EIO, 4096, 1, 1},
		{"actor error, end fails", 0, false, false, -EFAULT, false, -ENOSPC, -EFAULT, 1, 1},
	};
	for (const row &r : rows) {
		t->context = r.name;
		static struct extfs_file f;
		extfs_file_init(&f, 65536, 12, nullptr);
		extfs_add(&f, 0, 65536, IOMAP_TYPE_MAPPED, 0, 1 << 20);
		f.begin_error = r.begin_error;
		f.zero_length = r.zero_length;
		f.end_error = r.end_error;
		struct actor_seen a = {};
		a.answer = r.actor_answer;
		a.answer_zero = r.actor_zero;
		loff_t ret =
			iomap_apply(&f.inode, 0, 8192, 0, r.past_pos ? &past_ops : &extfs_iomap_ops, &a, record_actor);
		EXPECT_EQ(ret, r.want);
		EXPECT_EQ(a.calls, r.want_actor_calls);
		EXPECT_EQ(f.ends, r.want_ends);
		if (r.want_ends)
			EXPECT_EQ(f.end_written, ssize_t(r.actor_answer > 0 ? r.actor_answer : 0));
	}
}
