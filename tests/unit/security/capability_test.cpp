// The capability module: capability checks across user namespaces, the
// capability sets an exec computes from set-uid-root files, file
// capabilities, no_new_privs and ambient sets, the file-capability
// formats, and its prctl options.
#include "ovtest.h"
#include "cred_fixture.h"
#include "../../../fs/mount_internal.h"

#include <ovrin/binfmts.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/xattr.h>
#include "../kernel/audit_fixture.h"
#include "../mm/slab_hooks.h"
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/prctl.h>
#include <uapi/ovrin/securebits.h>

using qfxtest::as_cred;
using qfxtest::caps;

namespace {

constexpr u64 ALL_CAPS = CAP_FULL_SET.val;
constexpr u64 NET_RAW = 1ULL << 13;
constexpr u64 NET_BIND = 1ULL << 10;

int fixture_xattr_get(const struct xattr_handler *handler, struct dentry *, struct inode *inode, const char *suffix,
		      void *value, size_t size)
{
	auto *xattrs = static_cast<struct simple_xattrs *>(inode->i_private);
	return simple_xattr_get(xattrs, xattr_full_name(handler, suffix), value, size);
}

constinit const struct xattr_handler fixture_security_handler = {
	.prefix = XATTR_SECURITY_PREFIX,
	.get = fixture_xattr_get,
};

constinit const struct xattr_handler *const fixture_handlers[] = {&fixture_security_handler, nullptr};

// A program file on a plain mount of the caller's namespace whose file
// system keeps "security." attributes in memory, with the attribute the
// case gives it.
struct exec_file {
	struct super_block sb;
	struct inode inode;
	struct dentry dentry;
	struct mount mnt;
	struct file file;
	struct simple_xattrs xattrs;

