// AppArmor's task contexts: entering and leaving hats with their token,
// what a label change keeps of the transition state, a replaced label
// followed to its newest version, the secid map, and the "apparmor."
// parameters' refusals.
#include "ovtest.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/moduleparam.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

#include "../kernel/audit_fixture.h"
#include "apparmor_policy_fixture.h"
#include "cred_fixture.h"
#include "security/apparmor/context.h"
#include "security/apparmor/domain.h"
#include "security/apparmor/label.h"
#include "security/apparmor/policy.h"
#include "security/apparmor/policy_ns.h"
#include "security/apparmor/policy_unpack.h"

using namespace aapol_test;

namespace {

// A fresh root namespace holding "a" with hats "h" and "g", and "b"; the
// task runs on its own credentials and transition state, both put back at
// the end.
struct ctx_scene {
	audittest::audit_scene audit;
	bool own_engine = false;
	struct aa_ns *saved_ns = root_ns;
	qfxtest::as_cred cred{[](struct cred *) {}};
	struct aa_task_ctx saved_ctx = {};
	struct aa_task_ctx *ctx = aa_task_ctx_of(current);

	ctx_scene()
	{
		if (!nulldfa)
			own_engine = aa_setup_dfa_engine() == 0;
		root_ns = nullptr;
		aa_alloc_root_ns();
		if (ctx) {
			saved_ctx = *ctx;
			*ctx = {};
		}
		audittest::audit_scene::drain();
	}
	~ctx_scene()
	{
		if (ctx) {
			aa_put_label(ctx->nnp);
			aa_clear_task_ctx_trans(ctx);
			*ctx = saved_ctx;
		}
		// The credentials may hold this namespace's labels: let them go
		// before it.
		{
			struct aa_label **slot = aa_cred_label_slot(current->cred);
			if (slot && *slot && labels_ns(*slot) == root_ns) {
				struct cred *nw = prepare_creds();
				struct aa_label **s = aa_cred_label_slot(nw);
				aa_put_label(*s);
				*s = aa_get_label(&saved_ns->unconfined->label);
				commit_creds(nw);
			}
		}
		aa_free_root_ns();
		root_ns = saved_ns;
		flush_scheduled_work();
		if (own_engine)
			aa_teardown_dfa_engine();
	}

	static ssize_t load(const char *const *names, int n, u32 mode = 0)
	{
		alignas(8) static stream s;
		s.reset();
		s.header();
		for (int i = 0; i < n; i++) {
			s.begin(names[i], mode, strchr(names[i], '/') != nullptr);
			s.caps();
			s.close();
		}
		struct aa_loaddata *d = loaddata_of(s);
		ssize_t r = aa_replace_profiles(root_ns, &root_ns->unconfined->label, 0x0a, d);
		aa_put_loaddata(d);
		return r;
	}

	// The profile's label, counted by the namespace only.
	static struct aa_label *label(const char *name)
	{
		struct aa_profile *p = aa_lookup_profile(root_ns, name);
		if (!p)
			return nullptr;
		aa_put_profile(p);
		return &p->label;
	}
};

constexpr const char *tree[] = {"a", "a//h", "a//g", "b"};

} // namespace

OVTEST(apparmor_context, hats_need_their_token)
{
	ctx_scene scene;
	ASSERT_TRUE(scene.ctx != nullptr);
	ASSERT_TRUE(ctx_scene::load(tree, 4) > 0);
	struct aa_label *a = ctx_scene::label("a"), *h = ctx_scene::label("a//h"), *g = ctx_scene::label("a//g");
	ASSERT_TRUE(a && h && g);

	ASSERT_EQ(aa_replace_current_label(a), 0);
	EXPECT_EQ(aa_current_raw_label(), a);
	constexpr u64 token = 0x1234567890abcdefULL;
	ASSERT_EQ(aa_set_current_hat(h, token), 0);
	EXPECT_EQ(aa_current_raw_label(), h);
	EXPECT_EQ(scene.ctx->previous, a);

	// Hat to hat with another token is refused and changes nothing.
	EXPECT_EQ(aa_set_current_hat(g, token + 1), -EACCES);
	EXPECT_EQ(aa_current_raw_label(), h);
	EXPECT_EQ(aa_set_current_hat(g, token), 0);
	EXPECT_EQ(aa_current_raw_label(), g);
	EXPECT_EQ(scene.ctx->previous, a);

	// Only the token leads back out.
	EXPECT_EQ(aa_restore_previous_label(token - 1), -EACCES);
	EXPECT_EQ(aa_current_raw_label(), g);
	EXPECT_EQ(aa_restore_previous_label(token), 0);
	EXPECT_EQ(aa_current_raw_label(), a);
	EXPECT_EQ(scene.ctx->previous, nullptr);
	EXPECT_EQ(scene.ctx->token, 0u);
	// Not in a hat: nothing to restore.
	EXPECT_EQ(aa_restore_previous_label(0), 0);
	EXPECT_EQ(aa_current_raw_label(), a);
}

