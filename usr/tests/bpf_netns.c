/* Programs attached to a network namespace through bpf(): one
 * flow-dissector link, or one directly attached program, never both; up
 * to 64 socket-lookup links in attach order; queries; the initial
 * namespace's flow dissector excluding every other's; links of a
 * namespace that died reporting inode 0 and refusing updates. */
#include "bpf_fixture.h"
#include <ovrin/sched.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>

#define SK_LOOKUP_LINKS 64

static struct bpf_insn insn(__u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm)
{
	struct bpf_insn i = {.code = code, .dst_reg = dst, .src_reg = src, .off = off, .imm = imm};
	return i;
}

/* "r0 = verdict; exit" of a type. */
static long load(__u32 type, __u32 expected_attach_type, int verdict)
{
	struct bpf_insn p[2] = {
		insn(BPF_ALU64 | BPF_MOV | BPF_K, 0, 0, 0, verdict),
		insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0),
	};
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = type;
	attr.expected_attach_type = expected_attach_type;
	attr.insns = (unsigned long)p;
	attr.insn_cnt = 2;
	attr.license = (unsigned long)"GPL";
	return bpf_cmd(BPF_PROG_LOAD, &attr);
}

static long dissector(void)
{
	return load(BPF_PROG_TYPE_FLOW_DISSECTOR, 0, 0);
}

static long lookup_prog(void)
{
	return load(BPF_PROG_TYPE_SK_LOOKUP, BPF_SK_LOOKUP, 1);
}

static long link_create(long prog, long ns, __u32 type, __u32 flags)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.link_create.prog_fd = (__u32)prog;
	attr.link_create.target_fd = (__u32)ns;
	attr.link_create.attach_type = type;
	attr.link_create.flags = flags;
	return bpf_cmd(BPF_LINK_CREATE, &attr);
}

static long attach(int cmd, long prog, __u32 type)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.attach_bpf_fd = (__u32)prog;
	attr.attach_type = type;
	return bpf_cmd(cmd, &attr);
}

static long link_update(long link, long prog, long old)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.link_update.link_fd = (__u32)link;
	attr.link_update.new_prog_fd = (__u32)prog;
	if (old >= 0) {
		attr.link_update.flags = BPF_F_REPLACE;
		attr.link_update.old_prog_fd = (__u32)old;
	}
	return bpf_cmd(BPF_LINK_UPDATE, &attr);
}

/* The query's result; its count and IDs through the pointers. */
static long query(long ns, __u32 type, __u32 *ids, __u32 *cnt)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.query.target_fd = (__u32)ns;
	attr.query.attach_type = type;
	attr.query.attach_flags = 77;
	attr.query.prog_ids = (unsigned long)ids;
	attr.query.prog_cnt = *cnt;
	long r = bpf_cmd(BPF_PROG_QUERY, &attr);
	*cnt = attr.query.prog_cnt;
	if (attr.query.attach_flags != 0)
		return -1000;
	return r;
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

static long link_info(long link, struct bpf_link_info *info)
{
	memset(info, 0, sizeof(*info));
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.info.bpf_fd = (__u32)link;
	attr.info.info_len = sizeof(*info);
	attr.info.info = (unsigned long)info;
	return bpf_cmd(BPF_OBJ_GET_INFO_BY_FD, &attr);
}

static long own_netns(void)
{
	return sys_openat(AT_FDCWD, "/proc/self/ns/net", O_RDONLY, 0);
}

static __u32 ino(long fd)
{
	struct stat64 st;
	return sys_fstat64((int)fd, &st) ? 0 : (__u32)st.st_ino;
}

/* What an unprivileged caller given the descriptors meets at a limit. */
struct at_limit {
	long prog, ns;
	__u32 type;
};

static void limit_unprivileged(int who, void *arg)
{
	(void)who;
	const struct at_limit *l = arg;
	UT_EXPECT_EQ(link_create(l->prog, l->ns, l->type, 0), -E2BIG);
}

static void limit_for_everyone(long prog, long ns, __u32 type)
{
	struct at_limit l = {prog, ns, type};
	UT_ASSERT(write_sysctl("0") == 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, limit_unprivileged, &l);
	UT_EXPECT_EQ(write_sysctl("2"), 1);
}

