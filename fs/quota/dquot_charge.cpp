// Charging inodes' space and inode counts to their owners' quota records:
// all three records of an inode at once, hard limit first, then an
// expired grace period, then the start of one; partial charges undone
// in reverse order; reservations and their conversion; moving usage to
// new owners; attaching and detaching records; and the warnings, sent to
// the caller's terminal and the quota netlink family once every lock is
// dropped.
#include "dquot_internal.h"

#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/tty.h>
#include <ovrin/user_namespace.h>

using namespace quota;

namespace {

struct dquot **i_dquot(struct inode *inode)
{
	return inode->i_sb->s_op->get_dquots(inode);
}

bool inode_quota_active(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	if (inode->i_flags & IFLAG_NOQUOTA)
		return false;
	return sb_any_quota_active(sb);
}

qsize_t *inode_reserved_space(struct inode *inode)
{
	return inode->i_sb->dq_op->get_reserved_space(inode);
}

void prepare_warning(struct dquot_warn *warn, struct dquot *dquot, short warntype)
{
	if (warntype == QWARN_INODE_HARD || warntype == QWARN_INODE_SOFT_LONG) {
		if (test_and_set_bit(DQ_FLAG_INODES_WARNED, &dquot->dq_flags))
			return;
	} else if (warntype == QWARN_SPACE_HARD || warntype == QWARN_SPACE_SOFT_LONG) {
		if (test_and_set_bit(DQ_FLAG_SPACE_WARNED, &dquot->dq_flags))
			return;
	}
	warn->w_type = warntype;
	warn->w_sb = dquot->dq_sb;
	warn->w_dq_id = dquot->dq_id;
}

// Whether the caller may go past hard limits and expired grace.
bool ignore_hardlimit(struct dquot *dquot)
{
	struct mem_dqinfo *info = &sb_dqopt(dquot->dq_sb)->info[dquot->dq_id.type];
	return capable(CAP_SYS_RESOURCE) &&
	       (info->dqi_fmt_id != QFMT_VFS_OLD || !test_bit(DQF_ROOT_SQUASH_B, &info->dqi_flags));
}

bool limits_checked(struct dquot *dquot)
{
	return sb_has_quota_limits_enabled(dquot->dq_sb, dquot->dq_id.type) &&
	       !test_bit(DQ_FLAG_NO_LIMITS, &dquot->dq_flags);
}

int dquot_add_space(struct dquot *dquot, qsize_t space, qsize_t rsv_space, unsigned int flags, struct dquot_warn *warn)
{
	int ret = 0;
	ovrin::spin_lock_guard lock(dquot->dq_dqb_lock);
	struct mem_dqblk *d = &dquot->dq_dqb;
	qsize_t tspace = d->dqb_curspace + d->dqb_rsvspace + space + rsv_space;
	if (limits_checked(dquot)) {
		if (d->dqb_bhardlimit && tspace > d->dqb_bhardlimit && !ignore_hardlimit(dquot)) {
			if (flags & QSPACE_WARN)
				prepare_warning(warn, dquot, QWARN_SPACE_HARD);
			ret = -EDQUOT;
		} else if (d->dqb_bsoftlimit && tspace > d->dqb_bsoftlimit && d->dqb_btime &&
			   ktime_get_real_seconds() >= d->dqb_btime && !ignore_hardlimit(dquot)) {
			if (flags & QSPACE_WARN)
				prepare_warning(warn, dquot, QWARN_SPACE_SOFT_LONG);
			ret = -EDQUOT;
		} else if (d->dqb_bsoftlimit && tspace > d->dqb_bsoftlimit && !d->dqb_btime) {
			if (flags & QSPACE_WARN) {
				prepare_warning(warn, dquot, QWARN_SPACE_SOFT);
				d->dqb_btime = ktime_get_real_seconds() +
					       sb_dqopt(dquot->dq_sb)->info[dquot->dq_id.type].dqi_bgrace;
			} else {
				// Preallocation never goes past the soft limit.
				ret = -EDQUOT;
			}
		}
	}
	if (flags & QSPACE_NOFAIL)
		ret = 0;
	if (!ret) {
		d->dqb_rsvspace += rsv_space;
		d->dqb_curspace += space;
	}
	return ret;
}

int dquot_add_inodes(struct dquot *dquot, qsize_t inodes, struct dquot_warn *warn)
{
	ovrin::spin_lock_guard lock(dquot->dq_dqb_lock);
	struct mem_dqblk *d = &dquot->dq_dqb;
	qsize_t newinodes = d->dqb_curinodes + inodes;
	if (limits_checked(dquot)) {
		if (d->dqb_ihardlimit && newinodes > d->dqb_ihardlimit && !ignore_hardlimit(dquot)) {
			prepare_warning(warn, dquot, QWARN_INODE_HARD);
			return -EDQUOT;
		}
		if (d->dqb_isoftlimit && newinodes > d->dqb_isoftlimit && d->dqb_itime &&
		    ktime_get_real_seconds() >= d->dqb_itime && !ignore_hardlimit(dquot)) {
			prepare_warning(warn, dquot, QWARN_INODE_SOFT_LONG);
			return -EDQUOT;
		}
		if (d->dqb_isoftlimit && newinodes > d->dqb_isoftlimit && !d->dqb_itime) {
			prepare_warning(warn, dquot, QWARN_INODE_SOFT);
			d->dqb_itime =
				ktime_get_real_seconds() + sb_dqopt(dquot->dq_sb)->info[dquot->dq_id.type].dqi_igrace;
		}
	}
	d->dqb_curinodes = newinodes;
	return 0;
}

bool negative_usage_allowed(struct dquot *dquot)
{
	return sb_dqopt(dquot->dq_sb)->flags & DQUOT_FLAG_NEGATIVE_USAGE;
}

// The decrements run under the record's data lock.
void dquot_decr_inodes(struct dquot *dquot, qsize_t number)
{
	struct mem_dqblk *d = &dquot->dq_dqb;
	if (negative_usage_allowed(dquot) || d->dqb_curinodes >= number)
		d->dqb_curinodes -= number;
	else
		d->dqb_curinodes = 0;
	if (d->dqb_curinodes <= d->dqb_isoftlimit)
		d->dqb_itime = 0;
	clear_bit(DQ_FLAG_INODES_WARNED, &dquot->dq_flags);
}

void space_timer_check(struct dquot *dquot)
{
	struct mem_dqblk *d = &dquot->dq_dqb;
	if (d->dqb_curspace + d->dqb_rsvspace <= d->dqb_bsoftlimit)
		d->dqb_btime = 0;
	clear_bit(DQ_FLAG_SPACE_WARNED, &dquot->dq_flags);
}

void dquot_decr_space(struct dquot *dquot, qsize_t number)
{
	struct mem_dqblk *d = &dquot->dq_dqb;
	if (negative_usage_allowed(dquot) || d->dqb_curspace >= number)
		d->dqb_curspace -= number;
	else
		d->dqb_curspace = 0;
	space_timer_check(dquot);
}

void dquot_free_reserved_space(struct dquot *dquot, qsize_t number)
{
	struct mem_dqblk *d = &dquot->dq_dqb;
	if (d->dqb_rsvspace >= number) {
		d->dqb_rsvspace -= number;
	} else {
		WARN_ON_ONCE(1);
		d->dqb_rsvspace = 0;
	}
	space_timer_check(dquot);
}

void decr_space_locked(struct dquot *dquot, qsize_t number, bool reserve)
{
	ovrin::spin_lock_guard lock(dquot->dq_dqb_lock);
	if (reserve)
		dquot_free_reserved_space(dquot, number);
	else
		dquot_decr_space(dquot, number);
}

void decr_inodes_locked(struct dquot *dquot, qsize_t number)
{
	ovrin::spin_lock_guard lock(dquot->dq_dqb_lock);
	dquot_decr_inodes(dquot, number);
}

short info_bdq_free(struct dquot *dquot, qsize_t space)
{
	ovrin::spin_lock_guard lock(dquot->dq_dqb_lock);
	struct mem_dqblk *d = &dquot->dq_dqb;
	qsize_t tspace = d->dqb_curspace + d->dqb_rsvspace;
	if (test_bit(DQ_FLAG_NO_LIMITS, &dquot->dq_flags) || tspace <= d->dqb_bsoftlimit)
		return QWARN_NONE;
	if (tspace - space <= d->dqb_bsoftlimit)
		return QWARN_SPACE_SOFT_BELOW;
	if (tspace >= d->dqb_bhardlimit && tspace - space < d->dqb_bhardlimit)
		return QWARN_SPACE_HARD_BELOW;
	return QWARN_NONE;
}

short info_idq_free(struct dquot *dquot, qsize_t inodes)
{
	ovrin::spin_lock_guard lock(dquot->dq_dqb_lock);
	struct mem_dqblk *d = &dquot->dq_dqb;
	qsize_t newinodes;
	if (test_bit(DQ_FLAG_NO_LIMITS, &dquot->dq_flags) || d->dqb_curinodes <= d->dqb_isoftlimit ||
	    !sb_has_quota_limits_enabled(dquot->dq_sb, dquot->dq_id.type))
		return QWARN_NONE;
	newinodes = d->dqb_curinodes - inodes;
	if (newinodes <= d->dqb_isoftlimit)
		return QWARN_INODE_SOFT_BELOW;
	if (d->dqb_curinodes >= d->dqb_ihardlimit && newinodes < d->dqb_ihardlimit)
		return QWARN_INODE_HARD_BELOW;
	return QWARN_NONE;
}

bool need_print_warning(struct dquot_warn *warn)
{
	if (!flag_print_warnings)
		return false;
	switch (warn->w_dq_id.type) {
	case USRQUOTA:
		return current_fsuid().val == warn->w_dq_id.id;
	case GRPQUOTA:
		return in_group_p(kgid_t{warn->w_dq_id.id});
	default:
		return true;
	}
}

void print_warning(struct dquot_warn *warn)
{
	short warntype = warn->w_type;
	if (warntype == QWARN_INODE_HARD_BELOW || warntype == QWARN_INODE_SOFT_BELOW ||
	    warntype == QWARN_SPACE_HARD_BELOW || warntype == QWARN_SPACE_SOFT_BELOW || !need_print_warning(warn))
		return;
	struct tty_struct *tty = get_current_tty();
	if (!tty)
		return;
	static constexpr const char *type_names[] = {"user", "group", "project"};
	static constexpr const char *texts[] = {
		nullptr,
		" file limit reached.\r\n",
		" file quota exceeded too long.\r\n",
		" file quota exceeded.\r\n",
		" block limit reached.\r\n",
		" block quota exceeded too long.\r\n",
		" block quota exceeded.\r\n",
	};
	char msg[96];
	bool soft = warntype == QWARN_INODE_SOFT || warntype == QWARN_SPACE_SOFT;
	snprintf(msg, sizeof msg, "%s%s%s%s", warn->w_sb->s_id, soft ? ": warning, " : ": write failed, ",
		 type_names[warn->w_dq_id.type], texts[warntype]);
	tty_write_message(tty, msg);
	tty_kref_put(tty);
}

void flush_warnings(struct dquot_warn *warn)
{
	for (int i = 0; i < MAXQUOTAS; i++) {
		if (warn[i].w_type == QWARN_NONE)
			continue;
		print_warning(&warn[i]);
		quota_send_warning(warn[i].w_dq_id, warn[i].w_sb->s_dev, char(warn[i].w_type));
	}
}

void clear_warnings(struct dquot_warn *warn, int n)
{
	for (int i = 0; i < n; i++)
		warn[i].w_type = QWARN_NONE;
}

void mark_all_dirty(struct dquot *const *dquots)
{
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++)
		if (dquots[cnt])
			dquots[cnt]->dq_sb->dq_op->mark_dirty(dquots[cnt]);
}

