// The System V IPC core on a table of its own: identifiers (index and
// sequence, its step on reuse and its wrap), get-or-create by key, the
// permission check by caller and mode, and the old permission record.
#include "ovtest.h"

#include "../../../ipc/util.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// Runs body with the given effective ids and capability set.
template <class F>
void as_caller(unsigned int uid, unsigned int gid, u64 caps, F body)
{
	struct cred *c = prepare_creds();
	if (!c)
		return;
	c->euid = c->fsuid = {uid};
	c->egid = c->fsgid = {gid};
	c->cap_effective = {caps};
	const struct cred *old = override_creds(c);
	body();
	revert_creds(old);
	put_cred(c);
}

// A namespace whose only table is the one under test, with objects from
// a small pool that the fake kind's getnew hands out.
struct table {
	struct ipc_namespace ns = {};
	struct kern_ipc_perm objs[8] = {};
	int used = 0;
	int mode = 0600;

	table()
	{
		ns.user_ns = &init_user_ns;
		ipc_init_ids(&ns.ids[0]);
	}
	~table()
	{
		for (auto &o : objs)
			if (!o.deleted &&
			    idr_find(&ns.ids[0].ipcs_idr, static_cast<unsigned long>(ipcid_to_idx(o.id))) == &o)
				ipc_rmid(&ns.ids[0], &o);
		ipc_destroy_ids(&ns.ids[0]);
	}
	struct ipc_ids *ids() { return &ns.ids[0]; }
	table(const table &) = delete;
};

table *current_table;

int fake_getnew(struct ipc_namespace *, struct ipc_params *params)
{
	table *t = current_table;
	struct kern_ipc_perm *o = &t->objs[t->used++];
	o->key = params->key;
	o->mode = static_cast<unsigned short>(params->flg & 0777);
	int err = ipc_addid(t->ids(), o, 8);
	return err < 0 ? err : o->id;
}

int fake_associate(struct kern_ipc_perm *, int)
{
	return 0;
}

constexpr struct ipc_ops fake_ops = {.getnew = fake_getnew, .associate = fake_associate, .more_checks = nullptr};

long get(table &t, int key, int flg)
{
	current_table = &t;
	struct ipc_params p = {.key = key, .flg = flg, .u = {}};
	return ipcget(&t.ns, t.ids(), &fake_ops, &p);
}

} // namespace

OVTEST(ipc_ids, sequence_steps_when_an_index_comes_round_again_and_wraps)
{
	table tb;
	struct kern_ipc_perm &o = tb.objs[0];
	// Each new object takes the next index of the 64-wide window.
	for (int i = 0; i < 64; i++) {
		ASSERT_EQ(ipc_addid(tb.ids(), &o, 100), i);
		EXPECT_EQ(o.id, i);
		ipc_rmid(tb.ids(), &o);
	}
	// Index 0 again: a new sequence part, and the old id is stale.
	ASSERT_EQ(ipc_addid(tb.ids(), &o, 100), 0);
	EXPECT_EQ(o.id, 1 << 15);
	EXPECT_EQ(PTR_ERR(ipc_obtain_object_check(tb.ids(), 0)), -EINVAL);
	EXPECT_TRUE(ipc_obtain_object_check(tb.ids(), 1 << 15) == &o);
	// By index alone the stale id still finds it.
	EXPECT_TRUE(ipc_obtain_object_idr(tb.ids(), 0) == &o);
	ipc_rmid(tb.ids(), &o);
	EXPECT_TRUE(o.deleted);

	// The last sequence number is 65534; the step after it gives 0, so
	// ids stay positive.
	tb.ids()->seq = 65534;
	for (int i = 1; i < 64; i++) {
		ASSERT_EQ(ipc_addid(tb.ids(), &o, 100), i);
		EXPECT_EQ(o.id, (65534 << 15) + i);
		EXPECT_GT(o.id, 0);
		ipc_rmid(tb.ids(), &o);
	}
	ASSERT_EQ(ipc_addid(tb.ids(), &o, 100), 0);
	EXPECT_EQ(o.id, 0);
	EXPECT_EQ(tb.ids()->max_idx, 0);
	ipc_rmid(tb.ids(), &o);
	EXPECT_EQ(tb.ids()->max_idx, -1);
	EXPECT_EQ(tb.ids()->in_use, 0);

	// A negative id never matches.
	EXPECT_EQ(PTR_ERR(ipc_obtain_object_check(tb.ids(), -1)), -EINVAL);
}

OVTEST(ipc_ids, table_limit_and_highest_index)
{
	table tb;
	EXPECT_EQ(ipc_addid(tb.ids(), &tb.objs[0], 2), 0);
	EXPECT_EQ(ipc_addid(tb.ids(), &tb.objs[1], 2), 1);
	EXPECT_EQ(ipc_addid(tb.ids(), &tb.objs[2], 2), -ENOSPC);
	EXPECT_EQ(tb.ids()->in_use, 2);
	EXPECT_EQ(ipc_get_maxidx(tb.ids()), 1);
	ipc_rmid(tb.ids(), &tb.objs[1]);
	EXPECT_EQ(ipc_get_maxidx(tb.ids()), 0);
	ipc_rmid(tb.ids(), &tb.objs[0]);
	EXPECT_EQ(ipc_get_maxidx(tb.ids()), 0);
}