	exec_file()
	{
		memset(static_cast<void *>(this), 0, sizeof(*this));
		sb.s_xattr = fixture_handlers;
		sb.s_user_ns = &init_user_ns;
		mnt.mnt.mnt_sb = &sb;
		mnt.mnt_ns = current_mnt_ns();
		inode.i_sb = &sb;
		inode.i_opflags = IOPF_XATTR;
		inode.i_private = &xattrs;
		simple_xattrs_init(&xattrs);
		dentry.d_inode = &inode;
		dentry.d_sb = &sb;
		file.f_path.mnt = &mnt.mnt;
		file.f_path.dentry = &dentry;
	}
	~exec_file() { simple_xattrs_free(&xattrs); }
	int set(const char *name, const void *value, size_t size)
	{
		return simple_xattr_set(&xattrs, name, value, size, 0, nullptr);
	}
};

// A "security.capability" value: revision, effective flag, sets, root.
struct fcaps {
	u32 revision; // 0: no attribute
	bool effective;
	u64 permitted, inheritable;
	u32 rootid;
	int size; // 0: the revision's own size
};

int put_words(u8 *out, const fcaps &f)
{
	u32 w[6] = {f.revision | (f.effective ? VFS_CAP_FLAGS_EFFECTIVE : 0u),
		    u32(f.permitted),
		    u32(f.inheritable),
		    u32(f.permitted >> 32),
		    u32(f.inheritable >> 32),
		    f.rootid};
	memcpy(out, w, sizeof(w));
	if (f.size)
		return f.size;
	return f.revision == VFS_CAP_REVISION_1 ? 12 : f.revision == VFS_CAP_REVISION_2 ? 20 : 24;
}

struct exec_case {
	const char *name;
	// The caller.
	u32 uid;
	u64 pI, pP, pA;
	unsigned int securebits;
	// The program: set-uid root, its attribute, no_new_privs.
	bool setuid_root;
	fcaps file;
	bool nnp;
	// What the exec gives.
	int ret;
	u64 nP, nE, nA;
	u32 euid;
	bool secure;
	// Capabilities the caller's bounding set lacks.
	u64 bset_drop = 0;
};

const exec_case exec_cases[] = {
	{"set-uid root run by a user", 1000, 0, 0, 0, 0, true, {}, false, 0, ALL_CAPS, ALL_CAPS, 0, 0, true},
	{"root runs a plain program", 0, 0, ALL_CAPS, 0, 0, false, {}, false, 0, ALL_CAPS, ALL_CAPS, 0, 0, false},
	{"root without root privileges (securebit)",
	 0,
	 0,
	 ALL_CAPS,
	 0,
	 SECBIT_NOROOT,
	 false,
	 {},
	 false,
	 0,
	 0,
	 0,
	 0,
	 0,
	 false},
	{"a user runs a plain program", 1000, 0, 0, 0, 0, false, {}, false, 0, 0, 0, 0, 1000, false},
	{"effective file capability",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 false,
	 {VFS_CAP_REVISION_2, true, NET_RAW, 0, 0, 0},
	 false,
	 0,
	 NET_RAW,
	 NET_RAW,
	 0,
	 1000,
	 true},
	{"file capability without the effective flag",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 false,
	 {VFS_CAP_REVISION_2, false, NET_RAW, 0, 0, 0},
	 false,
	 0,
	 NET_RAW,
	 0,
	 0,
	 1000,
	 true},
	{"inheritable file capability meets the caller's",
	 1000,
	 NET_BIND,
	 0,
	 0,
	 0,
	 false,
	 {VFS_CAP_REVISION_2, true, 0, NET_BIND | NET_RAW, 0, 0},
	 false,
	 0,
	 NET_BIND,
	 NET_BIND,
	 0,
	 1000,
	 true},
	{"set-uid root with effective capabilities raises only those",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 true,
	 {VFS_CAP_REVISION_2, true, NET_RAW, 0, 0, 0},
	 false,
	 0,
	 NET_RAW,
	 NET_RAW,
	 0,
	 0,
	 true},
	{"set-uid root under no_new_privs", 1000, 0, 0, 0, 0, true, {}, true, 0, 0, 0, 0, 1000, true},
	{"file capabilities under no_new_privs",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 false,
	 {VFS_CAP_REVISION_2, true, NET_RAW, 0, 0, 0},
	 true,
	 0,
	 0,
	 NET_RAW & 0,
	 0,
	 1000,
	 true},
	{"ambient capabilities survive a plain exec",
	 1000,
	 NET_RAW,
	 NET_RAW,
	 NET_RAW,
	 0,
	 false,
	 {},
	 false,
	 0,
	 NET_RAW,
	 NET_RAW,
	 NET_RAW,
	 1000,
	 false},
	{"ambient capabilities end at a set-uid exec",
	 1000,
	 NET_RAW,
	 NET_RAW,
	 NET_RAW,
	 0,
	 true,
	 {},
	 false,
	 0,
	 ALL_CAPS,
	 ALL_CAPS,
	 0,
	 0,
	 true},
	{"ambient capabilities end at a file-capability exec",
	 1000,
	 NET_RAW,
	 NET_RAW,
	 NET_RAW,
	 0,
	 false,
	 {VFS_CAP_REVISION_2, false, NET_BIND, 0, 0, 0},
	 false,
	 0,
	 NET_BIND,
	 0,
	 0,
	 1000,
	 true},
	{"revision 1 grants only capabilities 0..31",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 false,
	 {VFS_CAP_REVISION_1, false, ALL_CAPS, 0, 0, 0},
	 false,
	 0,
	 0xffffffffULL,
	 0,
	 0,
	 1000,
	 true},
	{"revision 3 for root of this namespace",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 false,
	 {VFS_CAP_REVISION_3, true, NET_RAW, 0, 0, 0},
	 false,
	 0,
	 NET_RAW,
	 NET_RAW,
	 0,
	 1000,
	 true},
	{"revision 3 whose root is no root here is ignored",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 false,
	 {VFS_CAP_REVISION_3, true, NET_RAW, 0, 1000, 0},
	 false,
	 0,
	 0,
	 0,
	 0,
	 1000,
	 false},
	{"a revision-2 value of the wrong size",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 false,
	 {VFS_CAP_REVISION_2, true, NET_RAW, 0, 0, 24},
	 false,
	 -EINVAL,
	 0,
	 0,
	 0,
	 1000,
	 false},
	{"an unknown revision",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 false,
	 {0x04000000, true, NET_RAW, 0, 0, 24},
	 false,
	 -EINVAL,
	 0,
	 0,
	 0,
	 1000,
	 false},
	{"effective capabilities the bounding set lacks",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 false,
	 {VFS_CAP_REVISION_2, true, NET_RAW | NET_BIND, 0, 0, 0},
	 false,
	 -EPERM,
	 0,
	 0,
	 0,
	 1000,
	 false,
	 NET_RAW},
	{"capabilities the bounding set lacks, not effective",
	 1000,
	 0,
	 0,
	 0,
	 0,
	 false,
	 {VFS_CAP_REVISION_2, false, NET_RAW | NET_BIND, 0, 0, 0},
	 false,
	 0,
	 NET_BIND,
	 0,
	 0,
	 1000,
	 true,
	 NET_RAW},
};

} // namespace

