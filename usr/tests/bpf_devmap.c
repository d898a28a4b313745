/* Device maps through bpf(): creation limits and rights, array slots
 * and hash keys written with a device index (and a program run before
 * transmission, read back by ID), emptied, refused, walked, and left by
 * a device that goes away with its namespace. */
#include "bpf_fixture.h"
#include <ovrin/sched.h>

#define LO 1 /* every namespace's loopback device */

struct devmap_val {
	__u32 ifindex;
	__u32 prog; /* a descriptor written, an ID read */
};

static long put(long map, __u32 key, __u32 ifindex, __u32 prog, __u64 flags)
{
	struct devmap_val v = {ifindex, prog};
	return elem(BPF_MAP_UPDATE_ELEM, map, &key, &v, flags);
}

static long get(long map, __u32 key, struct devmap_val *v)
{
	memset(v, 0xff, sizeof(*v));
	return elem(BPF_MAP_LOOKUP_ELEM, map, &key, v, 0);
}

static long del(long map, __u32 key)
{
	return elem(BPF_MAP_DELETE_ELEM, map, &key, 0, 0);
}

static long next_key(long map, const __u32 *key, __u32 *next)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = (__u32)map;
	attr.key = (unsigned long)key;
	attr.next_key = (unsigned long)next;
	return bpf_cmd(BPF_MAP_GET_NEXT_KEY, &attr);
}

/* An XDP program "r0 = 2 (pass); exit" for an expected attach type. */
static long xdp_prog(__u32 expected)
{
	struct bpf_insn p[2] = {
		{.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = 0, .imm = 2},
		{.code = BPF_JMP | BPF_EXIT},
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_XDP;
	attr.expected_attach_type = expected;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = 2;
	attr.license = (unsigned long)"GPL";
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

static __u32 prog_id(long prog)
{
	struct bpf_prog_info info;
	memset(&info, 0, sizeof(info));
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.info.bpf_fd = (__u32)prog;
	attr.info.info_len = sizeof(info);
	attr.info.info = (unsigned long)&info;
	return bpf_cmd(BPF_OBJ_GET_INFO_BY_FD, &attr) ? 0 : info.id;
}

UTEST(creation)
{
	static const struct {
		__u32 key_size, value_size, max_entries, flags;
		long err;
	} rows[] = {
		{4, 4, 4, 0, 0},
		{4, 8, 4, BPF_F_RDONLY, 0},
		{4, 6, 4, 0, -EINVAL},
		{4, 12, 4, 0, -EINVAL},
		{8, 8, 4, 0, -EINVAL},
		{4, 8, 0, 0, -EINVAL},
		{4, 8, 4, BPF_F_NO_PREALLOC, -EINVAL},
		{4, 8, 4, BPF_F_RDONLY_PROG, -EINVAL},
	};
	static const __u32 types[] = {BPF_MAP_TYPE_DEVMAP, BPF_MAP_TYPE_DEVMAP_HASH};
	for (unsigned t = 0; t < 2; t++)
		for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
			long fd = create(types[t], rows[i].key_size, rows[i].value_size, rows[i].max_entries,
					 rows[i].flags);
			if (rows[i].err)
				UT_EXPECT_EQ(fd, rows[i].err);
			else
				UT_EXPECT(fd >= 0);
			if (fd >= 0)
				sys_close((int)fd);
		}
	/* A hash of more than 2^31 buckets cannot be rounded up. */
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_DEVMAP_HASH, 4, 8, 0x80000001u, 0), -EINVAL);
}