// A change within the namespace keeps a pending onexec request; a change
// to an unconfined label or into another namespace drops it.
// A stack of a hat and a profile that is none has no one kind of target
// to change to: refused, and the record says why.
OVTEST(apparmor_context, change_hat_of_mixed_stack_is_refused)
{
	ctx_scene scene;
	ASSERT_TRUE(scene.ctx != nullptr);
	ASSERT_TRUE(ctx_scene::load(tree, 4) > 0);
	char text[] = "a//h//&b";
	struct aa_label *mixed = aa_label_parse(&root_ns->unconfined->label, text, GFP_KERNEL, true, false);
	ASSERT_TRUE(!IS_ERR_OR_NULL(mixed));
	ASSERT_EQ(aa_replace_current_label(mixed), 0);
	u32 enabled = audit_enabled;
	audit_enabled = AUDIT_ON;
	audittest::audit_scene::drain();
	// More than one hat asked: the refusal is recorded.
	const char *hats[] = {"g", "h"};
	EXPECT_EQ(aa_change_hat(hats, 2, 0x1234, 0), -EPERM);
	char record[512];
	EXPECT_TRUE(audittest::take_records(AUDIT_REC_QFX, record, sizeof record) >= 1);
	EXPECT_TRUE(strstr(record, "info=\"conflicting target types\"") != nullptr);
	audit_enabled = enabled;
	aa_put_label(mixed);
}

OVTEST(apparmor_context, label_change_and_transition_state)
{
	ctx_scene scene;
	ASSERT_TRUE(scene.ctx != nullptr);
	constexpr const char *other_ns[] = {":x:q"};
	ASSERT_TRUE(ctx_scene::load(tree, 4) > 0);
	ASSERT_TRUE(ctx_scene::load(other_ns, 1) > 0);
	struct aa_ns *x = aa_find_ns(root_ns, "x");
	ASSERT_TRUE(x != nullptr);
	struct aa_profile *q = aa_lookup_profile(x, "q");
	ASSERT_TRUE(q != nullptr);
	struct {
		struct aa_label *to;
		bool kept;
	} cases[] = {
		{ctx_scene::label("b"), true},
		{&root_ns->unconfined->label, false},
		{&q->label, false},
	};
	for (auto &c : cases) {
		ASSERT_EQ(aa_replace_current_label(ctx_scene::label("a")), 0);
		ASSERT_EQ(aa_set_current_onexec(ctx_scene::label("b"), true), 0);
		ASSERT_EQ(aa_replace_current_label(c.to), 0);
		EXPECT_EQ(aa_current_raw_label(), c.to);
		EXPECT_EQ(scene.ctx->onexec != nullptr, c.kept);
		EXPECT_EQ(scene.ctx->token, c.kept ? 1u : 0u);
	}
	ASSERT_EQ(aa_replace_current_label(ctx_scene::label("a")), 0);
	aa_put_profile(q);
	aa_put_ns(x);

	// Not while credentials are overridden.
	struct cred *other = prepare_creds();
	const struct cred *old = override_creds(other);
	EXPECT_EQ(aa_replace_current_label(ctx_scene::label("b")), -EBUSY);
	revert_creds(old);
	put_cred(other);
	EXPECT_EQ(aa_current_raw_label(), ctx_scene::label("a"));
}