OVTEST(capability, exec_computes_capability_sets_from_ids_and_file_capabilities)
{
	for (const auto &c : exec_cases) {
		as_cred caller([&](struct cred *k) {
			qfxtest::user1000(k);
			k->uid = k->euid = k->suid = k->fsuid = {c.uid};
			k->cap_inheritable = caps(c.pI);
			k->cap_permitted = k->cap_effective = caps(c.pP);
			k->cap_ambient = caps(c.pA);
			k->securebits = c.securebits;
			k->cap_bset.val &= ~c.bset_drop;
		});
		exec_file f;
		if (c.file.revision) {
			u8 value[24];
			int size = put_words(value, c.file);
			ASSERT_EQ(f.set(XATTR_NAME_CAPS, value, size_t(size)), 0);
		}
		struct ovrin_binprm bprm = {};
		bprm.filename = "/bin/prog";
		bprm.cred = prepare_exec_creds();
		ASSERT_TRUE(bprm.cred != nullptr);
		if (c.setuid_root)
			bprm.cred->euid = GLOBAL_ROOT_UID;
		if (c.nnp)
			bprm.unsafe |= LSM_UNSAFE_NO_NEW_PRIVS;

		int ret = security_bprm_creds_from_file(&bprm, &f.file);
		bool ok = ret == c.ret;
		if (ret == 0 && ok)
			ok = bprm.cred->cap_permitted.val == c.nP && bprm.cred->cap_effective.val == c.nE &&
			     bprm.cred->cap_ambient.val == c.nA && bprm.cred->euid.val == c.euid &&
			     bprm.cred->suid.val == c.euid && bprm.cred->fsuid.val == c.euid &&
			     bool(bprm.secureexec) == c.secure;
		if (!ok)
			ovtest_printf("  case \"%s\": ret %d pP %llx pE %llx pA %llx euid %u secure %d\n", c.name, ret,
				      bprm.cred->cap_permitted.val, bprm.cred->cap_effective.val,
				      bprm.cred->cap_ambient.val, bprm.cred->euid.val, int(bprm.secureexec));
		EXPECT_TRUE(ok);
		abort_creds(bprm.cred);
	}
}