/* Link and direct attachment exclude each other; one link at most. */
UTEST(flow_dissector_attachments)
{
	UT_ASSERT(utest_mount_proc());
	long ns = own_netns(), a = dissector(), b = dissector(), filter = load(BPF_PROG_TYPE_SOCKET_FILTER, 0, 0);
	UT_ASSERT(ns >= 0 && a >= 0 && b >= 0 && filter >= 0);

	/* Refused with nothing attached. */
	UT_EXPECT_EQ(link_create(a, ns, BPF_FLOW_DISSECTOR, 1), -EINVAL);
	UT_EXPECT_EQ(link_create(a, 999, BPF_FLOW_DISSECTOR, 0), -EBADF);
	UT_EXPECT_EQ(link_create(a, a, BPF_FLOW_DISSECTOR, 0), -EINVAL);
	UT_EXPECT_EQ(attach(BPF_PROG_DETACH, a, BPF_FLOW_DISSECTOR), -ENOENT);
	__u32 ids[4] = {0}, cnt = 4;
	UT_EXPECT_EQ(query(ns, BPF_FLOW_DISSECTOR, ids, &cnt), 0);
	UT_EXPECT_EQ(cnt, 0);

	long link = link_create(a, ns, BPF_FLOW_DISSECTOR, 0);
	UT_ASSERT(link >= 0);
	UT_EXPECT_EQ(link_create(b, ns, BPF_FLOW_DISSECTOR, 0), -E2BIG);
	limit_for_everyone(b, ns, BPF_FLOW_DISSECTOR);
	UT_EXPECT_EQ(attach(BPF_PROG_ATTACH, b, BPF_FLOW_DISSECTOR), -EEXIST);
	UT_EXPECT_EQ(attach(BPF_PROG_DETACH, a, BPF_FLOW_DISSECTOR), -EINVAL);

	struct bpf_link_info li;
	UT_EXPECT_EQ(link_info(link, &li), 0);
	UT_EXPECT_EQ(li.type, BPF_LINK_TYPE_NETNS);
	UT_EXPECT_EQ(li.netns.netns_ino, ino(ns));
	UT_EXPECT_EQ(li.netns.attach_type, BPF_FLOW_DISSECTOR);

	/* A count of 0 asks for the count only. */
	cnt = 0;
	UT_EXPECT_EQ(query(ns, BPF_FLOW_DISSECTOR, ids, &cnt), 0);
	UT_EXPECT_EQ(cnt, 1);
	UT_EXPECT_EQ(ids[0], 0);
	cnt = 4;
	UT_EXPECT_EQ(query(ns, BPF_FLOW_DISSECTOR, ids, &cnt), 0);
	UT_EXPECT_EQ(cnt, 1);
	UT_EXPECT_EQ(ids[0], prog_id(a));

	/* Updates: only the current program may be replaced, by one of its type. */
	UT_EXPECT_EQ(link_update(link, b, b), -EPERM);
	UT_EXPECT_EQ(link_update(link, filter, -1), -EINVAL);
	UT_EXPECT_EQ(link_update(link, b, a), 0);
	cnt = 4;
	UT_EXPECT_EQ(query(ns, BPF_FLOW_DISSECTOR, ids, &cnt), 0);
	UT_EXPECT_EQ(ids[0], prog_id(b));

	/* The link gone, a direct attachment keeps links out. */
	sys_close((int)link);
	UT_EXPECT_EQ(attach(BPF_PROG_ATTACH, a, BPF_FLOW_DISSECTOR), 0);
	UT_EXPECT_EQ(link_create(b, ns, BPF_FLOW_DISSECTOR, 0), -EEXIST);
	cnt = 4;
	UT_EXPECT_EQ(query(ns, BPF_FLOW_DISSECTOR, ids, &cnt), 0);
	UT_EXPECT_EQ(cnt, 1);
	UT_EXPECT_EQ(ids[0], prog_id(a));
	UT_EXPECT_EQ(attach(BPF_PROG_DETACH, b, BPF_FLOW_DISSECTOR), -ENOENT);
	UT_EXPECT_EQ(attach(BPF_PROG_DETACH, a, BPF_FLOW_DISSECTOR), 0);
	cnt = 4;
	UT_EXPECT_EQ(query(ns, BPF_FLOW_DISSECTOR, ids, &cnt), 0);
	UT_EXPECT_EQ(cnt, 0);

	sys_close((int)filter);
	sys_close((int)b);
	sys_close((int)a);
	sys_close((int)ns);
}

