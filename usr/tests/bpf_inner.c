/* Maps of maps: the inner map an outer map is made with is a template
 * (one level deep, of a kind that can be compared), every map stored
 * must match it, user space reads a stored map back as its ID, a stored
 * map outlives its descriptor, and a socket filter reaches an inner map
 * through the outer one. */
#include "bpf_fixture.h"

static struct bpf_insn insn(__u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm)
{
	struct bpf_insn i = {.code = code, .dst_reg = dst, .src_reg = src, .off = off, .imm = imm};
	return i;
}

static long outer(__u32 type, __u32 value_size, long inner_fd)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = type;
	attr.key_size = 4;
	attr.value_size = value_size;
	attr.max_entries = 4;
	attr.inner_map_fd = (__u32)inner_fd;
	return bpf_cmd(BPF_MAP_CREATE, &attr);
}

static __u32 map_id(long fd)
{
	struct bpf_map_info info;
	memset(&info, 0, sizeof(info));
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.info.bpf_fd = (__u32)fd;
	attr.info.info_len = sizeof(info);
	attr.info.info = (unsigned long)&info;
	return bpf_cmd(BPF_OBJ_GET_INFO_BY_FD, &attr) ? 0 : info.id;
}

static long store(long outer_fd, __u32 key, long inner_fd, __u64 flags)
{
	__u32 fd = (__u32)inner_fd;
	return elem(BPF_MAP_UPDATE_ELEM, outer_fd, &key, &fd, flags);
}

/* What a lookup of key gives: the ID, or -errno. */
static long long stored_id(long outer_fd, __u32 key)
{
	__u32 id = 0;
	long r = elem(BPF_MAP_LOOKUP_ELEM, outer_fd, &key, &id, 0);
	return r ? r : (long long)id;
}

static const __u32 outer_types[] = {BPF_MAP_TYPE_ARRAY_OF_MAPS, BPF_MAP_TYPE_HASH_OF_MAPS};

/* Which maps may be templates. */
static void templates(int who, void *arg)
{
	(void)who;
	(void)arg;
	long hash = create(BPF_MAP_TYPE_HASH, 4, 8, 16, 0);
	long prog_array = create(BPF_MAP_TYPE_PROG_ARRAY, 4, 4, 4, 0);
	long pipe_fds[2] = {-1, -1};
	int p[2];
	if (sys_pipe2(p, 0) == 0) {
		pipe_fds[0] = p[0];
		pipe_fds[1] = p[1];
	}
	UT_ASSERT(hash >= 0 && prog_array >= 0 && pipe_fds[0] >= 0);
	long nested = outer(BPF_MAP_TYPE_ARRAY_OF_MAPS, 4, hash);
	UT_ASSERT(nested >= 0);
	const struct {
		const char *what;
		long inner_fd;
		__u32 value_size;
		long err;
	} rows[] = {
		{"a hash map", hash, 4, 0},
		{"a value other than a descriptor", hash, 8, -EINVAL},
		{"a map of maps", nested, 4, -EINVAL},
		{"a kind without the comparison", prog_array, 4, -ENOTSUPP},
		{"no map", pipe_fds[0], 4, -EINVAL},
		{"no descriptor", 1000, 4, -EBADF},
	};
	for (unsigned t = 0; t < 2; t++)
		for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
			long fd = outer(outer_types[t], rows[i].value_size, rows[i].inner_fd);
			if (rows[i].err ? fd != rows[i].err : fd < 0)
				utest_fail(__FILE__, __LINE__, rows[i].what, "type %u: %ld", outer_types[t], fd);
			if (fd >= 0)
				sys_close((int)fd);
		}
	sys_close((int)nested);
	sys_close((int)hash);
	sys_close((int)prog_array);
	sys_close((int)pipe_fds[0]);
	sys_close((int)pipe_fds[1]);
}

UTEST(templates_as_root)
{
	templates(0, 0);
}

/* A filter that looks key 0 up in outer, then key 0 in the inner map
 * found, and writes 42 into that value. */
static long through_outer(long outer_fd)
{
	struct bpf_insn p[] = {
		insn(BPF_ST | BPF_MEM | BPF_W, 10, 0, -4, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 2, 10, 0, 0),
		insn(BPF_ALU64 | BPF_ADD | BPF_K, 2, 0, 0, -4),
		insn(BPF_LD | BPF_DW | BPF_IMM, 1, BPF_PSEUDO_MAP_FD, 0, (__s32)outer_fd),
		insn(0, 0, 0, 0, 0),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem),
		insn(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 8, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 1, 0, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_X, 2, 10, 0, 0),
		insn(BPF_ALU64 | BPF_ADD | BPF_K, 2, 0, 0, -4),
		insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem),
		insn(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1, 0),
		insn(BPF_ST | BPF_MEM | BPF_W, 0, 0, 0, 42),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 0xffff),
		insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, 0),
		insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = sizeof(p) / sizeof(p[0]);
	attr.license = (unsigned long)"GPL";
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