// After its profile is replaced the task's label is stale: the hooks'
// critical sections lead to the new one, and the sleeping one moves the
// task there.
OVTEST(apparmor_context, stale_label_leads_to_newest)
{
	ctx_scene scene;
	ASSERT_TRUE(ctx_scene::load(tree, 4) > 0);
	struct aa_label *a = ctx_scene::label("a");
	ASSERT_EQ(aa_replace_current_label(a), 0);
	aa_get_label(a);
	ASSERT_TRUE(ctx_scene::load(tree, 1, APPARMOR_COMPLAIN) > 0);
	ASSERT_TRUE(a->flags & FLAG_STALE);
	struct aa_label *newest = ctx_scene::label("a");
	EXPECT_NE(newest, a);

	struct aa_label *l = __begin_current_label_crit_section();
	EXPECT_EQ(l, newest);
	EXPECT_EQ(aa_current_raw_label(), a);
	end_current_label_crit_section(l);

	l = begin_current_label_crit_section();
	EXPECT_EQ(l, newest);
	EXPECT_EQ(aa_current_raw_label(), newest);
	end_current_label_crit_section(l);
	aa_put_label(a);
}

OVTEST(apparmor_context, secids)
{
	ctx_scene scene;
	struct aa_label *l = &root_ns->unconfined->label, *m = &root_ns->unconfined->label;
	ASSERT_TRUE(ctx_scene::load(tree, 4) > 0);
	m = ctx_scene::label("b");
	u32 saved = l->secid;
	ASSERT_EQ(aa_alloc_secid(l, GFP_KERNEL), 0);
	u32 id = l->secid;
	EXPECT_GE(id, 2u);
	EXPECT_EQ(aa_secid_to_label(id), l);
	aa_secid_update(id, m);
	EXPECT_EQ(aa_secid_to_label(id), m);
	aa_free_secid(id);
	EXPECT_EQ(aa_secid_to_label(id), nullptr);
	EXPECT_EQ(aa_secid_to_label(0), nullptr);
	l->secid = saved;
}

// A task that cannot sleep still gets a whole buffer once the pool ran dry.
OVTEST(apparmor_context, work_buffers)
{
	char *held[8] = {};
	for (auto &b : held) {
		b = aa_get_buffer(&b >= &held[6]);
		ASSERT_TRUE(b != nullptr);
		memset(b, 0x5a, aa_g_path_max);
	}
	for (int i = 0; i < 8; i++)
		for (int j = i + 1; j < 8; j++)
			EXPECT_NE(held[i], held[j]);
	for (auto *b : held)
		aa_put_buffer(b);
	aa_put_buffer(nullptr);
}

namespace {

const struct kernel_param *param(const char *name)
{
	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (strcmp(kp->name, name) == 0)
			return kp;
	return nullptr;
}

} // namespace

// Once AppArmor runs, only a policy administrator reads or writes its
// parameters; modes are matched exactly; the boot-only ones stay.
OVTEST(apparmor_context, parameters)
{
	ASSERT_TRUE(apparmor_initialized);
	static char buf[4096];
	const struct kernel_param *mode = param("apparmor.mode"), *path_max = param("apparmor.path_max");
	const struct kernel_param *enabled = param("apparmor.enabled"), *lock = param("apparmor.lock_policy");
	ASSERT_TRUE(mode && path_max && enabled && lock);
	int saved_mode = aa_g_profile_mode;
	{
		qfxtest::as_cred user(qfxtest::user1000);
		EXPECT_EQ(mode->ops->get(buf, mode), -EPERM);
		EXPECT_EQ(mode->ops->set("complain", mode), -EPERM);
		EXPECT_EQ(lock->ops->set("Y", lock), -EPERM);
		EXPECT_FALSE(aa_g_lock_policy);
	}
	EXPECT_EQ(aa_g_profile_mode, saved_mode);
	struct {
		const char *value;
		int result;
	} cases[] = {{"Complain", -EINVAL}, {"complain ", -EINVAL}, {"kill", 0}, {"complain", 0}};
	for (auto &c : cases) {
		EXPECT_EQ(mode->ops->set(c.value, mode), c.result);
	}
	EXPECT_EQ(aa_g_profile_mode, int(APPARMOR_COMPLAIN));
	EXPECT_EQ(mode->ops->set(nullptr, mode), -EINVAL);
	EXPECT_GT(mode->ops->get(buf, mode), 0);
	EXPECT_STREQ(buf, "complain\n");
	aa_g_profile_mode = saved_mode;

	unsigned int saved_max = aa_g_path_max;
	EXPECT_EQ(path_max->ops->set("4", path_max), -EPERM);
	EXPECT_EQ(aa_g_path_max, saved_max);
	EXPECT_EQ(enabled->ops->set("0", enabled), -EPERM);
	EXPECT_EQ(apparmor_enabled, 1);
}
