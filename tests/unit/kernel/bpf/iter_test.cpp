// Iterator files read as user space reads them, with a program of the
// test's own (a function in place of instructions) that records each call
// and prints what it is asked to: one final call with no object per walk,
// object numbers from 0 and a session per file, an object printing more
// than the buffer (-E2BIG), a program asking to stop (-EAGAIN, the object
// retried), map-element links and their refusals, the link's information.
#include "../actors.h"
#include "bpf_maps.h"
#include "iter_fixture.h"

#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/filter.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>

namespace {

using bpftest::bpf;

// What the program saw and what it is to do.
struct recorder {
	u32 calls, null_calls;
	u64 seq_nums[16];
	u64 session;
	// Objects shown: maps' IDs, array elements' keys.
	u32 ids[16];
	u32 nids;
	// Print the object's number, this many bytes of filler, and refuse
	// (return 1) the object numbered refuse_at once.
	bool print;
	u32 filler;
	int refuse_at = -1;
} rec = {};

char filler_bytes[40000];

unsigned int record(const void *ctx, bool has_obj)
{
	// Every context starts with the meta pointer.
	auto *c = static_cast<const struct bpf_iter__bpf_map *>(ctx);
	rec.calls++;
	rec.session = c->meta->session_id;
	if (!has_obj) {
		rec.null_calls++;
		return 0;
	}
	if (rec.calls <= 16)
		rec.seq_nums[rec.calls - 1] = c->meta->seq_num;
	if (rec.refuse_at == int(c->meta->seq_num)) {
		rec.refuse_at = -1;
		return 1;
	}
	return 0;
}

unsigned int record_map(const void *ctx, const struct bpf_insn *)
{
	auto *c = static_cast<const struct bpf_iter__bpf_map *>(ctx);
	if (c->map && rec.nids < 16 && rec.refuse_at != int(c->meta->seq_num))
		rec.ids[rec.nids++] = c->map->id;
	if (c->map && rec.print)
		seq_printf(c->meta->seq, "%u\n", c->map->id);
	if (c->map && rec.filler)
		seq_write(c->meta->seq, filler_bytes, rec.filler);
	return record(ctx, c->map);
}

unsigned int record_elem(const void *ctx, const struct bpf_insn *)
{
	auto *c = static_cast<const struct bpf_iter__bpf_map_elem *>(ctx);
	if (c->key && rec.nids < 16) {
		u64 v;
		memcpy(&v, c->value, 8);
		rec.ids[rec.nids++] = *static_cast<const u32 *>(c->key) * 1000 + u32(v);
	}
	return record(ctx, c->key);
}

// Hash elements: how often each key was shown, and whether a value was
// not the key's (3 * key + 1 in every processor's copy).
u8 hash_seen[64];
bool hash_bad_value;

unsigned int record_hash_elem(const void *ctx, const struct bpf_insn *)
{
	auto *c = static_cast<const struct bpf_iter__bpf_map_elem *>(ctx);
	if (c->key) {
		u32 k = *static_cast<const u32 *>(c->key);
		bool percpu = c->map->map_type == BPF_MAP_TYPE_PERCPU_HASH ||
			      c->map->map_type == BPF_MAP_TYPE_LRU_PERCPU_HASH;
		for (u32 cpu = 0; cpu < (percpu ? num_possible_cpus() : 1); cpu++) {
			u64 v;
			memcpy(&v, static_cast<const char *>(c->value) + 8 * cpu, 8);
			hash_bad_value |= k >= 64 || v != 3 * k + 1;
		}
		if (k < 64)
			hash_seen[k]++;
		seq_printf(c->meta->seq, "%u\n", k);
	}
	return record(ctx, c->key);
}

unsigned int record_task_file(const void *ctx, const struct bpf_insn *)
{
	auto *c = static_cast<const struct bpf_iter__task_file *>(ctx);
	// The test runs as no numbered task: the first task that shares its
	// file table shows its files.
	static const struct task_struct *first;
	if (rec.calls == 0)
		first = nullptr;
	if (c->file && c->task->files == current->files && (!first || first == c->task) && rec.nids < 16) {
		first = c->task;
		rec.ids[rec.nids++] = c->fd;
	}
	return record(ctx, c->file);
}

unsigned int record_task(const void *ctx, const struct bpf_insn *)
{
	auto *c = static_cast<const struct bpf_iter__task *>(ctx);
	if (c->task && rec.nids < 16)
		rec.ids[rec.nids++] = u32(c->task->tgid);
	return record(ctx, c->task);
}

long read_fd(long fd, char *buf, size_t n)
{
	return sys_read(unsigned(fd), ovtest_user(buf), n);
}

template <class... Fds>
void close_all(Fds... fds)
{
	const long all[] = {long(fds)...};
	for (long fd : all)
		if (fd >= 0)
			close_fd(unsigned(fd));
	bpftest::settle();
}

} // namespace

