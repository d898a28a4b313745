// AppArmor policy changes: loads that may not replace, replacements that
// leave old labels stale and leading to the new profile, a load equal to
// the last one skipped, children whose parent must exist, loads that mix
// namespaces, removals, and who may change policy at all; namespaces'
// names as other namespaces see them.
#include "ovtest.h"

#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mutex.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

#include "../kernel/audit_fixture.h"
#include "../mm/slab_hooks.h"
#include "apparmor_policy_fixture.h"
#include "cred_fixture.h"
#include "security/apparmor/apparmorfs.h"
#include "security/apparmor/policy.h"
#include "security/apparmor/policy_ns.h"

using namespace aapol_test;

namespace {

// A fresh root namespace for the test, the built-in automata, audit
// queued for the test.
struct ns_scene {
	audittest::audit_scene audit;
	bool own_engine = false;
	struct aa_ns *saved = root_ns;

	ns_scene()
	{
		if (!nulldfa)
			own_engine = aa_setup_dfa_engine() == 0;
		root_ns = nullptr;
		aa_alloc_root_ns();
		audittest::audit_scene::drain();
	}
	~ns_scene()
	{
		if (root_ns)
			aa_free_root_ns();
		root_ns = saved;
		flush_scheduled_work();
		if (own_engine)
			aa_teardown_dfa_engine();
	}
};

alignas(8) constinit stream s;

ssize_t load(const stream &w, u32 mask, struct aa_ns *ns = root_ns)
{
	struct aa_loaddata *d = loaddata_of(w);
	ssize_t r = aa_replace_profiles(ns, &ns->unconfined->label, mask, d);
	aa_put_loaddata(d);
	return r;
}

constexpr u32 LOAD = AA_MAY_LOAD_POLICY, REPLACE = AA_MAY_LOAD_POLICY | AA_MAY_REPLACE_POLICY;

// The infos of the queued records, in order, joined by "|".
void infos(char *out, size_t size)
{
	out[0] = 0;
	while (struct audit_msg *m = audit_queue_take()) {
		const char *text = audittest::body(audit_msg_text(m));
		const char *op = strstr(text, "operation=\"");
		const char *info = strstr(text, "info=\"");
		const char *name = strstr(text, " name=\"");
		char one[128];
		snprintf(one, sizeof(one), "%.*s %.*s %.*s", op ? int(strcspn(op + 11, "\"")) : 0, op ? op + 11 : "",
			 name ? int(strcspn(name + 7, "\"")) : 0, name ? name + 7 : "",
			 info ? int(strcspn(info + 6, "\"")) : 0, info ? info + 6 : "");
		if (out[0])
			strlcat(out, "|", size);
		strlcat(out, one, size);
		audit_msg_free(m);
	}
}

} // namespace