/* Up to 64 socket-lookup links, run in attach order; no direct attachment. */
UTEST(sk_lookup_links)
{
	UT_ASSERT(utest_mount_proc());
	unlimited_memlock();
	long ns = own_netns();
	UT_ASSERT(ns >= 0);
	static long progs[SK_LOOKUP_LINKS + 1], links[SK_LOOKUP_LINKS];
	for (int i = 0; i <= SK_LOOKUP_LINKS; i++) {
		progs[i] = lookup_prog();
		UT_ASSERT(progs[i] >= 0);
	}
	UT_EXPECT_EQ(attach(BPF_PROG_ATTACH, progs[0], BPF_SK_LOOKUP), -EINVAL);
	for (int i = 0; i < SK_LOOKUP_LINKS; i++) {
		links[i] = link_create(progs[i], ns, BPF_SK_LOOKUP, 0);
		UT_ASSERT(links[i] >= 0);
	}
	UT_EXPECT_EQ(link_create(progs[SK_LOOKUP_LINKS], ns, BPF_SK_LOOKUP, 0), -E2BIG);
	limit_for_everyone(progs[SK_LOOKUP_LINKS], ns, BPF_SK_LOOKUP);

	static __u32 ids[SK_LOOKUP_LINKS];
	__u32 cnt = 10;
	UT_EXPECT_EQ(query(ns, BPF_SK_LOOKUP, ids, &cnt), -ENOSPC);
	UT_EXPECT_EQ(cnt, SK_LOOKUP_LINKS);
	UT_EXPECT_EQ(ids[9], prog_id(progs[9]));
	UT_EXPECT_EQ(ids[10], 0);

	/* One from the middle goes: the rest keep their order, and there
	 * is room for one more, which comes last. */
	sys_close((int)links[5]);
	links[5] = link_create(progs[SK_LOOKUP_LINKS], ns, BPF_SK_LOOKUP, 0);
	UT_ASSERT(links[5] >= 0);
	cnt = SK_LOOKUP_LINKS;
	UT_EXPECT_EQ(query(ns, BPF_SK_LOOKUP, ids, &cnt), 0);
	UT_EXPECT_EQ(cnt, SK_LOOKUP_LINKS);
	UT_EXPECT_EQ(ids[4], prog_id(progs[4]));
	UT_EXPECT_EQ(ids[5], prog_id(progs[6]));
	UT_EXPECT_EQ(ids[SK_LOOKUP_LINKS - 1], prog_id(progs[SK_LOOKUP_LINKS]));

	/* Detached early by command: gone from the namespace, the link stays. */
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.link_detach.link_fd = (__u32)links[0];
	UT_EXPECT_EQ(bpf_cmd(BPF_LINK_DETACH, &attr), 0);
	struct bpf_link_info li;
	UT_EXPECT_EQ(link_info(links[0], &li), 0);
	UT_EXPECT_EQ(li.netns.netns_ino, 0);
	cnt = SK_LOOKUP_LINKS;
	UT_EXPECT_EQ(query(ns, BPF_SK_LOOKUP, ids, &cnt), 0);
	UT_EXPECT_EQ(cnt, SK_LOOKUP_LINKS - 1);

	for (int i = 0; i < SK_LOOKUP_LINKS; i++)
		sys_close((int)links[i]);
	cnt = SK_LOOKUP_LINKS;
	UT_EXPECT_EQ(query(ns, BPF_SK_LOOKUP, ids, &cnt), 0);
	UT_EXPECT_EQ(cnt, 0);
	for (int i = 0; i <= SK_LOOKUP_LINKS; i++)
		sys_close((int)progs[i]);
	sys_close((int)ns);
}

/* The initial namespace's flow dissector and another namespace's exclude
 * each other; a namespace that dies detaches its links. */
UTEST(namespaces)
{
	UT_ASSERT(utest_mount_proc());
	long init_ns = own_netns(), a = dissector(), b = dissector();
	UT_ASSERT(init_ns >= 0 && a >= 0 && b >= 0);
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	long child_ns = own_netns();
	UT_ASSERT(child_ns >= 0);
	UT_EXPECT(ino(child_ns) != ino(init_ns));

	long link = link_create(a, child_ns, BPF_FLOW_DISSECTOR, 0);
	UT_ASSERT(link >= 0);
	UT_EXPECT_EQ(link_create(b, init_ns, BPF_FLOW_DISSECTOR, 0), -EEXIST);
	sys_close((int)link);
	long init_link = link_create(b, init_ns, BPF_FLOW_DISSECTOR, 0);
	UT_ASSERT(init_link >= 0);
	UT_EXPECT_EQ(link_create(a, child_ns, BPF_FLOW_DISSECTOR, 0), -EEXIST);
	UT_EXPECT_EQ(attach(BPF_PROG_ATTACH, a, BPF_FLOW_DISSECTOR), -EEXIST);
	sys_close((int)init_link);

	link = link_create(a, child_ns, BPF_FLOW_DISSECTOR, 0);
	UT_ASSERT(link >= 0);
	struct bpf_link_info li;
	UT_EXPECT_EQ(link_info(link, &li), 0);
	UT_EXPECT_EQ(li.netns.netns_ino, ino(child_ns));

	/* Back home; the last reference to the new namespace goes. */
	UT_ASSERT(sys_setns((int)init_ns, CLONE_NEWNET) == 0);
	sys_close((int)child_ns);
	/* The namespace is cleaned up by a worker: up to two seconds. */
	for (int tries = 0; tries < 200; tries++) {
		UT_ASSERT(link_info(link, &li) == 0);
		if (!li.netns.netns_ino)
			break;
		struct __kernel_timespec ten_ms = {0, 10000000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ten_ms, 0);
	}
	UT_EXPECT_EQ(li.netns.netns_ino, 0);
	UT_EXPECT_EQ(li.netns.attach_type, BPF_FLOW_DISSECTOR);
	UT_EXPECT_EQ(link_update(link, b, -1), -ENOLINK);
	/* Its program was let go: the initial namespace may have one now. */
	init_link = link_create(b, init_ns, BPF_FLOW_DISSECTOR, 0);
	UT_EXPECT(init_link >= 0);
	sys_close((int)init_link);
	sys_close((int)link);

	sys_close((int)b);
	sys_close((int)a);
	sys_close((int)init_ns);
}
