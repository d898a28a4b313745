// Disk quotas on the quotafs fixture: the warning message as a listener
// of "VFS_DQUOT" reads it; the record cache (one record per owner, revival
// before the release work, dirty records written before they are freed);
// charging against hard limits, expired and starting grace periods, with
// and without the right to go past them, undone in full when one type
// refuses; transfer to a new owner; and switching types on, off, suspended
// and resumed.
#include "ovtest.h"
#include "../net/genl_fixture.h"
#include "../net/netlink_fixture.h"
#include "../../fixtures/fs/quotafs.h"
#include "../../../fs/quota/dquot_internal.h"
#include "../security/cred_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/kdev_t.h>
#include <ovrin/quota.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/timekeeping.h>

using genltest::port;
using nltest::no_cap;

namespace {

constinit struct qfs_super qfs = {};
constinit struct qfs_inode qfile = {};

// The fixture with the types on and one file of uid 1000, gid 100,
// project 7; taken down at the end of the scope.
struct scene {
	explicit scene(unsigned int types = 1U << USRQUOTA)
	{
		qfs_super_init(&qfs);
		for (int type = 0; type < MAXQUOTAS; type++)
			if (types & (1U << type))
				qfs_quota_on(&qfs, type);
		qfs_inode_init(&qfile, &qfs, 1000, 100);
		qfile.projid = 7;
		dquot_initialize(&qfile.inode);
	}
	~scene()
	{
		qfs_inode_release(&qfile);
		qfs_super_release(&qfs);
	}
	scene(const scene &) = delete;
	struct mem_dqblk &dqb(int type) { return qfile.dquots[type]->dq_dqb; }
};

// A listener on the quota family's "events" group.
struct listener : port {
	listener() : port(4711)
	{
		const struct genl_family *f = genl_family_find_byname("VFS_DQUOT");
		if (f)
			join(f->mcgrp_offset);
	}
	// The warning type of the n-th latest message (0: none).
	u32 warning(unsigned int n = 0)
	{
		struct sk_buff *skb = message(n);
		if (!skb || skb->len < 48)
			return 0;
		u32 w;
		memcpy(&w, skb->data + 44, 4);
		return w;
	}
};

#define ROW_CHECK(row, cond)                                              \
	do {                                                              \
		if (!(cond))                                              \
			ovtest_fail(t, __FILE__, __LINE__, (row), #cond); \
	} while (0)

// One command with the superblock locked as the system call locks it.
int qctl(int type, int cmd, int id, void *rec)
{
	bool onoff = cmd == Q_QUOTAON || cmd == Q_QUOTAOFF || cmd == Q_XQUOTAON || cmd == Q_XQUOTAOFF;
	if (onoff)
		down_write(&qfs.sb.s_umount);
	else
		down_read(&qfs.sb.s_umount);
	int ret = do_quotactl(&qfs.sb, type, cmd, id, rec ? ovtest_user(rec) : user_ptr<void>(), nullptr);
	if (onoff)
		up_write(&qfs.sb.s_umount);
	else
		up_read(&qfs.sb.s_umount);
	return ret;
}

template <class T>
T at(const struct sk_buff *skb, unsigned int off)
{
	T v;
	memcpy(&v, skb->data + off, sizeof v);
	return v;
}

} // namespace

OVTEST(quota_ids, order_by_type_then_unsigned_id)
{
	EXPECT_TRUE(qid_lt(kqid{5, USRQUOTA}, kqid{1, GRPQUOTA}));
	EXPECT_FALSE(qid_lt(kqid{1, GRPQUOTA}, kqid{5, USRQUOTA}));
	EXPECT_TRUE(qid_lt(kqid{1, USRQUOTA}, kqid{0x80000000U, USRQUOTA}));
	EXPECT_FALSE(qid_eq(kqid{3, USRQUOTA}, kqid{3, GRPQUOTA}));
	EXPECT_FALSE(qid_valid(kqid{0xffffffffU, USRQUOTA}));
}

OVTEST(quota_nl, a_listener_gets_the_80_byte_warning_with_pads)
{
	dquot_init();
	quota_init();
	listener l;
	static constexpr struct {
		u32 id;
		u64 excess;
	} rows[] = {
		{1000, 1000},
		// No mapping in the initial namespace: the overflow id.
		{0xffffffffU, 65534},
	};
	for (const auto &row : rows) {
		quota_send_warning(kqid{row.id, GRPQUOTA}, MKDEV(8, 17), QWARN_SPACE_HARD);
		struct sk_buff *skb = l.message(0);
		ASSERT_TRUE(skb != nullptr);
		ASSERT_EQ(skb->len, 80U);
		EXPECT_EQ(at<u32>(skb, 0), 80U);
		EXPECT_EQ(skb->data[16], 1); // command
		EXPECT_EQ(skb->data[17], 1); // version
		static constexpr struct {
			unsigned int off;
			u16 len, type;
		} attrs[] = {
			{20, 8, QUOTA_NL_A_QTYPE},	{28, 12, QUOTA_NL_A_EXCESS_ID}, {40, 8, QUOTA_NL_A_WARNING},
			{48, 8, QUOTA_NL_A_DEV_MAJOR},	{56, 8, QUOTA_NL_A_DEV_MINOR},	{64, 4, QUOTA_NL_A_PAD},
			{68, 12, QUOTA_NL_A_CAUSED_ID},
		};
		for (const auto &a : attrs) {
			EXPECT_EQ(at<u16>(skb, a.off), a.len);
			EXPECT_EQ(at<u16>(skb, a.off + 2), a.type);
		}
		EXPECT_EQ(at<u32>(skb, 24), u32(GRPQUOTA));
		EXPECT_EQ(at<u64>(skb, 32), row.excess);
		EXPECT_EQ(at<u32>(skb, 44), u32(QWARN_SPACE_HARD));
		EXPECT_EQ(at<u32>(skb, 52), 8U);
		EXPECT_EQ(at<u32>(skb, 60), 17U);
		EXPECT_EQ(at<u64>(skb, 72), u64(from_kuid_munged(&init_user_ns, current_uid())));
	}
	// Sequence numbers count up.
	EXPECT_EQ(at<u32>(l.message(0), 8), at<u32>(l.message(1), 8) + 1);
}

OVTEST(quota_nl, no_listener_no_message_and_nothing_printed)
{
	dquot_init();
	quota_init();
	ovtest_capture_start();
	quota_send_warning(kqid{1000, USRQUOTA}, MKDEV(8, 17), QWARN_SPACE_SOFT);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("VFS"));
}