OVTEST(capability, exec_records_a_capability_gain_only_in_an_audited_call)
{
	as_cred caller(qfxtest::user1000);
	exec_file f;
	u8 value[24];
	int size = put_words(value, {VFS_CAP_REVISION_2, true, NET_RAW, 0, 0, 0});
	ASSERT_EQ(f.set(XATTR_NAME_CAPS, value, size_t(size)), 0);
	audittest::audit_scene scene;
	int gains[2];
	for (int audited = 0; audited < 2; audited++) {
		audittest::audit_call call(11, audited ? audittest::RECORD : audittest::DUMMY);
		struct ovrin_binprm bprm = {};
		bprm.filename = "/bin/prog";
		bprm.file = &f.file;
		bprm.cred = prepare_exec_creds();
		EXPECT_EQ(security_bprm_creds_from_file(&bprm, &f.file), 0);
		abort_creds(bprm.cred);
		gains[audited] = 0;
		for (struct audit_aux_data *aux = call.ctx()->aux; aux; aux = aux->next)
			gains[audited] += aux->type == AUDIT_REC_EXEC_FCAPS;
		// The event shows the file's sets and the task's before and after.
		if (audited) {
			call.exit(0);
			char text[512];
			EXPECT_EQ(audittest::take_records(AUDIT_REC_EXEC_FCAPS, text, sizeof text), 1);
			EXPECT_STREQ(text, "fver=2 fp=0000000000002000 fi=0 fe=1 old_pp=0 old_pi=0 old_pe=0 old_pa=0 "
					   "pp=0000000000002000 pi=0 pe=0000000000002000 pa=0 frootid=0");
		}
	}
	EXPECT_EQ(gains[0], 0);
	EXPECT_EQ(gains[1], 1);
	// A record that cannot be kept fails the exec.
	{
		audittest::audit_call call(11, audittest::RECORD);
		struct ovrin_binprm bprm = {};
		bprm.filename = "/bin/prog";
		bprm.cred = prepare_exec_creds();
		stub_slab_fail_next(1);
		EXPECT_EQ(security_bprm_creds_from_file(&bprm, &f.file), -ENOMEM);
		stub_slab_fail_next(0);
		abort_creds(bprm.cred);
	}
}

OVTEST(capability, owner_of_a_child_namespace_holds_every_capability_in_it)
{
	struct user_namespace child = {.level = 1, .parent = &init_user_ns, .owner = {1000}};
	struct user_namespace grandchild = {.level = 2, .parent = &child, .owner = {2000}};
	struct user_namespace other = {.level = 1, .parent = &init_user_ns, .owner = {3000}};
	static const struct {
		const char *name;
		u32 euid;
		u64 effective;
		struct user_namespace *cred_ns, *target;
		int ret;
	} cases[] = {
		{"own namespace, capability held", 1000, 1ULL << CAP_SYS_ADMIN, &init_user_ns, &init_user_ns, 0},
		{"own namespace, capability lacking", 1000, 0, &init_user_ns, &init_user_ns, -EPERM},
		{"owner of the child", 1000, 0, &init_user_ns, &child, 0},
		{"owner of the child, in the grandchild", 1000, 0, &init_user_ns, &grandchild, 0},
		{"not the owner, capability held above", 1001, 1ULL << CAP_SYS_ADMIN, &init_user_ns, &child, 0},
		{"not the owner, no capability", 1001, 0, &init_user_ns, &child, -EPERM},
		{"inside the child, asking about the parent", 0, ALL_CAPS, &child, &init_user_ns, -EPERM},
		{"inside one child, asking about a sibling", 3000, ALL_CAPS, &child, &other, -EPERM},
		{"owner of the grandchild, from the child", 2000, 0, &child, &grandchild, 0},
	};
	for (const auto &c : cases) {
		struct cred k = {};
		k.euid = {c.euid};
		k.cap_effective = caps(c.effective);
		k.user_ns = c.cred_ns;
		int ret = cap_capable(&k, c.target, CAP_SYS_ADMIN, CAP_OPT_NONE);
		if (ret != c.ret)
			ovtest_printf("  case \"%s\": %d\n", c.name, ret);
		EXPECT_EQ(ret, c.ret);
	}
}

