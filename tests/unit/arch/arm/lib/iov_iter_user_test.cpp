// User I/O vectors and user strings against real faults: iterators whose
// segments run into unmapped pages, the import of user iovec arrays with
// their limits, and the user-string routines at page and limit edges.
#include "ovtest.h"
#include "user_window.h"
#include "../../../mm/user_mm.h"

#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>

namespace {

u8 pat(size_t k)
{
	return u8(k * 29 + 3);
}

} // namespace

OVTEST(iov_iter_user, copy_stops_at_the_faulting_segment)
{
	user_window w;
	memset(backing, 0, sizeof backing);
	static u8 src[300];
	for (size_t k = 0; k < sizeof src; k++)
		src[k] = pat(k);
	struct iovec iov[2] = {
		{w.at(PG_RW0, 100), 40},
		{w.at(PG_HOLE, 0), 60},
	};
	struct iov_iter it;
	iov_iter_init(&it, READ, iov, 2, 100);
	ASSERT_TRUE(iter_is_iovec(&it));
	EXPECT_EQ(_copy_to_iter(src, 100, &it), 40u);
	EXPECT_EQ(it.iov, &iov[1]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(it.nr_segs, 1ul);
	EXPECT_EQ(iov_iter_count(&it), 60u);
	for (size_t k = 0; k < 40; k++)
		EXPECT_EQ(backing[0][100 + k], src[k]);

	// A segment crossing into the hole copies up to the hole (the store
	// loops report exactly what they stored).
	struct iovec cross = {w.at(PG_RW0, PAGE - 10), 30};
	iov_iter_init(&it, READ, &cross, 1, 30);
	EXPECT_EQ(_copy_to_iter(src, 30, &it), 10u);
	EXPECT_EQ(it.iov_offset, 10u);

	// Reading: the all-or-nothing form leaves the iterator alone.
	iov_iter_init(&it, WRITE, iov, 2, 100);
	u8 dst[100];
	EXPECT_FALSE(_copy_from_iter_full(dst, 100, &it));
	EXPECT_EQ(iov_iter_count(&it), 100u);
	EXPECT_EQ(it.iov, &iov[0]);
	EXPECT_EQ(_copy_from_iter(dst, 100, &it), 40u);
	for (size_t k = 0; k < 40; k++)
		EXPECT_EQ(dst[k], src[k]);

	// Zeroing and faulting in stop at the hole as well.
	iov_iter_init(&it, READ, iov, 2, 100);
	EXPECT_EQ(iov_iter_zero(100, &it), 40u);
	EXPECT_EQ(backing[0][100], 0);
	iov_iter_init(&it, WRITE, iov, 2, 100);
	EXPECT_EQ(iov_iter_fault_in_readable(&it, 40), 0);
	EXPECT_EQ(iov_iter_fault_in_readable(&it, 41), -EFAULT);

	// Checksumming copies stop there too, with the sum of what moved.
	iov_iter_init(&it, READ, iov, 2, 100);
	struct csum_state st = {0, 0};
	EXPECT_EQ(csum_and_copy_to_iter(src, 100, &st, &it), 40u);
	EXPECT_EQ(st.off, 40u);
	EXPECT_EQ(csum_fold(st.csum), csum_fold(csum_partial(src, 40, ~0u)));
	iov_iter_init(&it, WRITE, iov, 2, 100);
	u32 sum = 0;
	EXPECT_EQ(csum_and_copy_from_iter(dst, 100, &sum, &it), 40u);
	EXPECT_EQ(csum_fold(sum), csum_fold(csum_partial(src, 40, ~0u)));
	iov_iter_init(&it, WRITE, iov, 2, 100);
	EXPECT_FALSE(csum_and_copy_from_iter_full(dst, 100, &sum, &it));
	EXPECT_EQ(iov_iter_count(&it), 100u);

	// A segment outside the address limit copies nothing.
	struct iovec high = {user_ptr<void>(USER_DS - 8), 16};
	iov_iter_init(&it, READ, &high, 1, 16);
	EXPECT_EQ(_copy_to_iter(src, 16, &it), 0u);
}

OVTEST(iov_iter_user, pages_under_a_user_segment)
{
	// Pages are found through the current space's areas: one writable
	// page, then a hole.
	constexpr unsigned long BASE = 0x10000000;
	mmtest::user_mm um;
	um.add(BASE, BASE + PAGE, VM_READ | VM_WRITE);
	struct iovec iov[2] = {
		{user_ptr<void>(BASE), 0}, {user_ptr<void>(BASE + PAGE - 100), 5000}, // 100 bytes + a page + 804
	};
	struct iov_iter it;
	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	iov_iter_init(&it, READ, iov, 2, 5000);
	set_fs(old_fs);
	struct page *pages[4];
	size_t start = 0;
	// The second page is the hole: pinning stops before it.
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 6000, 4, &start), ssize_t(100));
	EXPECT_EQ(start, PAGE - 100);
	ASSERT_TRUE(um.page_at(BASE) != nullptr);
	EXPECT_EQ(pages[0], um.page_at(BASE));
	put_page(pages[0]);
	EXPECT_EQ(iov_iter_npages(&it, 16), 3);
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 6000, 2, &start), ssize_t(100));
	put_page(pages[0]);
	struct page **arr = nullptr;
	EXPECT_EQ(iov_iter_get_pages_alloc(&it, &arr, 50, &start), ssize_t(50));
	ASSERT_TRUE(arr != nullptr);
	put_page(arr[0]);
	kfree(arr);
	// Above the address limit nothing can be pinned.
	struct iovec high = {user_ptr<void>(USER_DS - 8), 16};
	set_fs(USER_DS);
	iov_iter_init(&it, READ, &high, 1, 16);
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 16, 4, &start), ssize_t(-EFAULT));
	set_fs(old_fs);
}

