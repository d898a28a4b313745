/* Hash maps through bpf() as a loader uses them: what creation accepts,
 * a full table that still replaces its keys, the update modes, walking
 * the keys, per-CPU values as user space sees them, a least-recently-used
 * table that never fills up, and the rights some kinds need. */
#include "bpf_fixture.h"
#include <user/format.h>

/* Kernel space: no user access reaches it. */
#define FAULT ((void *)0xc0000000)

/* A comparison of a table row, named in its failure. */
#define EXPECT_EQ_IN(what, a, b)                                                                        \
	do {                                                                                            \
		long long x_ = (long long)(a), y_ = (long long)(b);                                     \
		if (x_ != y_)                                                                           \
			utest_fail(__FILE__, __LINE__, #a " == " #b, "%s: %lld != %lld", what, x_, y_); \
	} while (0)

static long update(long fd, __u32 key, __u64 value, __u64 flags)
{
	return elem(BPF_MAP_UPDATE_ELEM, fd, &key, &value, flags);
}

/* The value of key, or -errno as a value no test stores. */
static __s64 lookup(long fd, __u32 key)
{
	__u64 value = 0;
	long r = elem(BPF_MAP_LOOKUP_ELEM, fd, &key, &value, 0);
	return r ? r : (__s64)value;
}

static long next_key(long fd, const __u32 *key, __u32 *next)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = (__u32)fd;
	attr.key = (unsigned long)key;
	attr.next_key = (unsigned long)next;
	return bpf_cmd(BPF_MAP_GET_NEXT_KEY, &attr);
}

/* How many keys a walk from the start finds; -1 if one comes twice. */
static int walk(long fd, __u32 *seen, int max)
{
	__u32 key, next;
	int n = 0;
	for (long r = next_key(fd, 0, &next); r == 0; r = next_key(fd, &key, &next)) {
		for (int i = 0; i < n; i++)
			if (seen[i] == next)
				return -1;
		if (n == max)
			return -1;
		seen[n++] = key = next;
	}
	return n;
}

static const struct create_case {
	const char *what;
	__u32 type, key_size, value_size, max_entries, flags;
	long err; /* 0: created */
} create_cases[] = {
	{"key of 512 bytes", BPF_MAP_TYPE_HASH, 512, 8, 1, 0, 0},
	{"key of 513 bytes", BPF_MAP_TYPE_HASH, 513, 8, 1, 0, -E2BIG},
	{"2^29 + 1 entries need 2^30 buckets", BPF_MAP_TYPE_HASH, 4, 8, (1u << 29) + 1, BPF_F_NO_PREALLOC, -E2BIG},
	{"above 2^31 entries", BPF_MAP_TYPE_HASH, 4, 8, (1u << 31) + 1, BPF_F_NO_PREALLOC, -E2BIG},
	{"no key", BPF_MAP_TYPE_HASH, 0, 8, 1, 0, -EINVAL},
	{"no value", BPF_MAP_TYPE_HASH, 4, 0, 1, 0, -EINVAL},
	{"no entries", BPF_MAP_TYPE_HASH, 4, 8, 0, 0, -EINVAL},
	{"value at the element limit", BPF_MAP_TYPE_HASH, 4, 4193768, 1, 0, -E2BIG},
	{"unknown flag", BPF_MAP_TYPE_HASH, 4, 8, 1, 1u << 12, -EINVAL},
	{"read-only and write-only for programs", BPF_MAP_TYPE_HASH, 4, 8, 1, BPF_F_RDONLY_PROG | BPF_F_WRONLY_PROG,
	 -EINVAL},
	{"per-CPU lists of a table without LRU", BPF_MAP_TYPE_HASH, 4, 8, 1, BPF_F_NO_COMMON_LRU, -EINVAL},
	{"LRU without preallocation", BPF_MAP_TYPE_LRU_HASH, 4, 8, 1, BPF_F_NO_PREALLOC, -ENOTSUPP},
	{"NUMA node of a per-CPU table", BPF_MAP_TYPE_PERCPU_HASH, 4, 8, 1, BPF_F_NUMA_NODE, -EINVAL},
	{"NUMA node with per-CPU LRU lists", BPF_MAP_TYPE_LRU_HASH, 4, 8, 1, BPF_F_NUMA_NODE | BPF_F_NO_COMMON_LRU,
	 -EINVAL},
	{"per-CPU value of 32768 bytes", BPF_MAP_TYPE_PERCPU_HASH, 4, 32768, 1, 0, 0},
	{"per-CPU value of 32769 bytes", BPF_MAP_TYPE_PERCPU_HASH, 4, 32769, 1, 0, -E2BIG},
	{"per-CPU LRU lists", BPF_MAP_TYPE_LRU_PERCPU_HASH, 4, 8, 8, BPF_F_NO_COMMON_LRU, 0},
	{"one entry, one bucket, allocated on demand", BPF_MAP_TYPE_HASH, 4, 8, 1, BPF_F_NO_PREALLOC, 0},
};

