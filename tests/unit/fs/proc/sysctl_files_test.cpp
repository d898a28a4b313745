// /proc/sys through a proc mount: the permission classes (superuser,
// members of group 0, everyone else) against the entry's mode whatever
// the inode shows, what a handler is handed, the size limit, polling for
// a change and for removal, removal waiting for a write in progress,
// listings split over calls, two table sets showing their own entry under
// one name, and the "sysctl." boot words.
#include "proc_fixture.h"
#include "../../kernel/actors.h"
#include "../../security/cred_fixture.h"

#include "../../../../fs/proc/internal.h"

#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/namei.h>
#include <ovrin/poll.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

using proctest::mount;

namespace {

int v_rw = 1, v_rg = 2, v_ro = 3, v_wo = 4, v_polled = 5;

// What the last call of the recording handler was given.
struct {
	int calls;
	int write;
	size_t len;
	char text[8];
} rec;

int recording_handler(struct ctl_table *, int write, void *buffer, size_t *lenp, loff_t *)
{
	rec.calls++;
	rec.write = write;
	rec.len = *lenp;
	memcpy(rec.text, buffer, *lenp + 1 < sizeof(rec.text) ? *lenp + 1 : sizeof(rec.text));
	return 0;
}

struct completion write_gate;
bool write_entered;

int slow_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	write_entered = true;
	wait_for_completion(&write_gate);
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

constinit struct ctl_table_poll test_poll = {ATOMIC_INIT(0), __WAIT_QUEUE_HEAD_INITIALIZER(test_poll.wait)};

struct ctl_table ovt_table[] = {
	{.procname = "rw", .data = &v_rw, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
	{.procname = "rg", .data = &v_rg, .maxlen = sizeof(int), .mode = 0640, .proc_handler = proc_dointvec},
	{.procname = "ro", .data = &v_ro, .maxlen = sizeof(int), .mode = 0444, .proc_handler = proc_dointvec},
	{.procname = "wo", .data = &v_wo, .maxlen = sizeof(int), .mode = 0200, .proc_handler = proc_dointvec},
	{.procname = "rec", .mode = 0666, .proc_handler = recording_handler},
	{.procname = "polled",
	 .data = &v_polled,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec,
	 .poll = &test_poll},
	{.procname = "slow", .data = &v_rw, .maxlen = sizeof(int), .mode = 0644, .proc_handler = slow_handler},
	{},
};

// The test table under /proc/sys/ovt for the scope.
struct ovt_registration {
	struct ctl_table_header *h = register_sysctl("ovt", ovt_table);
	~ovt_registration() { unregister_sysctl_table(h); }
	void drop()
	{
		unregister_sysctl_table(h);
		h = nullptr;
	}
};

void group0_member(struct cred *c)
{
	qfxtest::user1000(c);
	struct group_info *gi = groups_alloc(2);
	gi->gid[0] = kgid_t{0};
	gi->gid[1] = kgid_t{5};
	groups_sort(gi);
	set_groups(c, gi);
	put_group_info(gi);
}

void egid0(struct cred *c)
{
	qfxtest::user1000(c);
	c->egid = kgid_t{0};
}

// With every capability but running as uid 1000: capabilities do not
// count here.
void capable_user(struct cred *c)
{
	qfxtest::user1000(c);
	c->cap_effective = c->cap_permitted = CAP_FULL_SET;
}

} // namespace

// Open for reading and for writing in each class: only the entry's mode
// decides, shifted by class, never the inode's owner or a capability;
// executing a /proc/sys file is refused even to the superuser.
OVTEST(proc_sysctl, permission_classes)
{
	ovt_registration reg;
	ASSERT_NE(reg.h, nullptr);
	mount m;
	static const struct {
		const char *who;
		void (*shape)(struct cred *);
		// Per file rw, rg, ro, wo: read allowed, write allowed.
		const char *allowed;
	} classes[] = {
		{"root", nullptr, "RW RW R. .W"},
		{"group 0 member", group0_member, "R. R. R. .."},
		{"egid 0", egid0, "R. R. R. .."},
		{"other", qfxtest::user1000, "R. .. R. .."},
		{"capable other", capable_user, "R. .. R. .."},
	};
	static const char *const names[] = {"sys/ovt/rw", "sys/ovt/rg", "sys/ovt/ro", "sys/ovt/wo"};
	for (const auto &c : classes) {
		t->context = c.who;
		auto check = [&] {
			for (unsigned int i = 0; i < 4; i++) {
				bool can_read = c.allowed[i * 3] == 'R', can_write = c.allowed[i * 3 + 1] == 'W';
				struct file *r = m.open(names[i], O_RDONLY);
				struct file *w = m.open(names[i], O_WRONLY);
				EXPECT_EQ(IS_ERR(r) ? PTR_ERR(r) : 0L, can_read ? 0L : long(-EACCES));
				EXPECT_EQ(IS_ERR(w) ? PTR_ERR(w) : 0L, can_write ? 0L : long(-EACCES));
				if (!IS_ERR(r))
					mount::close(r);
				if (!IS_ERR(w))
					mount::close(w);
			}
		};
		if (c.shape) {
			qfxtest::as_cred as(c.shape);
			check();
		} else {
			check();
		}
	}
	t->context = nullptr;

	struct path p;
	ASSERT_EQ(vfs_path_lookup(m.mnt->mnt_root, m.mnt, "sys/ovt/rw", 0, &p), 0);
	EXPECT_EQ(inode_permission(d_inode(p.dentry), MAY_EXEC), -EACCES);
	struct kstat st;
	EXPECT_EQ(vfs_getattr(&p, &st, 0, 0), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFREG | 0644));
	path_put(&p);