OVTEST(quota_cache, dqget_refuses_off_types_and_unmapped_ids)
{
	scene s;
	struct dquot *d = dqget(&qfs.sb, kqid{1, GRPQUOTA});
	EXPECT_EQ(PTR_ERR(d), -ESRCH);
	d = dqget(&qfs.sb, kqid{0xffffffffU, USRQUOTA});
	EXPECT_EQ(PTR_ERR(d), -EINVAL);
}

OVTEST(quota_cache, one_record_per_owner_revived_without_io_before_release)
{
	scene s;
	struct dquot *a = dqget(&qfs.sb, kqid{2000, USRQUOTA});
	struct dquot *b = dqget(&qfs.sb, kqid{2000, USRQUOTA});
	ASSERT_TRUE(!(IS_ERR(a)));
	EXPECT_TRUE(a == b);
	unsigned int reads = qfs.reads, releases = qfs.releases;
	long free_before = dqstats.counter[DQST_FREE_DQUOTS];
	dqput(a);
	dqput(b);
	// Last reference gone, release work not run: revived as it is.
	struct dquot *c = dqget(&qfs.sb, kqid{2000, USRQUOTA});
	EXPECT_TRUE(c == a);
	EXPECT_EQ(qfs.reads, reads);
	EXPECT_EQ(qfs.releases, releases);
	dqput(c);
	dquot_flush_release();
	EXPECT_EQ(qfs.releases, releases + 1);
	EXPECT_EQ(dqstats.counter[DQST_FREE_DQUOTS], free_before + 1);
	// Taken from the free list it is active again, still without a read:
	// what it holds was read before.
	c = dqget(&qfs.sb, kqid{2000, USRQUOTA});
	EXPECT_TRUE(c == a);
	EXPECT_EQ(dqstats.counter[DQST_FREE_DQUOTS], free_before);
	EXPECT_EQ(qfs.reads, reads);
	EXPECT_TRUE(test_bit(DQ_FLAG_ACTIVE, &c->dq_flags));
	dqput(c);
}

OVTEST(quota_cache, a_dirty_record_is_written_before_it_is_freed)
{
	scene s;
	struct dquot *d = dqget(&qfs.sb, kqid{3000, USRQUOTA});
	ASSERT_TRUE(!(IS_ERR(d)));
	d->dq_dqb.dqb_curspace = 4096;
	qfs.sb.dq_op->mark_dirty(d);
	unsigned int commits = qfs.commits;
	dqput(d);
	dquot_flush_release();
	EXPECT_EQ(qfs.commits, commits + 1);
	EXPECT_EQ(qfs_record_of(&qfs, USRQUOTA, 3000)->dqb.dqb_curspace, 4096);
	EXPECT_FALSE(test_bit(DQ_FLAG_DIRTY, &d->dq_flags));
}

OVTEST(quota_cache, a_format_failing_to_release_still_frees_the_record)
{
	scene s;
	struct dquot *d = dqget(&qfs.sb, kqid{4000, USRQUOTA});
	ASSERT_TRUE(!IS_ERR(d));
	long free_before = dqstats.counter[DQST_FREE_DQUOTS];
	unsigned int releases = qfs.releases;
	qfs.fail_release = -EIO;
	dqput(d);
	// Released once, not retried for ever by the release work.
	dquot_flush_release();
	qfs.fail_release = 0;
	EXPECT_EQ(qfs.releases, releases + 1);
	EXPECT_EQ(dqstats.counter[DQST_FREE_DQUOTS], free_before + 1);
	EXPECT_FALSE(test_bit(DQ_FLAG_ACTIVE, &d->dq_flags));
}