OVTEST(capability, file_capability_values_convert_for_writing_and_reading)
{
	as_cred root([](struct cred *) {});
	exec_file f;
	u8 v2[24];
	put_words(v2, {VFS_CAP_REVISION_2, true, NET_RAW, NET_BIND, 0, 0});
	// Written by a caller with CAP_SETFCAP in the file's namespace: kept.
	const void *value = v2;
	EXPECT_EQ(cap_convert_nscap(&f.dentry, &value, 20), 20);
	EXPECT_TRUE(value == v2);
	// Malformed values are refused, whatever the caller holds.
	static const struct {
		u32 magic;
		size_t size;
	} bad[] = {{VFS_CAP_REVISION_1, 12},
		   {VFS_CAP_REVISION_2, 24},
		   {VFS_CAP_REVISION_3, 20},
		   {VFS_CAP_REVISION_2 | 2, 20},
		   {VFS_CAP_REVISION_2, 3}};
	for (const auto &b : bad) {
		u8 v[24] = {};
		memcpy(v, &b.magic, 4);
		const void *p = v;
		EXPECT_EQ(cap_convert_nscap(&f.dentry, &p, b.size), -EINVAL);
		EXPECT_TRUE(p == v);
	}
	// A revision-3 value with its root is stored as revision 3.
	u8 v3[24];
	put_words(v3, {VFS_CAP_REVISION_3, false, NET_RAW, 0, 0, 0});
	value = v3;
	EXPECT_EQ(cap_convert_nscap(&f.dentry, &value, 24), 24);
	EXPECT_TRUE(value != v3);
	EXPECT_EQ(memcmp(value, v3, 24), 0);
	kfree(value);
	// Without CAP_SETFCAP nothing is written.
	{
		as_cred user(qfxtest::user1000);
		value = v2;
		EXPECT_EQ(cap_convert_nscap(&f.dentry, &value, 20), -EPERM);
	}

	// At exec, a root that is not root here makes the value no concern of
	// this namespace's.
	u8 v3_other[24];
	put_words(v3_other, {VFS_CAP_REVISION_3, true, NET_RAW, 0, 1000, 0});
	struct cpu_vfs_cap_data data;
	ASSERT_EQ(f.set(XATTR_NAME_CAPS, v3_other, 24), 0);
	EXPECT_EQ(get_vfs_caps_from_disk(&f.dentry, &data), -ENODATA);
	ASSERT_EQ(f.set(XATTR_NAME_CAPS, v2, 20), 0);
	EXPECT_EQ(get_vfs_caps_from_disk(&f.dentry, &data), 0);
	EXPECT_EQ(data.permitted.val, NET_RAW);
	EXPECT_EQ(data.inheritable.val, NET_BIND);
	EXPECT_EQ(data.magic_etc, u32(VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE));
	EXPECT_EQ(data.rootid.val, 0u);
}

OVTEST(capability, uid_changes_drop_capabilities_as_root_leaves)
{
	static const struct {
		const char *name;
		int flags;
		u32 new_uid, new_euid, new_fsuid;
		unsigned int securebits;
		int ret;
		u64 nP, nE, nA;
	} cases[] = {
		{"root becomes a user", LSM_SETID_RES, 1000, 1000, 1000, 0, 0, 0, 0, 0},
		{"root becomes a user, keeping capabilities", LSM_SETID_RES, 1000, 1000, 1000, SECBIT_KEEP_CAPS, 0,
		 ALL_CAPS, 0, 0},
		{"root keeps a root saved id, effective goes", LSM_SETID_RE, 0, 1000, 0, 0, 0, ALL_CAPS, 0, ALL_CAPS},
		{"no fix-up at all", LSM_SETID_RES, 1000, 1000, 1000, SECBIT_NO_SETUID_FIXUP, 0, ALL_CAPS, ALL_CAPS,
		 ALL_CAPS},
		{"file-system uid leaves root", LSM_SETID_FS, 0, 0, 1000, 0, 0, ALL_CAPS, ALL_CAPS & ~0x10800021fULL,
		 ALL_CAPS},
		{"an unknown kind of change", 16, 1000, 1000, 1000, 0, -EINVAL, ALL_CAPS, ALL_CAPS, ALL_CAPS},
	};
	for (const auto &c : cases) {
		as_cred root([&](struct cred *k) {
			k->securebits = c.securebits;
			k->cap_inheritable = k->cap_ambient = CAP_FULL_SET;
		});
		struct cred *nw = prepare_creds();
		ASSERT_TRUE(nw != nullptr);
		nw->uid = {c.new_uid};
		nw->euid = {c.new_euid};
		nw->suid = {c.new_uid};
		nw->fsuid = {c.new_fsuid};
		int ret = security_task_fix_setuid(nw, current_cred(), c.flags);
		bool ok = ret == c.ret && nw->cap_permitted.val == c.nP && nw->cap_effective.val == c.nE &&
			  nw->cap_ambient.val == c.nA;
		if (!ok)
			ovtest_printf("  case \"%s\": %d pP %llx pE %llx pA %llx\n", c.name, ret, nw->cap_permitted.val,
				      nw->cap_effective.val, nw->cap_ambient.val);
		EXPECT_TRUE(ok);
		abort_creds(nw);
	}
}

