// Kobjects and ksets: naming, reference counts and release order, parents
// kept alive by children, kset membership and look-up, sysfs placement,
// rename and move, namespaces, and the misuse reports.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <tests/fixtures/uevent/uevent_log.h>

namespace {

// Objects whose release is counted and logged in order.
struct thing {
	struct kobject kobj;
	int released;
	char name_at_release[32];
};

constexpr int LOG = 8;
struct thing *release_log[LOG];
int release_len;

void thing_release(struct kobject *kobj)
{
	struct thing *t = container_of(kobj, struct thing, kobj);
	t->released++;
	strscpy(t->name_at_release, kobject_name(kobj) ? kobject_name(kobj) : "", sizeof(t->name_at_release));
	if (release_len < LOG)
		release_log[release_len++] = t;
}

constinit const struct kobj_type thing_ktype = {
	.release = thing_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

void fresh(struct thing *t)
{
	memset(t, 0, sizeof(*t));
}

void reset_logs()
{
	release_len = 0;
	uevent_log_clear();
}

// A kset for objects whose events the tests look at: an event needs a
// kset above its kobject.
struct kset *event_set()
{
	static struct kset *set;
	if (!set)
		set = kset_create_and_add("evset", nullptr, nullptr);
	return set;
}

// The n-th uevent since the last reset: its action, or -1 (-2 when it
// is not about the kobject given).
int event_action(int n, struct kobject *about = nullptr, const char **var = nullptr)
{
	int action;
	const char *v;
	if (!uevent_log_get(n, &action, &v))
		return -1;
	if (about && !uevent_log_is(n, about))
		return -2;
	if (var)
		*var = v;
	return action;
}

struct kernfs_node *lookup(struct kobject *dir, const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get_ns(dir ? dir->sd : sysfs_root_kn, name, nullptr);
	if (kn)
		kernfs_put(kn);
	return kn;
}

} // namespace

OVTEST(kobject, naming_formats_and_replaces_slashes)
{
	struct row {
		const char *fmt;
		const char *arg;
		const char *name;
	} rows[] = {
		{"%s-%d", "eth", "eth-0"},
		{"%s", "a/b", "a!b"},
		{"//%s/", "x", "!!x!"},
		{"plain", nullptr, "plain"},
	};
	for (const row &r : rows) {
		t->context = r.fmt;
		static struct thing a;
		fresh(&a);
		kobject_init(&a.kobj, &thing_ktype);
		EXPECT_EQ(kobject_set_name(&a.kobj, r.fmt, r.arg, 0), 0);
		EXPECT_STREQ(kobject_name(&a.kobj), r.name);
	}
	t->context = nullptr;

	// No format: a named kobject keeps its name.
	static struct thing a;
	fresh(&a);
	kobject_init(&a.kobj, &thing_ktype);
	EXPECT_EQ(kobject_set_name(&a.kobj, "keep"), 0);
	const char *before = a.kobj.name;
	EXPECT_EQ(kobject_set_name(&a.kobj, nullptr), 0);
	EXPECT_TRUE(a.kobj.name == before);

	// Long names are kept whole.
	static char longname[301];
	memset(longname, 'n', 300);
	longname[300] = '\0';
	EXPECT_EQ(kobject_set_name(&a.kobj, "%s", longname), 0);
	EXPECT_EQ(strlen(kobject_name(&a.kobj)), 300u);
	EXPECT_EQ(kobject_add(&a.kobj, nullptr, nullptr), 0);
	EXPECT_TRUE(lookup(nullptr, longname) == a.kobj.sd);
	kobject_put(&a.kobj);
	EXPECT_EQ(a.released, 1);
}

OVTEST(kobject, empty_or_absent_name_is_refused)
{
	static struct thing a, b;
	fresh(&a);
	fresh(&b);
	kobject_init(&a.kobj, &thing_ktype);
	ovtest_capture_start();
	EXPECT_EQ(kobject_add(&a.kobj, nullptr, nullptr), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("attempted to be registered with empty name!");
	EXPECT_TRUE(a.kobj.name == nullptr);

	ovtest_capture_start();
	EXPECT_EQ(kobject_init_and_add(&b.kobj, &thing_ktype, nullptr, "%s", ""), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("attempted to be registered with empty name!");
	EXPECT_FALSE(b.kobj.state_in_sysfs);
	kobject_put(&a.kobj);
	kobject_put(&b.kobj);
	EXPECT_EQ(a.released + b.released, 2);
}

OVTEST(kobject, last_put_releases_once_then_frees_the_name)
{
	static struct thing a;
	fresh(&a);
	reset_logs();
	a.kobj.kset = event_set();
	EXPECT_EQ(kobject_init_and_add(&a.kobj, &thing_ktype, nullptr, "solo"), 0);
	EXPECT_EQ(kref_read(&a.kobj.kref), 1u);
	EXPECT_TRUE(kobject_get(&a.kobj) == &a.kobj);
	EXPECT_EQ(kref_read(&a.kobj.kref), 2u);
	kobject_put(&a.kobj);
	EXPECT_EQ(a.released, 0);
	kobject_uevent(&a.kobj, KOBJ_ADD);
	kobject_put(&a.kobj);
	EXPECT_EQ(a.released, 1);
	// release could still read the name; the directory is gone and the
	// "remove" event went out first.
	EXPECT_STREQ(a.name_at_release, "solo");
	EXPECT_TRUE(lookup(nullptr, "solo") == nullptr);
	EXPECT_EQ(event_action(1), (int)KOBJ_REMOVE);
	EXPECT_EQ(uevent_log_count(), 2);

	ovtest_capture_start();
	kobject_put(&a.kobj);
	ovtest_capture_stop();
	EXPECT_EQ(a.released, 1);
	EXPECT_TRUE(kobject_get(nullptr) == nullptr);
	kobject_put(nullptr);
}

// The child's directory holds a reference on the parent: the parent's own
// last put does not free it; releasing the child does, after the child.
OVTEST(kobject, child_keeps_parent_alive_and_parent_goes_last)
{
	static struct thing p, c;
	fresh(&p);
	fresh(&c);
	reset_logs();
	EXPECT_EQ(kobject_init_and_add(&p.kobj, &thing_ktype, nullptr, "devices-%d", 1), 0);
	EXPECT_EQ(kobject_init_and_add(&c.kobj, &thing_ktype, &p.kobj, "x"), 0);
	EXPECT_TRUE(c.kobj.parent == &p.kobj);
	EXPECT_EQ(kref_read(&p.kobj.kref), 2u);
	EXPECT_TRUE(lookup(&p.kobj, "x") == c.kobj.sd);

	kobject_put(&p.kobj);
	EXPECT_EQ(p.released, 0);
	kobject_put(&c.kobj);
	EXPECT_EQ(c.released, 1);
	EXPECT_EQ(p.released, 1);
	ASSERT_EQ(release_len, 2);
	EXPECT_TRUE(release_log[0] == &c && release_log[1] == &p);
}

OVTEST(kobject, del_drops_the_parent_but_not_the_callers_reference)
{
	static struct thing p, c;
	fresh(&p);
	fresh(&c);
	EXPECT_EQ(kobject_init_and_add(&p.kobj, &thing_ktype, nullptr, "del-parent"), 0);
	EXPECT_EQ(kobject_init_and_add(&c.kobj, &thing_ktype, &p.kobj, "del-child"), 0);
	kobject_del(&c.kobj);
	EXPECT_FALSE(c.kobj.state_in_sysfs);
	EXPECT_TRUE(c.kobj.parent == nullptr);
	EXPECT_EQ(kref_read(&p.kobj.kref), 1u);
	EXPECT_EQ(kref_read(&c.kobj.kref), 1u);
	EXPECT_TRUE(lookup(&p.kobj, "del-child") == nullptr);

	// A second delete has nothing left to drop.
	kobject_del(&c.kobj);
	EXPECT_EQ(kref_read(&p.kobj.kref), 1u);
	kobject_put(&c.kobj);
	EXPECT_EQ(c.released, 1);
	EXPECT_EQ(p.released, 0);
	kobject_put(&p.kobj);
	EXPECT_EQ(p.released, 1);
}

OVTEST(kobject, paths_run_from_the_topmost_ancestor)
{
	static struct thing d, x, y;
	fresh(&d);
	fresh(&x);
	fresh(&y);
	EXPECT_EQ(kobject_init_and_add(&d.kobj, &thing_ktype, nullptr, "pathtop"), 0);
	EXPECT_EQ(kobject_init_and_add(&x.kobj, &thing_ktype, &d.kobj, "x"), 0);
	EXPECT_EQ(kobject_init_and_add(&y.kobj, &thing_ktype, &x.kobj, "why"), 0);
	char *p = kobject_get_path(&x.kobj, GFP_KERNEL);
	EXPECT_STREQ(p, "/pathtop/x");
	kfree(p);
	p = kobject_get_path(&d.kobj, GFP_KERNEL);
	EXPECT_STREQ(p, "/pathtop");
	kfree(p);
	p = kobject_get_path(&y.kobj, GFP_KERNEL);
	EXPECT_STREQ(p, "/pathtop/x/why");
	kfree(p);

	// An unnamed ancestor has no path.
	static struct thing u, v;
	fresh(&u);
	fresh(&v);
	kobject_init(&u.kobj, &thing_ktype);
	kobject_init(&v.kobj, &thing_ktype);
	kobject_set_name(&v.kobj, "v");
	v.kobj.parent = &u.kobj;
	EXPECT_TRUE(kobject_get_path(&v.kobj, GFP_KERNEL) == nullptr);

	kobject_put(&y.kobj);
	kobject_put(&x.kobj);
	kobject_put(&d.kobj);
	EXPECT_EQ(d.released, 1);
}

OVTEST(kobject, same_name_twice_in_one_directory_is_eexist)
{
	static struct thing a, b;
	fresh(&a);
	fresh(&b);
	struct kset *set = kset_create_and_add("dup-set", nullptr, nullptr);
	ASSERT_TRUE(set != nullptr);
	a.kobj.kset = set;
	b.kobj.kset = set;
	EXPECT_EQ(kobject_init_and_add(&a.kobj, &thing_ktype, nullptr, "twin"), 0);
	unsigned set_refs = kref_read(&set->kobj.kref);

	ovtest_capture_start();
	EXPECT_EQ(kobject_init_and_add(&b.kobj, &thing_ktype, nullptr, "twin"), -EEXIST);
	ovtest_capture_stop();
	EXPECT_LOGGED("kobject_add_internal failed for twin with -EEXIST, don't try to register things with the same "
		      "name in the same directory.");
	EXPECT_TRUE(b.kobj.parent == nullptr);
	EXPECT_TRUE(list_empty(&b.kobj.entry));
	EXPECT_EQ(list_count_nodes(&set->list), 1u);
	EXPECT_EQ(kref_read(&set->kobj.kref), set_refs);
	EXPECT_FALSE(b.kobj.state_in_sysfs);

	kobject_put(&b.kobj);
	EXPECT_EQ(b.released, 1);
	EXPECT_EQ(a.released, 0);
	kobject_put(&a.kobj);
	kset_unregister(set);
}

OVTEST(kobject, adding_twice_is_refused_without_harm)
{
	static struct thing p, a;
	fresh(&p);
	fresh(&a);
	struct kset *set = kset_create_and_add("twice-set", nullptr, nullptr);
	ASSERT_TRUE(set != nullptr);
	a.kobj.kset = set;
	EXPECT_EQ(kobject_init_and_add(&a.kobj, &thing_ktype, nullptr, "once"), 0);
	unsigned refs = kref_read(&set->kobj.kref);

	ovtest_capture_start();
	EXPECT_EQ(kobject_add(&a.kobj, nullptr, "other"), -EINVAL);
	EXPECT_EQ(kobject_init_and_add(&a.kobj, &thing_ktype, nullptr, "once"), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("tried to add an object already in sysfs");
	EXPECT_STREQ(kobject_name(&a.kobj), "once");
	EXPECT_TRUE(a.kobj.parent == &set->kobj);
	EXPECT_EQ(list_count_nodes(&set->list), 1u);
	EXPECT_EQ(kref_read(&set->kobj.kref), refs);
	EXPECT_EQ(kref_read(&a.kobj.kref), 1u);
	EXPECT_TRUE(a.kobj.state_in_sysfs);
	kobject_put(&a.kobj);
	EXPECT_EQ(a.released, 1);
	kset_unregister(set);
}

OVTEST(kobject, misuse_reports)
{
	static struct thing a;
	fresh(&a);

	ovtest_capture_start();
	kobject_init(nullptr, &thing_ktype);
	ovtest_capture_stop();
	EXPECT_LOGGED("invalid kobject pointer!");

	ovtest_capture_start();
	kobject_init(&a.kobj, nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("must have a ktype to be initialized properly!");
	EXPECT_FALSE(a.kobj.state_initialized);
	EXPECT_TRUE(a.kobj.ktype == nullptr);

	a.kobj.name = "raw";
	ovtest_capture_start();
	EXPECT_EQ(kobject_add(&a.kobj, nullptr, nullptr), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("kobject 'raw' (");
	EXPECT_LOGGED("): tried to add an uninitialized object, something is seriously wrong.");
	EXPECT_EQ(kobject_add(nullptr, nullptr, "x"), -EINVAL);

	ovtest_capture_start();
	kobject_get(&a.kobj);
	ovtest_capture_stop();
	EXPECT_LOGGED("kobject: 'raw' (");
	EXPECT_LOGGED("): is not initialized, yet kobject_get() is being called.");

	ovtest_capture_start();
	kobject_put(&a.kobj);
	ovtest_capture_stop();
	EXPECT_LOGGED("kobject: 'raw' (");
	EXPECT_LOGGED("): is not initialized, yet kobject_put() is being called.");
	EXPECT_EQ(a.released, 0);

	a.kobj.name = nullptr;
	kobject_init(&a.kobj, &thing_ktype);
	a.kobj.uevent_suppress = 1;
	ovtest_capture_start();
	kobject_init(&a.kobj, &thing_ktype);
	ovtest_capture_stop();
	EXPECT_LOGGED("tried to init an initialized object, something is seriously wrong.");
	EXPECT_TRUE(a.kobj.uevent_suppress);
	EXPECT_EQ(kref_read(&a.kobj.kref), 1u);

	static struct kset bare;
	memset(&bare, 0, sizeof(bare));
	kobject_set_name(&bare.kobj, "bare");
	ovtest_capture_start();
	EXPECT_EQ(kset_register(&bare), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("must have a ktype to be initialized properly!");
	EXPECT_EQ(kset_register(nullptr), -EINVAL);
	kobject_put(&a.kobj);
}

OVTEST(kset, members_join_at_the_tail_and_live_in_the_kset_directory)
{
	static struct thing a, b;
	fresh(&a);
	fresh(&b);
	reset_logs();
	struct kset *set = kset_create_and_add("members", nullptr, nullptr);
	ASSERT_TRUE(set != nullptr);
	EXPECT_TRUE(lookup(nullptr, "members") == set->kobj.sd);
	EXPECT_TRUE(set->kobj.ktype == &kset_ktype);
	// Nothing above it to name a subsystem: no event goes out.
	EXPECT_EQ(uevent_log_count(), 0);
	EXPECT_FALSE(set->kobj.state_add_uevent_sent);

	a.kobj.kset = set;
	b.kobj.kset = set;
	EXPECT_EQ(kobject_init_and_add(&a.kobj, &thing_ktype, nullptr, "a"), 0);
	EXPECT_EQ(kobject_init_and_add(&b.kobj, &thing_ktype, nullptr, "b"), 0);
	EXPECT_TRUE(a.kobj.parent == &set->kobj);
	EXPECT_TRUE(lookup(&set->kobj, "b") == b.kobj.sd);
	EXPECT_TRUE(list_first_entry(&set->list, struct kobject, entry) == &a.kobj);
	EXPECT_TRUE(list_last_entry(&set->list, struct kobject, entry) == &b.kobj);
	// Own reference + the parent reference and membership of each member.
	EXPECT_EQ(kref_read(&set->kobj.kref), 5u);

	struct kobject *found = kset_find_obj(set, "b");
	EXPECT_TRUE(found == &b.kobj);
	EXPECT_EQ(kref_read(&b.kobj.kref), 2u);
	kobject_put(found);
	EXPECT_TRUE(kset_find_obj(set, "nobody") == nullptr);

	kobject_put(&a.kobj);
	EXPECT_EQ(list_count_nodes(&set->list), 1u);
	EXPECT_EQ(kref_read(&set->kobj.kref), 3u);
	kobject_put(&b.kobj);
	EXPECT_TRUE(list_empty(&set->list));
	kset_unregister(set);
	EXPECT_TRUE(lookup(nullptr, "members") == nullptr);
}

// The first member with the name decides, even while it is being released.
OVTEST(kset, find_obj_gives_null_for_a_dying_first_match)
{
	static struct thing a, other, b;
	fresh(&a);
	fresh(&other);
	fresh(&b);
	struct kset *set = kset_create_and_add("finders", nullptr, nullptr);
	ASSERT_TRUE(set != nullptr);
	EXPECT_EQ(kobject_init_and_add(&other.kobj, &thing_ktype, nullptr, "elsewhere"), 0);
	a.kobj.kset = set;
	b.kobj.kset = set;
	EXPECT_EQ(kobject_init_and_add(&a.kobj, &thing_ktype, nullptr, "same"), 0);
	EXPECT_EQ(kobject_init_and_add(&b.kobj, &thing_ktype, &other.kobj, "same"), 0);

	refcount_set(&a.kobj.kref.refcount, 0); // as seen while its release runs
	EXPECT_TRUE(kset_find_obj(set, "same") == nullptr);
	refcount_set(&a.kobj.kref.refcount, 1);
	EXPECT_TRUE(kset_find_obj(set, "same") == &a.kobj);
	kobject_put(&a.kobj);
	kobject_put(&a.kobj);
	EXPECT_TRUE(kset_find_obj(set, "same") == &b.kobj);
	kobject_put(&b.kobj);
	kobject_put(&b.kobj);
	kobject_put(&other.kobj);
	EXPECT_EQ(a.released + b.released + other.released, 3);
	kset_unregister(set);
}

OVTEST(kobject, rename_keeps_slashes_and_announces_the_old_path)
{
	static struct thing p, a, sib;
	fresh(&p);
	fresh(&a);
	fresh(&sib);
	reset_logs();
	EXPECT_EQ(kobject_init_and_add(&p.kobj, &thing_ktype, nullptr, "ren"), 0);
	a.kobj.kset = event_set();
	EXPECT_EQ(kobject_init_and_add(&a.kobj, &thing_ktype, &p.kobj, "old"), 0);
	EXPECT_EQ(kobject_init_and_add(&sib.kobj, &thing_ktype, &p.kobj, "taken"), 0);

	EXPECT_EQ(kobject_rename(&a.kobj, "a/b"), 0);
	EXPECT_STREQ(kobject_name(&a.kobj), "a/b");
	EXPECT_TRUE(lookup(&p.kobj, "a/b") == a.kobj.sd);
	EXPECT_TRUE(lookup(&p.kobj, "old") == nullptr);
	const char *var = nullptr;
	EXPECT_EQ(event_action(0, &a.kobj, &var), (int)KOBJ_MOVE);
	EXPECT_STREQ(var, "DEVPATH_OLD=/ren/old");
	EXPECT_EQ(kref_read(&a.kobj.kref), 1u);

	EXPECT_EQ(kobject_rename(&a.kobj, "taken"), -EEXIST);
	EXPECT_STREQ(kobject_name(&a.kobj), "a/b");

	uevent_log_clear();
	EXPECT_EQ(kobject_rename(&p.kobj, "orphan"), -EINVAL);
	EXPECT_STREQ(kobject_name(&p.kobj), "ren");
	EXPECT_EQ(uevent_log_count(), 0);
	EXPECT_EQ(kref_read(&p.kobj.kref), 3u);
	EXPECT_EQ(kobject_rename(nullptr, "x"), -EINVAL);

	kobject_put(&a.kobj);
	kobject_put(&sib.kobj);
	kobject_put(&p.kobj);
	EXPECT_EQ(p.released, 1);
}

OVTEST(kobject, move_changes_parent_references_and_announces_the_old_path)
{
	static struct thing p1, p2, a;
	fresh(&p1);
	fresh(&p2);
	fresh(&a);
	reset_logs();
	EXPECT_EQ(kobject_init_and_add(&p1.kobj, &thing_ktype, nullptr, "from"), 0);
	EXPECT_EQ(kobject_init_and_add(&p2.kobj, &thing_ktype, nullptr, "to"), 0);
	a.kobj.kset = event_set();
	EXPECT_EQ(kobject_init_and_add(&a.kobj, &thing_ktype, &p1.kobj, "mover"), 0);

	EXPECT_EQ(kobject_move(&a.kobj, &p2.kobj), 0);
	EXPECT_TRUE(a.kobj.parent == &p2.kobj);
	EXPECT_EQ(kref_read(&p1.kobj.kref), 1u);
	EXPECT_EQ(kref_read(&p2.kobj.kref), 2u);
	EXPECT_TRUE(lookup(&p2.kobj, "mover") == a.kobj.sd);
	EXPECT_TRUE(lookup(&p1.kobj, "mover") == nullptr);
	const char *var = nullptr;
	EXPECT_EQ(event_action(0, nullptr, &var), (int)KOBJ_MOVE);
	EXPECT_STREQ(var, "DEVPATH_OLD=/from/mover");
	char *path = kobject_get_path(&a.kobj, GFP_KERNEL);
	EXPECT_STREQ(path, "/to/mover");
	kfree(path);

	kobject_put(&p1.kobj);
	EXPECT_EQ(p1.released, 1);
	kobject_put(&a.kobj);
	kobject_put(&p2.kobj);
	EXPECT_EQ(p2.released, 1);
	EXPECT_EQ(kobject_move(nullptr, nullptr), -EINVAL);
}

OVTEST(kobject, dynamic_kobjects_and_a_failed_create)
{
	struct kobject *k = kobject_create_and_add("dyn", nullptr);
	ASSERT_TRUE(k != nullptr);
	EXPECT_TRUE(k->ktype == &dynamic_kobj_ktype);
	EXPECT_TRUE(lookup(nullptr, "dyn") == k->sd);
	ovtest_capture_start();
	EXPECT_TRUE(kobject_create_and_add("dyn", nullptr) == nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("kobject_create_and_add: kobject_add error: -17");
	kobject_put(k);
	EXPECT_TRUE(lookup(nullptr, "dyn") == nullptr);
}

namespace {
ssize_t show_x(struct kobject *, struct kobj_attribute *, char *buf)
{
	buf[0] = 'x';
	return 1;
}

struct kobj_attribute attr_x = {{"x", 0444}, show_x, nullptr};
struct kobj_attribute attr_y = {{"y", 0644}, nullptr, nullptr};
struct kobj_attribute attr_x_again = {{"x", 0444}, show_x, nullptr};
struct attribute *good_attrs[] = {&attr_x.attr, &attr_y.attr, nullptr};
struct attribute *dup_attrs[] = {&attr_x.attr, &attr_x_again.attr, nullptr};
struct attribute *grp_attrs[] = {&attr_y.attr, nullptr};
const struct attribute_group grp = {"extra", nullptr, nullptr, grp_attrs, nullptr};
const struct attribute_group *groups[] = {&grp, nullptr};

constinit const struct kobj_type attr_ktype = {
	.release = thing_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_attrs = good_attrs,
	.default_groups = groups,
};

constinit const struct kobj_type dup_ktype = {
	.release = thing_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_attrs = dup_attrs,
};
} // namespace

OVTEST(kobject, default_attributes_and_groups_come_with_the_directory)
{
	static struct thing a, b;
	fresh(&a);
	fresh(&b);
	EXPECT_EQ(kobject_init_and_add(&a.kobj, &attr_ktype, nullptr, "attrs"), 0);
	EXPECT_TRUE(lookup(&a.kobj, "x") != nullptr);
	EXPECT_TRUE(lookup(&a.kobj, "y") != nullptr);
	EXPECT_TRUE(lookup(&a.kobj, "extra") != nullptr);

	char buf[4];
	EXPECT_EQ(kobj_sysfs_ops.show(&a.kobj, &attr_x.attr, buf), 1);
	EXPECT_EQ(buf[0], 'x');
	EXPECT_EQ(kobj_sysfs_ops.show(&a.kobj, &attr_y.attr, buf), -EIO);
	EXPECT_EQ(kobj_sysfs_ops.store(&a.kobj, &attr_y.attr, "1", 1), -EIO);

	// A failing attribute takes the directory away again.
	ovtest_capture_start();
	EXPECT_EQ(kobject_init_and_add(&b.kobj, &dup_ktype, nullptr, "dup-attrs"), -EEXIST);
	ovtest_capture_stop();
	EXPECT_LOGGED("kobject_add_internal failed for dup-attrs with -EEXIST");
	EXPECT_TRUE(lookup(nullptr, "dup-attrs") == nullptr);
	kobject_put(&b.kobj);
	kobject_put(&a.kobj);
	EXPECT_EQ(a.released + b.released, 2);
	EXPECT_TRUE(lookup(nullptr, "attrs") == nullptr);
}

namespace {
const void *ns_tag_of(struct kobject *kobj);
const struct kobj_ns_type_operations *net_child_ns(struct kobject *);

void *grab()
{
	return (void *)0x100;
}
const void *initial()
{
	return (const void *)0x200;
}
bool may_mount()
{
	return false;
}
int dropped;
void drop(void *)
{
	dropped++;
}

const struct kobj_ns_type_operations net_ns_ops = {KOBJ_NS_TYPE_NET, may_mount, grab, nullptr, initial, drop};
const struct kobj_ns_type_operations none_ops = {KOBJ_NS_TYPE_NONE, nullptr, nullptr, nullptr, nullptr, nullptr};

const struct kobj_ns_type_operations *net_child_ns(struct kobject *)
{
	return &net_ns_ops;
}

constinit const struct kobj_type ns_dir_ktype = {
	.release = thing_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.child_ns_type = net_child_ns,
};

struct tagged {
	struct thing t;
	const void *tag;
};

const void *ns_tag_of(struct kobject *kobj)
{
	return container_of(container_of(kobj, struct thing, kobj), struct tagged, t)->tag;
}

constinit const struct kobj_type tagged_ktype = {
	.release = thing_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.namespace_ = ns_tag_of,
};
} // namespace

// One registration, so one test covers the registry before and after.
OVTEST(kobject, namespace_registry_and_tagged_children)
{
	static struct thing early;
	fresh(&early);
	EXPECT_FALSE(kobj_ns_type_registered(KOBJ_NS_TYPE_NET));
	EXPECT_TRUE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET));
	EXPECT_TRUE(kobj_ns_grab_current(KOBJ_NS_TYPE_NET) == nullptr);
	// A directory whose children need an unregistered type stops the system.
	EXPECT_BUG(if (kobject_init_and_add(&early.kobj, &ns_dir_ktype, nullptr, "ns-early")){});

	EXPECT_EQ(kobj_ns_type_register(&none_ops), -EINVAL);
	EXPECT_EQ(kobj_ns_type_register(&net_ns_ops), 0);
	EXPECT_EQ(kobj_ns_type_register(&net_ns_ops), -EBUSY);
	EXPECT_TRUE(kobj_ns_type_registered(KOBJ_NS_TYPE_NET));
	EXPECT_FALSE(kobj_ns_type_registered(KOBJ_NS_TYPE_NONE));
	EXPECT_FALSE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET));
	EXPECT_TRUE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NONE));
	EXPECT_TRUE(kobj_ns_grab_current(KOBJ_NS_TYPE_NET) == (void *)0x100);
	EXPECT_TRUE(kobj_ns_initial(KOBJ_NS_TYPE_NET) == (const void *)0x200);
	EXPECT_TRUE(kobj_ns_initial(KOBJ_NS_TYPE_NONE) == nullptr);
	kobj_ns_drop(KOBJ_NS_TYPE_NET, nullptr);
	kobj_ns_drop(KOBJ_NS_TYPE_NONE, nullptr);
	EXPECT_EQ(dropped, 1);

	// Children of a tagged directory may share a name across tags.
	static struct thing dir;
	static struct tagged t1, t2, t3;
	fresh(&dir);
	memset(&t1, 0, sizeof(t1));
	memset(&t2, 0, sizeof(t2));
	memset(&t3, 0, sizeof(t3));
	t1.tag = (const void *)0x10;
	t2.tag = (const void *)0x20;
	t3.tag = (const void *)0x10;
	EXPECT_EQ(kobject_init_and_add(&dir.kobj, &ns_dir_ktype, nullptr, "net-dir"), 0);
	EXPECT_EQ(kobject_init_and_add(&t1.t.kobj, &tagged_ktype, &dir.kobj, "lo"), 0);
	EXPECT_TRUE(kobject_namespace(&t1.t.kobj) == (const void *)0x10);
	EXPECT_EQ(kobject_init_and_add(&t2.t.kobj, &tagged_ktype, &dir.kobj, "lo"), 0);
	ovtest_capture_start();
	EXPECT_EQ(kobject_init_and_add(&t3.t.kobj, &tagged_ktype, &dir.kobj, "lo"), -EEXIST);
	ovtest_capture_stop();
	// Outside a tagged directory the tag is not asked for.
	EXPECT_TRUE(kobject_namespace(&dir.kobj) == nullptr);

	kobject_put(&t1.t.kobj);
	kobject_put(&t2.t.kobj);
	kobject_put(&t3.t.kobj);
	kobject_put(&dir.kobj);
	EXPECT_EQ(dir.released, 1);

	// Only the registered operations take the type away again, and with
	// it the refusal to mount.
	static const struct kobj_ns_type_operations other_net = {.type = KOBJ_NS_TYPE_NET};
	kobj_ns_type_unregister(&other_net);
	EXPECT_TRUE(kobj_ns_type_registered(KOBJ_NS_TYPE_NET));
	kobj_ns_type_unregister(&net_ns_ops);
	EXPECT_FALSE(kobj_ns_type_registered(KOBJ_NS_TYPE_NET));
	EXPECT_TRUE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET));
}