// The inode's bytes or reservation, under its lock.
void inode_add_rsv_or_bytes(struct inode *inode, qsize_t number, bool reserve)
{
	if (reserve)
		*inode_reserved_space(inode) += number;
	else
		__inode_add_bytes(inode, number);
}

void inode_sub_rsv_or_bytes(struct inode *inode, qsize_t number, bool reserve)
{
	if (reserve)
		*inode_reserved_space(inode) -= number;
	else
		__inode_sub_bytes(inode, number);
}

} // namespace

extern "C" int __dquot_alloc_space(struct inode *inode, qsize_t number, int flags)
{
	bool reserve = flags & QSPACE_RESERVE;
	if (!inode_quota_active(inode)) {
		ovrin::spin_lock_guard lock(inode->i_lock);
		inode_add_rsv_or_bytes(inode, number, reserve);
		return 0;
	}
	struct dquot_warn warn[MAXQUOTAS];
	clear_warnings(warn, MAXQUOTAS);
	struct dquot **dquots = i_dquot(inode);
	int ret = 0;
	int index = srcu_read_lock(&dquot_srcu);
	spin_lock(&inode->i_lock);
	int cnt;
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!dquots[cnt])
			continue;
		ret = reserve ? dquot_add_space(dquots[cnt], 0, number, unsigned(flags), &warn[cnt])
			      : dquot_add_space(dquots[cnt], number, 0, unsigned(flags), &warn[cnt]);
		if (ret)
			break;
	}
	if (ret) {
		while (--cnt >= 0)
			if (dquots[cnt])
				decr_space_locked(dquots[cnt], number, reserve);
		spin_unlock(&inode->i_lock);
	} else {
		inode_add_rsv_or_bytes(inode, number, reserve);
		spin_unlock(&inode->i_lock);
		if (!reserve)
			mark_all_dirty(dquots);
	}
	srcu_read_unlock(&dquot_srcu, index);
	flush_warnings(warn);
	return ret;
}
EXPORT_SYMBOL(__dquot_alloc_space);