OVTEST(ipc_ids, get_by_key_table)
{
	table tb;
	long first = get(tb, 7, IPC_FLAG_CREATE | 0600);
	ASSERT_TRUE(first >= 0);
	const struct {
		int key, flg;
		long expect; // 1: a new object, 2: the one with key 7
	} cases[] = {
		{0, IPC_FLAG_EXCLUSIVE | 0600, 1},
		{0, 0600, 1},
		{8, 0600, -ENOENT},
		{7, IPC_FLAG_CREATE | IPC_FLAG_EXCLUSIVE | 0600, -EEXIST},
		{7, IPC_FLAG_EXCLUSIVE, 2},
		{7, IPC_FLAG_CREATE, 2},
		{7, 0, 2},
		{9, IPC_FLAG_CREATE | 0600, 1},
	};
	for (auto &c : cases) {
		int before = tb.used;
		long r = get(tb, c.key, c.flg);
		if (c.expect == 1) {
			EXPECT_EQ(tb.used, before + 1);
			EXPECT_TRUE(r >= 0 && r != first);
		} else if (c.expect == 2) {
			EXPECT_EQ(r, first);
		} else {
			EXPECT_EQ(r, c.expect);
		}
	}
	// Made private, the key no longer finds it; its id still does.
	ipc_set_key_private(tb.ids(), &tb.objs[0]);
	EXPECT_EQ(get(tb, 7, 0), -ENOENT);
	EXPECT_TRUE(ipc_obtain_object_check(tb.ids(), static_cast<int>(first)) == &tb.objs[0]);

	// Another user asking for more than the mode gives.
	long id9 = get(tb, 9, 0);
	as_caller(1000, 1000, 0, [&] {
		EXPECT_EQ(get(tb, 9, 0400), -EACCES);
		EXPECT_EQ(get(tb, 9, 0), id9);
	});
}

OVTEST(ipc_ids, ipcperms_by_caller_and_mode)
{
	struct ipc_namespace ns = {};
	ns.user_ns = &init_user_ns;
	constexpr u64 IPC_OWNER = 1ull << CAP_IPC_OWNER;
	const struct {
		unsigned short mode;
		unsigned int uid, gid, cuid, cgid;
		unsigned int caller_uid, caller_gid;
		u64 caps;
		short flag;
		int expect;
	} cases[] = {
		// Flag 0 passes whatever the mode.
		{0, 5, 5, 5, 5, 1000, 1000, 0, 0, 0},
		// The owner triple, by owner or by creator.
		{0600, 1000, 5, 5, 5, 1000, 1000, 0, 0444, 0},
		{0600, 5, 5, 1000, 5, 1000, 1000, 0, 0666, 0},
		{0066, 1000, 5, 5, 5, 1000, 1000, 0, 0444, -1},
		{0400, 1000, 5, 5, 5, 1000, 1000, 0, 0222, -1},
		// The group triple, by group or creating group.
		{0640, 5, 1000, 5, 5, 1001, 1000, 0, 0444, 0},
		{0640, 5, 5, 5, 1000, 1001, 1000, 0, 0222, -1},
		// Others; execute bits are never asked for by callers but count.
		{0604, 5, 5, 5, 5, 1001, 1001, 0, 0444, 0},
		{0604, 5, 5, 5, 5, 1001, 1001, 0, 0222, -1},
		{0601, 5, 5, 5, 5, 1001, 1001, 0, 0111, 0},
		// The IPC owner capability overrides the mode.
		{0000, 5, 5, 5, 5, 1001, 1001, IPC_OWNER, 0666, 0},
	};
	for (auto &c : cases) {
		struct kern_ipc_perm p = {};
		p.mode = c.mode;
		p.uid = {c.uid};
		p.gid = {c.gid};
		p.cuid = {c.cuid};
		p.cgid = {c.cgid};
		as_caller(c.caller_uid, c.caller_gid, c.caps, [&] { EXPECT_EQ(ipcperms(&ns, &p, c.flag), c.expect); });
	}
}

OVTEST(ipc_ids, permission_records_and_versions)
{
	struct kern_ipc_perm k = {};
	k.key = 0x1234;
	k.uid = {70000};
	k.gid = {1000};
	k.cuid = {0};
	k.cgid = {65536};
	k.mode = 01644;
	k.seq = 0x12345;
	struct ipc64_perm p64 = {};
	kernel_to_ipc64_perm(&k, &p64);
	EXPECT_EQ(p64.uid, 70000u);
	EXPECT_EQ(p64.seq, 0x2345);
	EXPECT_EQ(p64.mode, 01644);
	struct ipc_perm old = {};
	ipc64_perm_to_ipc_perm(&p64, &old);
	EXPECT_EQ(old.key, 0x1234);
	EXPECT_EQ(old.uid, 65534);
	EXPECT_EQ(old.gid, 1000);
	EXPECT_EQ(old.cuid, 0);
	EXPECT_EQ(old.cgid, 65534);
	EXPECT_EQ(old.seq, 0x2345);

	// A set keeps the kind's mode bits above the permissions.
	struct ipc64_perm in = {};
	in.uid = 7;
	in.gid = 8;
	in.mode = 07777;
	EXPECT_EQ(ipc_update_perm(&in, &k), 0);
	EXPECT_EQ(k.mode, 01777);
	EXPECT_EQ(k.uid.val, 7u);

	const struct {
		int cmd, version, left;
	} versions[] = {{2, IPC_VERSION_OLD, 2}, {0x102, IPC_VERSION_64, 2}, {0x100, IPC_VERSION_64, 0}};
	for (auto &v : versions) {
		int cmd = v.cmd;
		EXPECT_EQ(ipc_parse_version(&cmd), v.version);
		EXPECT_EQ(cmd, v.left);
	}
}