OVTEST(import_iovec, limits_and_errors)
{
	user_window w;
	struct iovec fast[UIO_FASTIOV];
	struct iovec *iovp;
	struct iov_iter it;
	auto uvec = w.at<struct iovec>(PG_RW1, 0);
	auto *kv = reinterpret_cast<struct iovec *>(backing[2]);

	// Three segments of INT_MAX: the first is cut to MAX_RW_COUNT, the
	// others to nothing.
	for (int k = 0; k < 3; k++)
		kv[k] = {user_ptr<void>(0x1000), 0x7fffffff};
	iovp = fast;
	EXPECT_EQ(import_iovec(WRITE, uvec, 3, UIO_FASTIOV, &iovp, &it), ssize_t(MAX_RW_COUNT));
	EXPECT_TRUE(iovp == nullptr); // the caller's array was used
	EXPECT_EQ(fast[0].iov_len, 2147479552u);
	EXPECT_EQ(fast[1].iov_len, 0u);
	EXPECT_EQ(fast[2].iov_len, 0u);
	EXPECT_EQ(iov_iter_count(&it), 2147479552u);
	EXPECT_EQ(iov_iter_rw(&it), unsigned(WRITE));

	static const struct {
		const char *name;
		unsigned nr;
		user_ptr<void> base1;
		size_t len1;
		user_ptr<const struct iovec> uvec;
		ssize_t result;
	} rows[] = {
		{"1025 segments", 1025, user_ptr<void>(), 1, user_ptr<const struct iovec>(), -EINVAL},
		{"negative length", 2, user_ptr<void>(0x1000), size_t(-5), user_ptr<const struct iovec>(), -EINVAL},
		{"past the limit", 2, user_ptr<void>(USER_DS - 4), 8, user_ptr<const struct iovec>(), -EFAULT},
		{"second segment capped", 2, user_ptr<void>(0x2000), 0x7fffffff, user_ptr<const struct iovec>(),
		 ssize_t(0x7fffffff - 0)},
		{"array in the hole", 2, user_ptr<void>(), 1, user_ptr<const struct iovec>(0x1), -EFAULT},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		kv[0] = {user_ptr<void>(0x1000), 0};
		kv[1] = {r.base1, r.len1};
		user_ptr<const struct iovec> u = r.uvec ? w.at<struct iovec>(PG_HOLE, 0) : uvec;
		iovp = fast;
		ssize_t res = import_iovec(READ, u, r.nr, UIO_FASTIOV, &iovp, &it);
		if (r.result == ssize_t(0x7fffffff)) {
			// Capped, not refused.
			EXPECT_EQ(res, ssize_t(MAX_RW_COUNT));
		} else {
			EXPECT_EQ(res, r.result);
		}
		EXPECT_TRUE(iovp == nullptr);
	}
	t->context = nullptr;

	// Zero segments: an empty iterator.
	iovp = fast;
	EXPECT_EQ(import_iovec(READ, uvec, 0, UIO_FASTIOV, &iovp, &it), 0);
	EXPECT_EQ(iov_iter_count(&it), 0u);
	EXPECT_TRUE(iovp == nullptr);

	// More than the fast array: a new array the caller frees.
	for (int k = 0; k < 10; k++)
		kv[k] = {w.at(PG_RW0, k * 10), 10};
	iovp = fast;
	EXPECT_EQ(import_iovec(READ, uvec, 10, UIO_FASTIOV, &iovp, &it), 100);
	ASSERT_TRUE(iovp != nullptr && iovp != fast);
	EXPECT_EQ(iovp[9].iov_len, 10u);
	kfree(iovp);
	// The compat reader gives the same.
	iovp = fast;
	struct iovec *compat_iov = iovec_from_user(uvec, 3, UIO_FASTIOV, fast, true);
	EXPECT_TRUE(compat_iov == fast);
	EXPECT_EQ(fast[2].iov_base, w.at(PG_RW0, 20));

	// One range: capped at MAX_RW_COUNT, refused outside user memory.
	struct iovec one;
	EXPECT_EQ(import_single_range(READ, user_ptr<void>(0x1000), 0xffffffff, &one, &it), 0);
	EXPECT_EQ(one.iov_len, 2147479552u);
	EXPECT_EQ(iov_iter_count(&it), 2147479552u);
	EXPECT_EQ(import_single_range(READ, user_ptr<void>(USER_DS - 4), 8, &one, &it), ssize_t(-EFAULT));
}

