// Credentials: what committing a new identity resets (dump mode and the
// parent-death signal), the per-user process count across a change of
// user, overrides that leave the objective record alone, and the records
// made for kernel services.
#include "ovtest.h"

#include "../security/hook_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/cred_override.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/string.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/signal.h>

namespace {

// The current task's credentials, parent-death signal and address space,
// put back at the end.
struct cred_scene {
	const struct cred *real = current->real_cred;
	const struct cred *subj = current->cred;
	int pdeath = current->pdeath_signal;
	struct mm_struct *mm = current->mm;
	int dumpable = suid_dumpable;

	cred_scene()
	{
		get_cred(real);
		get_cred(subj);
	}
	~cred_scene()
	{
		const struct cred *r = current->real_cred, *s = current->cred;
		current->real_cred = real;
		current->cred = subj;
		put_cred(r);
		put_cred(s);
		current->pdeath_signal = pdeath;
		current->mm = mm;
		suid_dumpable = dumpable;
	}
};

enum change { NONE, EUID, EGID, FSUID, FSGID, UID_ONLY, CAP_ADD, CAP_DROP };

} // namespace

OVTEST(cred, commit_resets_dump_mode_and_pdeath_signal_on_a_new_identity)
{
	static const struct {
		const char *name;
		enum change change;
		bool resets;
	} cases[] = {
		{"nothing changes", NONE, false},
		{"effective uid", EUID, true},
		{"effective gid", EGID, true},
		{"file-system uid", FSUID, true},
		{"file-system gid", FSGID, true},
		{"real uid alone", UID_ONLY, false},
		{"a permitted capability more", CAP_ADD, true},
		{"a permitted capability less", CAP_DROP, false},
	};
	struct mm_struct *mm = mm_alloc();
	ASSERT_TRUE(mm != nullptr);
	for (const auto &c : cases) {
		cred_scene scene;
		// A base identity with part of the capabilities.
		struct cred *base = prepare_creds();
		ASSERT_TRUE(base != nullptr);
		base->euid = base->fsuid = {1000};
		base->egid = base->fsgid = {100};
		base->cap_permitted = {0xff};
		commit_creds(base);

		current->mm = mm;
		set_dumpable(mm, 1);
		suid_dumpable = 2;
		current->pdeath_signal = SIGUSR1;

		struct cred *nw = prepare_creds();
		ASSERT_TRUE(nw != nullptr);
		switch (c.change) {
		case NONE:
			break;
		case EUID:
			nw->euid = {0};
			break;
		case EGID:
			nw->egid = {0};
			break;
		case FSUID:
			nw->fsuid = {0};
			break;
		case FSGID:
			nw->fsgid = {0};
			break;
		case UID_ONLY:
			nw->uid = {1000};
			break;
		case CAP_ADD:
			nw->cap_permitted = {0x1ff};
			break;
		case CAP_DROP:
			nw->cap_permitted = {0x7f};
			break;
		}
		EXPECT_EQ(commit_creds(nw), 0);
		EXPECT_TRUE(current->cred == nw && current->real_cred == nw);
		EXPECT_EQ(atomic_read(&nw->usage), 2);
		if (c.resets != (current->pdeath_signal == 0))
			ovtest_printf("  case: %s\n", c.name);
		EXPECT_EQ(current->pdeath_signal, c.resets ? 0 : SIGUSR1);
		EXPECT_EQ(get_dumpable(mm), c.resets ? 2 : 1);
	}
	mmput(mm);
}

OVTEST(cred, a_change_of_user_moves_the_process_count)
{
	cred_scene scene;
	static struct user_struct other = {REFCOUNT_INIT(1), ATOMIC_INIT(0), ATOMIC_INIT(0), {1000}};
	int root_processes = atomic_read(&root_user.processes);

	struct cred *nw = prepare_creds();
	ASSERT_TRUE(nw != nullptr);
	free_uid(nw->user);
	nw->user = get_uid(&other);
	nw->uid = {1000};
	commit_creds(nw);
	EXPECT_EQ(atomic_read(&other.processes), 1);
	EXPECT_EQ(atomic_read(&root_user.processes), root_processes - 1);

	struct cred *back = prepare_creds();
	back->user = get_uid(&root_user);
	free_uid(&other);
	commit_creds(back);
	EXPECT_EQ(atomic_read(&other.processes), 0);
	EXPECT_EQ(atomic_read(&root_user.processes), root_processes);
}

