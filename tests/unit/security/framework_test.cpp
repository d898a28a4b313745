// The security framework: how the boot options order and enable the
// modules and size their blobs, and how the wrappers walk the hook lists
// (first non-zero answer wins, the hooks with rules of their own).
#include "ovtest.h"
#include "cred_fixture.h"
#include "hook_fixture.h"

#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "security/qfx_internal.h"

namespace {

int no_init(void)
{
	return 0;
}

// A module table like the built-in one (capability first; AppArmor the
// exclusive legacy major with blobs; Yama) and the order start-up gives it.
struct module_table {
	struct qfx_blob_sizes apparmor_blobs = {.lbs_cred = 4, .lbs_file = 8, .lbs_task = 24};
	struct qfx_blob_sizes other_blobs = {.lbs_cred = 4, .lbs_inode = 16};
	int apparmor_enabled = 1;
	struct qfx_info table[4];
	struct qfx_info *ordered[5] = {};
	struct qfx_blob_sizes totals = {};
	struct qfx_boot boot = {};

	module_table(const char *major, const char *order, int apparmor_on, bool with_other)
	{
		apparmor_enabled = apparmor_on;
		table[0] = {.name = "capability", .order = QFX_ORDER_FIRST, .init = no_init};
		table[1] = {.name = "apparmor",
			    .order = QFX_ORDER_MUTABLE,
			    .flags = QFX_FLAG_LEGACY_MAJOR | QFX_FLAG_EXCLUSIVE,
			    .enabled = &apparmor_enabled,
			    .init = no_init,
			    .blobs = &apparmor_blobs};
		table[2] = {.name = "yama", .order = QFX_ORDER_MUTABLE, .init = no_init};
		// An exclusive module of the order text besides AppArmor.
		table[3] = {.name = "smack",
			    .order = QFX_ORDER_MUTABLE,
			    .flags = QFX_FLAG_EXCLUSIVE,
			    .init = no_init,
			    .blobs = &other_blobs};
		boot.chosen_major = major;
		boot.chosen_order = order;
		boot.ordered = ordered;
		boot.totals = &totals;
		qfx_order_and_prepare(table, table + (with_other ? 4 : 3), &boot);
	}

	// "name,name..." of the ordered modules, with "-" before a disabled one.
	const char *order_text(char *buf, size_t n)
	{
		buf[0] = 0;
		for (int i = 0; i < boot.last; i++) {
			size_t len = strlen(buf);
			snprintf(buf + len, n - len, "%s%s%s", i ? "," : "", qfx_is_enabled(ordered[i]) ? "" : "-",
				 ordered[i]->name);
		}
		return buf;
	}
};

} // namespace