extern "C" int dquot_alloc_inode(struct inode *inode)
{
	if (!inode_quota_active(inode))
		return 0;
	struct dquot_warn warn[MAXQUOTAS];
	clear_warnings(warn, MAXQUOTAS);
	struct dquot **dquots = i_dquot(inode);
	int ret = 0;
	int index = srcu_read_lock(&dquot_srcu);
	spin_lock(&inode->i_lock);
	int cnt;
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!dquots[cnt])
			continue;
		ret = dquot_add_inodes(dquots[cnt], 1, &warn[cnt]);
		if (ret)
			break;
	}
	if (ret)
		while (--cnt >= 0)
			if (dquots[cnt])
				decr_inodes_locked(dquots[cnt], 1);
	spin_unlock(&inode->i_lock);
	if (!ret)
		mark_all_dirty(dquots);
	srcu_read_unlock(&dquot_srcu, index);
	flush_warnings(warn);
	return ret;
}
EXPORT_SYMBOL(dquot_alloc_inode);

namespace {

// Moves `number` bytes between an inode's reserved and used space, in each
// of its records too: claiming turns a reservation into use, reclaiming
// gives used space back to the reservation.  A record holding less than
// that is warned about and moves what it has.
void move_reserved_space(struct inode *inode, qsize_t number, bool claim)
{
	const auto account_inode = [&] {
		if (claim) {
			*inode_reserved_space(inode) -= number;
			__inode_add_bytes(inode, number);
		} else {
			*inode_reserved_space(inode) += number;
			__inode_sub_bytes(inode, number);
		}
	};
	if (!inode_quota_active(inode)) {
		ovrin::spin_lock_guard lock(inode->i_lock);
		account_inode();
		return;
	}
	struct dquot **dquots = i_dquot(inode);
	int index = srcu_read_lock(&dquot_srcu);
	spin_lock(&inode->i_lock);
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
		struct dquot *dquot = dquots[cnt];
		if (!dquot)
			continue;
		ovrin::spin_lock_guard lock(dquot->dq_dqb_lock);
		qsize_t &from = claim ? dquot->dq_dqb.dqb_rsvspace : dquot->dq_dqb.dqb_curspace;
		qsize_t &to = claim ? dquot->dq_dqb.dqb_curspace : dquot->dq_dqb.dqb_rsvspace;
		if (WARN_ON_ONCE(from < number))
			number = from;
		to += number;
		from -= number;
	}
	account_inode();
	spin_unlock(&inode->i_lock);
	mark_all_dirty(dquots);
	srcu_read_unlock(&dquot_srcu, index);
}

} // namespace