OVTEST(user_strings, strncpy_and_strnlen)
{
	user_window w;
	memset(backing, 'x', sizeof backing);
	char dst[64];
	struct {
		const char *name;
		unsigned long off; // in PG_RW0; the string is "abcdefghij"
		long count;
		long copied;
		long len;
	} rows[] = {
		{"aligned full", 16, 20, 10, 11}, {"aligned short count", 16, 4, 4, 5}, {"unaligned", 17, 20, 10, 11},
		{"count 10", 18, 10, 10, 11},	  {"count 11", 19, 11, 10, 11},		{"count 0", 16, 0, 0, 0},
		{"count negative", 16, -1, 0, 0},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		memcpy(&backing[0][r.off], "abcdefghij", 11);
		memset(dst, '#', sizeof dst);
		EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, r.off), r.count), r.copied);
		if (r.copied > 0)
			EXPECT_EQ(memcmp(dst, "abcdefghij", size_t(r.copied)), 0);
		if (r.count > 10)
			EXPECT_EQ(dst[10], 0);
		else
			EXPECT_EQ(dst[r.copied], '#'); // nothing past count
		EXPECT_EQ(strnlen_user(w.at<char>(PG_RW0, r.off), r.count), r.len);
		memset(&backing[0][r.off], 'x', 11);
	}
	t->context = nullptr;

	// The word holding the NUL: the bytes after it are not copied.
	memcpy(&backing[0][32], "ab\0zzz", 6);
	memset(dst, '#', sizeof dst);
	EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, 32), 20), 2);
	EXPECT_EQ(dst[2], 0);
	EXPECT_EQ(dst[3], 0);
	EXPECT_EQ(dst[4], '#');

	// A string running into the hole faults; one ending just before it
	// does not.
	memset(backing[0], 'q', PAGE);
	EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, PAGE - 8), 20), -EFAULT);
	EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, PAGE - 7), 20), -EFAULT);
	EXPECT_EQ(strnlen_user(w.at<char>(PG_RW0, PAGE - 8), 20), 0);
	EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, PAGE - 8), 8), 8);
	EXPECT_EQ(strnlen_user(w.at<char>(PG_RW0, PAGE - 8), 8), 9);
	backing[0][PAGE - 1] = 0;
	EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, PAGE - 8), 20), 7);
	EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, PAGE - 7), 20), 6);
	EXPECT_EQ(strnlen_user(w.at<char>(PG_RW0, PAGE - 7), 20), 7);

	// A string that runs up to the address limit without a NUL faults,
	// though every byte below the limit could be read; the caller's count
	// ending it there does not.
	memset(backing[0], 'q', PAGE);
	mm_segment_t fs = get_fs();
	set_fs(w.at<char>(PG_RW0, 16).addr());
	EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, 8), 20), -EFAULT);
	EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, 9), 20), -EFAULT);
	EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, 8), 8), 8);
	backing[0][15] = 0;
	EXPECT_EQ(strncpy_from_user(dst, w.at<char>(PG_RW0, 8), 20), 7);
	set_fs(fs);

	// At or past the address limit.
	EXPECT_EQ(strncpy_from_user(dst, user_ptr<const char>(USER_DS), 4), -EFAULT);
	EXPECT_EQ(strnlen_user(user_ptr<const char>(USER_DS), 4), 0);
}