UTEST(array_slots)
{
	UT_ASSERT(loopback_up());
	unlimited_memlock();
	long map = create(BPF_MAP_TYPE_DEVMAP, 4, 8, 4, 0);
	long narrow = create(BPF_MAP_TYPE_DEVMAP, 4, 4, 2, 0);
	long good = xdp_prog(BPF_XDP_DEVMAP), plain = xdp_prog(0);
	UT_ASSERT(map >= 0 && narrow >= 0 && good >= 0 && plain >= 0);
	struct devmap_val v;

	UT_EXPECT_EQ(get(map, 0, &v), -ENOENT);
	UT_EXPECT_EQ(put(map, 0, LO, 0, BPF_ANY), 0);
	UT_EXPECT_EQ(get(map, 0, &v), 0);
	UT_EXPECT_EQ(v.ifindex, LO);
	UT_EXPECT_EQ(v.prog, 0);

	/* The program's ID comes back in place of its descriptor. */
	UT_EXPECT_EQ(put(map, 1, LO, (__u32)good, BPF_EXIST), 0);
	UT_EXPECT_EQ(get(map, 1, &v), 0);
	UT_EXPECT_EQ(v.prog, prog_id(good));
	UT_EXPECT(v.prog != 0);

	static const struct {
		const char *what;
		__u32 key, ifindex;
		int prog; /* 1 good, 2 plain, 3 a closed descriptor */
		__u64 flags;
		long err;
	} refused[] = {
		{"no such device", 2, 999, 0, BPF_ANY, -EINVAL},
		{"a program for no device", 2, 0, 1, BPF_ANY, -EINVAL},
		{"a program not for device maps", 2, LO, 2, BPF_ANY, -EINVAL},
		{"not a program", 2, LO, 3, BPF_ANY, -EINVAL},
		{"slots always exist", 2, LO, 0, BPF_NOEXIST, -EEXIST},
		{"past the end", 4, LO, 0, BPF_ANY, -E2BIG},
		{"unknown flags", 2, LO, 0, 3, -EINVAL},
	};
	long progs[] = {0, good, plain, 999};
	for (unsigned i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
		long r = put(map, refused[i].key, refused[i].ifindex, (__u32)progs[refused[i].prog], refused[i].flags);
		if (r != refused[i].err)
			utest_fail(__FILE__, __LINE__, refused[i].what, "%ld != %ld", r, refused[i].err);
	}
	UT_EXPECT_EQ(get(map, 2, &v), -ENOENT);

	/* Device 0 without a program empties a slot. */
	UT_EXPECT_EQ(put(map, 1, 0, 0, BPF_ANY), 0);
	UT_EXPECT_EQ(get(map, 1, &v), -ENOENT);
	UT_EXPECT_EQ(del(map, 0), 0);
	UT_EXPECT_EQ(del(map, 0), 0);
	UT_EXPECT_EQ(get(map, 0, &v), -ENOENT);
	UT_EXPECT_EQ(del(map, 4), -EINVAL);

	/* Four-byte values: the device only. */
	__u32 key = 1, lo = LO, got = 0;
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, narrow, &key, &lo, BPF_ANY), 0);
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, narrow, &key, &got, 0), 0);
	UT_EXPECT_EQ(got, LO);

	__u32 next = 9;
	UT_EXPECT_EQ(next_key(map, 0, &next), 0);
	UT_EXPECT_EQ(next, 0);
	key = 3;
	UT_EXPECT_EQ(next_key(map, &key, &next), -ENOENT);

	sys_close((int)plain);
	sys_close((int)good);
	sys_close((int)narrow);
	sys_close((int)map);
}