OVTEST(quota_cache, writeback_reports_the_first_error_and_leaves_records_clean)
{
	scene s;
	ovrin::read_guard umount(qfs.sb.s_umount);
	struct dquot *d = qfile.dquots[USRQUOTA];
	d->dq_dqb.dqb_curspace = 512;
	qfs.sb.dq_op->mark_dirty(d);
	unsigned int commits = qfs.commits;
	qfs.fail_commit = -EIO;
	ovtest_capture_start();
	EXPECT_EQ(dquot_writeback_dquots(&qfs.sb, -1), -EIO);
	ovtest_capture_stop();
	qfs.fail_commit = 0;
	EXPECT_LOGGED("Quota error (device qfs): dquot_write_dquot: Can't write quota structure (error -5)");
	EXPECT_EQ(qfs.commits, commits + 1);
	EXPECT_FALSE(test_bit(DQ_FLAG_DIRTY, &d->dq_flags));
	EXPECT_EQ(dquot_writeback_dquots(&qfs.sb, -1), 0);
	EXPECT_EQ(qfs.commits, commits + 1);
	// Without dirty lists only the type's information is written.
	qfs.sb.s_dquot.flags |= DQUOT_FLAG_NOLIST_DIRTY;
	EXPECT_EQ(qfs.sb.dq_op->mark_dirty(d), 0);
	EXPECT_EQ(qfs.sb.dq_op->mark_dirty(d), 1);
	mark_info_dirty(&qfs.sb, USRQUOTA);
	unsigned int infos = qfs.info_writes;
	EXPECT_EQ(dquot_writeback_dquots(&qfs.sb, USRQUOTA), 0);
	EXPECT_EQ(qfs.commits, commits + 1);
	EXPECT_EQ(qfs.info_writes, infos + 1);
	qfs.sb.s_dquot.flags &= ~DQUOT_FLAG_NOLIST_DIRTY;
	EXPECT_EQ(dquot_commit(d), 0);
	EXPECT_EQ(qfs_record_of(&qfs, USRQUOTA, 1000)->dqb.dqb_curspace, 512);
}

OVTEST(quota_charge, space_against_limits_and_grace)
{
	scene s;
	listener l;
	time64_t now = ktime_get_real_seconds();
	static constexpr struct {
		const char *what;
		qsize_t hard, soft, used;
		long btime; // relative to now; 0: not running
		qsize_t bytes;
		int flags;
		bool may_pass; // CAP_SYS_RESOURCE
		int ret;
		u32 warning;
		qsize_t used_after;
		bool grace_started;
	} rows[] = {
		{"fits the hard limit", 1000, 0, 900, 0, 100, QSPACE_WARN, false, 0, 0, 1000, false},
		{"one byte past it", 1000, 0, 900, 0, 101, QSPACE_WARN, false, -EDQUOT, QWARN_SPACE_HARD, 900, false},
		{"past it, no warning asked", 1000, 0, 900, 0, 101, 0, false, -EDQUOT, 0, 900, false},
		{"past it with the right", 1000, 0, 900, 0, 101, QSPACE_WARN, true, 0, 0, 1001, false},
		{"past it, never failing", 1000, 0, 900, 0, 200, QSPACE_WARN | QSPACE_NOFAIL, false, 0,
		 QWARN_SPACE_HARD, 1100, false},
		{"soft limit starts grace", 0, 500, 400, 0, 200, QSPACE_WARN, false, 0, QWARN_SPACE_SOFT, 600, true},
		{"soft limit without warning", 0, 500, 400, 0, 200, 0, false, -EDQUOT, 0, 400, false},
		{"within a running grace", 0, 500, 600, 100, 10, QSPACE_WARN, false, 0, 0, 610, false},
		{"grace expired", 0, 500, 600, -1, 1, QSPACE_WARN, false, -EDQUOT, QWARN_SPACE_SOFT_LONG, 600, false},
		{"grace expired, with the right", 0, 500, 600, -1, 1, QSPACE_WARN, true, 0, 0, 601, false},
	};
	for (const auto &row : rows) {
		no_cap nc(row.may_pass ? -1 : CAP_SYS_RESOURCE);
		struct dquot *d = qfile.dquots[USRQUOTA];
		ASSERT_TRUE(d != nullptr);
		d->dq_dqb = {};
		d->dq_dqb.dqb_bhardlimit = row.hard;
		d->dq_dqb.dqb_bsoftlimit = row.soft;
		d->dq_dqb.dqb_curspace = row.used;
		d->dq_dqb.dqb_btime = row.btime ? now + row.btime : 0;
		clear_bit(DQ_FLAG_NO_LIMITS, &d->dq_flags);
		clear_bit(DQ_FLAG_SPACE_WARNED, &d->dq_flags);
		qfile.inode.i_blocks = 0;
		qfile.inode.i_bytes = 0;
		unsigned int before = l.received();
		int ret = __dquot_alloc_space(&qfile.inode, row.bytes, row.flags);
		ROW_CHECK(row.what, ret == row.ret);
		ROW_CHECK(row.what, s.dqb(USRQUOTA).dqb_curspace == row.used_after);
		ROW_CHECK(row.what, inode_get_bytes(&qfile.inode) == (ret ? 0 : row.bytes));
		ROW_CHECK(row.what, l.received() - before == (row.warning ? 1U : 0U));
		ROW_CHECK(row.what, !row.warning || l.warning() == row.warning);
		ROW_CHECK(row.what, !row.grace_started || s.dqb(USRQUOTA).dqb_btime >= now + 7 * 24 * 3600);
		ROW_CHECK(row.what, row.grace_started || row.btime || s.dqb(USRQUOTA).dqb_btime == 0);
	}
}

