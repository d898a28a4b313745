// /proc/sys/net through a proc mount: each task sees its own namespace's
// entries, owned by root of the namespace's owning user namespace, and
// CAP_NET_ADMIN over the namespace gives everyone the owner's rights.
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"
#include "../../kernel/deferred.h"
#include "../../security/cred_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs_struct.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>
#include <ovrin/user_namespace.h>

using proctest::mount;

namespace {

int v_rw = 1, v_rg = 2;

constinit struct ctl_table ovt_table[] = {
	{.procname = "rw", .data = &v_rw, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
	{.procname = "rg", .data = &v_rg, .maxlen = sizeof(int), .mode = 0640, .proc_handler = proc_dointvec},
	{},
};

void net_admin_user(struct cred *c)
{
	qfxtest::user1000(c);
	c->cap_effective = c->cap_permitted = kernel_cap_t{1ULL << CAP_NET_ADMIN};
}

// Whether the current credentials may open the file for reading, and for
// writing: "RW", "R.", ".." ...
void access_of(const mount &m, const char *name, char out[3])
{
	static const int modes[] = {O_RDONLY, O_WRONLY};
	for (int i = 0; i < 2; i++) {
		struct file *f = m.open(name, modes[i]);
		out[i] = IS_ERR(f) ? '.' : "RW"[i];
		if (!IS_ERR(f))
			mount::close(f);
	}
	out[2] = '\0';
}

} // namespace

OVTEST(net_sysctl_files, net_admin_gives_the_owners_rights)
{
	struct ctl_table_header *h = register_net_sysctl(&init_net, "net/ovt", ovt_table);
	ASSERT_TRUE(h != nullptr);
	mount m;
	struct kstat st;
	ASSERT_EQ(m.stat("sys/net/ovt/rg", &st), 0);
	EXPECT_EQ(st.uid.val, 0U);
	EXPECT_EQ(st.gid.val, 0U);
	EXPECT_EQ(st.mode, umode_t(S_IFREG | 0640));
	struct row {
		const char *who;
		void (*shape)(struct cred *);
		const char *rw, *rg;
	};
	static const row rows[] = {
		{"other", qfxtest::user1000, "R.", ".."},
		{"other with CAP_NET_ADMIN", net_admin_user, "RW", "RW"},
	};
	for (const row &r : rows) {
		t->context = r.who;
		qfxtest::as_cred as(r.shape);
		char got[3];
		access_of(m, "sys/net/ovt/rw", got);
		EXPECT_STREQ(got, r.rw);
		access_of(m, "sys/net/ovt/rg", got);
		EXPECT_STREQ(got, r.rg);
	}
	t->context = nullptr;
	// The core settings are there too, for the initial namespace.
	char text[16];
	EXPECT_EQ(m.read("sys/net/core/optmem_max", text, sizeof(text)), 6);
	EXPECT_STREQ(text, "10240\n");
	unregister_net_sysctl_table(h);
}

namespace {

constinit struct net *other = nullptr;
constinit const mount *shared = nullptr;

struct {
	long rw_stat, core_stat;
	u32 uid, gid;
	char text[16];
} seen;

} // namespace

// In a namespace owned by a user namespace whose root is 100000 outside,
// the entries belong to 100000; its task sees its own entries and not the
// initial namespace's, and the initial namespace does not see its.
OVTEST(net_sysctl_files, a_namespace_shows_its_own_entries_owned_by_its_root)
{
	static struct user_namespace owner;
	owner = init_user_ns;
	owner.level = 1;
	owner.parent = &init_user_ns;
	owner.owner = GLOBAL_ROOT_UID;
	owner.uid_map.nr_extents = owner.gid_map.nr_extents = 1;
	owner.uid_map.extent[0] = owner.gid_map.extent[0] = {0, 100000, 1000};
	other = copy_net_ns(CF_NEW_NET_NS, &owner, &init_net);
	ASSERT_TRUE(!IS_ERR(other));
	struct ctl_table_header *h = register_net_sysctl(other, "net/ovt", ovt_table);
	ASSERT_TRUE(h != nullptr);
	mount m;
	shared = &m;
	seen = {};
	child_fixture::in_child([] {
		struct nsproxy *nsp = create_new_namespaces(0, current, current_cred()->user_ns, current->fs);
		if (IS_ERR(nsp))
			return;
		put_net(nsp->net_ns);
		nsp->net_ns = get_net(other);
		switch_task_namespaces(current, nsp);
		struct kstat st = {};
		seen.rw_stat = shared->stat("sys/net/ovt/rw", &st);
		seen.uid = st.uid.val;
		seen.gid = st.gid.val;
		seen.core_stat = shared->stat("sys/net/core/optmem_max", &st);
		shared->read("sys/net/ovt/rw", seen.text, sizeof(seen.text));
	});
	EXPECT_EQ(seen.rw_stat, 0L);
	EXPECT_EQ(seen.uid, 100000U);
	EXPECT_EQ(seen.gid, 100000U);
	EXPECT_EQ(seen.core_stat, long(-ENOENT));
	EXPECT_STREQ(seen.text, "1\n");
	struct kstat st;
	EXPECT_EQ(m.stat("sys/net/ovt/rw", &st), -ENOENT);
	shared = nullptr;
	unregister_net_sysctl_table(h);
	put_net(other);
	for (int i = 0; i < 4; i++) {
		rcu_test::run_workers();
		rcu_test::grace_period();
	}
}