UTEST(creation_limits)
{
	unlimited_memlock();
	for (unsigned i = 0; i < sizeof(create_cases) / sizeof(create_cases[0]); i++) {
		const struct create_case *c = &create_cases[i];
		long fd = create(c->type, c->key_size, c->value_size, c->max_entries, c->flags);
		if (c->err)
			EXPECT_EQ_IN(c->what, fd, c->err);
		else
			EXPECT_EQ_IN(c->what, fd >= 0 ? 0 : fd, 0);
		if (fd >= 0)
			sys_close((int)fd);
	}
}

/* A preallocated table of four: a fifth key does not fit, but every
 * key in it can still be replaced (the spare element takes its place),
 * and a deleted key's element serves the next new one. */
UTEST(a_full_preallocated_table_still_replaces)
{
	long fd = create(BPF_MAP_TYPE_HASH, 4, 8, 4, 0);
	UT_ASSERT(fd >= 0);
	for (__u32 k = 0; k < 4; k++)
		UT_EXPECT_EQ(update(fd, k, 100 + k, BPF_ANY), 0);
	UT_EXPECT_EQ(update(fd, 4, 104, BPF_ANY), -E2BIG);
	UT_EXPECT_EQ(lookup(fd, 4), -ENOENT);
	for (int round = 0; round < 3; round++)
		for (__u32 k = 0; k < 4; k++)
			UT_EXPECT_EQ(update(fd, k, 200 + 10 * round + k, BPF_EXIST), 0);
	for (__u32 k = 0; k < 4; k++)
		UT_EXPECT_EQ(lookup(fd, k), 220 + k);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, &(__u32){2}, 0, 0), 0);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, &(__u32){2}, 0, 0), -ENOENT);
	UT_EXPECT_EQ(update(fd, 4, 104, BPF_ANY), 0);
	UT_EXPECT_EQ(update(fd, 5, 105, BPF_ANY), -E2BIG);
	__u32 seen[8];
	UT_EXPECT_EQ(walk(fd, seen, 8), 4);
	sys_close((int)fd);
}

/* Without preallocation the count of elements is what limits: it comes
 * back after a refused key and a delete, and replacing never counts. */
UTEST(a_table_allocating_on_demand)
{
	long fd = create(BPF_MAP_TYPE_HASH, 4, 8, 2, BPF_F_NO_PREALLOC);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(update(fd, 1, 1, BPF_ANY), 0);
	UT_EXPECT_EQ(update(fd, 2, 2, BPF_ANY), 0);
	for (int i = 0; i < 3; i++) {
		UT_EXPECT_EQ(update(fd, 3, 3, BPF_ANY), -E2BIG);
		UT_EXPECT_EQ(update(fd, 2, 20 + i, BPF_ANY), 0);
	}
	UT_EXPECT_EQ(lookup(fd, 2), 22);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, &(__u32){1}, 0, 0), 0);
	UT_EXPECT_EQ(update(fd, 3, 3, BPF_NOEXIST), 0);
	UT_EXPECT_EQ(update(fd, 4, 4, BPF_ANY), -E2BIG);
	UT_EXPECT_EQ(lookup(fd, 3), 3);
	sys_close((int)fd);
}