// Three maps printed by ID: ascending, each numbered from 0, then the
// final call; a later read calls nothing.  A second file is a new session
// and numbers from 0 again.
OVTEST(bpf_iter, maps_by_id_and_the_final_call)
{
	bpftest::map_fd a(BPF_MAP_TYPE_ARRAY, 8, 1), b(BPF_MAP_TYPE_ARRAY, 8, 1), c(BPF_MAP_TYPE_ARRAY, 8, 1);
	ASSERT_TRUE(a.fd >= 0 && b.fd >= 0 && c.fd >= 0);
	long link = bpftest::make_link(bpftest::iter_prog("bpf_map", record_map));
	ASSERT_TRUE(link >= 0);
	u64 sessions[2];
	for (u32 round = 0; round < 2; round++) {
		rec = {};
		rec.print = true;
		long fd = bpftest::iter_fd(link);
		ASSERT_TRUE(fd >= 0);
		static char buf[512];
		long n = read_fd(fd, buf, sizeof(buf) - 1);
		ASSERT_TRUE(n > 0);
		buf[n] = 0;
		EXPECT_EQ(rec.null_calls, 1u);
		ASSERT_TRUE(rec.nids >= 3);
		for (u32 i = 0; i < rec.nids; i++) {
			EXPECT_EQ(rec.seq_nums[i], u64(i));
			if (i)
				EXPECT_TRUE(rec.ids[i] > rec.ids[i - 1]);
		}
		char want[64];
		snprintf(want, sizeof(want), "%u\n%u\n%u\n", a.id(), b.id(), c.id());
		EXPECT_TRUE(strstr(buf, want) != nullptr);
		u32 calls = rec.calls;
		EXPECT_EQ(read_fd(fd, buf, sizeof(buf)), 0);
		EXPECT_EQ(read_fd(fd, buf, sizeof(buf)), 0);
		EXPECT_EQ(rec.calls, calls);
		sessions[round] = rec.session;
		close_all(fd);
	}
	EXPECT_NE(sessions[0], sessions[1]);
	close_all(link);
}

// A small reader gets the output a piece at a time; nothing is lost.
OVTEST(bpf_iter, output_read_in_pieces)
{
	bpftest::map_fd a(BPF_MAP_TYPE_ARRAY, 8, 1);
	long link = bpftest::make_link(bpftest::iter_prog("bpf_map", record_map));
	ASSERT_TRUE(link >= 0);
	rec = {};
	rec.print = true;
	long fd = bpftest::iter_fd(link);
	ASSERT_TRUE(fd >= 0);
	static char whole[512];
	size_t got = 0;
	for (long n; (n = read_fd(fd, whole + got, 3)) > 0;)
		got += size_t(n);
	whole[got] = 0;
	char want[16];
	snprintf(want, sizeof(want), "%u\n", a.id());
	EXPECT_TRUE(strstr(whole, want) != nullptr);
	EXPECT_EQ(rec.null_calls, 1u);
	close_all(fd, link);
}