/* A filter writes through whichever inner array the outer map holds at
 * the time a datagram passes, and drops it while there is none. */
UTEST(a_program_reaches_the_inner_map)
{
	unlimited_memlock();
	UT_ASSERT(loopback_up());
	long tpl = create(BPF_MAP_TYPE_ARRAY, 4, 8, 2, 0);
	long a = create(BPF_MAP_TYPE_ARRAY, 4, 8, 2, 0);
	long b = create(BPF_MAP_TYPE_ARRAY, 4, 8, 2, 0);
	UT_ASSERT(tpl >= 0 && a >= 0 && b >= 0);
	for (unsigned t = 0; t < 2; t++) {
		long o = outer(outer_types[t], 4, tpl);
		UT_ASSERT(o >= 0);
		long prog = through_outer(o);
		UT_ASSERT(prog >= 0);
		const unsigned short port = (unsigned short)(7470 + t);
		long rx = sys_socket(AF_INET, SOCK_DGRAM, 0);
		long tx = sys_socket(AF_INET, SOCK_DGRAM, 0);
		struct sockaddr_in at = loopback(port);
		UT_ASSERT(rx >= 0 && tx >= 0 && sys_bind((int)rx, (struct sockaddr *)&at, sizeof(at)) == 0);
		int pfd = (int)prog;
		UT_ASSERT(sys_setsockopt((int)rx, SOL_SOCKET, SO_ATTACH_BPF, &pfd, sizeof(pfd)) == 0);
		/* Nothing stored: the filter drops. */
		UT_EXPECT_EQ(arrives((int)tx, (int)rx, port, 'a'), 0);
		__u64 zero = 0, v = 0;
		for (long m = a; m == a || m == b; m = m == a ? b : -1) {
			UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, m, &(__u32){0}, &zero, BPF_ANY), 0);
			UT_EXPECT_EQ(store(o, 0, m, BPF_ANY), 0);
			UT_EXPECT_EQ(arrives((int)tx, (int)rx, port, 'b'), 1);
			UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, m, &(__u32){0}, &v, 0), 0);
			UT_EXPECT_EQ(v, 42);
		}
		/* a was replaced by b, so it kept its value since. */
		UT_EXPECT_EQ(elem(BPF_MAP_UPDATE_ELEM, a, &(__u32){0}, &zero, BPF_ANY), 0);
		UT_EXPECT_EQ(arrives((int)tx, (int)rx, port, 'c'), 1);
		UT_EXPECT_EQ(elem(BPF_MAP_LOOKUP_ELEM, a, &(__u32){0}, &v, 0), 0);
		UT_EXPECT_EQ(v, 0);
		sys_close((int)rx);
		sys_close((int)tx);
		sys_close((int)prog);
		sys_close((int)o);
	}
	sys_close((int)a);
	sys_close((int)b);
	sys_close((int)tpl);
}

/* What may be stored against a template: type, key and value sizes and
 * flags must match; a hash map may be longer, an array only when the
 * template array was made for any length. */