	// A file opened while allowed is refused at the read or write once the
	// caller no longer is: -EPERM, not -EACCES.
	struct file *f = m.open("sys/ovt/rw", O_RDWR);
	ASSERT_TRUE(!IS_ERR(f));
	{
		qfxtest::as_cred as(qfxtest::user1000);
		loff_t pos = 0;
		char buf[8];
		EXPECT_EQ(vfs_write(f, ovtest_user("7"), 1, &pos), -EPERM);
		EXPECT_EQ(vfs_read(f, ovtest_user(buf), sizeof(buf), &pos), 2);
	}
	mount::close(f);
	EXPECT_EQ(v_rw, 1);
}

// A handler gets the written bytes with a NUL after them and their count;
// a request of 4 MiB is refused before any handler runs.
OVTEST(proc_sysctl, handler_buffer_and_size_limit)
{
	ovt_registration reg;
	mount m;
	rec = {};
	EXPECT_EQ(m.write("sys/ovt/rec", "5"), 1);
	EXPECT_EQ(rec.calls, 1);
	EXPECT_EQ(rec.write, 1);
	EXPECT_EQ(rec.len, 1u);
	EXPECT_EQ(memcmp(rec.text, "5", 2), 0);

	struct file *f = m.open("sys/ovt/rec", O_RDONLY);
	ASSERT_TRUE(!IS_ERR(f));
	loff_t pos = 0;
	static char small[8];
	EXPECT_EQ(vfs_read(f, ovtest_user(small), 4U << 20, &pos), -ENOMEM);
	EXPECT_EQ(rec.calls, 1);
	EXPECT_EQ(vfs_read(f, ovtest_user(small), sizeof(small), &pos), 8);
	EXPECT_EQ(rec.calls, 2);
	EXPECT_EQ(rec.len, sizeof(small));
	mount::close(f);
}

// Poll: nothing new (0x145) until the owner signals a change (0x4b, once);
// once the table is being removed the file reports 0x18 and its reads
// fail.
OVTEST(proc_sysctl, poll_change_and_removal)
{
	ovt_registration reg;
	mount m;
	struct file *f = m.open("sys/ovt/polled", O_RDONLY);
	ASSERT_TRUE(!IS_ERR(f));
	struct file *plain = m.open("sys/ovt/rw", O_RDONLY);
	ASSERT_TRUE(!IS_ERR(plain));
	EXPECT_EQ(vfs_poll(f, nullptr), __poll_t(0x145));
	proc_sys_poll_notify(&test_poll);
	EXPECT_EQ(vfs_poll(f, nullptr), __poll_t(0x4b));
	EXPECT_EQ(vfs_poll(f, nullptr), __poll_t(0x145));
	EXPECT_EQ(vfs_poll(plain, nullptr), __poll_t(0x145));
	reg.drop();
	EXPECT_EQ(vfs_poll(f, nullptr), __poll_t(0x18));
	char buf[8];
	loff_t pos = 0;
	EXPECT_EQ(vfs_read(f, ovtest_user(buf), sizeof(buf), &pos), -ENOENT);
	mount::close(f);
	mount::close(plain);
	EXPECT_EQ(PTR_ERR(m.open("sys/ovt/rw")), -ENOENT);
}

namespace {
struct ctl_table_header *slow_header;
bool unregistered;
long write_result;
} // namespace

// Unregistering the table while a write through its file runs returns
// only once the write has left the handler.
OVTEST(proc_sysctl, unregistration_waits_for_a_write)
{
	actors::scene s;
	proctest::shared_mount sm;
	init_completion(&write_gate);
	write_entered = unregistered = false;
	v_rw = 1;
	slow_header = register_sysctl("ovt", ovt_table);
	ASSERT_NE(slow_header, nullptr);
	s.run(s.A, [] { write_result = proctest::pm->write("sys/ovt/slow", "9\n"); });
	EXPECT_TRUE(write_entered);
	s.run(s.B, [] {
		unregister_sysctl_table(slow_header);
		unregistered = true;
	});
	EXPECT_TRUE(s.B.busy());
	EXPECT_FALSE(unregistered);
	complete(&write_gate);
	actors::settle();
	EXPECT_TRUE(unregistered);
	EXPECT_EQ(write_result, 2);
	EXPECT_EQ(v_rw, 9);
	v_rw = 1;
}