// One object's output over the buffer: -E2BIG.  A refusal of the first
// object: -EAGAIN, and the next read shows it again.
OVTEST(bpf_iter, too_much_output_and_a_refused_object)
{
	bpftest::map_fd a(BPF_MAP_TYPE_ARRAY, 8, 1);
	long link = bpftest::make_link(bpftest::iter_prog("bpf_map", record_map));
	ASSERT_TRUE(link >= 0);
	static char buf[256];

	rec = {};
	rec.filler = sizeof(filler_bytes);
	long fd = bpftest::iter_fd(link);
	EXPECT_EQ(read_fd(fd, buf, sizeof(buf)), -E2BIG);
	close_all(fd);

	rec = {};
	rec.refuse_at = 0;
	fd = bpftest::iter_fd(link);
	EXPECT_EQ(read_fd(fd, buf, sizeof(buf)), -EAGAIN);
	EXPECT_EQ(rec.nids, 0u);
	EXPECT_EQ(rec.null_calls, 0u);
	EXPECT_EQ(read_fd(fd, buf, sizeof(buf)), 0);
	// The refused object came again, numbered 0 again.
	ASSERT_TRUE(rec.nids >= 1);
	EXPECT_EQ(rec.seq_nums[1], 0u);
	EXPECT_EQ(rec.null_calls, 1u);
	close_all(fd, link);
}

// An array's elements: keys and values in order.  What a map-element
// link refuses: no map, a queue, accesses past the key or the value.
OVTEST(bpf_iter, map_elements_and_their_refusals)
{
	// Descriptor 0 names no map here: keep it out of the way.
	bpftest::map_fd placeholder(BPF_MAP_TYPE_ARRAY, 8, 1);
	bpftest::map_fd arr(BPF_MAP_TYPE_ARRAY, 8, 3), queue(BPF_MAP_TYPE_QUEUE, 8, 3, 0, 0);
	ASSERT_TRUE(arr.fd >= 0 && queue.fd >= 0);
	for (u32 k = 0; k < 3; k++) {
		u64 v = 7 + k;
		ASSERT_EQ(arr.update(k, &v), 0);
	}
	struct bpf_prog *prog = bpftest::iter_prog("bpf_map_elem", record_elem, 4, 8);
	static const struct {
		const char *what;
		u32 fd;
		bool with_info;
		long err;
	} refusals[] = {
		{"no information", 0, false, -EBADF},
		{"map descriptor 0", 0, true, -EBADF},
		{"a queue", u32(queue.fd), true, -EINVAL},
	};
	for (const auto &r : refusals) {
		t->context = r.what;
		EXPECT_EQ(bpftest::make_link(prog, r.fd, r.with_info), r.err);
	}
	t->context = "";
	EXPECT_EQ(bpftest::make_link(bpftest::iter_prog("bpf_map_elem", record_elem, 5, 8), u32(arr.fd), true),
		  -EACCES);
	EXPECT_EQ(bpftest::make_link(bpftest::iter_prog("bpf_map_elem", record_elem, 4, 9), u32(arr.fd), true),
		  -EACCES);

	long link = bpftest::make_link(prog, u32(arr.fd), true);
	EXPECT_GE(link, 0);
	ASSERT_TRUE(link >= 0);
	rec = {};
	long fd = bpftest::iter_fd(link);
	static char buf[64];
	EXPECT_EQ(read_fd(fd, buf, sizeof(buf)), 0);
	ASSERT_EQ(rec.nids, 3u);
	EXPECT_EQ(rec.ids[0], 7u);
	EXPECT_EQ(rec.ids[1], 1008u);
	EXPECT_EQ(rec.ids[2], 2009u);
	EXPECT_EQ(rec.null_calls, 1u);

	// The link's information: the target's name whole, or cut and ended.
	static const struct {
		u32 len;
		long err;
		const char *name;
	} infos[] = {{32, 0, "bpf_map_elem"}, {13, 0, "bpf_map_elem"}, {4, -ENOSPC, "bpf"}, {1, -ENOSPC, ""}};
	for (const auto &row : infos) {
		char name[40];
		memset(name, 'x', sizeof(name));
		struct bpf_link_info info = {};
		info.iter.target_name = reinterpret_cast<unsigned long>(name);
		info.iter.target_name_len = row.len;
		union bpf_attr attr = {};
		attr.info.bpf_fd = u32(link);
		attr.info.info_len = sizeof(info);
		attr.info.info = reinterpret_cast<unsigned long>(&info);
		EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), row.err);
		EXPECT_EQ(info.iter.target_name_len, 13u);
		EXPECT_EQ(strcmp(name, row.name), 0);
		EXPECT_EQ(name[row.len], 'x');
		if (!row.err)
			EXPECT_EQ(info.iter.map_id, arr.id());
	}
	close_all(fd, link);
}

