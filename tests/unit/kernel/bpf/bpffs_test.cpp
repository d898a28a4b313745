// A preload provider and the BPF file system's new roots: the provider's
// two links pinned under their (dotted) names before the root gets its
// mode, nothing pinned when it has already run, fails, or names a link
// that does not exist, and no reference left behind in any case.  A
// pinned link is got back only for reading and writing.
#include "../../fs/mounted_tfs.h"
#include "../deferred.h"
#include "bpf_maps.h"

#include <ovrin/bpf.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>

namespace {

using bpftest::bpf;
using bpftest::settle;

int links_freed;

void test_link_dealloc(struct bpf_link *link)
{
	links_freed++;
	kfree(link);
}

void test_link_release(struct bpf_link *)
{
}

const struct bpf_link_ops test_link_lops = {.release = test_link_release, .dealloc = test_link_dealloc};

// A settled link on an "r0 = 0" socket filter, with its descriptor.
struct link_fd {
	int fd = -1;
	u32 id = 0;
	struct bpf_link *link = nullptr;
	link_fd()
	{
		static const struct bpf_insn insns[] = {BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()};
		union bpf_attr attr = {};
		attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
		attr.insn_cnt = 2;
		attr.insns = reinterpret_cast<unsigned long>(insns);
		attr.license = reinterpret_cast<unsigned long>("GPL");
		long prog_fd = bpf(BPF_PROG_LOAD, &attr);
		if (prog_fd < 0)
			return;
		struct bpf_prog *prog = bpf_prog_get(u32(prog_fd));
		close_fd(unsigned(prog_fd));
		link = static_cast<struct bpf_link *>(kzalloc(sizeof(struct bpf_link), GFP_KERNEL));
		bpf_link_init(link, BPF_LINK_TYPE_XDP, &test_link_lops, prog);
		struct bpf_link_primer primer;
		if (bpf_link_prime(link, &primer))
			return;
		fd = bpf_link_settle(&primer);
		id = primer.id;
	}
	~link_fd()
	{
		if (fd >= 0)
			close_fd(unsigned(fd));
		settle();
	}
	link_fd(const link_fd &) = delete;
	link_fd &operator=(const link_fd &) = delete;
};

// What the provider answers, and how often it was asked.
struct {
	int error;
	u32 ids[2];
	int preloads, finishes;
} provider;

int test_preload(struct bpf_preload_info *objs)
{
	static const char *const names[2] = {"maps.debug", "progs.debug"};
	provider.preloads++;
	if (provider.error)
		return provider.error;
	for (unsigned i = 0; i < 2; i++) {
		strscpy(objs[i].link_name, names[i], sizeof(objs[i].link_name));
		objs[i].link_id = int(provider.ids[i]);
	}
	return 0;
}

int test_finish()
{
	provider.finishes++;
	return 0;
}

struct bpf_preload_ops test_provider = {.preload = test_preload, .finish = test_finish};

// The provider registered for the test's scope, and one mount.
struct bpffs_mount {
	struct vfsmount *mnt;
	bpffs_mount()
	{
		bpf_preload_ops = &test_provider;
		mnt = vfs_kern_mount(&bpf_fs_type, 0, "bpf", nullptr);
	}
	~bpffs_mount()
	{
		if (!IS_ERR(mnt))
			kern_unmount(mnt);
		bpf_preload_ops = nullptr;
		test_provider.info.tgid = nullptr;
		settle();
	}
	bpffs_mount(const bpffs_mount &) = delete;
	bpffs_mount &operator=(const bpffs_mount &) = delete;

	// The link pinned under name in the root, or null.
	struct bpf_link *pinned(const char *name, umode_t *mode) const
	{
		struct dentry *d = try_lookup_one_len(name, mnt->mnt_root, int(strlen(name)));
		if (IS_ERR_OR_NULL(d))
			return nullptr;
		struct bpf_link *link = nullptr;
		if (d_inode(d)) {
			link = static_cast<struct bpf_link *>(d_inode(d)->i_private);
			*mode = d_inode(d)->i_mode;
		}
		dput(d);
		return link;
	}
};

} // namespace