namespace {

// A listing that takes at most limit names per call.
struct limited_listing : proctest::listing {
	int limit;
	explicit limited_listing(int n) : limit(n) { ctx.actor = emit_limited; }
	static bool emit_limited(struct dir_context *ctx, const char *name, int namelen, loff_t pos, u64 ino,
				 unsigned int type)
	{
		auto *l = static_cast<limited_listing *>(container_of(ctx, struct proctest::listing, ctx));
		if (l->limit-- <= 0)
			return false;
		return emit(ctx, name, namelen, pos, ino, type);
	}
};

} // namespace

// A listing split over two calls goes on with the next entry, by name.
OVTEST(proc_sysctl, listing_in_two_calls)
{
	ovt_registration reg;
	mount m;
	struct file *dir = m.open("sys/ovt", O_RDONLY | O_DIRECTORY);
	ASSERT_TRUE(!IS_ERR(dir));
	limited_listing first(4);
	EXPECT_EQ(iterate_dir(dir, &first.ctx), 0);
	EXPECT_STREQ(first.names, ". .. polled rec");
	limited_listing rest(100);
	rest.ctx.pos = 0;
	EXPECT_EQ(iterate_dir(dir, &rest.ctx), 0);
	EXPECT_STREQ(rest.names, "rg ro rw slow wo");
	mount::close(dir);
}

namespace {

// Two sets of one root; the test says which one the caller is in.
struct ctl_table_root two_root;
struct ctl_table_set set_a, set_b;
struct ctl_table_set *callers_set;

struct ctl_table_set *two_lookup(struct ctl_table_root *)
{
	return callers_set;
}

int two_is_seen(struct ctl_table_set *set)
{
	return set == callers_set;
}

int in_a = 11, in_b = 22;
struct ctl_table table_a[] = {
	{.procname = "x", .data = &in_a, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec}, {}};
struct ctl_table table_b[] = {
	{.procname = "x", .data = &in_b, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec}, {}};

} // namespace

// Each set sees its own entry under the same name: the dentry cached for
// one set is never handed to a caller of the other.
OVTEST(proc_sysctl, sets_see_their_own_entry)
{
	// The directory is the common tree's; the sets' entries link into it.
	static struct ctl_table empty[1];
	struct ctl_table_header *common = register_sysctl("ovtns", empty);
	ASSERT_NE(common, nullptr);
	two_root.lookup = two_lookup;
	setup_sysctl_set(&set_a, &two_root, two_is_seen);
	setup_sysctl_set(&set_b, &two_root, two_is_seen);
	struct ctl_table_header *ha = __register_sysctl_table(&set_a, "ovtns", table_a);
	struct ctl_table_header *hb = __register_sysctl_table(&set_b, "ovtns", table_b);
	ASSERT_NE(ha, nullptr);
	ASSERT_NE(hb, nullptr);
	mount m;
	char text[16];
	callers_set = &set_a;
	EXPECT_EQ(m.read("sys/ovtns/x", text, sizeof(text)), 3);
	EXPECT_STREQ(text, "11\n");
	callers_set = &set_b;
	EXPECT_EQ(m.read("sys/ovtns/x", text, sizeof(text)), 3);
	EXPECT_STREQ(text, "22\n");
	proctest::listing l;
	EXPECT_EQ(m.list("sys/ovtns", &l), 0);
	EXPECT_STREQ(l.names, ". .. x");
	callers_set = &set_a;
	EXPECT_EQ(m.read("sys/ovtns/x", text, sizeof(text)), 3);
	EXPECT_STREQ(text, "11\n");
	callers_set = nullptr;
	unregister_sysctl_table(ha);
	unregister_sysctl_table(hb);
	retire_sysctl_set(&set_a);
	retire_sysctl_set(&set_b);
	unregister_sysctl_table(common);
}

// "sysctl." and "sysctl/" words write their value; a missing entry, a
// read-only one and an empty value are reported, and the rest still go in.
OVTEST(proc_sysctl, boot_words)
{
	ovt_registration reg;
	char *saved = saved_command_line;
	char line[] = "quiet sysctl.ovt.rw=9 sysctl/ovt/rg=8 sysctl.ovt.nosuch=1 sysctl.ovt.ro=1 "
		      "sysctl.ovt.wo= sysctlx.ovt.rw=3 sysctl.ovt.polled=x";
	saved_command_line = line;
	ovtest_capture_start();
	do_sysctl_args();
	ovtest_capture_stop();
	saved_command_line = saved;
	EXPECT_EQ(v_rw, 9);
	EXPECT_EQ(v_rg, 8);
	EXPECT_EQ(v_ro, 3);
	EXPECT_EQ(v_wo, 4);
	EXPECT_LOGGED("Failed to set sysctl parameter 'ovt.nosuch=1': parameter not found\n");
	EXPECT_LOGGED("Failed to set sysctl parameter 'ovt.ro=1': permission denied (read-only?)\n");
	EXPECT_LOGGED("Failed to set sysctl parameter 'ovt.polled=x': invalid value\n");
	EXPECT_LOGGED("sysctl.ovt.wo");
	v_rw = 1;
	v_rg = 2;
}
