// Links through their life: primed (invisible by ID: -EAGAIN), settled
// (found, described, its file the only way to it), cleaned up after a
// failed attach (-ENOENT, the program back with the caller), and freed
// with the last reference; the bpf() commands on a link of a type that
// cannot detach; the raw tracepoint link's name in the information
// record; the description of a type without a name.
#include "bpf_fixture.h"
#include "bpf_maps.h"

#include <ovrin/err.h>
#include <ovrin/filter.h>
#include <ovrin/fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/tracepoint.h>

namespace {

using bpftest::bpf;
using bpftest::settle;

// A link of the test's own: counts its releases and frees.
struct test_link {
	struct bpf_link link;
};
int released, deallocated;

void test_link_release(struct bpf_link *)
{
	released++;
}

void test_link_dealloc(struct bpf_link *link)
{
	deallocated++;
	kfree(container_of(link, struct test_link, link));
}

const struct bpf_link_ops test_link_lops = {.release = test_link_release, .dealloc = test_link_dealloc};

// A loaded "r0 = 0; exit" socket filter and a reference for a link.
struct prog_fd {
	long fd;
	prog_fd()
	{
		static const struct bpf_insn insns[] = {BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()};
		union bpf_attr attr = {};
		attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
		attr.insn_cnt = 2;
		attr.insns = reinterpret_cast<unsigned long>(insns);
		attr.license = reinterpret_cast<unsigned long>("GPL");
		fd = bpf(BPF_PROG_LOAD, &attr);
	}
	~prog_fd()
	{
		if (fd >= 0)
			close_fd(unsigned(fd));
		settle();
	}
	prog_fd(const prog_fd &) = delete;
	prog_fd &operator=(const prog_fd &) = delete;
	struct bpf_prog *get() const { return bpf_prog_get(u32(fd)); }
};

struct bpf_link *new_link(struct bpf_prog *prog, u32 type = BPF_LINK_TYPE_XDP)
{
	auto *l = static_cast<struct test_link *>(kzalloc(sizeof(struct test_link), GFP_KERNEL));
	bpf_link_init(&l->link, static_cast<enum bpf_link_type>(type), &test_link_lops, prog);
	return &l->link;
}

long link_cmd(int cmd, u32 link_fd)
{
	union bpf_attr attr = {};
	if (cmd == BPF_LINK_DETACH)
		attr.link_detach.link_fd = link_fd;
	else
		attr.link_id = link_fd;
	return bpf(cmd, &attr);
}

// The link file's description.
const char *fdinfo(int fd, char (&buf)[256])
{
	struct seq_file m = {};
	memset(buf, 0, sizeof(buf));
	m.buf = buf;
	m.size = sizeof(buf) - 1;
	struct file *f = fget(unsigned(fd));
	bpf_link_show_fdinfo(&m, f);
	fput(f);
	return buf;
}

} // namespace

OVTEST(bpf_link, primed_settled_and_freed)
{
	prog_fd p;
	ASSERT_TRUE(p.fd >= 0);
	released = deallocated = 0;
	struct bpf_prog *prog = p.get();
	struct bpf_link *link = new_link(prog);
	struct bpf_link_primer primer;
	ASSERT_EQ(bpf_link_prime(link, &primer), 0);
	ASSERT_TRUE(primer.id != 0);
	EXPECT_EQ(link->id, 0u);
	EXPECT_EQ(PTR_ERR(bpf_link_by_id(primer.id)), -EAGAIN);
	EXPECT_EQ(link_cmd(BPF_LINK_GET_FD_BY_ID, primer.id), -EAGAIN);
	int fd = bpf_link_settle(&primer);
	ASSERT_TRUE(fd >= 0);
	EXPECT_EQ(link->id, primer.id);

	struct bpf_link *found = bpf_link_by_id(primer.id);
	ASSERT_TRUE(found == link);
	bpf_link_put(found);
	EXPECT_EQ(PTR_ERR(bpf_link_by_id(0)), -ENOENT);
	// A second descriptor by ID; the file refuses reads and writes.
	long fd2 = link_cmd(BPF_LINK_GET_FD_BY_ID, primer.id);
	ASSERT_TRUE(fd2 >= 0);
	struct file *f = fget(unsigned(fd2));
	char c;
	loff_t pos = 0;
	EXPECT_EQ(f->f_op->read(f, ovtest_user(&c), 1, &pos), -EINVAL);
	fput(f);
	// No detach for this type: the link stays.
	EXPECT_EQ(link_cmd(BPF_LINK_DETACH, u32(fd)), -EOPNOTSUPP);
	EXPECT_EQ(released, 0);
	EXPECT_EQ(link_cmd(BPF_LINK_DETACH, u32(p.fd)), -EINVAL);
	EXPECT_EQ(link_cmd(BPF_LINK_DETACH, 999), -EBADF);

	char buf[256];
	char expect[160];
	snprintf(expect, sizeof(expect), "link_type:\txdp\nlink_id:\t%u\nprog_tag:\t", primer.id);
	EXPECT_EQ(strncmp(fdinfo(fd, buf), expect, strlen(expect)), 0);
	snprintf(expect, sizeof(expect), "\nprog_id:\t%u\n", prog->aux->id);
	EXPECT_TRUE(strstr(buf, expect) != nullptr);

	struct bpf_link_info info = {};
	union bpf_attr attr = {};
	attr.info.bpf_fd = u32(fd);
	attr.info.info_len = sizeof(info);
	attr.info.info = reinterpret_cast<unsigned long>(&info);
	EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), 0);
	EXPECT_EQ(info.type, u32(BPF_LINK_TYPE_XDP));
	EXPECT_EQ(info.id, primer.id);
	EXPECT_EQ(info.prog_id, prog->aux->id);

	// The last descriptor releases the program and frees the link.
	close_fd(unsigned(fd));
	close_fd(unsigned(fd2));
	settle();
	EXPECT_EQ(released, 1);
	EXPECT_EQ(deallocated, 1);
	EXPECT_EQ(PTR_ERR(bpf_link_by_id(primer.id)), -ENOENT);
}