OVTEST(qfx, boot_options_order_and_enable_the_modules)
{
	static const struct {
		const char *name;
		const char *security, *qfx;
		int apparmor;
		bool other;
		const char *order;
		int cred, file, inode, task;
	} cases[] = {
		{"no options", nullptr, nullptr, 1, false, "capability,yama,apparmor", 4, 8, 0, 24},
		{"qfx=apparmor", nullptr, "apparmor", 1, false, "capability,apparmor", 4, 8, 0, 24},
		{"qfx=yama,yama", nullptr, "yama,yama", 1, false, "capability,yama", 0, 0, 0, 0},
		{"qfx=capability", nullptr, "capability", 1, false, "capability", 0, 0, 0, 0},
		{"qfx= empty", nullptr, "", 1, false, "capability", 0, 0, 0, 0},
		{"security=yama", "yama", nullptr, 1, false, "capability,yama,-apparmor", 0, 0, 0, 0},
		{"security=apparmor", "apparmor", nullptr, 1, false, "capability,yama,apparmor", 4, 8, 0, 24},
		{"security=apparmor with qfx=yama", "apparmor", "yama", 1, false, "capability,yama", 0, 0, 0, 0},
		{"apparmor=0", nullptr, nullptr, 0, false, "capability,yama,-apparmor", 0, 0, 0, 0},
		{"a second exclusive module", nullptr, "apparmor,smack", 1, true, "capability,apparmor,-smack", 4, 8, 0,
		 24},
		{"inode blobs start after the free record", nullptr, "smack,apparmor", 1, true,
		 "capability,smack,-apparmor", 4, 0, 24, 0},
	};
	for (const auto &c : cases) {
		module_table m(c.security, c.qfx, c.apparmor, c.other);
		char buf[96];
		const char *got = m.order_text(buf, sizeof(buf));
		bool ok = !strcmp(got, c.order) && m.totals.lbs_cred == c.cred && m.totals.lbs_file == c.file &&
			  m.totals.lbs_inode == c.inode && m.totals.lbs_task == c.task;
		if (!ok)
			ovtest_printf("  case \"%s\": %s cred %d file %d inode %d task %d\n", c.name, got,
				      m.totals.lbs_cred, m.totals.lbs_file, m.totals.lbs_inode, m.totals.lbs_task);
		EXPECT_TRUE(ok);
	}
	// The module left out of the order is disabled, and so are AppArmor's
	// blob offsets never assigned when it is off.
	module_table off(nullptr, nullptr, 0, false);
	EXPECT_EQ(off.apparmor_blobs.lbs_task, 24);
	module_table on(nullptr, nullptr, 1, false);
	EXPECT_EQ(on.apparmor_blobs.lbs_task, 0);
	EXPECT_EQ(on.apparmor_blobs.lbs_file, 0);
	module_table smack(nullptr, "smack", 1, true);
	EXPECT_EQ(smack.other_blobs.lbs_inode, 8);
	EXPECT_EQ(smack.other_blobs.lbs_cred, 0);
}

OVTEST(qfx, debug_lines_tell_how_the_order_came_about)
{
	ovtest_capture_start();
	{
		module_table m("yama", nullptr, 1, false);
		(void)m;
	}
	EXPECT_FALSE(ovtest_captured_contains("QFX: "));
	static const struct {
		const char *security, *qfx;
		const char *line;
	} cases[] = {
		{"yama", nullptr, "QFX: security=yama disabled: apparmor"},
		{nullptr, "apparmor", "QFX: cmdline disabled: yama"},
		{nullptr, "capability", "QFX: cmdline ignored: capability"},
		{nullptr, nullptr, "QFX: builtin ignored: lockdown"},
		{nullptr, nullptr, "QFX: first ordering: capability (enabled)"},
		{nullptr, nullptr, "QFX: exclusive chosen: apparmor"},
		{"apparmor", "yama", "QFX: security= is ignored because it is superseded by qfx="},
	};
	for (const auto &c : cases) {
		ovtest_capture_start();
		{
			// Debug output on for this ordering alone.
			struct qfx_blob_sizes totals = {};
			int aa = 1;
			struct qfx_blob_sizes aa_blobs = {};
			struct qfx_info table[3] = {
				{.name = "capability", .order = QFX_ORDER_FIRST, .init = no_init},
				{.name = "apparmor",
				 .order = QFX_ORDER_MUTABLE,
				 .flags = QFX_FLAG_LEGACY_MAJOR | QFX_FLAG_EXCLUSIVE,
				 .enabled = &aa,
				 .init = no_init,
				 .blobs = &aa_blobs},
				{.name = "yama", .order = QFX_ORDER_MUTABLE, .init = no_init},
			};
			struct qfx_info *ordered[4] = {};
			struct qfx_boot boot = {.chosen_major = c.security,
						.chosen_order = c.qfx,
						.debug = true,
						.ordered = ordered,
						.totals = &totals};
			qfx_order_and_prepare(table, table + 3, &boot);
		}
		EXPECT_LOGGED(c.line);
	}
}