static const struct flag_case {
	__u32 type;
	int present; /* the key is in the table */
	__u64 flags;
	long err;
} flag_cases[] = {
	{BPF_MAP_TYPE_HASH, 1, BPF_NOEXIST, -EEXIST},
	{BPF_MAP_TYPE_HASH, 0, BPF_EXIST, -ENOENT},
	{BPF_MAP_TYPE_HASH, 1, BPF_EXIST, 0},
	{BPF_MAP_TYPE_HASH, 0, BPF_NOEXIST, 0},
	{BPF_MAP_TYPE_HASH, 1, 3, -EINVAL},
	{BPF_MAP_TYPE_HASH, 1, BPF_F_LOCK, -EINVAL}, /* no spin lock in the value */
	{BPF_MAP_TYPE_PERCPU_HASH, 1, BPF_NOEXIST, -EEXIST},
	{BPF_MAP_TYPE_PERCPU_HASH, 0, BPF_EXIST, -ENOENT},
	{BPF_MAP_TYPE_PERCPU_HASH, 1, BPF_F_LOCK, -EINVAL},
	{BPF_MAP_TYPE_LRU_HASH, 1, BPF_NOEXIST, -EEXIST},
	{BPF_MAP_TYPE_LRU_HASH, 0, BPF_EXIST, -ENOENT},
	{BPF_MAP_TYPE_LRU_HASH, 1, 3, -EINVAL},
	{BPF_MAP_TYPE_LRU_HASH, 1, BPF_F_LOCK, -EINVAL},
	{BPF_MAP_TYPE_LRU_PERCPU_HASH, 1, BPF_NOEXIST, -EEXIST},
	{BPF_MAP_TYPE_LRU_PERCPU_HASH, 0, BPF_EXIST, -ENOENT},
	{BPF_MAP_TYPE_LRU_PERCPU_HASH, 1, BPF_F_LOCK, -EINVAL},
};

/* Each mode against a present and an absent key; a refused update
 * leaves the old value and adds nothing. */
UTEST(update_modes)
{
	for (unsigned i = 0; i < sizeof(flag_cases) / sizeof(flag_cases[0]); i++) {
		const struct flag_case *c = &flag_cases[i];
		long fd = create(c->type, 4, 8, 4, 0);
		UT_ASSERT(fd >= 0);
		if (c->present)
			UT_ASSERT(update(fd, 7, 70, BPF_ANY) == 0);
		char what[32];
		user_snprintf(what, sizeof(what), "type %u flags %llu", c->type, c->flags);
		EXPECT_EQ_IN(what, update(fd, 7, 71, c->flags), c->err);
		__s64 want = c->err ? (c->present ? 70 : -ENOENT) : 71;
		EXPECT_EQ_IN(what, lookup(fd, 7), want);
		__u32 seen[4];
		UT_EXPECT_EQ(walk(fd, seen, 4), want == -ENOENT ? 0 : 1);
		sys_close((int)fd);
	}
}

/* Every key once; a key not in the table starts the walk again. */
UTEST(walking_the_keys)
{
	long fd = create(BPF_MAP_TYPE_HASH, 4, 8, 64, 0);
	UT_ASSERT(fd >= 0);
	__u32 next;
	UT_EXPECT_EQ(next_key(fd, 0, &next), -ENOENT);
	for (__u32 k = 0; k < 40; k++)
		UT_ASSERT(update(fd, k * 7919, k, BPF_ANY) == 0);
	__u32 seen[64];
	UT_EXPECT_EQ(walk(fd, seen, 64), 40);
	__u32 first, missing = 12345;
	UT_EXPECT_EQ(next_key(fd, 0, &first), 0);
	UT_EXPECT_EQ(next_key(fd, &missing, &next), 0);
	UT_EXPECT_EQ(next, first);
	/* Faults change nothing. */
	UT_EXPECT_EQ(next_key(fd, FAULT, &next), -EFAULT);
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, fd, FAULT, &next, 0), -EFAULT);
	UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, fd, &missing, FAULT, 0), -EFAULT);
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, &first, FAULT, 0), -EFAULT);
	UT_EXPECT_EQ(walk(fd, seen, 64), 40);
	sys_close((int)fd);
}

/* User space reads and writes one 8-byte slice per possible CPU (one
 * here), whatever the value size. */
UTEST(per_cpu_values_are_slices_of_eight)
{
	static const __u32 types[] = {BPF_MAP_TYPE_PERCPU_HASH, BPF_MAP_TYPE_LRU_PERCPU_HASH};
	for (unsigned t = 0; t < 2; t++) {
		for (__u32 flags = 0; flags <= BPF_F_NO_PREALLOC; flags += BPF_F_NO_PREALLOC) {
			long fd = create(types[t], 4, 3, 4, flags);
			if (types[t] == BPF_MAP_TYPE_LRU_PERCPU_HASH && flags) {
				UT_EXPECT_EQ(fd, -ENOTSUPP);
				continue;
			}
			UT_ASSERT(fd >= 0);
			__u32 key = 9;
			__u8 in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[16];
			memset(out, 0xee, sizeof(out));
			UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, fd, &key, in, BPF_ANY), 0);
			UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, &key, out, 0), 0);
			UT_EXPECT_EQ(memcmp(out, in, 8), 0);
			UT_EXPECT_EQ(out[8], 0xee);
			in[0] = 9;
			UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, fd, &key, in, BPF_EXIST), 0);
			UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, &key, out, 0), 0);
			UT_EXPECT_EQ(out[0], 9);
			UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, &key, 0, 0), 0);
			UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, fd, &key, out, 0), -ENOENT);
			sys_close((int)fd);
		}
	}
}