OVTEST(apparmor_replace, load_replace_and_skip)
{
	ns_scene scene;
	char text[512];
	s.reset();
	s.header();
	s.profile("/bin/a");
	EXPECT_EQ(load(s, LOAD), ssize_t(s.len));
	infos(text, sizeof(text));
	EXPECT_STREQ(text, "profile_load /bin/a ");
	EXPECT_EQ(root_ns->revision, 1);
	struct aa_profile *first = aa_lookup_profile(root_ns, "/bin/a");
	ASSERT_TRUE(first != nullptr);

	// Loading it again without the right to replace (the record names
	// the replacement it refused).
	EXPECT_EQ(load(s, LOAD), -EEXIST);
	infos(text, sizeof(text));
	EXPECT_STREQ(text, "profile_replace /bin/a profile can not be replaced");
	EXPECT_EQ(root_ns->revision, 1);

	// The same stream replaced: nothing changes but the revision.
	EXPECT_EQ(load(s, REPLACE), ssize_t(s.len));
	infos(text, sizeof(text));
	EXPECT_STREQ(text, "profile_replace /bin/a same as current profile, skipping");
	EXPECT_EQ(root_ns->revision, 2);
	EXPECT_FALSE(first->label.flags & FLAG_STALE);

	// Another stream replaces it: the old label leads to the new profile.
	s.reset();
	s.header();
	s.profile("/bin/a", APPARMOR_COMPLAIN);
	EXPECT_EQ(load(s, REPLACE), ssize_t(s.len));
	infos(text, sizeof(text));
	EXPECT_STREQ(text, "profile_replace /bin/a ");
	EXPECT_TRUE(first->label.flags & FLAG_STALE);
	struct aa_label *newest = aa_get_newest_label(&first->label);
	EXPECT_EQ(newest->vec[0]->mode, long(APPARMOR_COMPLAIN));
	struct aa_profile *found = aa_lookup_profile(root_ns, "/bin/a");
	EXPECT_EQ(found, newest->vec[0]);
	aa_put_profile(found);
	aa_put_label(newest);
	aa_put_profile(first);
	// The first stream's record went with the profile that held it: the
	// namespace keeps only the live one.
	flush_scheduled_work();
	int records = 0;
	struct aa_loaddata *d;
	list_for_each_entry(d, &root_ns->rawdata_list, list)
		records++;
	EXPECT_EQ(records, 1);

	// A profile that renames another takes its place under its own name.
	struct aa_profile *a = aa_lookup_profile(root_ns, "/bin/a");
	ASSERT_TRUE(a != nullptr);
	s.reset();
	s.header();
	s.open("profile");
	s.str("/bin/b");
	s.str("/bin/a", "rename");
	s.flags();
	s.caps();
	s.close();
	EXPECT_EQ(load(s, REPLACE), ssize_t(s.len));
	infos(text, sizeof(text));
	EXPECT_STREQ(text, "profile_replace /bin/b ");
	EXPECT_EQ(aa_lookup_profile(root_ns, "/bin/a"), nullptr);
	struct aa_profile *b = aa_lookup_profile(root_ns, "/bin/b");
	ASSERT_TRUE(b != nullptr);
	newest = aa_get_newest_label(&a->label);
	EXPECT_EQ(newest, &b->label);
	aa_put_label(newest);
	aa_put_profile(b);
	aa_put_profile(a);

	// "unconfined" is the namespace's own, and only the whole word.
	EXPECT_EQ(aa_lookup_profile(root_ns, "unconf"), nullptr);
	struct aa_profile *unconfined = aa_lookup_profile(root_ns, "unconfined");
	EXPECT_EQ(unconfined, root_ns->unconfined);
	aa_put_profile(unconfined);
}

OVTEST(apparmor_replace, a_failed_load_installs_nothing)
{
	ns_scene scene;
	char text[512];
	struct {
		const char *names[3];
		ssize_t error;
		const char *records;
	} cases[] = {
		{{"a//b"}, -ENOENT, "profile_load a//b parent does not exist"},
		{{"p", "x//y", "q"},
		 -ENOENT,
		 "profile_load x//y parent does not exist|profile_load p valid profile in failed atomic policy load|"
		 "profile_load q unchecked profile in failed atomic policy load"},
		{{"p", ":x:q"},
		 -EACCES,
		 "profile_load q policy load has mixed namespaces|profile_load p valid profile in failed atomic policy "
		 "load"},
	};
	for (auto &c : cases) {
		s.reset();
		s.header();
		for (const char *name : c.names)
			if (name)
				s.profile(name);
		long before = stub_slab_outstanding();
		EXPECT_EQ(load(s, LOAD), c.error);
		infos(text, sizeof(text));
		flush_scheduled_work();
		EXPECT_EQ(stub_slab_outstanding(), before);
		EXPECT_STREQ(text, c.records);
		EXPECT_TRUE(list_empty(&root_ns->base.profiles));
		EXPECT_TRUE(list_empty(&root_ns->sub_ns));
		EXPECT_EQ(root_ns->revision, 0);
	}
	// A parent loaded alongside serves.
	s.reset();
	s.header();
	s.profile("a");
	s.profile("a//b");
	EXPECT_EQ(load(s, LOAD), ssize_t(s.len));
	struct aa_profile *b = aa_lookup_profile(root_ns, "a//b");
	ASSERT_TRUE(b != nullptr);
	EXPECT_STREQ(b->parent->base.hname, "a");
	EXPECT_STREQ(b->base.name, "b");
	aa_put_profile(b);
	// A namespace named first takes the unnamed profile after it along.
	s.reset();
	s.header();
	s.profile(":x:q");
	s.profile("r");
	EXPECT_EQ(load(s, LOAD), ssize_t(s.len));
	struct aa_ns *x = aa_find_ns(root_ns, "x");
	ASSERT_TRUE(x != nullptr);
	struct aa_profile *r = aa_lookup_profile(x, "r");
	EXPECT_TRUE(r != nullptr);
	EXPECT_EQ(r ? r->ns : nullptr, x);
	aa_put_profile(r);
	aa_put_ns(x);
}