extern "C" int dquot_claim_space_nodirty(struct inode *inode, qsize_t number)
{
	move_reserved_space(inode, number, true);
	return 0;
}
EXPORT_SYMBOL(dquot_claim_space_nodirty);

extern "C" void dquot_reclaim_space_nodirty(struct inode *inode, qsize_t number)
{
	move_reserved_space(inode, number, false);
}
EXPORT_SYMBOL(dquot_reclaim_space_nodirty);

extern "C" void __dquot_free_space(struct inode *inode, qsize_t number, int flags)
{
	bool reserve = flags & QSPACE_RESERVE;
	if (!inode_quota_active(inode)) {
		ovrin::spin_lock_guard lock(inode->i_lock);
		inode_sub_rsv_or_bytes(inode, number, reserve);
		return;
	}
	struct dquot_warn warn[MAXQUOTAS];
	clear_warnings(warn, MAXQUOTAS);
	struct dquot **dquots = i_dquot(inode);
	int index = srcu_read_lock(&dquot_srcu);
	spin_lock(&inode->i_lock);
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!dquots[cnt])
			continue;
		short wtype = info_bdq_free(dquots[cnt], number);
		if (wtype != QWARN_NONE)
			prepare_warning(&warn[cnt], dquots[cnt], wtype);
		decr_space_locked(dquots[cnt], number, reserve);
	}
	inode_sub_rsv_or_bytes(inode, number, reserve);
	spin_unlock(&inode->i_lock);
	if (!reserve)
		mark_all_dirty(dquots);
	srcu_read_unlock(&dquot_srcu, index);
	flush_warnings(warn);
}
EXPORT_SYMBOL(__dquot_free_space);