UTEST(hash_keys)
{
	UT_ASSERT(loopback_up());
	long map = create(BPF_MAP_TYPE_DEVMAP_HASH, 4, 8, 2, 0);
	UT_ASSERT(map >= 0);
	struct devmap_val v;
	UT_EXPECT_EQ(put(map, 10, LO, 0, BPF_EXIST), 0); /* inserts all the same */
	UT_EXPECT_EQ(put(map, 20, LO, 0, BPF_NOEXIST), 0);
	UT_EXPECT_EQ(put(map, 30, LO, 0, BPF_ANY), -E2BIG);
	UT_EXPECT_EQ(put(map, 10, LO, 0, BPF_ANY), 0);
	UT_EXPECT_EQ(put(map, 10, LO, 0, BPF_NOEXIST), -EEXIST);
	UT_EXPECT_EQ(put(map, 10, 0, 0, BPF_ANY), -EINVAL);
	UT_EXPECT_EQ(put(map, 10, 999, 0, BPF_ANY), -EINVAL);
	UT_EXPECT_EQ(get(map, 10, &v), 0);
	UT_EXPECT_EQ(v.ifindex, LO);
	UT_EXPECT_EQ(get(map, 30, &v), -ENOENT);

	/* The walk meets both keys once, from an unknown key too. */
	__u32 key = 77, next, seen = 0;
	const __u32 *at = &key;
	for (int n = 0; n < 4; n++) {
		long r = next_key(map, at, &next);
		if (r == -ENOENT)
			break;
		UT_ASSERT(r == 0);
		seen += next;
		key = next;
	}
	UT_EXPECT_EQ(seen, 30);

	UT_EXPECT_EQ(del(map, 10), 0);
	UT_EXPECT_EQ(del(map, 10), -ENOENT);
	UT_EXPECT_EQ(put(map, 30, LO, 0, BPF_ANY), 0);
	sys_close((int)map);
}

/* A namespace's loopback device goes with the namespace, and with it
 * every slot that held it. */
UTEST(a_device_that_goes)
{
	UT_ASSERT(utest_mount_proc());
	long home = sys_openat(AT_FDCWD, "/proc/self/ns/net", O_RDONLY, 0);
	long array = create(BPF_MAP_TYPE_DEVMAP, 4, 8, 2, 0);
	long hash = create(BPF_MAP_TYPE_DEVMAP_HASH, 4, 8, 2, 0);
	UT_ASSERT(home >= 0 && array >= 0 && hash >= 0);
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_EXPECT_EQ(put(array, 1, LO, 0, BPF_ANY), 0);
	UT_EXPECT_EQ(put(hash, 5, LO, 0, BPF_ANY), 0);
	UT_ASSERT(sys_setns((int)home, CLONE_NEWNET) == 0);
	/* Home again: its own lo stays in slot 0. */
	UT_EXPECT_EQ(put(array, 0, LO, 0, BPF_ANY), 0);

	struct devmap_val v;
	long r = 0;
	/* The namespace goes in a work item, after a grace period: that
	 * takes ticks, which yielding alone need not let pass. */
	for (int tries = 0; tries < 1000 && r == 0; tries++) {
		r = get(array, 1, &v);
		if (r == 0) {
			struct __kernel_timespec ms = {0, 1000000};
			sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ms, 0);
		}
	}
	UT_EXPECT_EQ(r, -ENOENT);
	UT_EXPECT_EQ(get(hash, 5, &v), -ENOENT);
	UT_EXPECT_EQ(get(array, 0, &v), 0);
	/* The hash counts it gone: two more keys fit. */
	UT_EXPECT_EQ(put(hash, 6, LO, 0, BPF_ANY), 0);
	UT_EXPECT_EQ(put(hash, 7, LO, 0, BPF_ANY), 0);
	sys_close((int)hash);
	sys_close((int)array);
	sys_close((int)home);
}

static void refused(int who, void *arg)
{
	(void)who;
	long full = *(const long *)arg;
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_DEVMAP, 4, 8, 2, 0), -EPERM);
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_DEVMAP_HASH, 4, 8, 2, 0), -EPERM);
	/* Given a full hash, its limit holds for them as for root. */
	UT_EXPECT_EQ(put(full, 3, LO, 0, BPF_ANY), -E2BIG);
}

/* Both kinds need CAP_NET_ADMIN, even while ordinary users may make maps. */
UTEST(rights)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(loopback_up());
	long full = create(BPF_MAP_TYPE_DEVMAP_HASH, 4, 8, 2, 0);
	UT_ASSERT(full >= 0);
	UT_EXPECT_EQ(put(full, 1, LO, 0, BPF_ANY), 0);
	UT_EXPECT_EQ(put(full, 2, LO, 0, BPF_ANY), 0);
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, &full);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
	sys_close((int)full);
}