namespace {

// A minimal profile whose name is the n bytes at name (a NUL inside ends
// the name as the kernel reads it), renaming another when asked.
void profile_bytes(const char *name, size_t n, const char *rename = nullptr)
{
	s.open("profile");
	s.strn(name, n);
	if (rename)
		s.str(rename, "rename");
	s.flags();
	s.caps();
	s.close();
}

} // namespace

// A stream that names one profile twice is refused whole before anything
// is installed or replaced, whether the name is new or replaces one, or
// the second entry takes the first one's profile by renaming it; the
// namespace stays usable.
OVTEST(apparmor_replace, a_stream_naming_a_profile_twice_is_refused)
{
	ns_scene scene;
	char text[512];
	const struct {
		bool existing;
		const char *rename;
		u32 mask;
		const char *records;
	} cases[] = {
		{true, nullptr, REPLACE,
		 "profile_replace fz profile named twice in policy load|"
		 "profile_replace fz valid profile in failed atomic policy load"},
		{true, "fz", REPLACE,
		 "profile_load other profile named twice in policy load|"
		 "profile_replace fz valid profile in failed atomic policy load"},
		{false, nullptr, LOAD,
		 "profile_load fz profile named twice in policy load|"
		 "profile_load fz valid profile in failed atomic policy load"},
	};
	for (const auto &c : cases) {
		struct aa_profile *old = nullptr;
		if (c.existing) {
			s.reset();
			s.header();
			s.profile("fz", APPARMOR_COMPLAIN);
			ASSERT_EQ(load(s, LOAD), ssize_t(s.len));
			old = aa_lookup_profile(root_ns, "fz");
			ASSERT_TRUE(old != nullptr);
		}
		infos(text, sizeof(text));
		flush_scheduled_work();
		long revision = root_ns->revision;
		long before = stub_slab_outstanding();
		// "fz2" with its '2' turned into a NUL: the same name again.
		s.reset();
		s.header();
		s.profile("fz");
		if (c.rename)
			profile_bytes("other", 6, c.rename);
		else
			profile_bytes("fz\0\0", 4);
		EXPECT_EQ(load(s, c.mask), -EEXIST);
		infos(text, sizeof(text));
		EXPECT_STREQ(text, c.records);
		flush_scheduled_work();
		EXPECT_EQ(stub_slab_outstanding(), before);
		EXPECT_EQ(root_ns->revision, revision);
		EXPECT_FALSE(mutex_is_locked(&root_ns->lock));
		// What was there is still there, unreplaced; nothing was added.
		struct aa_profile *now = aa_lookup_profile(root_ns, "fz");
		EXPECT_EQ(now, old);
		if (old)
			EXPECT_FALSE(old->label.flags & FLAG_STALE);
		EXPECT_EQ(aa_lookup_profile(root_ns, "other"), nullptr);
		int n = 0;
		struct aa_profile *p;
		list_for_each_entry(p, &root_ns->base.profiles, base.list)
			n++;
		EXPECT_EQ(n, old ? 1 : 0);
		aa_put_profile(now);
		aa_put_profile(old);
		// The namespace takes the next load.
		s.reset();
		s.header();
		s.profile("fz");
		EXPECT_EQ(load(s, REPLACE), ssize_t(s.len));
		infos(text, sizeof(text));
		char fz[] = "fz";
		EXPECT_EQ(aa_remove_profiles(root_ns, &root_ns->unconfined->label, fz, 2), 2);
		infos(text, sizeof(text));
	}
}