namespace {
void owner_7(struct kobject *, kuid_t *uid, kgid_t *gid)
{
	uid->val = 7;
	gid->val = 8;
}

constinit const struct kobj_type owned_ktype = {
	.release = thing_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.get_ownership = owner_7,
};
} // namespace

OVTEST(kobject, ownership_defaults_to_root_and_ksets_inherit_their_parents)
{
	static struct thing o;
	fresh(&o);
	EXPECT_EQ(kobject_init_and_add(&o.kobj, &owned_ktype, nullptr, "owned"), 0);
	struct kset *inner = kset_create_and_add("inner", nullptr, &o.kobj);
	struct kset *top = kset_create_and_add("top", nullptr, nullptr);
	ASSERT_TRUE(inner && top);
	kuid_t uid = {99};
	kgid_t gid = {99};
	kobject_get_ownership(&inner->kobj, &uid, &gid);
	EXPECT_EQ(uid.val, 7u);
	EXPECT_EQ(gid.val, 8u);
	kobject_get_ownership(&top->kobj, &uid, &gid);
	EXPECT_EQ(uid.val, 0u);
	EXPECT_EQ(gid.val, 0u);
	kset_unregister(inner);
	kset_unregister(top);
	kobject_put(&o.kobj);
	EXPECT_EQ(o.released, 1);
}
