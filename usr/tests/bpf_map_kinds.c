/* The longest-prefix-match trie, stack-trace and device-bound maps
 * through bpf(): what creation refuses and leaves nothing behind, the
 * rights they need, and keys user space hands over that do not fit. */
#include "bpf_fixture.h"

struct v4_key {
	__u32 prefixlen;
	unsigned char addr[4];
};

UTEST(lpm_trie_creation)
{
	static const struct {
		__u32 key_size, value_size, max_entries, flags;
		long err;
	} rows[] = {
		{8, 8, 4, BPF_F_NO_PREALLOC, 0},
		{5, 1, 1, BPF_F_NO_PREALLOC, 0},
		{260, 8, 4, BPF_F_NO_PREALLOC | BPF_F_RDONLY_PROG, 0},
		{4, 8, 4, BPF_F_NO_PREALLOC, -EINVAL},
		{261, 8, 4, BPF_F_NO_PREALLOC, -EINVAL},
		{8, 8, 4, 0, -EINVAL},
		{8, 8, 0, BPF_F_NO_PREALLOC, -EINVAL},
		{8, 0, 4, BPF_F_NO_PREALLOC, -EINVAL},
		{8, 4194024, 1, BPF_F_NO_PREALLOC, 0},
		{8, 4194025, 1, BPF_F_NO_PREALLOC, -EINVAL},
		{8, 8, 4, BPF_F_NO_PREALLOC | BPF_F_RDONLY_PROG | BPF_F_WRONLY_PROG, -EINVAL},
		{8, 8, 4, BPF_F_NO_PREALLOC | BPF_F_ZERO_SEED, -EINVAL},
	};
	unlimited_memlock();
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long fd = create(BPF_MAP_TYPE_LPM_TRIE, rows[i].key_size, rows[i].value_size, rows[i].max_entries,
				 rows[i].flags);
		if (rows[i].err)
			UT_EXPECT_EQ(fd, rows[i].err);
		else
			UT_EXPECT(fd >= 0);
		if (fd >= 0)
			sys_close((int)fd);
	}
}

/* Stack-trace maps: 4-byte IDs, whole frames (8 bytes, or 32 by build
 * ID) up to the depth limit of 127, and no more than 2^31 entries. */
UTEST(stack_trace_creation)
{
	static const struct {
		__u32 key_size, value_size, max_entries, flags;
		long err;
	} rows[] = {
		{4, 64, 4, 0, 0},
		{4, 1016, 1, 0, 0},
		{4, 64, 2, BPF_F_STACK_BUILD_ID, 0},
		{4, 12, 4, 0, -EINVAL},
		{4, 1024, 4, 0, -EINVAL},
		{4, 48, 4, BPF_F_STACK_BUILD_ID, -EINVAL},
		{4, 4096, 4, BPF_F_STACK_BUILD_ID, -EINVAL},
		{4, 4, 4, 0, -EINVAL},
		{8, 64, 4, 0, -EINVAL},
		{4, 64, 0, 0, -EINVAL},
		{4, 64, 4, BPF_F_NO_PREALLOC, -EINVAL},
		{4, 64, 0x80000001u, 0, -E2BIG},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long fd = create(BPF_MAP_TYPE_STACK_TRACE, rows[i].key_size, rows[i].value_size, rows[i].max_entries,
				 rows[i].flags);
		if (rows[i].err)
			UT_EXPECT_EQ(fd, rows[i].err);
		else
			UT_EXPECT(fd >= 0);
		if (fd >= 0)
			sys_close((int)fd);
	}
}

/* Nothing fills a stack-trace map yet: user space finds it empty, may
 * not store into it, and deleting past its IDs is -E2BIG. */
UTEST(stack_trace_from_user_space)
{
	long fd = create(BPF_MAP_TYPE_STACK_TRACE, 4, 64, 4, 0);
	UT_ASSERT(fd >= 0);
	__u32 id = 0, next = 9, big = 4;
	__u64 frames[8];
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, &id, frames, 0), -ENOENT);
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, fd, &id, frames, BPF_ANY), -EINVAL);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, &id, 0, 0), -ENOENT);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, &big, 0, 0), -E2BIG);
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = (__u32)fd;
	attr.next_key = (unsigned long)&next;
	UT_EXPECT_EQ(bpf_cmd(BPF_MAP_GET_NEXT_KEY, &attr), -ENOENT);
	sys_close((int)fd);
}

/* Stored, found by a longer address, walked and removed from user space;
 * a key or value that is not there to read gives -EFAULT and stores
 * nothing. */
UTEST(lpm_trie_from_user_space)
{
	long fd = create(BPF_MAP_TYPE_LPM_TRIE, 8, 8, 4, BPF_F_NO_PREALLOC);
	UT_ASSERT(fd >= 0);
	struct v4_key net = {16, {192, 168, 0, 0}}, host = {32, {192, 168, 9, 9}}, next;
	__u64 v = 42, out = 0;
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, fd, (void *)16, &v, BPF_ANY), -EFAULT);
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, fd, &net, (void *)16, BPF_ANY), -EFAULT);
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, &host, &out, 0), -ENOENT);
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, fd, &net, &v, BPF_ANY), 0);
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, &host, &out, 0), 0);
	UT_EXPECT_EQ(out, 42);
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = (__u32)fd;
	attr.next_key = (unsigned long)&next;
	UT_EXPECT_EQ(bpf_cmd(BPF_MAP_GET_NEXT_KEY, &attr), 0);
	UT_EXPECT_EQ(next.prefixlen, 16);
	UT_EXPECT_EQ(next.addr[1], 168);
	attr.key = (unsigned long)&next;
	UT_EXPECT_EQ(bpf_cmd(BPF_MAP_GET_NEXT_KEY, &attr), -ENOENT);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, &host, 0, 0), -ENOENT);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, &net, 0, 0), 0);
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, &host, &out, 0), -ENOENT);
	sys_close((int)fd);
}

/* A map bound to a network device: lo has no BPF hook. */
static long create_bound(__u32 type, __u32 ifindex)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = type;
	attr.key_size = 4;
	attr.value_size = 8;
	attr.max_entries = 4;
	attr.map_ifindex = ifindex;
	return bpf_cmd(BPF_MAP_CREATE, &attr);
}

UTEST(device_bound_maps)
{
	UT_EXPECT_EQ(create_bound(BPF_MAP_TYPE_ARRAY, 1), -EOPNOTSUPP);
	UT_EXPECT_EQ(create_bound(BPF_MAP_TYPE_HASH, 1), -EOPNOTSUPP);
	UT_EXPECT_EQ(create_bound(BPF_MAP_TYPE_LRU_HASH, 1), -EINVAL);
	UT_EXPECT_EQ(create_bound(BPF_MAP_TYPE_ARRAY, 4000), -EINVAL);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(create_bound(BPF_MAP_TYPE_ARRAY, 1), -EPERM);
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_LPM_TRIE, 8, 8, 4, BPF_F_NO_PREALLOC), -EPERM);
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_STACK_TRACE, 4, 64, 4, 0), -EPERM);
}

/* The kinds need CAP_BPF, and device-bound maps the administrator, even
 * while ordinary users may make maps. */
UTEST(rights)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
}