OVTEST(quota_charge, hard_warning_once_until_usage_drops)
{
	scene s;
	listener l;
	no_cap nc(CAP_SYS_RESOURCE);
	s.dqb(USRQUOTA).dqb_bhardlimit = 1000;
	clear_bit(DQ_FLAG_NO_LIMITS, &qfile.dquots[USRQUOTA]->dq_flags);
	ASSERT_EQ(__dquot_alloc_space(&qfile.inode, 900, QSPACE_WARN), 0);
	unsigned int before = l.received();
	EXPECT_EQ(__dquot_alloc_space(&qfile.inode, 101, QSPACE_WARN), -EDQUOT);
	EXPECT_EQ(__dquot_alloc_space(&qfile.inode, 101, QSPACE_WARN), -EDQUOT);
	EXPECT_EQ(l.received() - before, 1U);
	__dquot_free_space(&qfile.inode, 100, 0);
	EXPECT_EQ(__dquot_alloc_space(&qfile.inode, 201, QSPACE_WARN), -EDQUOT);
	EXPECT_EQ(l.received() - before, 2U);
}

OVTEST(quota_charge, freeing_below_the_soft_limit_warns_once_and_stops_grace)
{
	scene s;
	listener l;
	no_cap nc(CAP_SYS_RESOURCE);
	s.dqb(USRQUOTA).dqb_bsoftlimit = 500;
	clear_bit(DQ_FLAG_NO_LIMITS, &qfile.dquots[USRQUOTA]->dq_flags);
	ASSERT_EQ(__dquot_alloc_space(&qfile.inode, 600, QSPACE_WARN), 0);
	EXPECT_NE(s.dqb(USRQUOTA).dqb_btime, 0);
	unsigned int before = l.received();
	__dquot_free_space(&qfile.inode, 50, 0); // 550: still above
	EXPECT_EQ(l.received(), before);
	__dquot_free_space(&qfile.inode, 100, 0); // 450
	EXPECT_EQ(l.received(), before + 1);
	EXPECT_EQ(l.warning(), u32(QWARN_SPACE_SOFT_BELOW));
	EXPECT_EQ(s.dqb(USRQUOTA).dqb_btime, 0);
	__dquot_free_space(&qfile.inode, 100, 0);
	EXPECT_EQ(l.received(), before + 1);
	// Over-freeing clamps at zero.
	__dquot_free_space(&qfile.inode, 1000, 0);
	EXPECT_EQ(s.dqb(USRQUOTA).dqb_curspace, 0);
}

OVTEST(quota_charge, a_refusing_third_type_undoes_the_first_two)
{
	scene s((1U << USRQUOTA) | (1U << GRPQUOTA) | (1U << PRJQUOTA));
	no_cap nc(CAP_SYS_RESOURCE);
	for (int type = 0; type < MAXQUOTAS; type++)
		ASSERT_TRUE(qfile.dquots[type] != nullptr);
	s.dqb(USRQUOTA).dqb_curspace = 10;
	s.dqb(GRPQUOTA).dqb_curspace = 20;
	s.dqb(PRJQUOTA).dqb_bhardlimit = 100;
	clear_bit(DQ_FLAG_NO_LIMITS, &qfile.dquots[PRJQUOTA]->dq_flags);
	EXPECT_EQ(__dquot_alloc_space(&qfile.inode, 200, QSPACE_WARN), -EDQUOT);
	EXPECT_EQ(s.dqb(USRQUOTA).dqb_curspace, 10);
	EXPECT_EQ(s.dqb(GRPQUOTA).dqb_curspace, 20);
	EXPECT_EQ(s.dqb(PRJQUOTA).dqb_curspace, 0);
	EXPECT_EQ(inode_get_bytes(&qfile.inode), 0);
	// Reserving is undone the same way.
	EXPECT_EQ(__dquot_alloc_space(&qfile.inode, 200, QSPACE_WARN | QSPACE_RESERVE), -EDQUOT);
	EXPECT_EQ(s.dqb(USRQUOTA).dqb_rsvspace, 0);
	EXPECT_EQ(s.dqb(GRPQUOTA).dqb_rsvspace, 0);
	EXPECT_EQ(qfile.reserved, 0);
	// Within the limit all three are charged; a claim turns the
	// reservation into use.
	EXPECT_EQ(__dquot_alloc_space(&qfile.inode, 60, QSPACE_WARN | QSPACE_RESERVE), 0);
	EXPECT_EQ(dquot_claim_space_nodirty(&qfile.inode, 60), 0);
	for (int type = 0; type < MAXQUOTAS; type++)
		EXPECT_EQ(s.dqb(type).dqb_rsvspace, 0);
	EXPECT_EQ(s.dqb(PRJQUOTA).dqb_curspace, 60);
	EXPECT_EQ(s.dqb(USRQUOTA).dqb_curspace, 70);
	EXPECT_EQ(inode_get_bytes(&qfile.inode), 60);
	// Reclaiming gives used space back to the reservation.
	dquot_reclaim_space_nodirty(&qfile.inode, 25);
	for (int type = 0; type < MAXQUOTAS; type++)
		EXPECT_EQ(s.dqb(type).dqb_rsvspace, 25);
	EXPECT_EQ(s.dqb(PRJQUOTA).dqb_curspace, 35);
	EXPECT_EQ(s.dqb(USRQUOTA).dqb_curspace, 45);
	EXPECT_EQ(inode_get_bytes(&qfile.inode), 35);
	EXPECT_EQ(qfile.reserved, 25);
}