OVTEST(bpf_link, cleaned_up_after_a_failed_attach)
{
	prog_fd p;
	ASSERT_TRUE(p.fd >= 0);
	released = deallocated = 0;
	struct bpf_prog *prog = p.get();
	struct bpf_link *link = new_link(prog);
	struct bpf_link_primer primer;
	ASSERT_EQ(bpf_link_prime(link, &primer), 0);
	u32 id = primer.id;
	bpf_link_cleanup(&primer);
	settle();
	EXPECT_EQ(PTR_ERR(bpf_link_by_id(id)), -ENOENT);
	EXPECT_EQ(released, 0);
	EXPECT_EQ(deallocated, 1);
	// The program reference is still the caller's.
	bpf_prog_put(prog);
}

// A type without a name is shown by its number, with one warning.
OVTEST(bpf_link, a_type_without_a_name)
{
	prog_fd p;
	ASSERT_TRUE(p.fd >= 0);
	struct bpf_link *link = new_link(p.get(), BPF_LINK_TYPE_CGROUP);
	struct bpf_link_primer primer;
	ASSERT_EQ(bpf_link_prime(link, &primer), 0);
	int fd = bpf_link_settle(&primer);
	char buf[256];
	EXPECT_EQ(strncmp(fdinfo(fd, buf), "link_type:\t<3>\nlink_id:\t", 23), 0);
	close_fd(unsigned(fd));
	settle();
}

// The raw tracepoint link's part of the information record: the name
// whole, cut short with -ENOSPC, or only its length.
OVTEST(bpf_link, raw_tracepoint_names)
{
	prog_fd p;
	ASSERT_TRUE(p.fd >= 0);
	struct tracepoint tp = {};
	tp.name = "sched_tick";
	struct bpf_raw_event_map btp = {};
	btp.tp = &tp;
	auto *raw = static_cast<struct bpf_raw_tp_link *>(kzalloc(sizeof(struct bpf_raw_tp_link), GFP_KERNEL));
	bpf_link_init(&raw->link, BPF_LINK_TYPE_RAW_TRACEPOINT, &bpf_raw_tp_link_lops, p.get());
	raw->btp = &btp;
	struct bpf_link_primer primer;
	ASSERT_EQ(bpf_link_prime(&raw->link, &primer), 0);
	int fd = bpf_link_settle(&primer);

	static const struct {
		u32 len;
		bool buffer;
		int ret;
		const char *name;
	} rows[] = {
		{32, true, 0, "sched_tick"}, {11, true, 0, "sched_tick"}, {4, true, -ENOSPC, "sch"},
		{0, false, 0, ""},	     {0, true, -EINVAL, ""},	  {8, false, -EINVAL, ""},
	};
	for (const auto &r : rows) {
		char name[32];
		memset(name, 0, sizeof(name));
		struct bpf_link_info info = {};
		info.raw_tracepoint.tp_name = r.buffer ? reinterpret_cast<unsigned long>(name) : 0;
		info.raw_tracepoint.tp_name_len = r.len;
		union bpf_attr attr = {};
		attr.info.bpf_fd = u32(fd);
		attr.info.info_len = sizeof(info);
		attr.info.info = reinterpret_cast<unsigned long>(&info);
		EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), r.ret);
		EXPECT_STREQ(name, r.name);
		// A failed fill copies no record back.
		if (r.ret == 0)
			EXPECT_EQ(info.raw_tracepoint.tp_name_len, 11u);
	}
	char buf[256];
	EXPECT_TRUE(strstr(fdinfo(fd, buf), "\ntp_name:\tsched_tick\n") != nullptr);
	EXPECT_TRUE(strncmp(buf, "link_type:\traw_tracepoint\n", 26) == 0);
	close_fd(unsigned(fd));
	settle();
}
