// AppArmor: the cost of one input byte of an automaton match, on an
// automaton with equivalence classes, once through plain states and once
// through states that take each byte from a diff-encoded parent; and of
// loading a profile; and a confined task's open.
#include "bench.h"
#include "../unit/security/apparmor_dfa_fixture.h"
#include "../unit/security/apparmor_policy_fixture.h"
#include "../../security/apparmor/context.h"
#include "../../security/apparmor/file.h"
#include "../../security/apparmor/policy.h"
#include "../../security/apparmor/policy_ns.h"

#include <ovrin/audit.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/mount.h>
#include <uapi/ovrin/fcntl.h>
#include <ovrin/workqueue.h>

using namespace aadfa_test;

namespace {

alignas(8) u8 blob[4096];

// States 1-5 cycle on the text's bytes (x y z a b), each byte to the next
// state; with parents, states 2-5 own no slot and ask state 1, which sends
// every byte on to state 2.
void match_bytes(struct ovtest *t, const char *name, bool parents)
{
	static fixture f;
	f.init(6, parents ? YYTH_FLAG_DIFF_ENCODE : 0);
	const char cycle[] = "xyzab";
	for (u32 s = 1; s <= 5; s++) {
		for (u32 i = 0; i < 5; i++) {
			if (parents && s != 1)
				continue;
			f.edge(s, cycle[i], parents ? 2 : (s % 5) + 1);
		}
		if (parents && s != 1)
			f.parent(s, 1);
	}
	struct aa_dfa *dfa = aa_dfa_unpack(blob, f.encode(blob, sizeof(blob)), 0x1104);
	ASSERT_TRUE(!IS_ERR(dfa));
	static char text[1025];
	for (u32 i = 0; i < 1024; i++)
		text[i] = cycle[i % 5];
	constexpr unsigned ROUNDS = 8;
	aa_state_t state = 0;
	ovbench_start();
	for (unsigned r = 0; r < ROUNDS; r++)
		state += aa_dfa_match(dfa, DFA_START, text);
	ovbench_stop(name, ROUNDS * 1024, "byte");
	EXPECT_NE(state, 0u);
	ovbench_keep(state);
	aa_put_dfa(dfa);
}

} // namespace

OVTEST(bench, apparmor_dfa_match_byte)
{
	match_bytes(t, "apparmor.dfa_match_byte", false);
}

OVTEST(bench, apparmor_dfa_match_byte_parent)
{
	match_bytes(t, "apparmor.dfa_match_byte_parent", true);
}

// Loading one profile of 50 file rules (a 52-state automaton, 50 states
// accepting) into a namespace: the stream read, hashed and deflated, and
// the profile installed; rounds alternate two streams so that each one
// replaces the profile rather than being skipped as unchanged.
OVTEST(bench, apparmor_profile_load_50_rules)
{
	using namespace aapol_test;
	static fixture f;
	f.init(52);
	for (u32 s = 1; s < 51; s++) {
		f.edge(s, 'x', s + 1);
		f.accept[s + 1] = 0x4;
	}
	static stream w[2];
	for (int i = 0; i < 2; i++) {
		w[i].reset();
		w[i].header();
		w[i].begin("/usr/bin/bench", u32(i));
		w[i].caps();
		w[i].dfa(f);
		w[i].close();
	}
	bool own_engine = !nulldfa && aa_setup_dfa_engine() == 0;
	struct aa_ns *saved = root_ns;
	root_ns = nullptr;
	ASSERT_EQ(aa_alloc_root_ns(), 0);
	u32 saved_audit = audit_enabled;
	audit_enabled = 0;
	constexpr unsigned ROUNDS = 8;
	ssize_t total = 0;
	ovbench_start();
	for (unsigned r = 0; r < ROUNDS; r++) {
		struct aa_loaddata *d = loaddata_of(w[r & 1]);
		total += aa_replace_profiles(root_ns, &root_ns->unconfined->label, 0x0a, d);
		aa_put_loaddata(d);
	}
	ovbench_stop("apparmor.profile_load_50_rules", ROUNDS, "load");
	EXPECT_EQ(total, ssize_t(ROUNDS * w[0].len));
	audit_enabled = saved_audit;
	aa_free_root_ns();
	root_ns = saved;
	flush_scheduled_work();
	if (own_engine)
		aa_teardown_dfa_engine();
}

// What a confined task's open costs beyond an unconfined one's: the
// 20-character name of the opened file built, matched in the profile's
// file automaton (a 22-state chain for that name) and decided, once per
// open.  The file lies on a kernel mount of ramfs (the image has no root
// file system), or of whichever memory file system the image registered, whose names the profile connects to "/".
OVTEST(bench, apparmor_open_confined_20)
{
	using namespace aapol_test;
	static const char name[] = "/xyzabxyzabxyzabxyza";
	static_assert(sizeof(name) - 1 == 20);
	static fixture f;
	f.init(22);
	for (u32 i = 0; i < 20; i++)
		f.edge(i + 1, name[i], i + 2);
	f.accept[21] = 0x4 | (0x4 << 14);
	static stream w;
	w.reset();
	w.header();
	w.begin("bench-open");
	w.u32v(PATH_CONNECT_PATH, "path_flags");
	w.caps();
	w.dfa(f);
	w.close();
	bool own_engine = !nulldfa && aa_setup_dfa_engine() == 0;
	struct aa_ns *saved = root_ns;
	root_ns = nullptr;
	ASSERT_EQ(aa_alloc_root_ns(), 0);
	u32 saved_audit = audit_enabled;
	audit_enabled = 0;
	struct aa_loaddata *d = loaddata_of(w);
	EXPECT_EQ(aa_replace_profiles(root_ns, &root_ns->unconfined->label, 0x0a, d), ssize_t(w.len));
	aa_put_loaddata(d);
	struct aa_profile *profile = aa_lookup_profile(root_ns, "bench-open");
	struct file_system_type *type = nullptr;
	static const char *const kinds[] = {"ramfs", "tmpfs", "rootfs"};
	for (const char *fs : kinds)
		if (!type)
			type = get_fs_type(fs);
	ASSERT_TRUE(type);
	struct vfsmount *mnt = kern_mount(type);
	ASSERT_TRUE(!IS_ERR(mnt));
	struct path root = {mnt, mnt->mnt_root};
	struct file *file = file_open_root(&root, name + 1, O_CREAT | O_RDWR, 0644);
	ASSERT_TRUE(profile);
	ASSERT_EQ(IS_ERR(file) ? PTR_ERR(file) : 0L, 0L);
	struct inode *inode = file_inode(file);
	struct path_cond cond = {inode->i_uid, inode->i_mode};
	constexpr unsigned ROUNDS = 64;
	int error = 0;
	ovbench_start();
	for (unsigned r = 0; r < ROUNDS; r++)
		error |= aa_path_perm("open", &profile->label, &file->f_path, 0, AA_PERM_READ, &cond);
	ovbench_stop("apparmor.open_confined_20", ROUNDS, "open");
	EXPECT_EQ(error, 0);
	EXPECT_EQ(aa_path_perm("open", &profile->label, &file->f_path, 0, AA_PERM_WRITE, &cond), -EACCES);
	filp_close(file, nullptr);
	kern_unmount(mnt);
	aa_put_profile(profile);
	audit_enabled = saved_audit;
	aa_free_root_ns();
	root_ns = saved;
	flush_scheduled_work();
	if (own_engine)
		aa_teardown_dfa_engine();
}