OVTEST(qfx, names_list_skips_a_repeat_of_the_last_name)
{
	char *saved = qfx_names;
	qfx_names = nullptr;
	static const char *const names[] = {"capability", "yama", "yama", "capability"};
	for (const char *n : names)
		EXPECT_EQ(qfx_append(n), 0);
	EXPECT_STREQ(qfx_names, "capability,yama,capability");
	kfree(qfx_names);
	qfx_names = saved;
}

namespace {

int calls[3];

struct rename_call {
	const struct path *old_dir, *new_dir;
	struct dentry *old_dentry, *new_dentry;
};
rename_call renames[3];
int rename_count;
int rename_refusal;

int record_rename(const struct path *od, struct dentry *o, const struct path *nd, struct dentry *n)
{
	if (rename_count < 3)
		renames[rename_count] = {od, nd, o, n};
	rename_count++;
	return rename_refusal;
}

} // namespace

OVTEST(qfx, int_hooks_stop_at_the_first_non_zero_answer)
{
	static const struct {
		int first, second;
		int ret, second_calls;
	} cases[] = {
		{0, 0, 0, 1},
		{0, -EACCES, -EACCES, 1},
		{-EPERM, -EACCES, -EPERM, 0},
		{1, -EACCES, 1, 0}, // a positive answer ends the walk too
	};
	static int first_answer, second_answer;
	for (const auto &c : cases) {
		first_answer = c.first;
		second_answer = c.second;
		calls[1] = 0;
		qfxtest::hook a(QFX_HOOK_INIT(path_chroot, [](const struct path *) { return first_answer; }));
		qfxtest::hook b(QFX_HOOK_INIT(path_chroot, [](const struct path *) {
			calls[1]++;
			return second_answer;
		}));
		struct path p = {};
		EXPECT_EQ(security_path_chroot(&p), c.ret);
		EXPECT_EQ(calls[1], c.second_calls);
	}
	// No module registers the hook: its default.
	struct path p = {};
	EXPECT_EQ(security_path_chroot(&p), 0);
	EXPECT_EQ(security_locked_down(LOCKDOWN_MODULE_PARAMETERS), 0);
}

OVTEST(qfx, prctl_options_no_module_handles_give_enosys)
{
	static int answer;
	// Capability and Yama do not know the option.
	EXPECT_EQ(security_task_prctl(0x7fff, 0, 0, 0, 0), -ENOSYS);
	static const struct {
		int answer, ret;
	} cases[] = {{-ENOSYS, -ENOSYS}, {0, 0}, {-EINVAL, -EINVAL}, {5, 5}};
	for (const auto &c : cases) {
		answer = c.answer;
		qfxtest::hook h(
			QFX_HOOK_INIT(task_prctl, [](int option, unsigned long, unsigned long, unsigned long,
						     unsigned long) { return option == 0x7fff ? answer : -ENOSYS; }));
		EXPECT_EQ(security_task_prctl(0x7fff, 0, 0, 0, 0), c.ret);
	}
	// A module that handled an option (0) does not hide a later refusal.
	qfxtest::hook yes(QFX_HOOK_INIT(
		task_prctl, [](int, unsigned long, unsigned long, unsigned long, unsigned long) { return 0; }));
	qfxtest::hook no(QFX_HOOK_INIT(
		task_prctl, [](int, unsigned long, unsigned long, unsigned long, unsigned long) { return -EPERM; }));
	EXPECT_EQ(security_task_prctl(0x7fff, 0, 0, 0, 0), -EPERM);
}