OVTEST(apparmor_replace, removal_of_profiles_and_namespaces)
{
	ns_scene scene;
	char text[512];
	s.reset();
	s.header();
	s.profile("a");
	s.profile("a//b");
	EXPECT_EQ(load(s, LOAD), ssize_t(s.len));
	s.reset();
	s.header(5, "x");
	s.profile("c");
	EXPECT_EQ(load(s, LOAD), ssize_t(s.len));
	infos(text, sizeof(text));
	struct aa_profile *b = aa_lookup_profile(root_ns, "a//b");
	ASSERT_TRUE(b != nullptr);

	struct {
		const char *name;
		ssize_t result;
		const char *record;
	} cases[] = {
		{"", -ENOENT, "profile_remove  no profile specified"},
		{"nothing", -ENOENT, "profile_remove nothing profile does not exist"},
		{":y:c", -ENOENT, "profile_remove c namespace does not exist"},
		{"a", 2, "profile_remove a "},
		{":x", 3, "profile_remove  "},
	};
	for (auto &c : cases) {
		char name[16];
		strscpy(name, c.name, sizeof(name));
		EXPECT_EQ(aa_remove_profiles(root_ns, &root_ns->unconfined->label, name,
					     size_t(c.result > 0 ? c.result : 1)),
			  c.result);
		infos(text, sizeof(text));
		EXPECT_STREQ(text, c.record);
	}
	// The child went with its parent; holders fall back to unconfined.
	EXPECT_EQ(aa_lookup_profile(root_ns, "a//b"), nullptr);
	EXPECT_TRUE(b->label.flags & FLAG_STALE);
	struct aa_label *newest = aa_get_newest_label(&b->label);
	EXPECT_EQ(newest, &root_ns->unconfined->label);
	aa_put_label(newest);
	aa_put_profile(b);
	EXPECT_EQ(aa_find_ns(root_ns, "x"), nullptr);
}

OVTEST(apparmor_replace, namespace_names_and_lookups)
{
	ns_scene scene;
	struct aa_ns *a = aa_prepare_ns(root_ns, "a");
	ASSERT_TRUE(!IS_ERR(a));
	struct aa_ns *again = aa_prepare_ns(root_ns, "a");
	EXPECT_EQ(again, a);
	aa_put_ns(again);
	struct aa_ns *b = aa_prepare_ns(a, "b");
	struct aa_ns *c = aa_prepare_ns(root_ns, "c");
	ASSERT_TRUE(!IS_ERR(b) && !IS_ERR(c));
	EXPECT_STREQ(b->base.hname, "root//a//b");
	EXPECT_EQ(b->level, 2);
	struct {
		struct aa_ns *curr, *view;
		bool subns;
		const char *name;
	} cases[] = {
		{root_ns, b, true, "a//b"}, {a, b, true, "b"}, {c, b, true, "---"},
		{root_ns, b, false, "---"}, {b, b, false, ""}, {b, a, true, "---"},
	};
	for (auto &k : cases)
		EXPECT_STREQ(aa_ns_name(k.curr, k.view, k.subns), k.name);
	struct aa_ns *found = aa_lookupn_ns(root_ns, "a//b", 4);
	EXPECT_EQ(found, b);
	aa_put_ns(found);
	EXPECT_EQ(aa_lookupn_ns(root_ns, "a//", 3), nullptr);
	EXPECT_EQ(aa_lookupn_ns(root_ns, "a//bc", 5), nullptr);
	mutex_lock(&root_ns->lock);
	struct aa_ns *dup = __aa_find_or_create_ns(root_ns, "c", nullptr);
	mutex_unlock(&root_ns->lock);
	EXPECT_EQ(PTR_ERR(dup), -EEXIST);
	aa_put_ns(a);
	aa_put_ns(b);
	aa_put_ns(c);
}