OVTEST(cred, override_and_revert_leave_the_objective_record_alone)
{
	cred_scene scene;
	const struct cred *real = current->real_cred;
	int real_usage = atomic_read(&const_cast<struct cred *>(real)->usage);
	struct cred *other = prepare_kernel_cred(nullptr);
	ASSERT_TRUE(other != nullptr);
	// A kernel service's record: the initial identity, no key rings.
	EXPECT_EQ(other->cap_effective.val, CAP_FULL_SET.val);
	EXPECT_EQ(other->jit_keyring, 1);
	EXPECT_TRUE(other->session_keyring == nullptr && other->thread_keyring == nullptr);

	const struct cred *old = override_creds(other);
	EXPECT_TRUE(current->cred == other && current->real_cred == real);
	EXPECT_EQ(atomic_read(&other->usage), 2);
	revert_creds(old);
	EXPECT_TRUE(current->cred == old && current->real_cred == real);
	EXPECT_EQ(atomic_read(&other->usage), 1);
	EXPECT_EQ(atomic_read(&const_cast<struct cred *>(real)->usage), real_usage);
	abort_creds(other);
}

OVTEST(cred, exec_credentials_take_the_effective_ids)
{
	cred_scene scene;
	struct cred *base = prepare_creds();
	base->uid = base->suid = base->fsuid = {1000};
	base->euid = {0};
	base->gid = base->sgid = base->fsgid = {100};
	base->egid = {0};
	commit_creds(base);
	struct cred *ex = prepare_exec_creds();
	ASSERT_TRUE(ex != nullptr);
	EXPECT_EQ(ex->uid.val, 1000U);
	EXPECT_EQ(ex->suid.val, 0U);
	EXPECT_EQ(ex->fsuid.val, 0U);
	EXPECT_EQ(ex->sgid.val, 0U);
	EXPECT_EQ(ex->fsgid.val, 0U);
	abort_creds(ex);
}

// The services modules use to act as another identity ask the kernel's
// hooks with the record and the identity, and a refusal comes back; an
// inode whose owner has no kernel id leaves the record alone.
OVTEST(cred, security_overrides_ask_the_modules)
{
	static constinit struct cred *seen_cred = nullptr;
	static constinit u32 seen_secid = 0;
	static constinit struct inode *seen_inode = nullptr;
	static constinit int answer = 0;
	qfxtest::hook act(QFX_HOOK_INIT(kernel_act_as, [](struct cred *nw, u32 secid) {
		seen_cred = nw;
		seen_secid = secid;
		return answer;
	}));
	qfxtest::hook files(QFX_HOOK_INIT(kernel_create_files_as, [](struct cred *nw, struct inode *inode) {
		seen_cred = nw;
		seen_inode = inode;
		return answer;
	}));
	qfxtest::sole_hook ctx(QFX_HOOK_INIT(secctx_to_secid, [](const char *text, u32 len, u32 *secid) {
		if (len != 4 || memcmp(text, "test", 4))
			return -EINVAL;
		*secid = 77;
		return 0;
	}));
	struct cred *nw = prepare_kernel_cred(nullptr);
	ASSERT_TRUE(nw != nullptr);
	static struct inode owner = {};
	owner.i_uid = kuid_t{1000};
	owner.i_gid = kgid_t{100};
	static const int refusals[] = {0, -EPERM};
	for (int refusal : refusals) {
		answer = refusal;
		seen_cred = nullptr;
		EXPECT_EQ(set_security_override(nw, 5), refusal);
		EXPECT_TRUE(seen_cred == nw && seen_secid == 5);
		seen_secid = 0;
		EXPECT_EQ(set_security_override_from_ctx(nw, "test"), refusal);
		EXPECT_EQ(seen_secid, 77u);
		seen_cred = nullptr;
		EXPECT_EQ(set_create_files_as(nw, &owner), refusal);
		EXPECT_TRUE(seen_cred == nw && seen_inode == &owner);
		EXPECT_TRUE(nw->fsuid.val == 1000 && nw->fsgid.val == 100);
	}
	answer = 0;
	// A text no module knows is refused before the override is asked.
	seen_cred = nullptr;
	EXPECT_EQ(set_security_override_from_ctx(nw, "nope"), -EINVAL);
	EXPECT_TRUE(seen_cred == nullptr);
	// An owner with no kernel id: -EINVAL, nothing copied, no hook asked.
	owner.i_uid = INVALID_UID;
	nw->fsuid = kuid_t{1};
	seen_inode = nullptr;
	EXPECT_EQ(set_create_files_as(nw, &owner), -EINVAL);
	EXPECT_TRUE(nw->fsuid.val == 1 && seen_inode == nullptr);
	owner.i_uid = kuid_t{1000};
	owner.i_gid = INVALID_GID;
	EXPECT_EQ(set_create_files_as(nw, &owner), -EINVAL);
	EXPECT_TRUE(nw->fsuid.val == 1 && seen_inode == nullptr);
	abort_creds(nw);
}