extern "C" void dquot_free_inode(struct inode *inode)
{
	if (!inode_quota_active(inode))
		return;
	struct dquot_warn warn[MAXQUOTAS];
	clear_warnings(warn, MAXQUOTAS);
	struct dquot **dquots = i_dquot(inode);
	int index = srcu_read_lock(&dquot_srcu);
	spin_lock(&inode->i_lock);
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!dquots[cnt])
			continue;
		short wtype = info_idq_free(dquots[cnt], 1);
		if (wtype != QWARN_NONE)
			prepare_warning(&warn[cnt], dquots[cnt], wtype);
		decr_inodes_locked(dquots[cnt], 1);
	}
	spin_unlock(&inode->i_lock);
	mark_all_dirty(dquots);
	srcu_read_unlock(&dquot_srcu, index);
	flush_warnings(warn);
}
EXPORT_SYMBOL(dquot_free_inode);

extern "C" int __dquot_transfer(struct inode *inode, struct dquot **transfer_to)
{
	if (inode->i_flags & IFLAG_NOQUOTA)
		return 0;
	qsize_t inode_usage = 1;
	if (inode->i_sb->dq_op->get_inode_usage) {
		int ret = inode->i_sb->dq_op->get_inode_usage(inode, &inode_usage);
		if (ret)
			return ret;
	}
	struct dquot_warn warn_to[MAXQUOTAS], warn_from_inodes[MAXQUOTAS], warn_from_space[MAXQUOTAS];
	clear_warnings(warn_to, MAXQUOTAS);
	clear_warnings(warn_from_inodes, MAXQUOTAS);
	clear_warnings(warn_from_space, MAXQUOTAS);
	struct dquot *transfer_from[MAXQUOTAS] = {};
	struct dquot **dquots = i_dquot(inode);
	bool done[MAXQUOTAS] = {};
	int ret = 0;

	spin_lock(&dq_data_lock);
	spin_lock(&inode->i_lock);
	if (inode->i_flags & IFLAG_NOQUOTA) {
		spin_unlock(&inode->i_lock);
		spin_unlock(&dq_data_lock);
		return 0;
	}
	qsize_t cur_space = qsize_t(inode->i_blocks) * 512 + inode->i_bytes;
	qsize_t rsv_space = inode->i_sb->dq_op->get_reserved_space ? *inode_reserved_space(inode) : 0;
	int cnt;
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!transfer_to[cnt] || !sb_has_quota_active(inode->i_sb, cnt))
			continue;
		transfer_from[cnt] = dquots[cnt];
		ret = dquot_add_inodes(transfer_to[cnt], inode_usage, &warn_to[cnt]);
		if (ret)
			break;
		ret = dquot_add_space(transfer_to[cnt], cur_space, rsv_space, QSPACE_WARN, &warn_to[cnt]);
		if (ret) {
			decr_inodes_locked(transfer_to[cnt], inode_usage);
			break;
		}
		done[cnt] = true;
	}
	if (ret) {
		for (int i = 0; i < cnt; i++) {
			if (!done[i])
				continue;
			ovrin::spin_lock_guard lock(transfer_to[i]->dq_dqb_lock);
			dquot_decr_inodes(transfer_to[i], inode_usage);
			dquot_decr_space(transfer_to[i], cur_space);
			dquot_free_reserved_space(transfer_to[i], rsv_space);
		}
		spin_unlock(&inode->i_lock);
		spin_unlock(&dq_data_lock);
		flush_warnings(warn_to);
		return -EDQUOT;
	}
	for (cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (!done[cnt])
			continue;
		struct dquot *from = transfer_from[cnt];
		if (from) {
			short w = info_idq_free(from, inode_usage);
			if (w != QWARN_NONE)
				prepare_warning(&warn_from_inodes[cnt], from, w);
			w = info_bdq_free(from, cur_space + rsv_space);
			if (w != QWARN_NONE)
				prepare_warning(&warn_from_space[cnt], from, w);
			ovrin::spin_lock_guard lock(from->dq_dqb_lock);
			dquot_decr_inodes(from, inode_usage);
			dquot_decr_space(from, cur_space);
			dquot_free_reserved_space(from, rsv_space);
		}
		dquots[cnt] = transfer_to[cnt];
	}
	spin_unlock(&inode->i_lock);
	spin_unlock(&dq_data_lock);

	int index = srcu_read_lock(&dquot_srcu);
	mark_all_dirty(transfer_from);
	mark_all_dirty(transfer_to);
	srcu_read_unlock(&dquot_srcu, index);
	flush_warnings(warn_to);
	flush_warnings(warn_from_inodes);
	flush_warnings(warn_from_space);
	// The caller puts the records the inode no longer holds.
	for (cnt = 0; cnt < MAXQUOTAS; cnt++)
		if (done[cnt])
			transfer_to[cnt] = transfer_from[cnt];
	return 0;
}
EXPORT_SYMBOL(__dquot_transfer);