OVTEST(user_strings, check_zeroed_user)
{
	user_window w;
	memset(backing, 0xff, sizeof backing);
	memset(&backing[0][101], 0, 3);
	EXPECT_EQ(check_zeroed_user(w.at(PG_RW0, 101), 3), 1); // neighbours non-zero
	EXPECT_EQ(check_zeroed_user(w.at(PG_RW0, 101), 4), 0);
	EXPECT_EQ(check_zeroed_user(w.at(PG_RW0, 100), 3), 0);
	EXPECT_EQ(check_zeroed_user(w.at(PG_RW0, 0), 0), 1);
	memset(&backing[0][200], 0, 64);
	EXPECT_EQ(check_zeroed_user(w.at(PG_RW0, 200), 64), 1);
	backing[0][263] = 1;
	EXPECT_EQ(check_zeroed_user(w.at(PG_RW0, 200), 64), 0);
	memset(&backing[0][PAGE - 8], 0, 8);
	EXPECT_EQ(check_zeroed_user(w.at(PG_RW0, PAGE - 8), 8), 1);
	EXPECT_EQ(check_zeroed_user(w.at(PG_RW0, PAGE - 8), 9), -EFAULT);
	EXPECT_EQ(check_zeroed_user(user_ptr<const void>(USER_DS - 2), 4), -EFAULT);
}

OVTEST(user_strings, copy_struct_from_user_sizes)
{
	user_window w;
	memset(backing, 0, sizeof backing);
	for (int k = 0; k < 8; k++)
		backing[0][k] = u8(k + 1);
	u8 dst[12];
	memset(dst, 0xcc, sizeof dst);
	// Older user structure: the rest of the kernel's is zeroed.
	EXPECT_EQ(copy_struct_from_user(dst, 12, w.at(PG_RW0, 0), 8), 0);
	EXPECT_EQ(dst[7], 8);
	EXPECT_EQ(dst[8], 0);
	EXPECT_EQ(dst[11], 0);
	// Newer user structure with zero tail: fine; with data there: -E2BIG.
	EXPECT_EQ(copy_struct_from_user(dst, 4, w.at(PG_RW0, 0), 64), -E2BIG);
	EXPECT_EQ(copy_struct_from_user(dst, 8, w.at(PG_RW0, 0), 64), 0);
	// Into the hole: -EFAULT.
	EXPECT_EQ(copy_struct_from_user(dst, 8, w.at(PG_RW0, PAGE - 8), 16), -EFAULT);
	EXPECT_EQ(copy_struct_from_user(dst, 12, w.at(PG_RW0, PAGE - 4), 8), -EFAULT);
}