/* An LRU table of eight takes any number of new keys, evicting old ones:
 * it never holds more than eight, and always the newest. */
UTEST(an_lru_table_never_fills)
{
	for (__u32 flags = 0; flags <= BPF_F_NO_COMMON_LRU; flags += BPF_F_NO_COMMON_LRU) {
		long fd = create(BPF_MAP_TYPE_LRU_HASH, 4, 8, 8, flags);
		UT_ASSERT(fd >= 0);
		for (__u32 k = 0; k < 200; k++) {
			UT_ASSERT(update(fd, k, k, BPF_ANY) == 0);
			UT_EXPECT_EQ(lookup(fd, k), k);
		}
		__u32 seen[16];
		int n = walk(fd, seen, 16);
		UT_EXPECT(n >= 1 && n <= 8);
		/* A new node may evict the key it is to replace (the shared
		 * lists free a whole batch at once): a delete takes none. */
		UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, fd, &(__u32){199}, 0, 0), 0);
		UT_EXPECT_EQ(lookup(fd, 199), -ENOENT);
		UT_EXPECT_EQ(update(fd, 199, 1, BPF_NOEXIST), 0);
		UT_EXPECT_EQ(lookup(fd, 199), 1);
		sys_close((int)fd);
	}
}

/* The table's hash of a 4-byte key with the seed at 0 (lookup3). */
static __u32 rol(__u32 w, unsigned s)
{
	return (w << s) | (w >> (32 - s));
}

static __u32 zero_seed_hash(__u32 key)
{
	__u32 a, b, c;
	a = b = c = 0xdeadbeefu + 4;
	a += key;
	c ^= b;
	c -= rol(b, 14);
	a ^= c;
	a -= rol(c, 11);
	b ^= a;
	b -= rol(a, 25);
	c ^= b;
	c -= rol(b, 16);
	a ^= c;
	a -= rol(c, 4);
	b ^= a;
	b -= rol(a, 14);
	c ^= b;
	c -= rol(b, 24);
	return c;
}

/* The first key from `from` on that falls in bucket `bucket` of n. */
static __u32 key_in_bucket(__u32 from, __u32 bucket, __u32 n)
{
	while ((zero_seed_hash(from) & (n - 1)) != bucket)
		from++;
	return from;
}

static long batch(int cmd, long fd, const __u32 *in, __u32 *out, void *keys, void *values, __u32 *count)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.batch.map_fd = (__u32)fd;
	attr.batch.in_batch = (unsigned long)in;
	attr.batch.out_batch = (unsigned long)out;
	attr.batch.keys = (unsigned long)keys;
	attr.batch.values = (unsigned long)values;
	attr.batch.count = *count;
	long r = bpf_cmd(cmd, &attr);
	*count = attr.batch.count;
	return r;
}

/* Four buckets with the seed fixed: two keys in bucket 0, one in bucket
 * 2.  A batch takes whole buckets: too small for the first one is
 * -ENOSPC, running past the last bucket -ENOENT with what it got. */