extern "C" int dquot_transfer(struct inode *inode, struct iattr *iattr)
{
	struct super_block *sb = inode->i_sb;
	if (!inode_quota_active(inode))
		return 0;
	struct dquot *transfer_to[MAXQUOTAS] = {};
	int ret = 0;
	if ((iattr->ia_valid & IA_UID) && iattr->ia_uid.val != inode->i_uid.val) {
		struct dquot *dquot = dqget(sb, kqid{iattr->ia_uid.val, USRQUOTA});
		if (IS_ERR(dquot)) {
			if (PTR_ERR(dquot) != -ESRCH)
				return int(PTR_ERR(dquot));
		} else {
			transfer_to[USRQUOTA] = dquot;
		}
	}
	if ((iattr->ia_valid & IA_GID) && iattr->ia_gid.val != inode->i_gid.val) {
		struct dquot *dquot = dqget(sb, kqid{iattr->ia_gid.val, GRPQUOTA});
		if (IS_ERR(dquot)) {
			if (PTR_ERR(dquot) != -ESRCH)
				ret = int(PTR_ERR(dquot));
		} else {
			transfer_to[GRPQUOTA] = dquot;
		}
	}
	if (!ret)
		ret = __dquot_transfer(inode, transfer_to);
	for (struct dquot *d : transfer_to)
		dqput(d);
	return ret;
}
EXPORT_SYMBOL(dquot_transfer);

