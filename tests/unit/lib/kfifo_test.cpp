// FIFOs: sizes rounded to powers of two, copies that wrap around the end,
// records with their headers (cut, skipped, refused when they do not fit),
// user copies with faults, and scatter lists for DMA over the ring.
#include "ovtest.h"

#include <asm/uaccess.h>
#include <ovrin/errno.h>
#include <ovrin/kfifo.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

OVTEST(kfifo, sizes)
{
	struct __kfifo f;
	static const struct {
		unsigned int size;
		size_t esize;
		int err;
		unsigned int mask;
	} allocs[] = {{5, 1, 0, 7}, {8, 4, 0, 7}, {1, 1, -EINVAL, 0}, {0, 1, -EINVAL, 0}, {1000, 2, 0, 1023}};
	for (const auto &a : allocs) {
		EXPECT_EQ(__kfifo_alloc(&f, a.size, a.esize, GFP_KERNEL), a.err);
		EXPECT_EQ(f.mask, a.mask);
		EXPECT_EQ(f.in, 0u);
		if (!a.err)
			EXPECT_TRUE(f.data != nullptr);
		__kfifo_free(&f);
		EXPECT_EQ(f.data, nullptr);
	}
	u32 buf[32];
	EXPECT_EQ(__kfifo_init(&f, buf, 100, 4), 0); // 25 slots, 16 used
	EXPECT_EQ(f.mask, 15u);
	EXPECT_EQ(__kfifo_init(&f, buf, 7, 4), -EINVAL);
	EXPECT_EQ(f.mask, 0u);
}

OVTEST(kfifo, elements_wrap_around_the_end)
{
	u16 store[8];
	struct __kfifo f;
	ASSERT_EQ(__kfifo_init(&f, store, sizeof store, sizeof(u16)), 0);
	f.in = f.out = 5;
	static const u16 six[6] = {10, 11, 12, 13, 14, 15};
	EXPECT_EQ(__kfifo_in(&f, six, 6), 6u);
	EXPECT_EQ(store[5], 10); // three at the end
	EXPECT_EQ(store[7], 12);
	EXPECT_EQ(store[0], 13); // three at the start
	EXPECT_EQ(store[2], 15);
	EXPECT_EQ(__kfifo_in(&f, six, 6), 2u); // only the free slots
	u16 out[8] = {};
	EXPECT_EQ(__kfifo_out_peek(&f, out, 3), 3u);
	EXPECT_EQ(f.out, 5u);
	EXPECT_EQ(__kfifo_out(&f, out, 8), 8u);
	static const u16 want[8] = {10, 11, 12, 13, 14, 15, 10, 11};
	EXPECT_EQ(memcmp(out, want, sizeof want), 0);
	EXPECT_EQ(__kfifo_out(&f, out, 8), 0u);

	// Free-running counters across their own wrap.
	f.in = f.out = 0xfffffffeu;
	EXPECT_EQ(__kfifo_in(&f, six, 4), 4u);
	EXPECT_EQ(f.in, 2u);
	EXPECT_EQ(__kfifo_out(&f, out, 4), 4u);
	EXPECT_EQ(out[3], 13);
}

OVTEST(kfifo, records)
{
	struct kfifo_rec_ptr_1 r;
	ASSERT_EQ(kfifo_alloc(&r, 512, GFP_KERNEL), 0);
	// 300 bytes from user memory are stored as a record of 255.
	static u8 big[300];
	for (unsigned i = 0; i < sizeof big; i++)
		big[i] = u8(i);
	unsigned int copied = 0;
	EXPECT_EQ(kfifo_from_user(&r, ovtest_user(static_cast<const void *>(big)), sizeof big, &copied), 0);
	EXPECT_EQ(copied, 255u);
	EXPECT_EQ(kfifo_peek_len(&r), 255u);
	EXPECT_EQ(r.kfifo.in, 256u);

	// A small buffer takes its length; the rest of the record is dropped.
	EXPECT_EQ(kfifo_in(&r, "hello", 5), 5u);
	u8 four[4];
	EXPECT_EQ(kfifo_out(&r, four, 4), 4u);
	EXPECT_EQ(four[3], 3);
	EXPECT_EQ(kfifo_peek_len(&r), 5u);
	char word[8] = {};
	EXPECT_EQ(kfifo_out_peek(&r, word, sizeof word), 5u);
	EXPECT_STREQ(word, "hello");
	kfifo_skip(&r);
	EXPECT_TRUE(kfifo_is_empty(&r));
	EXPECT_EQ(kfifo_out(&r, word, sizeof word), 0u);

	// What does not fit (with its header) is not stored at all.
	static u8 fill[255];
	EXPECT_EQ(kfifo_in(&r, fill, 255), 255u);
	EXPECT_EQ(kfifo_in(&r, fill, 250), 250u);
	unsigned int in = r.kfifo.in;
	EXPECT_EQ(kfifo_in(&r, fill, 5), 0u); // 5 bytes left, 6 needed
	EXPECT_EQ(r.kfifo.in, in);
	// Nor is a record longer than its header can say.
	kfifo_reset(&r);
	EXPECT_EQ(kfifo_in(&r, big, 256), 0u);
	EXPECT_TRUE(kfifo_is_empty(&r));
	kfifo_free(&r);

	struct kfifo_rec_ptr_2 r2;
	ASSERT_EQ(kfifo_alloc(&r2, 1024, GFP_KERNEL), 0);
	EXPECT_EQ(kfifo_in(&r2, big, 300), 300u);
	EXPECT_EQ(kfifo_peek_len(&r2), 300u);
	EXPECT_EQ(__kfifo_max_r(70000, 2), 65535u);
	kfifo_free(&r2);
}