// Every element of each kind of hash map shown once with its value, read
// a few bytes at a time so that the walk stops and starts again inside
// buckets and between them; then the final call, once.
OVTEST(bpf_iter, hash_map_elements)
{
	static const u32 kinds[] = {BPF_MAP_TYPE_HASH, BPF_MAP_TYPE_PERCPU_HASH, BPF_MAP_TYPE_LRU_HASH,
				    BPF_MAP_TYPE_LRU_PERCPU_HASH};
	constexpr u32 n = 40;
	// Descriptor 0 names no map here: keep it out of the way.
	bpftest::map_fd placeholder(BPF_MAP_TYPE_ARRAY, 8, 1);
	struct bpf_prog *prog = bpftest::iter_prog("bpf_map_elem", record_hash_elem, 4, 8);
	for (u32 kind : kinds) {
		char what[16];
		snprintf(what, sizeof(what), "kind %u", kind);
		t->context = what;
		// Sixty-four buckets for forty keys: some chains of several.
		bpftest::map_fd m(kind, 8, 64);
		ASSERT_TRUE(m.fd >= 0);
		for (u32 k = 0; k < n; k++) {
			u64 v[8];
			for (auto &x : v)
				x = 3 * k + 1;
			ASSERT_EQ(m.update(k, v), 0);
		}
		long link = bpftest::make_link(prog, u32(m.fd), true);
		ASSERT_TRUE(link >= 0);
		rec = {};
		memset(hash_seen, 0, sizeof(hash_seen));
		hash_bad_value = false;
		long fd = bpftest::iter_fd(link);
		static char out[512];
		size_t got = 0;
		for (long r; got < sizeof(out) - 4 && (r = read_fd(fd, out + got, 4)) > 0;)
			got += size_t(r);
		out[got] = 0;
		EXPECT_FALSE(hash_bad_value);
		EXPECT_EQ(rec.null_calls, 1u);
		u32 printed = 0;
		for (const char *p = out; *p; p++)
			printed += *p == '\n';
		EXPECT_EQ(printed, n);
		for (u32 k = 0; k < n; k++)
			EXPECT_EQ(hash_seen[k], 1);
		close_all(fd, link);
	}
}

// Tasks by number, and every open file of a task, by descriptor (the
// actors share the test's file table); a link that is no iterator's
// makes no iterator file.
OVTEST(bpf_iter, tasks_their_files_and_other_links)
{
	actors::scene scene;
	long task_link = bpftest::make_link(bpftest::iter_prog("task", record_task));
	ASSERT_TRUE(task_link >= 0);
	rec = {};
	long task_fd = bpftest::iter_fd(task_link);
	static char buf[64];
	EXPECT_EQ(read_fd(task_fd, buf, sizeof(buf)), 0);
	EXPECT_TRUE(rec.nids >= 4);
	for (u32 i = 1; i < rec.nids; i++)
		EXPECT_TRUE(rec.ids[i] > rec.ids[i - 1]);
	EXPECT_EQ(rec.null_calls, 1u);
	close_all(task_fd, task_link);

	bpftest::map_fd a(BPF_MAP_TYPE_ARRAY, 8, 1), b(BPF_MAP_TYPE_ARRAY, 8, 1);
	long link = bpftest::make_link(bpftest::iter_prog("task_file", record_task_file));
	ASSERT_TRUE(link >= 0);
	rec = {};
	long fd = bpftest::iter_fd(link);
	EXPECT_EQ(read_fd(fd, buf, sizeof(buf)), 0);
	bool seen_a = false, seen_b = false;
	for (u32 i = 0; i < rec.nids; i++) {
		seen_a |= rec.ids[i] == u32(a.fd);
		seen_b |= rec.ids[i] == u32(b.fd);
		if (i)
			EXPECT_TRUE(rec.ids[i] > rec.ids[i - 1]);
	}
	EXPECT_TRUE(seen_a && seen_b);
	EXPECT_EQ(rec.null_calls, 1u);
	close_all(fd, link);

	struct bpf_link other = {};
	EXPECT_EQ(bpf_iter_new_fd(&other), -EINVAL);
}