OVTEST(bpffs, a_provider_pins_its_links_in_each_new_root)
{
	struct pid *ran_already = reinterpret_cast<struct pid *>(1);
	static const struct {
		const char *what;
		int error;
		bool second_missing;
		struct pid *tgid;
		int preloads, finishes;
		bool pinned;
	} rows[] = {
		{"both links", 0, false, nullptr, 1, 1, true},
		{"the provider fails", -ENOMEM, false, nullptr, 1, 0, false},
		{"the second link does not exist", 0, true, nullptr, 1, 0, false},
		{"the provider ran before", 0, false, ran_already, 0, 0, false},
	};
	for (const auto &row : rows) {
		links_freed = 0;
		{
			link_fd a, b;
			ASSERT_TRUE(a.fd >= 0 && b.fd >= 0);
			provider = {.error = row.error, .ids = {a.id, row.second_missing ? 0 : b.id}};
			test_provider.info.tgid = row.tgid;
			bpffs_mount m;
			ASSERT_TRUE(!IS_ERR(m.mnt));
			EXPECT_EQ(d_inode(m.mnt->mnt_root)->i_mode, umode_t(S_IFDIR | 01777));
			EXPECT_EQ(provider.preloads, row.preloads);
			EXPECT_EQ(provider.finishes, row.finishes);
			umode_t mode = 0;
			struct bpf_link *maps = m.pinned("maps.debug", &mode);
			EXPECT_TRUE(maps == (row.pinned ? a.link : nullptr));
			if (maps)
				EXPECT_EQ(mode, umode_t(S_IFREG | 0400));
			EXPECT_TRUE(m.pinned("progs.debug", &mode) == (row.pinned ? b.link : nullptr));
			// The descriptor, and a pin if there is one; nothing else.
			EXPECT_EQ(atomic64_read(&a.link->refcnt), row.pinned ? 2 : 1);
			EXPECT_EQ(atomic64_read(&b.link->refcnt), row.pinned ? 2 : 1);
		}
		// Unmounted and closed: both links gone (inodes go after a grace
		// period, their links' references with them).
		rcu_test::grace_period();
		settle();
		EXPECT_EQ(links_freed, 2);
	}
}

OVTEST(bpffs, a_pinned_link_is_got_back_only_for_reading_and_writing)
{
	tfs::mounted tree;
	ASSERT_EQ(tree.error, 0);
	// The image runs no initcalls: the type is registered here, and the
	// provider counts as having run, so that no module is asked for.
	register_filesystem(&bpf_fs_type);
	bpf_preload_ops = &test_provider;
	test_provider.info.tgid = reinterpret_cast<struct pid *>(1);
	auto u = [](const char *s) { return ovtest_user(const_cast<char *>(s)); };
	ASSERT_EQ(sys_mount(u("bpf"), u("/dir/sub"), u("bpf"), 0, user_ptr<void>()), 0);
	{
		link_fd l;
		ASSERT_TRUE(l.fd >= 0);
		EXPECT_EQ(bpf_obj_pin_user(u32(l.fd), u("/dir/sub/l")), 0);
		EXPECT_EQ(bpf_obj_pin_user(u32(l.fd), u("/dir/sub/l")), -EEXIST);
		static const struct {
			int flags;
			bool ok;
		} rows[] = {{BPF_F_RDONLY, false}, {BPF_F_WRONLY, false}, {0, true}};
		for (const auto &row : rows) {
			int fd = bpf_obj_get_user(u("/dir/sub/l"), row.flags);
			if (row.ok) {
				EXPECT_TRUE(fd >= 0);
				if (fd >= 0)
					close_fd(unsigned(fd));
			} else {
				EXPECT_EQ(fd, -EINVAL);
			}
		}
		// The pin holds a reference of its own; the failed gets left none.
		settle();
		EXPECT_EQ(atomic64_read(&l.link->refcnt), 2);
	}
	bpf_preload_ops = nullptr;
	test_provider.info.tgid = nullptr;
}
