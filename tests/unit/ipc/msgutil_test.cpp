// Message buffers: the pieces a message of a given length is cut into,
// the text carried through them intact, a short copy-out that writes no
// more than asked, and a copy into another message.
#include "ovtest.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/msg.h>
#include <ovrin/string.h>

namespace {

char src[3 * 4096];
char dst[3 * 4096];

int segments(const struct msg_msg *msg)
{
	int n = 0;
	for (const struct msg_msgseg *s = msg->next; s; s = s->next)
		n++;
	return n;
}

} // namespace

OVTEST(msgutil, pieces_and_text_by_length)
{
	const struct {
		size_t len;
		int segs;
	} cases[] = {{0, 0}, {1, 0}, {4072, 0}, {4073, 1}, {4072 + 4092, 1}, {4072 + 4092 + 1, 2}, {8192, 2}};
	for (auto &c : cases) {
		for (size_t i = 0; i < sizeof src; i++)
			src[i] = static_cast<char>(i * 31 + c.len);
		struct msg_msg *msg = load_msg(ovtest_user(static_cast<const void *>(src)), c.len);
		ASSERT_TRUE(!IS_ERR(msg));
		msg->m_ts = c.len;
		EXPECT_EQ(segments(msg), c.segs);
		memset(dst, 0x5a, sizeof dst);
		EXPECT_EQ(store_msg(ovtest_user(static_cast<void *>(dst)), msg, c.len), 0);
		EXPECT_EQ(memcmp(src, dst, c.len), 0);
		EXPECT_EQ(dst[c.len], 0x5a);
		free_msg(msg);
	}
}

OVTEST(msgutil, short_store_and_copy)
{
	for (size_t i = 0; i < sizeof src; i++)
		src[i] = static_cast<char>(i * 7);
	const size_t len = 4072 + 4092 + 100;
	struct msg_msg *msg = load_msg(ovtest_user(static_cast<const void *>(src)), len);
	ASSERT_TRUE(!IS_ERR(msg));
	msg->m_ts = len;
	msg->m_type = 3;

	// Only the bytes asked for, across the first segment boundary.
	memset(dst, 0x5a, sizeof dst);
	EXPECT_EQ(store_msg(ovtest_user(static_cast<void *>(dst)), msg, 4100), 0);
	EXPECT_EQ(memcmp(src, dst, 4100), 0);
	EXPECT_EQ(dst[4100], 0x5a);

	// A copy into a message built for the same length carries everything.
	memset(dst, 0, sizeof dst);
	struct msg_msg *copy = load_msg(ovtest_user(static_cast<const void *>(dst)), len);
	ASSERT_TRUE(!IS_ERR(copy));
	copy->m_ts = len;
	EXPECT_TRUE(copy_msg(msg, copy) == copy);
	EXPECT_EQ(copy->m_type, 3);
	EXPECT_EQ(store_msg(ovtest_user(static_cast<void *>(dst)), copy, len), 0);
	EXPECT_EQ(memcmp(src, dst, len), 0);
	// Not into a shorter one.
	copy->m_ts = 10;
	EXPECT_EQ(PTR_ERR(copy_msg(msg, copy)), -EINVAL);
	free_msg(copy);
	free_msg(msg);
}