OVTEST(capability, prctl_options_check_before_they_change_anything)
{
	static const struct {
		const char *name;
		unsigned int securebits;
		u64 pP, pI, pA;
		int option;
		unsigned long arg2, arg3;
		int ret;
		unsigned int after_bits;
		u64 after_bset, after_pA;
	} cases[] = {
		{"keepcaps read", SECBIT_KEEP_CAPS, ALL_CAPS, 0, 0, PR_GET_KEEPCAPS, 0, 0, 1, SECBIT_KEEP_CAPS,
		 ALL_CAPS, 0},
		{"keepcaps set", 0, ALL_CAPS, 0, 0, PR_SET_KEEPCAPS, 1, 0, 0, SECBIT_KEEP_CAPS, ALL_CAPS, 0},
		{"keepcaps 2", 0, ALL_CAPS, 0, 0, PR_SET_KEEPCAPS, 2, 0, -EINVAL, 0, ALL_CAPS, 0},
		{"keepcaps locked", SECBIT_KEEP_CAPS_LOCKED, ALL_CAPS, 0, 0, PR_SET_KEEPCAPS, 1, 0, -EPERM,
		 SECBIT_KEEP_CAPS_LOCKED, ALL_CAPS, 0},
		{"bounding set read", 0, ALL_CAPS, 0, 0, PR_CAPBSET_READ, 40, 0, 1, 0, ALL_CAPS, 0},
		{"bounding set read of 41", 0, ALL_CAPS, 0, 0, PR_CAPBSET_READ, 41, 0, -EINVAL, 0, ALL_CAPS, 0},
		{"bounding set drop", 0, ALL_CAPS, 0, 0, PR_CAPBSET_DROP, 13, 0, 0, 0, ALL_CAPS & ~NET_RAW, 0},
		{"bounding set drop without CAP_SETPCAP", 0, ALL_CAPS & ~(1ULL << CAP_SETPCAP), 0, 0, PR_CAPBSET_DROP,
		 13, 0, -EPERM, 0, ALL_CAPS, 0},
		{"securebits set", 0, ALL_CAPS, 0, 0, PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0,
		 SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, ALL_CAPS, 0},
		{"securebits bit 8", 0, ALL_CAPS, 0, 0, PR_SET_SECUREBITS, 0x100, 0, -EPERM, 0, ALL_CAPS, 0},
		{"securebits change of a locked bit", SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, ALL_CAPS, 0, 0,
		 PR_SET_SECUREBITS, SECBIT_NOROOT_LOCKED, 0, -EPERM, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, ALL_CAPS, 0},
		{"securebits clearing a lock", SECBIT_NOROOT_LOCKED, ALL_CAPS, 0, 0, PR_SET_SECUREBITS, 0, 0, -EPERM,
		 SECBIT_NOROOT_LOCKED, ALL_CAPS, 0},
		{"securebits read", 0x11, ALL_CAPS, 0, 0, PR_GET_SECUREBITS, 0, 0, 0x11, 0x11, ALL_CAPS, 0},
		{"ambient raise", 0, NET_RAW, NET_RAW, 0, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, 13, 0, 0, ALL_CAPS,
		 NET_RAW},
		{"ambient raise, not inheritable", 0, NET_RAW, 0, 0, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, 13, -EPERM,
		 0, ALL_CAPS, 0},
		{"ambient raise, locked out", SECBIT_NO_CAP_AMBIENT_RAISE, NET_RAW, NET_RAW, 0, PR_CAP_AMBIENT,
		 PR_CAP_AMBIENT_RAISE, 13, -EPERM, SECBIT_NO_CAP_AMBIENT_RAISE, ALL_CAPS, 0},
		{"ambient is-set", 0, NET_RAW, NET_RAW, NET_RAW, PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, 13, 1, 0,
		 ALL_CAPS, NET_RAW},
		{"ambient lower", 0, NET_RAW, NET_RAW, NET_RAW, PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, 13, 0, 0,
		 ALL_CAPS, 0},
		{"ambient clear all with an argument", 0, NET_RAW, NET_RAW, NET_RAW, PR_CAP_AMBIENT,
		 PR_CAP_AMBIENT_CLEAR_ALL, 1, -EINVAL, 0, ALL_CAPS, NET_RAW},
		{"ambient unknown operation", 0, NET_RAW, NET_RAW, NET_RAW, PR_CAP_AMBIENT, 5, 13, -EINVAL, 0, ALL_CAPS,
		 NET_RAW},
		{"ambient capability 41", 0, NET_RAW, NET_RAW, NET_RAW, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, 41,
		 -EINVAL, 0, ALL_CAPS, NET_RAW},
		{"an option no module handles", 0, ALL_CAPS, 0, 0, PR_SET_NAME, 0, 0, -ENOSYS, 0, ALL_CAPS, 0},
	};
	for (const auto &c : cases) {
		as_cred who([&](struct cred *k) {
			k->securebits = c.securebits;
			k->cap_permitted = k->cap_effective = caps(c.pP);
			k->cap_inheritable = caps(c.pI);
			k->cap_ambient = caps(c.pA);
			k->cap_bset = CAP_FULL_SET;
		});
		int ret = security_task_prctl(c.option, c.arg2, c.arg3, 0, 0);
		const struct cred *now = current_cred();
		bool ok = ret == c.ret && now->securebits == c.after_bits && now->cap_bset.val == c.after_bset &&
			  now->cap_ambient.val == c.after_pA;
		if (!ok)
			ovtest_printf("  case \"%s\": %d bits %x bset %llx pA %llx\n", c.name, ret, now->securebits,
				      now->cap_bset.val, now->cap_ambient.val);
		EXPECT_TRUE(ok);
	}
}