UTEST(maps_stored_must_match_the_template)
{
	unlimited_memlock();
	static const struct {
		const char *what;
		__u32 type, key_size, value_size, max_entries, flags;
		long err;
	} hash_rows[] =
		{
			{"the same", BPF_MAP_TYPE_HASH, 4, 8, 16, 0, 0},
			{"longer", BPF_MAP_TYPE_HASH, 4, 8, 64, 0, 0},
			{"shorter", BPF_MAP_TYPE_HASH, 4, 8, 2, 0, 0},
			{"another key size", BPF_MAP_TYPE_HASH, 8, 8, 16, 0, -EINVAL},
			{"another value size", BPF_MAP_TYPE_HASH, 4, 4, 16, 0, -EINVAL},
			{"other flags", BPF_MAP_TYPE_HASH, 4, 8, 16, BPF_F_NO_PREALLOC, -EINVAL},
			{"another type", BPF_MAP_TYPE_PERCPU_HASH, 4, 8, 16, 0, -EINVAL},
		},
	  array_rows[] =
		  {
			  {"the same", BPF_MAP_TYPE_ARRAY, 4, 8, 4, 0, 0},
			  {"longer", BPF_MAP_TYPE_ARRAY, 4, 8, 8, 0, -EINVAL},
			  {"any length, but flags differ", BPF_MAP_TYPE_ARRAY, 4, 8, 8, BPF_F_INNER_MAP, -EINVAL},
		  },
	  any_length_rows[] = {
		  {"longer", BPF_MAP_TYPE_ARRAY, 4, 8, 8, BPF_F_INNER_MAP, 0},
		  {"shorter", BPF_MAP_TYPE_ARRAY, 4, 8, 1, BPF_F_INNER_MAP, 0},
		  {"without the flag", BPF_MAP_TYPE_ARRAY, 4, 8, 4, 0, -EINVAL},
	  };
	const struct {
		__u32 type, max_entries, flags;
		const void *rows;
		unsigned n;
	} templates[] = {
		{BPF_MAP_TYPE_HASH, 16, 0, hash_rows, sizeof(hash_rows) / sizeof(hash_rows[0])},
		{BPF_MAP_TYPE_ARRAY, 4, 0, array_rows, sizeof(array_rows) / sizeof(array_rows[0])},
		{BPF_MAP_TYPE_ARRAY, 4, BPF_F_INNER_MAP, any_length_rows,
		 sizeof(any_length_rows) / sizeof(any_length_rows[0])},
	};
	for (unsigned k = 0; k < sizeof(templates) / sizeof(templates[0]); k++) {
		long tpl = create(templates[k].type, 4, 8, templates[k].max_entries, templates[k].flags);
		UT_ASSERT(tpl >= 0);
		for (unsigned t = 0; t < 2; t++) {
			long o = outer(outer_types[t], 4, tpl);
			UT_ASSERT(o >= 0);
			for (unsigned i = 0; i < templates[k].n; i++) {
				const typeof(hash_rows[0]) *row = (const typeof(hash_rows[0]) *)templates[k].rows + i;
				long m =
					create(row->type, row->key_size, row->value_size, row->max_entries, row->flags);
				UT_ASSERT(m >= 0);
				long r = store(o, 1, m, BPF_ANY);
				if (r != row->err)
					utest_fail(__FILE__, __LINE__, row->what, "template %u, outer type %u: %ld", k,
						   outer_types[t], r);
				/* A refused map leaves the key as it was. */
				if (r)
					UT_EXPECT_EQ(stored_id(o, 1), -ENOENT);
				else
					UT_EXPECT_EQ(stored_id(o, 1), map_id(m));
				elem(BPF_MAP_DELETE_ELEM, o, &(__u32){1}, 0, 0);
				sys_close((int)m);
			}
			sys_close((int)o);
		}
		sys_close((int)tpl);
	}
}

/* A stored map is read back as its ID and lives on without a
 * descriptor; the slots' own rules hold (arrays: only BPF_ANY, no index
 * past the end). */
UTEST(stored_maps_by_id)
{
	unlimited_memlock();
	long tpl = create(BPF_MAP_TYPE_HASH, 4, 8, 16, 0);
	UT_ASSERT(tpl >= 0);
	long arr = outer(BPF_MAP_TYPE_ARRAY_OF_MAPS, 4, tpl);
	long hsh = outer(BPF_MAP_TYPE_HASH_OF_MAPS, 4, tpl);
	UT_ASSERT(arr >= 0 && hsh >= 0);
	long inner = create(BPF_MAP_TYPE_HASH, 4, 8, 16, 0);
	UT_ASSERT(inner >= 0);
	__u32 id = map_id(inner);
	UT_ASSERT(id != 0);
	UT_EXPECT_EQ(store(arr, 2, inner, BPF_ANY), 0);
	UT_EXPECT_EQ(store(arr, 2, inner, BPF_NOEXIST), -EINVAL);
	UT_EXPECT_EQ(store(arr, 4, inner, BPF_ANY), -E2BIG);
	UT_EXPECT_EQ(store(hsh, 77, inner, BPF_NOEXIST), 0);
	UT_EXPECT_EQ(store(hsh, 77, inner, BPF_NOEXIST), -EEXIST);
	UT_EXPECT_EQ(store(hsh, 78, inner, BPF_EXIST), -ENOENT);
	sys_close((int)inner);
	UT_EXPECT_EQ(stored_id(arr, 2), id);
	UT_EXPECT_EQ(stored_id(arr, 1), -ENOENT);
	UT_EXPECT_EQ(stored_id(arr, 9), -ENOENT);
	UT_EXPECT_EQ(stored_id(hsh, 77), id);
	UT_EXPECT_EQ(stored_id(hsh, 78), -ENOENT);
	/* Still there by its ID. */
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_id = id;
	long again = bpf_cmd(BPF_MAP_GET_FD_BY_ID, &attr);
	UT_EXPECT(again >= 0);
	if (again >= 0)
		sys_close((int)again);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, arr, &(__u32){2}, 0, 0), 0);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, arr, &(__u32){2}, 0, 0), -ENOENT);
	UT_EXPECT_EQ(elem(BPF_MAP_DELETE_ELEM, hsh, &(__u32){77}, 0, 0), 0);
	UT_EXPECT_EQ(stored_id(hsh, 77), -ENOENT);
	sys_close((int)arr);
	sys_close((int)hsh);
	sys_close((int)tpl);
}

UTEST(templates_unprivileged)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, templates, 0);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
}
