/* Arrays of perf events: what may be stored (and what is refused with
 * which error), what user space reads back, and how long a slot lives: it
 * goes with the map file that stored it unless the map keeps its
 * elements.  (Arrays of control groups are tried in cgroup2.c, on its
 * mount.) */
#include "bpf_fixture.h"
#include <ovrin/perf_event.h>

static long perf_event_open(struct perf_event_attr *attr, int pid, int cpu)
{
	return syscall5(__NR_perf_event_open, __SC(attr), pid, cpu, -1, 0);
}

/* A software counter of this program's page faults. */
static long own_counter(int inherit)
{
	struct perf_event_attr a;
	memset(&a, 0, sizeof(a));
	a.type = PERF_TYPE_SOFTWARE;
	a.size = sizeof(a);
	a.config = PERF_COUNT_SW_PAGE_FAULTS;
	a.inherit = inherit ? 1 : 0;
	return perf_event_open(&a, 0, -1);
}

static long store(long map, __u32 key, long fd, __u64 flags)
{
	__u32 v = (__u32)fd;
	return elem(BPF_MAP_UPDATE_ELEM, map, &key, &v, flags);
}

static long delete_slot(long map, __u32 key)
{
	return elem(BPF_MAP_DELETE_ELEM, map, &key, 0, 0);
}

/* A second descriptor of the same map: another map file. */
static long reopen(long map)
{
	struct bpf_map_info info;
	memset(&info, 0, sizeof(info));
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.info.bpf_fd = (__u32)map;
	attr.info.info_len = sizeof(info);
	attr.info.info = (unsigned long)&info;
	if (bpf_cmd(BPF_OBJ_GET_INFO_BY_FD, &attr))
		return -1;
	memset(&attr, 0, sizeof(attr));
	attr.map_id = info.id;
	return bpf_cmd(BPF_MAP_GET_FD_BY_ID, &attr);
}

UTEST(what_a_perf_event_array_takes)
{
	unlimited_memlock();
	long counter = own_counter(0), inherited = own_counter(1);
	UT_ASSERT(counter >= 0 && inherited >= 0);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long map = create(BPF_MAP_TYPE_PERF_EVENT_ARRAY, 4, 4, 2, 0);
	UT_ASSERT(map >= 0);
	const struct {
		const char *what;
		__u32 key;
		long fd;
		__u64 flags;
		long err;
	} rows[] = {
		{"a counter of this program", 0, counter, BPF_ANY, 0},
		{"the same again (replaced)", 0, counter, BPF_ANY, 0},
		{"a counter its children inherit", 1, inherited, BPF_ANY, -EOPNOTSUPP},
		{"a pipe", 1, p[0], BPF_ANY, -EBADF},
		{"no descriptor", 1, 1000, BPF_ANY, -EBADF},
		{"past the end", 2, counter, BPF_ANY, -E2BIG},
		{"only if new", 1, counter, BPF_NOEXIST, -EINVAL},
		{"only if there", 0, counter, BPF_EXIST, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long r = store(map, rows[i].key, rows[i].fd, rows[i].flags);
		if (r != rows[i].err)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld, not %ld", r, rows[i].err);
	}
	/* No ID to read back; slot 1 stayed empty after the refusals. */
	__u32 key = 0, v = 0;
	UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, map, &key, &v, 0), -ENOTSUPP);
	UT_EXPECT_EQ(delete_slot(map, 1), -ENOENT);
	UT_EXPECT_EQ(delete_slot(map, 2), -E2BIG);
	UT_EXPECT_EQ(delete_slot(map, 0), 0);
	UT_EXPECT_EQ(delete_slot(map, 0), -ENOENT);
	/* Only perf-event arrays keep elements past their files. */
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_CGROUP_ARRAY, 4, 4, 2, BPF_F_PRESERVE_ELEMS), -EINVAL);
	UT_EXPECT_EQ(create(BPF_MAP_TYPE_PERF_EVENT_ARRAY, 4, 8, 2, 0), -EINVAL);
	sys_close((int)map);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close((int)inherited);
	sys_close((int)counter);
}

/* A slot stored through one map file is emptied when that file closes,
 * whatever other file of the map is still open, unless the map keeps its
 * elements; the counter's own descriptor may go at once. */
UTEST(a_perf_event_slot_follows_its_map_file)
{
	unlimited_memlock();
	static const struct {
		__u32 flags;
		long delete_after_close;
	} rows[] = {{0, -ENOENT}, {BPF_F_PRESERVE_ELEMS, 0}};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long map = create(BPF_MAP_TYPE_PERF_EVENT_ARRAY, 4, 4, 4, rows[i].flags);
		UT_ASSERT(map >= 0);
		long other = reopen(map);
		UT_ASSERT(other >= 0);
		long counter = own_counter(0);
		UT_ASSERT(counter >= 0);
		UT_EXPECT_EQ(store(map, 3, counter, BPF_ANY), 0);
		UT_EXPECT_EQ(store(other, 1, counter, BPF_ANY), 0);
		sys_close((int)counter);
		sys_close((int)map);
		UT_EXPECT_EQ(delete_slot(other, 3), rows[i].delete_after_close);
		/* What the open file stored stays either way. */
		UT_EXPECT_EQ(delete_slot(other, 1), 0);
		sys_close((int)other);
	}
}