OVTEST(quota_charge, inodes_against_limits)
{
	scene s;
	no_cap nc(CAP_SYS_RESOURCE);
	s.dqb(USRQUOTA).dqb_ihardlimit = 2;
	clear_bit(DQ_FLAG_NO_LIMITS, &qfile.dquots[USRQUOTA]->dq_flags);
	EXPECT_EQ(dquot_alloc_inode(&qfile.inode), 0);
	EXPECT_EQ(dquot_alloc_inode(&qfile.inode), 0);
	EXPECT_EQ(dquot_alloc_inode(&qfile.inode), -EDQUOT);
	EXPECT_EQ(s.dqb(USRQUOTA).dqb_curinodes, 2);
	dquot_free_inode(&qfile.inode);
	dquot_free_inode(&qfile.inode);
	dquot_free_inode(&qfile.inode);
	EXPECT_EQ(s.dqb(USRQUOTA).dqb_curinodes, 0);
}

OVTEST(quota_charge, a_transfer_lacking_room_changes_nothing)
{
	scene s((1U << USRQUOTA) | (1U << GRPQUOTA));
	no_cap nc(CAP_SYS_RESOURCE);
	ASSERT_EQ(__dquot_alloc_space(&qfile.inode, 500, QSPACE_WARN), 0);
	struct qfs_record *target = qfs_record_of(&qfs, GRPQUOTA, 200);
	target->dqb.dqb_bhardlimit = 300;
	struct dquot *old_group = qfile.dquots[GRPQUOTA];
	struct iattr attr = {};
	attr.ia_valid = IA_GID;
	attr.ia_gid = kgid_t{200};
	EXPECT_EQ(dquot_transfer(&qfile.inode, &attr), -EDQUOT);
	EXPECT_TRUE(qfile.dquots[GRPQUOTA] == old_group);
	EXPECT_EQ(old_group->dq_dqb.dqb_curspace, 500);
	EXPECT_EQ(old_group->dq_dqb.dqb_curinodes, 0);
	struct dquot *g200 = dqget(&qfs.sb, kqid{200, GRPQUOTA});
	ASSERT_TRUE(!(IS_ERR(g200)));
	EXPECT_EQ(g200->dq_dqb.dqb_curspace, 0);
	EXPECT_EQ(g200->dq_dqb.dqb_curinodes, 0);
	// With room the usage moves.
	g200->dq_dqb.dqb_bhardlimit = 1000;
	EXPECT_EQ(dquot_transfer(&qfile.inode, &attr), 0);
	EXPECT_TRUE(qfile.dquots[GRPQUOTA] == g200);
	EXPECT_EQ(g200->dq_dqb.dqb_curspace, 500);
	EXPECT_EQ(old_group->dq_dqb.dqb_curspace, 0);
	EXPECT_EQ(qfile.dquots[USRQUOTA]->dq_dqb.dqb_curspace, 500);
	dqput(g200);
}

OVTEST(quota_switch, formats_and_double_on)
{
	scene s;
	ovrin::write_guard umount(qfs.sb.s_umount);
	static constexpr struct {
		int fmt, ret;
	} rows[] = {{QFMT_OCFS2, -ESRCH}, {QFMT_SHMEM, -ESRCH}, {QFMT_VFS_V0, 0}};
	for (const auto &row : rows) {
		EXPECT_EQ(dquot_load_quota_sb(&qfs.sb, GRPQUOTA, row.fmt, DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED),
			  row.ret);
	}
	EXPECT_EQ(dquot_load_quota_sb(&qfs.sb, GRPQUOTA, QFMT_VFS_V0, DQUOT_USAGE_ENABLED), -EBUSY);
	// Usage cannot go while limits stay.
	EXPECT_EQ(dquot_disable(&qfs.sb, GRPQUOTA, DQUOT_USAGE_ENABLED), -EINVAL);
	EXPECT_EQ(dquot_quota_off(&qfs.sb, GRPQUOTA), 0);
	EXPECT_EQ(PTR_ERR(dqget(&qfs.sb, kqid{1, GRPQUOTA})), -ESRCH);
}