// Who may change policy: capability 33 in the initial user namespace, and
// no policy lock.
OVTEST(apparmor_replace, policy_admin_refusals)
{
	ns_scene scene;
	char text[512];
	struct aa_label *subj = &root_ns->unconfined->label;
	EXPECT_EQ(aa_may_manage_policy(subj, nullptr, LOAD), 0);
	{
		qfxtest::as_cred nobody(qfxtest::user1000);
		EXPECT_EQ(aa_may_manage_policy(subj, nullptr, REPLACE), -EACCES);
		infos(text, sizeof(text));
		EXPECT_STREQ(text, "profile_replace  not policy admin");
	}
	{
		// Root of a new user namespace, holding every capability in it.
		static struct user_namespace child = {.level = 1, .parent = &init_user_ns, .owner = {0}};
		atomic_set(&child.count, 1000);
		qfxtest::as_cred inner([](struct cred *k) { k->user_ns = &child; });
		EXPECT_EQ(aa_may_manage_policy(subj, nullptr, AA_MAY_REMOVE_POLICY), -EACCES);
		infos(text, sizeof(text));
		EXPECT_STREQ(text, "profile_remove  not policy admin");
	}
	aa_g_lock_policy = true;
	EXPECT_EQ(aa_may_manage_policy(subj, nullptr, LOAD), -EACCES);
	aa_g_lock_policy = false;
	infos(text, sizeof(text));
	EXPECT_STREQ(text, "profile_load  policy_locked");
}

namespace {

// a and c (complain) in the root namespace, b in x.
void label_policy()
{
	s.reset();
	s.header();
	s.profile("a");
	s.profile("c", APPARMOR_COMPLAIN);
	ssize_t r1 = load(s, LOAD);
	s.reset();
	s.header(5, "x");
	s.profile("b");
	ssize_t r2 = load(s, LOAD);
	if (r1 < 0 || r2 < 0)
		pr_err("label policy: %ld %ld\n", r1, r2);
	audittest::audit_scene::drain();
}

struct aa_label *parse(const char *text, struct aa_label *base = &root_ns->unconfined->label)
{
	return aa_label_parse(base, text, GFP_KERNEL, true, false);
}

} // namespace