extern "C" int __dquot_initialize(struct inode *inode, int type)
{
	struct super_block *sb = inode->i_sb;
	if (!inode_quota_active(inode))
		return 0;
	struct dquot **dquots = i_dquot(inode);
	struct dquot *got[MAXQUOTAS] = {};
	bool init_needed = false;
	int ret = 0;
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if (type != -1 && cnt != type)
			continue;
		if (dquots[cnt] || !sb_has_quota_active(sb, cnt))
			continue;
		init_needed = true;
		u32 id;
		if (cnt == USRQUOTA) {
			id = inode->i_uid.val;
		} else if (cnt == GRPQUOTA) {
			id = inode->i_gid.val;
		} else {
			if (!sb->dq_op->get_projid || sb->dq_op->get_projid(inode, &id))
				continue;
		}
		struct dquot *dquot = dqget(sb, kqid{id, cnt});
		if (IS_ERR(dquot)) {
			if (PTR_ERR(dquot) != -ESRCH) {
				ret = int(PTR_ERR(dquot));
				break;
			}
			continue;
		}
		got[cnt] = dquot;
	}
	if (!init_needed || ret)
		goto out;
	{
		ovrin::spin_lock_guard data(dq_data_lock);
		ovrin::spin_lock_guard lock(inode->i_lock);
		if (!(inode->i_flags & IFLAG_NOQUOTA)) {
			qsize_t rsv = sb->dq_op->get_reserved_space ? *inode_reserved_space(inode) : 0;
			for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
				if (!got[cnt] || dquots[cnt] || !sb_has_quota_active(sb, cnt))
					continue;
				dquots[cnt] = got[cnt];
				got[cnt] = nullptr;
				if (rsv) {
					ovrin::spin_lock_guard dqb(dquots[cnt]->dq_dqb_lock);
					dquots[cnt]->dq_dqb.dqb_rsvspace += rsv;
				}
			}
		}
	}
out:
	for (struct dquot *d : got)
		dqput(d);
	return ret;
}
EXPORT_SYMBOL(__dquot_initialize);

extern "C" int dquot_initialize(struct inode *inode)
{
	return __dquot_initialize(inode, -1);
}
EXPORT_SYMBOL(dquot_initialize);

extern "C" bool dquot_initialize_needed(struct inode *inode)
{
	if (!inode_quota_active(inode))
		return false;
	struct dquot **dquots = i_dquot(inode);
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++)
		if (!dquots[cnt] && sb_has_quota_active(inode->i_sb, cnt))
			return true;
	return false;
}
EXPORT_SYMBOL(dquot_initialize_needed);

extern "C" void dquot_drop(struct inode *inode)
{
	if (inode->i_flags & IFLAG_NOQUOTA || !inode->i_sb->s_op->get_dquots)
		return;
	struct dquot **dquots = i_dquot(inode);
	struct dquot *put[MAXQUOTAS];
	bool any = false;
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++)
		any |= dquots[cnt] != nullptr;
	if (!any)
		return;
	{
		ovrin::spin_lock_guard lock(inode->i_lock);
		for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
			put[cnt] = dquots[cnt];
			dquots[cnt] = nullptr;
		}
	}
	for (struct dquot *d : put)
		dqput(d);
}
EXPORT_SYMBOL(dquot_drop);

extern "C" int dquot_file_open(struct inode *inode, struct file *file)
{
	int error = generic_file_open(inode, file);
	if (!error && (file->f_mode & FMODE_WRITE))
		error = dquot_initialize(inode);
	return error;
}
EXPORT_SYMBOL(dquot_file_open);