OVTEST(quota_switch, suspend_and_resume_keep_usage_and_state)
{
	scene s;
	ASSERT_EQ(__dquot_alloc_space(&qfile.inode, 4096, QSPACE_WARN), 0);
	unsigned int before = qfs.sb.s_dquot.flags;
	dquot_drop(&qfile.inode);
	{
		ovrin::write_guard umount(qfs.sb.s_umount);
		EXPECT_EQ(dquot_disable(&qfs.sb, -1, DQUOT_SUSPENDED), 0);
		EXPECT_EQ(PTR_ERR(dqget(&qfs.sb, kqid{1000, USRQUOTA})), -ESRCH);
		EXPECT_EQ(dquot_resume(&qfs.sb, -1), 0);
	}
	EXPECT_EQ(qfs.sb.s_dquot.flags, before);
	struct dquot *d = dqget(&qfs.sb, kqid{1000, USRQUOTA});
	ASSERT_TRUE(!(IS_ERR(d)));
	EXPECT_EQ(d->dq_dqb.dqb_curspace, 4096);
	dqput(d);
}

OVTEST(quota_switch, limits_set_read_back_and_all_zero_means_none)
{
	scene s;
	no_cap nc(CAP_SYS_RESOURCE);
	struct qc_dqblk in = {};
	in.d_fieldmask = QC_FIELD_SPC_HARD | QC_FIELD_SPC_SOFT;
	in.d_spc_hardlimit = 1024;
	in.d_spc_softlimit = 512;
	EXPECT_EQ(dquot_set_dqblk(&qfs.sb, kqid{1000, USRQUOTA}, &in), 0);
	EXPECT_EQ(__dquot_alloc_space(&qfile.inode, 2048, QSPACE_WARN), -EDQUOT);
	struct qc_dqblk out = {};
	EXPECT_EQ(dquot_get_dqblk(&qfs.sb, kqid{1000, USRQUOTA}, &out), 0);
	EXPECT_EQ(out.d_spc_hardlimit, 1024ULL);
	EXPECT_EQ(out.d_spc_softlimit, 512ULL);
	// Fields the generic handler does not keep, and limits past the
	// format's.
	in.d_fieldmask = QC_FIELD_RT_SPC_HARD;
	EXPECT_EQ(dquot_set_dqblk(&qfs.sb, kqid{1000, USRQUOTA}, &in), -EINVAL);
	in.d_fieldmask = QC_FIELD_SPC_HARD;
	in.d_spc_hardlimit = (1ULL << 50) + 1;
	EXPECT_EQ(dquot_set_dqblk(&qfs.sb, kqid{1000, USRQUOTA}, &in), -ERANGE);
	// All four limits zero: nothing is refused any more.
	in.d_fieldmask = QC_FIELD_SPC_HARD | QC_FIELD_SPC_SOFT | QC_FIELD_INO_HARD | QC_FIELD_INO_SOFT;
	in.d_spc_hardlimit = in.d_spc_softlimit = 0;
	EXPECT_EQ(dquot_set_dqblk(&qfs.sb, kqid{1000, USRQUOTA}, &in), 0);
	EXPECT_TRUE(test_bit(DQ_FLAG_NO_LIMITS, &qfile.dquots[USRQUOTA]->dq_flags));
	EXPECT_EQ(__dquot_alloc_space(&qfile.inode, 1 << 20, QSPACE_WARN), 0);
	// Used space given is used + reserved.
	qfile.dquots[USRQUOTA]->dq_dqb.dqb_rsvspace = 100;
	in.d_fieldmask = QC_FIELD_SPACE;
	in.d_space = 1000;
	EXPECT_EQ(dquot_set_dqblk(&qfs.sb, kqid{1000, USRQUOTA}, &in), 0);
	EXPECT_EQ(qfile.dquots[USRQUOTA]->dq_dqb.dqb_curspace, 900);
	qfile.dquots[USRQUOTA]->dq_dqb.dqb_rsvspace = 0;
}

OVTEST(quota_switch, enforcement_flags_on_system_files)
{
	scene s;
	ovrin::write_guard umount(qfs.sb.s_umount);
	// Enforced since quota-on.
	EXPECT_EQ(dquot_quota_enable(&qfs.sb, FS_QUOTA_UDQ_ENFD), -EEXIST);
	EXPECT_EQ(dquot_quota_enable(&qfs.sb, FS_QUOTA_UDQ_ACCT), -EINVAL);
	EXPECT_EQ(dquot_quota_enable(&qfs.sb, FS_QUOTA_GDQ_ENFD), -EINVAL);
	EXPECT_EQ(dquot_quota_disable(&qfs.sb, FS_QUOTA_UDQ_ACCT), -EOPNOTSUPP);
	EXPECT_EQ(dquot_quota_disable(&qfs.sb, FS_QUOTA_UDQ_ENFD), 0);
	EXPECT_FALSE(dqopt_limits_enabled(&qfs.sb.s_dquot, USRQUOTA));
	EXPECT_TRUE(dqopt_usage_enabled(&qfs.sb.s_dquot, USRQUOTA));
	EXPECT_EQ(dquot_quota_disable(&qfs.sb, FS_QUOTA_UDQ_ENFD), -EEXIST);
	EXPECT_EQ(dquot_quota_enable(&qfs.sb, FS_QUOTA_UDQ_ENFD), 0);
	qfs.sb.s_dquot.flags &= ~DQUOT_FLAG_SYS_FILE;
	EXPECT_EQ(dquot_quota_enable(&qfs.sb, FS_QUOTA_UDQ_ENFD), -ENOSYS);
	qfs.sb.s_dquot.flags |= DQUOT_FLAG_SYS_FILE;
}