OVTEST(apparmor_label, print_and_parse)
{
	ns_scene scene;
	label_policy();
	struct aa_ns *x = aa_find_ns(root_ns, "x");
	ASSERT_TRUE(x != nullptr);
	struct {
		const char *text;
		struct aa_ns *view;
		int flags;
		const char *printed;
	} cases[] = {
		{"a//&:x:b", root_ns, FLAG_VIEW_SUBNS, "a//&:x:b"},
		{"a//&:x:b", root_ns, FLAG_VIEW_SUBNS | FLAG_SHOW_MODE, "a//&:x:b (enforce)"},
		// After a component of x, an unqualified name is looked up in x.
		{":x:b//&b", root_ns, FLAG_VIEW_SUBNS, ":x:b"},
		{"a//&:x:b", x, FLAG_VIEW_SUBNS, "b"},
		{"a//&:x:b", root_ns, 0, "a"},
		{"a//&c", root_ns, FLAG_SHOW_MODE, "a//&c (mixed)"},
		{"c//&unconfined", root_ns, FLAG_SHOW_MODE, "c//&unconfined (complain)"},
		{"a//&a", root_ns, 0, "a"},
		{":x:b", root_ns, 0, "---"},
		{":x:b", root_ns, FLAG_HIDDEN_UNCONFINED, "unconfined"},
	};
	for (auto &c : cases) {
		struct aa_label *l = parse(c.text);
		if (IS_ERR_OR_NULL(l))
			pr_err("parse \"%s\": %ld\n", c.text, PTR_ERR(l));
		ASSERT_TRUE(!IS_ERR_OR_NULL(l));
		char *text = nullptr;
		int n = aa_label_asxprint(&text, c.view, l, c.flags, GFP_KERNEL);
		EXPECT_GT(n, 0);
		EXPECT_STREQ(text, c.printed);
		// A buffer too small gets what fits; the length is the whole.
		char small[4];
		EXPECT_EQ(aa_label_snxprint(small, sizeof(small), c.view, l, c.flags), n);
		EXPECT_EQ(strncmp(small, c.printed, 3), 0);
		kfree(text);
		aa_put_label(l);
	}
	// The same stack however it is written, and as a stack on a base.
	struct aa_label *ac = parse("a//&c"), *ca = parse(" c//&a"), *a = parse("a");
	ASSERT_TRUE(!IS_ERR_OR_NULL(ac) && !IS_ERR_OR_NULL(ca) && !IS_ERR_OR_NULL(a));
	EXPECT_EQ(ac, ca);
	EXPECT_EQ(a->size, 1);
	struct aa_label *stacked = parse("&c", a);
	EXPECT_EQ(stacked, ac);
	EXPECT_EQ(PTR_ERR(parse("   ")), -EINVAL);
	EXPECT_EQ(PTR_ERR(parse("a//&nothere")), -ENOENT);
	aa_put_label(stacked);
	aa_put_label(ca);

	// Merges: with itself, with a part of itself, across namespaces.
	struct aa_label *b = parse(":x:b");
	struct aa_label *m = aa_label_merge(a, a, GFP_KERNEL);
	EXPECT_EQ(m, a);
	aa_put_label(m);
	m = aa_label_merge(ac, a, GFP_KERNEL);
	EXPECT_EQ(m, ac);
	aa_put_label(m);
	m = aa_label_merge(b, a, GFP_KERNEL);
	struct aa_label *ab = parse("a//&:x:b");
	EXPECT_EQ(m, ab);
	aa_put_label(ab);
	aa_put_label(m);
	aa_put_label(b);
	aa_put_label(a);
	aa_put_label(ac);
	aa_put_ns(x);
}

OVTEST(apparmor_label, stacks_follow_a_replaced_profile)
{
	ns_scene scene;
	label_policy();
	struct aa_label *ac = parse("a//&c");
	ASSERT_TRUE(!IS_ERR_OR_NULL(ac));
	s.reset();
	s.header();
	s.profile("a", APPARMOR_KILL);
	EXPECT_EQ(load(s, REPLACE), ssize_t(s.len));
	EXPECT_TRUE(ac->flags & FLAG_STALE);
	struct aa_label *newest = aa_get_newest_label(ac);
	struct aa_profile *a = aa_lookup_profile(root_ns, "a");
	ASSERT_TRUE(newest != ac && a != nullptr);
	EXPECT_EQ(newest->size, 2);
	EXPECT_EQ(newest->vec[0], a);
	EXPECT_EQ(newest->vec[0]->mode, long(APPARMOR_KILL));
	EXPECT_FALSE(newest->flags & FLAG_STALE);
	// The rebuilt stack is the one a parse finds now.
	struct aa_label *again = parse("a//&c");
	EXPECT_EQ(again, newest);
	aa_put_label(again);
	aa_put_profile(a);
	aa_put_label(newest);
	aa_put_label(ac);
}

