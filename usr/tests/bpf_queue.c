/* Queue and stack maps through bpf(): update pushes, lookup peeks,
 * lookup-and-delete pops; a full store refuses or, when asked, drops
 * its oldest value; keyed commands and ordinary users are refused. */
#include "bpf_fixture.h"

static long push(long fd, __u64 v, __u64 flags)
{
	return elem(BPF_MAP_UPDATE_ELEM, fd, 0, &v, flags);
}

/* The value popped (or peeked), or -errno as a value no test stores. */
static long long get(long fd, int pop)
{
	__u64 v = 0;
	long r = elem(pop ? BPF_MAP_LOOKUP_AND_DELETE_ELEM : BPF_MAP_LOOKUP_ELEM, fd, 0, &v, 0);
	return r ? r : (long long)v;
}

UTEST(creation)
{
	static const struct {
		__u32 key_size, value_size, max_entries, flags;
		long err;
	} rows[] = {
		{0, 8, 2, 0, 0},
		{4, 8, 2, 0, -EINVAL},
		{0, 0, 2, 0, -EINVAL},
		{0, 8, 0, 0, -EINVAL},
		{0, 8, 2, BPF_F_NO_PREALLOC, -EINVAL},
		{0, 8, 2, BPF_F_RDONLY_PROG | BPF_F_WRONLY_PROG, -EINVAL},
		{0, (4u << 20) + 1, 1, 0, -E2BIG},
	};
	for (int type = BPF_MAP_TYPE_QUEUE; type <= BPF_MAP_TYPE_STACK; type++)
		for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
			long fd =
				create(type, rows[i].key_size, rows[i].value_size, rows[i].max_entries, rows[i].flags);
			if (rows[i].err)
				UT_EXPECT_EQ(fd, rows[i].err);
			else
				UT_EXPECT(fd >= 0);
			if (fd >= 0)
				sys_close((int)fd);
		}
}

/* A queue of two: the third push is refused unless it may drop the
 * oldest value; values leave in the order they came. */
UTEST(a_queue_of_two)
{
	long fd = create(BPF_MAP_TYPE_QUEUE, 0, 8, 2, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(get(fd, 0), -ENOENT);
	UT_EXPECT_EQ(push(fd, 1, BPF_ANY), 0);
	UT_EXPECT_EQ(push(fd, 2, BPF_ANY), 0);
	UT_EXPECT_EQ(push(fd, 3, BPF_ANY), -E2BIG);
	UT_EXPECT_EQ(push(fd, 3, BPF_NOEXIST), -EINVAL);
	UT_EXPECT_EQ(push(fd, 3, 4), -EINVAL);
	UT_EXPECT_EQ(get(fd, 0), 1);
	UT_EXPECT_EQ(push(fd, 3, BPF_EXIST), 0);
	UT_EXPECT_EQ(get(fd, 0), 2);
	UT_EXPECT_EQ(get(fd, 1), 2);
	UT_EXPECT_EQ(get(fd, 1), 3);
	UT_EXPECT_EQ(get(fd, 1), -ENOENT);
	/* Round the ring a few times. */
	for (__u64 v = 10; v < 20; v++) {
		UT_EXPECT_EQ(push(fd, v, BPF_ANY), 0);
		UT_EXPECT_EQ(get(fd, 1), v);
	}
	sys_close((int)fd);
}

/* A stack gives its values back newest first; peeking removes none. */
UTEST(a_stack)
{
	long fd = create(BPF_MAP_TYPE_STACK, 0, 8, 3, 0);
	UT_ASSERT(fd >= 0);
	for (__u64 v = 1; v <= 3; v++)
		UT_EXPECT_EQ(push(fd, v, BPF_ANY), 0);
	UT_EXPECT_EQ(push(fd, 4, BPF_ANY), -E2BIG);
	UT_EXPECT_EQ(get(fd, 0), 3);
	UT_EXPECT_EQ(get(fd, 0), 3);
	UT_EXPECT_EQ(get(fd, 1), 3);
	UT_EXPECT_EQ(get(fd, 1), 2);
	UT_EXPECT_EQ(push(fd, 5, BPF_ANY), 0);
	UT_EXPECT_EQ(get(fd, 1), 5);
	UT_EXPECT_EQ(get(fd, 1), 1);
	UT_EXPECT_EQ(get(fd, 1), -ENOENT);
	sys_close((int)fd);
}

/* No keys: a key given, a walk or a delete are refused. */
UTEST(keyed_commands)
{
	long fd = create(BPF_MAP_TYPE_QUEUE, 0, 8, 2, 0);
	UT_ASSERT(fd >= 0);
	__u32 key = 0;
	__u64 v = 0;
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, &key, &v, 0), -EINVAL);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, 0, 0, 0), -EINVAL);
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = (__u32)fd;
	attr.next_key = (unsigned long)&key;
	UT_EXPECT_EQ(bpf_cmd(BPF_MAP_GET_NEXT_KEY, &attr), -EINVAL);
	sys_close((int)fd);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_QUEUE, 0, 8, 2, 0), -EPERM);
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_STACK, 0, 8, 2, 0), -EPERM);
}

/* Both kinds need CAP_BPF, even while ordinary users may make maps. */
UTEST(rights)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
}