OVTEST(qfx, exchange_rename_asks_both_ways_swapped_pair_first)
{
	static struct inode io, in, priv;
	priv.i_flags = IFLAG_PRIVATE;
	static struct dentry old_d, new_d;
	old_d.d_inode = &io;
	new_d.d_inode = &in;
	struct path old_dir = {}, new_dir = {};
	qfxtest::hook h(QFX_HOOK_INIT(path_rename, record_rename));
	static const struct {
		unsigned int flags;
		int refusal;
		int ret, count;
	} cases[] = {{0, 0, 0, 1}, {2, 0, 0, 2}, {2, -EACCES, -EACCES, 1}, {1, 0, 0, 1}};
	for (const auto &c : cases) {
		rename_count = 0;
		rename_refusal = c.refusal;
		EXPECT_EQ(security_path_rename(&old_dir, &old_d, &new_dir, &new_d, c.flags), c.ret);
		EXPECT_EQ(rename_count, c.count);
		// The last call is in the caller's order; an exchange's first is
		// swapped.
		if (c.flags & 2) {
			EXPECT_TRUE(renames[0].old_dir == &new_dir && renames[0].old_dentry == &new_d);
			EXPECT_TRUE(renames[0].new_dir == &old_dir && renames[0].new_dentry == &old_d);
		}
		const rename_call &last = renames[c.count - 1];
		if (!c.refusal)
			EXPECT_TRUE(last.old_dentry == &old_d && last.new_dentry == &new_d);
	}
	// Kernel-private inodes are not the modules' concern.
	rename_count = 0;
	new_d.d_inode = &priv;
	new_d.d_flags = DENTRY_TYPE_REGULAR;
	EXPECT_EQ(security_path_rename(&old_dir, &old_d, &new_dir, &new_d, 2), 0);
	EXPECT_EQ(rename_count, 0);
	// A negative target is not looked at.
	new_d.d_flags = DENTRY_TYPE_MISS;
	EXPECT_EQ(security_path_rename(&old_dir, &old_d, &new_dir, &new_d, 0), 0);
	EXPECT_EQ(rename_count, 1);
}

OVTEST(qfx, setxattr_falls_back_to_the_capability_rule)
{
	static struct inode ino, priv;
	priv.i_flags = IFLAG_PRIVATE;
	static struct dentry d, pd;
	d.d_inode = &ino;
	pd.d_inode = &priv;
	qfxtest::as_cred user(qfxtest::user1000);
	// No module decides: security attributes need CAP_SYS_ADMIN, the
	// capability attribute is checked when its value is converted.
	EXPECT_EQ(security_inode_setxattr(&d, "security.label", "x", 1, 0), -EPERM);
	EXPECT_EQ(security_inode_setxattr(&d, "security.capability", "x", 1, 0), 0);
	EXPECT_EQ(security_inode_setxattr(&d, "user.note", "x", 1, 0), 0);
	EXPECT_EQ(security_inode_removexattr(&d, "security.label"), -EPERM);
	EXPECT_EQ(security_inode_removexattr(&d, "security.capability"), -EPERM);
	EXPECT_EQ(security_inode_setxattr(&pd, "security.label", "x", 1, 0), 0);
	EXPECT_EQ(security_inode_removexattr(&pd, "security.label"), 0);
	{
		// A module that decides replaces the rule.
		qfxtest::hook allow(QFX_HOOK_INIT(
			inode_setxattr, [](struct dentry *, const char *, const void *, size_t, int) { return 0; }));
		EXPECT_EQ(security_inode_setxattr(&d, "security.label", "x", 1, 0), 0);
	}
}