OVTEST(kfifo, user_copies_and_faults)
{
	struct kfifo f;
	ASSERT_EQ(kfifo_alloc(&f, 16, GFP_KERNEL), 0);
	static const char src[] = "0123456789abcdefXYZ";
	unsigned int copied = 99;
	EXPECT_EQ(kfifo_from_user(&f, ovtest_user(static_cast<const void *>(src)), 19, &copied), 0);
	EXPECT_EQ(copied, 16u);
	EXPECT_TRUE(kfifo_is_full(&f));
	char dst[16];
	EXPECT_EQ(kfifo_to_user(&f, ovtest_user(static_cast<void *>(dst)), 10, &copied), 0);
	EXPECT_EQ(copied, 10u);
	EXPECT_EQ(memcmp(dst, src, 10), 0);
	EXPECT_EQ(kfifo_len(&f), 6u);

	// A source that faults moves nothing and says so.
	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	kfifo_reset(&f);
	EXPECT_EQ(kfifo_from_user(&f, user_ptr<const void>(USER_DS - 2), 8, &copied), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(kfifo_len(&f), 0u);
	kfifo_in(&f, src, 8);
	EXPECT_EQ(kfifo_to_user(&f, user_ptr<void>(USER_DS - 2), 8, &copied), -EFAULT);
	EXPECT_EQ(kfifo_len(&f), 8u);
	kfifo_free(&f);

	struct kfifo_rec_ptr_1 r;
	ASSERT_EQ(kfifo_alloc(&r, 64, GFP_KERNEL), 0);
	EXPECT_EQ(kfifo_from_user(&r, user_ptr<const void>(USER_DS - 2), 8, &copied), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_TRUE(kfifo_is_empty(&r)); // nothing committed
	kfifo_in(&r, "abc", 3);
	EXPECT_EQ(kfifo_to_user(&r, user_ptr<void>(USER_DS - 2), 8, &copied), -EFAULT);
	EXPECT_EQ(kfifo_peek_len(&r), 3u); // still there
	set_fs(old_fs);
	kfifo_free(&r);
}

OVTEST(kfifo, dma_scatter_lists)
{
	struct __kfifo f;
	ASSERT_EQ(__kfifo_alloc(&f, 8192, 1, GFP_KERNEL), 0);
	struct scatterlist sg[4];
	sg_init_table(sg, 4);
	// An empty ring of physically contiguous pages: one entry for all of it.
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 4, 10000), 1u);
	EXPECT_EQ(sg[0].length, 8192u);
	EXPECT_EQ(sg_virt(&sg[0]), f.data);
	// Across the end: the part up to the end, then the wrapped part.
	f.in = f.out = 6000;
	sg_init_table(sg, 4);
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 4, 3000), 2u);
	EXPECT_EQ(sg[0].length, 2192u);
	EXPECT_EQ(sg_virt(&sg[0]), static_cast<u8 *>(f.data) + 6000);
	EXPECT_EQ(sg[1].length, 808u);
	EXPECT_EQ(sg_virt(&sg[1]), f.data);
	EXPECT_EQ(__kfifo_dma_out_prepare(&f, sg, 4, 100), 0u); // nothing to read

	// Records: the space after the header, committed by the finish.
	f.in = f.out = 0;
	sg_init_table(sg, 4);
	EXPECT_EQ(__kfifo_dma_in_prepare_r(&f, sg, 4, 100, 2), 1u);
	EXPECT_EQ(sg_virt(&sg[0]), static_cast<u8 *>(f.data) + 2);
	__kfifo_dma_in_finish_r(&f, 100, 2);
	EXPECT_EQ(__kfifo_len_r(&f, 2), 100u);
	EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sg, 4, 200, 2), 0u); // more than is there
	EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sg, 4, 100, 2), 1u);
	__kfifo_dma_out_finish_r(&f, 2);
	EXPECT_EQ(f.out, f.in);
	EXPECT_BUG(__kfifo_dma_in_prepare_r(&f, sg, 0, 1, 1));
	__kfifo_free(&f);
}