OVTEST(quotactl, refusals_before_any_superblock)
{
	// A bad type is refused before the device name is looked at.
	EXPECT_EQ(sys_quotactl(QCMD(Q_GETQUOTA, 3), user_ptr<const char>(), 0, user_ptr<void>()), -EINVAL);
	EXPECT_EQ(sys_quotactl(QCMD(Q_GETQUOTA, 3), ovtest_user("/dev/none"), 0, user_ptr<void>()), -EINVAL);
	// No device: syncing every file system is all there is.
	EXPECT_EQ(sys_quotactl(QCMD(Q_SYNC, USRQUOTA), user_ptr<const char>(), 0, user_ptr<void>()), 0);
	EXPECT_EQ(sys_quotactl(QCMD(Q_GETQUOTA, USRQUOTA), user_ptr<const char>(), 0, user_ptr<void>()), -ENODEV);
	EXPECT_EQ(sys_quotactl(QCMD(Q_XGETQSTAT, USRQUOTA), user_ptr<const char>(), 0, user_ptr<void>()), -ENODEV);
}

OVTEST(quotactl, classic_and_extended_records_agree)
{
	scene s;
	struct if_dqblk in = {};
	in.dqb_bhardlimit = 1; // 1 KiB
	in.dqb_valid = QIF_BLIMITS;
	ASSERT_EQ(qctl(USRQUOTA, Q_SETQUOTA, 1000, &in), 0);
	struct if_dqblk out = {};
	ASSERT_EQ(qctl(USRQUOTA, Q_GETQUOTA, 1000, &out), 0);
	EXPECT_EQ(out.dqb_bhardlimit, 1ULL);
	EXPECT_EQ(out.dqb_valid, u32(QIF_ALL));
	struct fs_disk_quota x = {};
	ASSERT_EQ(qctl(USRQUOTA, Q_XGETQUOTA, 1000, &x), 0);
	EXPECT_EQ(x.d_blk_hardlimit, 2ULL);
	EXPECT_EQ(x.d_version, FS_DQUOT_VERSION);
	EXPECT_EQ(x.d_flags, FS_USER_QUOTA);
	EXPECT_EQ(x.d_id, 1000U);
	u32 fmt = 0;
	EXPECT_EQ(qctl(USRQUOTA, Q_GETFMT, 0, &fmt), 0);
	EXPECT_EQ(fmt, u32(QFMT_VFS_V0));
	EXPECT_EQ(qctl(GRPQUOTA, Q_GETFMT, 0, &fmt), -ESRCH);
	// A deadline past 32 bits sets the big-time bit and the high byte.
	qfile.dquots[USRQUOTA]->dq_dqb.dqb_bsoftlimit = 1;
	qfile.dquots[USRQUOTA]->dq_dqb.dqb_curspace = 4096;
	qfile.dquots[USRQUOTA]->dq_dqb.dqb_btime = 0x1200000005LL;
	ASSERT_EQ(qctl(USRQUOTA, Q_XGETQUOTA, 1000, &x), 0);
	EXPECT_TRUE(x.d_fieldmask & FS_DQ_BIGTIME);
	EXPECT_EQ(x.d_btimer, 5);
	EXPECT_EQ(x.d_btimer_hi, 0x12);
	EXPECT_EQ(x.d_bcount, 8ULL);
}

OVTEST(quotactl, grace_only_setqlim_for_owner_0_leaves_its_limits)
{
	scene s;
	struct qfs_record *r = qfs_record_of(&qfs, USRQUOTA, 0);
	r->dqb.dqb_bhardlimit = 8192;
	r->dqb.dqb_curspace = 100;
	struct fs_disk_quota in = {};
	in.d_version = FS_DQUOT_VERSION;
	in.d_fieldmask = FS_DQ_BTIMER | FS_DQ_ITIMER;
	in.d_btimer = 3600;
	in.d_itimer = 60;
	ASSERT_EQ(qctl(USRQUOTA, Q_XSETQLIM, 0, &in), 0);
	EXPECT_EQ(qfs.sb.s_dquot.info[USRQUOTA].dqi_bgrace, 3600U);
	EXPECT_EQ(qfs.sb.s_dquot.info[USRQUOTA].dqi_igrace, 60U);
	struct if_dqblk out = {};
	ASSERT_EQ(qctl(USRQUOTA, Q_GETQUOTA, 0, &out), 0);
	EXPECT_EQ(out.dqb_bhardlimit, 8ULL);
	EXPECT_EQ(out.dqb_curspace, 100ULL);
	struct if_dqinfo info = {};
	ASSERT_EQ(qctl(USRQUOTA, Q_GETINFO, 0, &info), 0);
	EXPECT_EQ(info.dqi_bgrace, 3600ULL);
	EXPECT_EQ(info.dqi_flags, u32(DQF_SYS_FILE));
	// Root squash belongs to the old format only.
	info.dqi_valid = IIF_FLAGS;
	info.dqi_flags = DQF_ROOT_SQUASH;
	EXPECT_EQ(qctl(USRQUOTA, Q_SETINFO, 0, &info), -EINVAL);
	info.dqi_valid = 8;
	EXPECT_EQ(qctl(USRQUOTA, Q_SETINFO, 0, &info), -EINVAL);
}