OVTEST(qfx, process_attributes_go_to_one_module)
{
	char *value = nullptr;
	// A module that keeps none refuses; without a name the first module
	// that keeps them (AppArmor) answers.
	EXPECT_EQ(security_getprocattr(current, "yama", "current", &value), -EINVAL);
	EXPECT_EQ(security_setprocattr("yama", "current", nullptr, 0), -EINVAL);
	ASSERT_EQ(security_getprocattr(current, nullptr, "current", &value), 11);
	EXPECT_STREQ(value, "unconfined\n");
	kfree(value);
	static int first_calls, second_calls;
	first_calls = second_calls = 0;
	qfxtest::hook a(QFX_HOOK_INIT(getprocattr, [](struct task_struct *, const char *, char **) {
		first_calls++;
		return 1;
	}));
	qfxtest::hook b(QFX_HOOK_INIT(getprocattr, [](struct task_struct *, const char *, char **) {
		second_calls++;
		return 2;
	}));
	b.entry.qfx = "other";
	static const struct {
		const char *qfx;
		int ret, first, second;
	} cases[] = {{"test", 1, 1, 0}, {"other", 2, 1, 1}, {"test", 1, 2, 1}, {"nobody", -EINVAL, 2, 1}};
	for (const auto &c : cases) {
		EXPECT_EQ(security_getprocattr(current, c.qfx, "current", &value), c.ret);
		EXPECT_EQ(first_calls, c.first);
		EXPECT_EQ(second_calls, c.second);
	}
}

// The heads keep the catalogue's order: the first and last hook of each
// family, and those that sit apart from their neighbours' kind, at their
// places, and the 229 heads in all, with sb_reconfigure after them.
OVTEST(qfx, the_heads_follow_the_catalogue)
{
#define HEAD(name)                                                                            \
	{                                                                                     \
#name, offsetof(struct security_hook_heads, name) / sizeof(struct hlist_head) \
	}
	static const struct {
		const char *name;
		size_t at;
	} heads[] = {
		HEAD(binder_set_context_mgr),
		HEAD(ptrace_access_check),
		HEAD(quotactl),
		HEAD(syslog),
		HEAD(vm_enough_memory),
		HEAD(bprm_creds_for_exec),
		HEAD(fs_context_dup),
		HEAD(sb_remount),
		HEAD(sb_mount),
		HEAD(move_mount),
		HEAD(dentry_create_files_as),
		HEAD(path_unlink),
		HEAD(path_notify),
		HEAD(inode_alloc_security),
		HEAD(inode_post_setxattr),
		HEAD(inode_getsecurity),
		HEAD(kernfs_init_security),
		HEAD(file_permission),
		HEAD(file_ioctl),
		HEAD(file_lock),
		HEAD(file_open),
		HEAD(task_alloc),
		HEAD(kernel_module_request),
		HEAD(kernel_post_read_file),
		HEAD(task_getsecid),
		HEAD(task_prlimit),
		HEAD(task_prctl),
		HEAD(task_to_inode),
		HEAD(ipc_permission),
		HEAD(sem_semop),
		HEAD(netlink_send),
		HEAD(ismaclabel),
		HEAD(inode_getsecctx),
		HEAD(unix_stream_connect),
		HEAD(sctp_sk_clone),
		HEAD(xfrm_policy_alloc_security),
		HEAD(xfrm_decode_session),
		HEAD(key_alloc),
		HEAD(key_getsecurity),
		HEAD(audit_rule_init),
		HEAD(audit_rule_free),
		HEAD(bpf),
		HEAD(bpf_prog_free_security),
		HEAD(locked_down),
		HEAD(perf_event_open),
		HEAD(perf_event_write),
		HEAD(sb_reconfigure),
	};
#undef HEAD
	static const size_t want[] = {0,   4,	9,   11,  13,  14,  19,	 25,  29,  35,	37,  38,  49,  50,  67,	 73,
				      79,  80,	83,  88,  93,  94,  103, 107, 113, 117, 123, 124, 125, 144, 145, 149,
				      156, 157, 196, 197, 207, 208, 211, 212, 215, 216, 222, 223, 224, 228, 229};
	static_assert(ARRAY_SIZE(heads) == ARRAY_SIZE(want));
	for (size_t i = 0; i < ARRAY_SIZE(heads); i++) {
		t->context = heads[i].name;
		EXPECT_EQ(heads[i].at, want[i]);
	}
	EXPECT_EQ(sizeof(struct security_hook_heads) / sizeof(struct hlist_head), size_t(230));
}