OVTEST(capability, low_mappings_need_cap_sys_rawio)
{
	unsigned long saved = dac_mmap_min_addr;
	struct ctl_table *entry = nullptr;
	for (struct ctl_table *t = const_cast<struct ctl_table *>(vm_table); t->procname; t++)
		if (!strcmp(t->procname, "mmap_min_addr"))
			entry = t;
	ASSERT_TRUE(entry != nullptr);
	auto write = [&](const char *text) {
		char buf[16];
		strscpy(buf, text, sizeof(buf));
		size_t len = strlen(buf);
		loff_t pos = 0;
		return entry->proc_handler(entry, 1, buf, &len, &pos);
	};
	{
		as_cred user(qfxtest::user1000);
		EXPECT_EQ(write("0"), -EPERM);
		EXPECT_EQ(mmap_min_addr, saved);
		// Below the limit only CAP_SYS_RAWIO maps.
		EXPECT_EQ(security_mmap_addr(0x1000 - 1), -EPERM);
		EXPECT_EQ(security_mmap_addr(0x1000), 0);
	}
	EXPECT_EQ(write("65536"), 0);
	EXPECT_EQ(mmap_min_addr, 65536ul);
	EXPECT_EQ(security_mmap_addr(0x1000), 0);
	EXPECT_EQ(write("4096"), 0);
	EXPECT_EQ(mmap_min_addr, 4096ul);
	dac_mmap_min_addr = mmap_min_addr = saved;
}