OVTEST(quotactl, state_reports)
{
	scene s;
	struct fs_quota_statv v = {};
	v.qs_version = 2;
	EXPECT_EQ(qctl(USRQUOTA, Q_XGETQSTATV, 0, &v), -EINVAL);
	v.qs_version = FS_QSTATV_VERSION1;
	ASSERT_EQ(qctl(USRQUOTA, Q_XGETQSTATV, 0, &v), 0);
	EXPECT_EQ(v.qs_flags, FS_QUOTA_UDQ_ACCT | FS_QUOTA_UDQ_ENFD);
	EXPECT_EQ(v.qs_btimelimit, 7 * 24 * 3600);
	struct fs_quota_stat st = {};
	ASSERT_EQ(qctl(USRQUOTA, Q_XGETQSTAT, 0, &st), 0);
	EXPECT_EQ(st.qs_version, FS_QSTAT_VERSION);
	EXPECT_EQ(st.qs_flags, FS_QUOTA_UDQ_ACCT | FS_QUOTA_UDQ_ENFD);
	// Commands the word does not name, and types the file system lacks.
	EXPECT_EQ(qctl(USRQUOTA, 0x800042, 0, nullptr), -EINVAL);
	qfs.sb.s_quota_types = 1U << USRQUOTA;
	EXPECT_EQ(qctl(GRPQUOTA, Q_XGETQSTAT, 0, &st), -EINVAL);
	// Switching by flags on system quota files.
	u32 flags = FS_QUOTA_UDQ_ENFD;
	EXPECT_EQ(qctl(USRQUOTA, Q_XQUOTAOFF, 0, &flags), 0);
	EXPECT_FALSE(dqopt_limits_enabled(&qfs.sb.s_dquot, USRQUOTA));
	EXPECT_EQ(qctl(USRQUOTA, Q_QUOTAON, 0, nullptr), 0);
	EXPECT_TRUE(dqopt_limits_enabled(&qfs.sb.s_dquot, USRQUOTA));
}

OVTEST(quotactl, unprivileged_reads_only_its_own_user_and_groups)
{
	scene s((1U << USRQUOTA) | (1U << GRPQUOTA));
	qfxtest::as_cred who(qfxtest::user1000);
	no_cap nc(CAP_SYS_ADMIN);
	struct if_dqblk out = {};
	struct fs_disk_quota x = {};
	auto get = [&](int type, int cmd, int id) {
		void *rec = cmd == Q_GETQUOTA ? static_cast<void *>(&out) : static_cast<void *>(&x);
		return qctl(type, cmd, id, rec);
	};
	static constexpr struct {
		const char *what;
		int type, cmd, id, ret;
	} rows[] = {
		{"own user", USRQUOTA, Q_GETQUOTA, 1000, 0},
		{"own user, extended", USRQUOTA, Q_XGETQUOTA, 1000, 0},
		{"own group", GRPQUOTA, Q_GETQUOTA, 1000, 0},
		{"another user", USRQUOTA, Q_GETQUOTA, 1001, -EPERM},
		{"another user, extended", USRQUOTA, Q_XGETQUOTA, 0, -EPERM},
		{"another group", GRPQUOTA, Q_GETQUOTA, 100, -EPERM},
		{"the next owner", USRQUOTA, Q_GETNEXTQUOTA, 1000, -EPERM},
		{"the state", USRQUOTA, Q_XGETQSTAT, 0, 0},
	};
	for (const auto &row : rows)
		ROW_CHECK(row.what, get(row.type, row.cmd, row.id) == row.ret);
	// Changes are the administrator's, own record or not.
	struct if_dqblk in = {};
	in.dqb_bhardlimit = 1 << 20;
	in.dqb_valid = QIF_BLIMITS;
	EXPECT_EQ(qctl(USRQUOTA, Q_SETQUOTA, 1000, &in), -EPERM);
	EXPECT_EQ(qfile.dquots[USRQUOTA]->dq_dqb.dqb_bhardlimit, 0);
	u32 flags = FS_QUOTA_UDQ_ENFD;
	EXPECT_EQ(qctl(USRQUOTA, Q_XQUOTAOFF, 0, &flags), -EPERM);
	EXPECT_EQ(qctl(USRQUOTA, Q_SYNC, 0, nullptr), 0);
}