// A stack seen from its own namespace keeps its printed name after the
// first print, with the mode still worked out at each print; a stack
// that has left its set's tree gets none.
OVTEST(apparmor_label, stacks_cache_their_name)
{
	ns_scene scene;
	label_policy();
	struct aa_label *ac = parse("a//&c");
	ASSERT_TRUE(!IS_ERR_OR_NULL(ac));
	EXPECT_TRUE(ac->hname == nullptr);
	char *text = nullptr;
	EXPECT_EQ(aa_label_asxprint(&text, nullptr, ac, FLAG_SHOW_MODE, GFP_KERNEL), 13);
	EXPECT_STREQ(text, "a//&c (mixed)");
	kfree(text);
	ASSERT_TRUE(ac->hname != nullptr);
	EXPECT_STREQ(ac->hname, "a//&c");
	// Printing from another view does not use it.
	struct aa_ns *x = aa_find_ns(root_ns, "x");
	ASSERT_TRUE(x != nullptr);
	EXPECT_GT(aa_label_asxprint(&text, x, ac, 0, GFP_KERNEL), 0);
	EXPECT_STREQ(text, "---");
	kfree(text);
	aa_put_ns(x);
	EXPECT_FALSE(aa_update_label_name(root_ns, ac, GFP_KERNEL));

	struct aa_label *stack = parse("c//&unconfined");
	ASSERT_TRUE(!IS_ERR_OR_NULL(stack));
	EXPECT_TRUE(aa_label_remove(stack) || !(stack->flags & FLAG_IN_TREE));
	EXPECT_FALSE(aa_update_label_name(root_ns, stack, GFP_KERNEL));
	EXPECT_TRUE(stack->hname == nullptr);
	aa_put_label(stack);
	aa_put_label(ac);
}

namespace {

// The booted root namespace's policy tree, mounted first where the unit
// image left it out (it stays for later cases, as a boot leaves it).
bool root_tree()
{
	if (root_ns && !root_ns->dents[AAFS_NS_NS])
		aa_mount_aafs();
	return root_ns && root_ns->dents[AAFS_NS_NS];
}

// A namespace made or taken away as mkdir and rmdir in "namespaces" do,
// or directly, as a policy load naming it does.
long make_ns(const char *name, bool by_mkdir)
{
	if (!by_mkdir) {
		ovrin::mutex_guard guard(root_ns->lock);
		struct aa_ns *ns = __aa_find_or_create_ns(root_ns, name, nullptr);
		if (IS_ERR(ns))
			return PTR_ERR(ns);
		aa_put_ns(ns);
		return 0;
	}
	struct dentry *nsdir = root_ns->dents[AAFS_NS_NS];
	struct inode *dir = d_inode(nsdir);
	inode_lock(dir);
	struct dentry *d = lookup_one_len(name, nsdir, int(strlen(name)));
	long r = IS_ERR(d) ? PTR_ERR(d) : vfs_mkdir(&init_user_ns, dir, d, 0755);
	inode_unlock(dir);
	if (!IS_ERR(d))
		dput(d);
	return r;
}

void drop_ns(const char *name)
{
	ovrin::mutex_guard guard(root_ns->lock);
	struct aa_ns *ns = aa_findn_ns(root_ns, name, strlen(name));
	if (ns) {
		__aa_remove_ns(ns);
		aa_put_ns(ns);
	}
}

} // namespace

// A namespace whose directory tree fails part way is freed with every
// entry it made taken out again, its own directory too: a directory left
// behind refuses the name for good, and keeps the file system pinned.
OVTEST(apparmor_replace, namespace_tree_failing_part_way_leaves_nothing)
{
	ASSERT_TRUE(root_tree());
	for (int by_mkdir = 0; by_mkdir < 2; by_mkdir++) {
		const char *name = by_mkdir ? "failed_mkdir" : "failed_load";
		bool untouched = false;
		for (unsigned skip = 0; !untouched && skip < 64; skip++) {
			char where[40];
			snprintf(where, sizeof where, "%s, failing after %u", by_mkdir ? "mkdir" : "load", skip);
			t->context = where;
			stub_slab_fail_from(skip, 1);
			long r = make_ns(name, by_mkdir);
			untouched = stub_slab_fails_left() == 1;
			stub_slab_fail_next(0);
			if (r) {
				EXPECT_EQ(r, long(-ENOMEM));
				// The name is free again: nothing of the failed
				// tree is left.
				EXPECT_EQ(make_ns(name, by_mkdir), 0L);
			}
			drop_ns(name);
		}
		EXPECT_TRUE(untouched);
	}
}