UTEST(batches_take_whole_buckets)
{
	long fd = create(BPF_MAP_TYPE_HASH, 4, 8, 4, BPF_F_ZERO_SEED);
	UT_ASSERT(fd >= 0);
	__u32 a = key_in_bucket(0, 0, 4), b = key_in_bucket(a + 1, 0, 4), c = key_in_bucket(0, 2, 4);
	UT_ASSERT(update(fd, a, 1000 + a, BPF_ANY) == 0);
	UT_ASSERT(update(fd, b, 1000 + b, BPF_ANY) == 0);
	UT_ASSERT(update(fd, c, 1000 + c, BPF_ANY) == 0);
	__u32 keys[8], out = 99, in, count;
	__u64 values[8];

	count = 0;
	UT_EXPECT_EQ(batch(BPF_MAP_LOOKUP_BATCH, fd, FAULT, FAULT, FAULT, FAULT, &count), 0);
	count = 1;
	UT_EXPECT_EQ(batch(BPF_MAP_LOOKUP_BATCH, fd, 0, &out, keys, values, &count), -ENOSPC);
	UT_EXPECT_EQ(count, 0);
	count = 2;
	UT_EXPECT_EQ(batch(BPF_MAP_LOOKUP_BATCH, fd, 0, &out, keys, values, &count), 0);
	UT_EXPECT_EQ(count, 2);
	UT_EXPECT_EQ(out, 2);
	UT_EXPECT((keys[0] == a && keys[1] == b) || (keys[0] == b && keys[1] == a));
	UT_EXPECT_EQ(values[0], 1000 + keys[0]);
	in = out;
	count = 2;
	UT_EXPECT_EQ(batch(BPF_MAP_LOOKUP_BATCH, fd, &in, &out, keys, values, &count), -ENOENT);
	UT_EXPECT_EQ(count, 1);
	UT_EXPECT_EQ(keys[0], c);
	UT_EXPECT_EQ(values[0], 1000 + c);
	UT_EXPECT_EQ(out, 4);
	in = 4;
	count = 8;
	UT_EXPECT_EQ(batch(BPF_MAP_LOOKUP_BATCH, fd, &in, &out, keys, values, &count), -ENOENT);
	UT_EXPECT_EQ(count, 0);
	/* A fault in the keys' buffer is reported; nothing is deleted. */
	count = 8;
	UT_EXPECT_EQ(batch(BPF_MAP_LOOKUP_AND_DELETE_BATCH, fd, 0, &out, FAULT, values, &count), -EFAULT);
	UT_EXPECT_EQ(lookup(fd, c), 1000 + c);
	sys_close((int)fd);
}

/* Emptying an LRU table in one batch gives every node back: as many new
 * keys then fit with none evicted. */
UTEST(an_lru_table_emptied_by_a_batch)
{
	long fd = create(BPF_MAP_TYPE_LRU_HASH, 4, 8, 8, 0);
	UT_ASSERT(fd >= 0);
	for (__u32 k = 0; k < 5; k++)
		UT_ASSERT(update(fd, k, 10 * k, BPF_ANY) == 0);
	__u32 keys[16], out, count = 16;
	__u64 values[16];
	UT_EXPECT_EQ(batch(BPF_MAP_LOOKUP_AND_DELETE_BATCH, fd, 0, &out, keys, values, &count), -ENOENT);
	UT_EXPECT_EQ(count, 5);
	for (__u32 i = 0; i < count; i++)
		UT_EXPECT_EQ(values[i], 10 * keys[i]);
	count = 16;
	UT_EXPECT_EQ(batch(BPF_MAP_LOOKUP_BATCH, fd, 0, &out, keys, values, &count), -ENOENT);
	UT_EXPECT_EQ(count, 0);
	for (__u32 k = 100; k < 108; k++)
		UT_ASSERT(update(fd, k, k, BPF_ANY) == 0);
	__u32 seen[16];
	UT_EXPECT_EQ(walk(fd, seen, 16), 8);
	sys_close((int)fd);
}

/* Per-CPU values come in 8-byte slices in batches too. */
UTEST(a_per_cpu_batch)
{
	long fd = create(BPF_MAP_TYPE_PERCPU_HASH, 4, 4, 4, 0);
	UT_ASSERT(fd >= 0);
	__u8 v[8] = {1, 2, 3, 4, 0, 0, 0, 0};
	__u32 key = 3;
	UT_ASSERT(elem(BPF_MAP_UPDATE_ELEM, fd, &key, v, BPF_ANY) == 0);
	__u32 keys[4], out, count = 4;
	__u8 values[32];
	memset(values, 0xee, sizeof(values));
	UT_EXPECT_EQ(batch(BPF_MAP_LOOKUP_BATCH, fd, 0, &out, keys, values, &count), -ENOENT);
	UT_EXPECT_EQ(count, 1);
	UT_EXPECT_EQ(keys[0], 3);
	UT_EXPECT_EQ(memcmp(values, v, 8), 0);
	UT_EXPECT_EQ(values[8], 0xee);
	sys_close((int)fd);
}

static void unprivileged_kinds(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_LRU_HASH, 4, 8, 4, 0), -EPERM);
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_LRU_PERCPU_HASH, 4, 8, 4, 0), -EPERM);
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_HASH, 4, 8, 4, BPF_F_ZERO_SEED), -EPERM);
	long fd = create(BPF_MAP_TYPE_HASH, 4, 8, 4, 0);
	UT_EXPECT(fd >= 0);
	if (fd >= 0) {
		UT_EXPECT_EQ(update(fd, 1, 5, BPF_ANY), 0);
		UT_EXPECT_EQ(lookup(fd, 1), 5);
		sys_close((int)fd);
	}
}

/* LRU tables need CAP_BPF, a fixed seed CAP_SYS_ADMIN; a plain table is
 * anyone's while the sysctl lets ordinary users in. */
UTEST(rights)
{
	long fd = create(BPF_MAP_TYPE_HASH, 4, 8, 4, BPF_F_ZERO_SEED);
	UT_EXPECT(fd >= 0);
	sys_close((int)fd);
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, unprivileged_kinds, 0);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
}

/* New keys past the table's size, then one key again and again (the
 * fuzzer's seed 496: a batch of 32 into per-CPU lists of five).  A new
 * key's node goes to the inactive list at once; the rotation that moved
 * the last referenced one of them back to the active list then went round
 * the emptied list's head for good, with the list's lock held. */
UTEST(an_lru_table_updated_past_its_size_with_a_key_again)
{
	static const struct {
		__u32 type, value_size, flags;
	} kinds[] = {
		{BPF_MAP_TYPE_LRU_PERCPU_HASH, 32, BPF_F_NO_COMMON_LRU},
		{BPF_MAP_TYPE_LRU_PERCPU_HASH, 32, 0},
		{BPF_MAP_TYPE_LRU_HASH, 32, BPF_F_NO_COMMON_LRU},
		{BPF_MAP_TYPE_LRU_HASH, 32, 0},
	};
	__u32 keys[32];
	for (__u32 i = 0; i < 32; i++)
		keys[i] = i < 16 ? 0x9e3779b9u * (i + 1) : 0;
	static __u8 values[32 * 32];
	for (unsigned int i = 0; i < sizeof values; i++)
		values[i] = (__u8)i;
	for (unsigned int c = 0; c < sizeof kinds / sizeof kinds[0]; c++) {
		long fd = create(kinds[c].type, 4, kinds[c].value_size, 5, kinds[c].flags);
		UT_ASSERT(fd >= 0);
		__u32 count = 32;
		EXPECT_EQ_IN("a batch", batch(BPF_MAP_UPDATE_BATCH, fd, 0, 0, keys, values, &count), 0);
		EXPECT_EQ_IN("a batch", count, 32);
		for (int round = 0; round < 4; round++)
			for (__u32 i = 0; i < 32; i++)
				UT_ASSERT(elem(BPF_MAP_UPDATE_ELEM, fd, &keys[i], values, BPF_ANY) == 0);
		__u32 seen[16];
		int n = walk(fd, seen, 16);
		EXPECT_EQ_IN("keys held", n >= 1 && n <= 5, 1);
		sys_close((int)fd);
	}
}

/* Five of eight keys written again in place (which marks them used), then
 * a new key: the space it needs comes from the three others, in the
 * shared lists as in the per-CPU ones.  The shared lists' refill moved
 * the used ones to the active list and at once aged them back to the
 * inactive one, where the eviction took all eight. */
UTEST(an_lru_table_keeps_the_keys_used_since_they_came_in)
{
	for (__u32 flags = 0; flags <= BPF_F_NO_COMMON_LRU; flags += BPF_F_NO_COMMON_LRU) {
		const char *what = flags ? "per-CPU lists" : "shared lists";
		long fd = create(BPF_MAP_TYPE_LRU_PERCPU_HASH, 4, 8, 8, flags);
		UT_ASSERT(fd >= 0);
		for (__u32 k = 0; k < 8; k++)
			UT_ASSERT(update(fd, k, k, BPF_ANY) == 0);
		for (__u32 k = 0; k < 5; k++)
			UT_ASSERT(update(fd, k, 10 + k, BPF_EXIST) == 0);
		UT_ASSERT(update(fd, 100, 100, BPF_ANY) == 0);
		for (__u32 k = 0; k < 5; k++)
			EXPECT_EQ_IN(what, lookup(fd, k), 10 + k);
		EXPECT_EQ_IN(what, lookup(fd, 100), 100);
		sys_close((int)fd);
	}
}
