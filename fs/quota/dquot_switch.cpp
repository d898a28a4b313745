// Turning quotas on and off for a superblock and type: finding the
// format, attaching records to the inodes open for writing, suspending
// across remounts, and tearing the records down again; and the generic
// quota-control handlers that read and change limits, grace times and
// state for quotactl.
#include "dquot_internal.h"

#include <ovrin/bitops.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/truncate.h>
#include <ovrin/user_namespace.h>

using namespace quota;

namespace {

void warn_unless_umount_exclusive(struct super_block *sb)
{
	// Held exclusively (by us, as callers promise) when a read try fails.
	if (down_read_trylock(&sb->s_umount)) {
		up_read(&sb->s_umount);
		WARN_ON_ONCE(1);
	}
}

void set_state_bits(struct quota_info *dqopt, unsigned int bits)
{
	ovrin::spin_lock_guard lock(dq_state_lock);
	dqopt->flags |= bits;
}

void clear_state_bits(struct quota_info *dqopt, unsigned int bits)
{
	ovrin::spin_lock_guard lock(dq_state_lock);
	dqopt->flags &= ~bits;
}

// Attaches the type's records to every inode open for writing.
int add_dquot_ref(struct super_block *sb, int type)
{
	struct inode *inode, *old_inode = nullptr;
	int err = 0;
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		spin_lock(&inode->i_lock);
		if ((inode->i_state & (I_NEW | I_WILL_FREE | I_FREEING)) || !atomic_read(&inode->i_writecount) ||
		    (inode->i_flags & IFLAG_NOQUOTA) || !dquot_initialize_needed(inode)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		if (old_inode)
			iput(old_inode);
		err = __dquot_initialize(inode, type);
		if (err) {
			iput(inode);
			return err;
		}
		old_inode = inode;
		cond_resched();
	}
	if (old_inode)
		iput(old_inode);
	return 0;
}

// Detaches and puts the type's records of every inode.
void remove_dquot_ref(struct super_block *sb, int type)
{
	struct inode *inode;
	for (;;) {
		struct dquot *put = nullptr;
		{
			ovrin::spin_lock_guard data(dq_data_lock);
			list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
				if (inode->i_flags & IFLAG_NOQUOTA)
					continue;
				struct dquot **dquots = sb->s_op->get_dquots(inode);
				if (dquots[type]) {
					put = dquots[type];
					dquots[type] = nullptr;
					break;
				}
			}
		}
		if (!put)
			return;
		dqput(put);
	}
}

void vfs_cleanup_quota_inode(struct super_block *sb, int type)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	struct inode *inode = dqopt->files[type];
	if (!inode)
		return;
	if (!(dqopt->flags & DQUOT_FLAG_SYS_FILE)) {
		inode_lock(inode);
		inode->i_flags &= ~IFLAG_NOQUOTA;
		inode_unlock(inode);
	}
	dqopt->files[type] = nullptr;
	iput(inode);
}

unsigned int qtype_enforce_flag(int type)
{
	switch (type) {
	case USRQUOTA:
		return FS_QUOTA_UDQ_ENFD;
	case GRPQUOTA:
		return FS_QUOTA_GDQ_ENFD;
	case PRJQUOTA:
		return FS_QUOTA_PDQ_ENFD;
	}
	return 0;
}

} // namespace

extern "C" int dquot_load_quota_sb(struct super_block *sb, int type, int format_id, unsigned int flags)
{
	struct quota_format_type *fmt = find_quota_format(format_id);
	struct quota_info *dqopt = sb_dqopt(sb);
	int error;
	if (!fmt)
		return -ESRCH;
	warn_unless_umount_exclusive(sb);
	if (WARN_ON_ONCE(flags & DQUOT_SUSPENDED) || !sb->s_op->quota_write || !sb->s_op->quota_read ||
	    (type == PRJQUOTA && (!sb->dq_op || !sb->dq_op->get_projid)) || sb->s_user_ns != &init_user_ns ||
	    !(flags & DQUOT_USAGE_ENABLED)) {
		error = -EINVAL;
		goto out_fmt;
	}
	if (dqopt_usage_enabled(dqopt, type)) {
		error = -EBUSY;
		goto out_fmt;
	}
	if (!(dqopt->flags & DQUOT_FLAG_SYS_FILE)) {
		// Quota files are read and written past the page cache.
		sync_filesystem(sb);
		if (sb->s_bdev)
			invalidate_bdev(sb->s_bdev);
	}
	if (!fmt->qf_ops->check_quota_file(sb, type)) {
		error = -EINVAL;
		goto out_fmt;
	}
	dqopt->ops[type] = fmt->qf_ops;
	dqopt->info[type].dqi_format = fmt;
	dqopt->info[type].dqi_fmt_id = format_id;
	INIT_LIST_HEAD(&dqopt->info[type].dqi_dirty_list);
	{
		ovrin::read_guard io(dqopt->dqio_sem);
		error = dqopt->ops[type]->read_file_info(sb, type);
	}
	if (error < 0) {
		dqopt->ops[type] = nullptr;
		goto out_fmt;
	}
	if (dqopt->flags & DQUOT_FLAG_SYS_FILE) {
		ovrin::spin_lock_guard lock(dq_data_lock);
		dqopt->info[type].dqi_flags |= 1UL << DQF_SYS_FILE_B;
	}
	set_state_bits(dqopt, dquot_state_flag(flags, type));
	error = add_dquot_ref(sb, type);
	if (error)
		dquot_disable(sb, type, DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
	return error;
out_fmt:
	put_quota_format(fmt);
	return error;
}
EXPORT_SYMBOL(dquot_load_quota_sb);

extern "C" int dquot_load_quota_inode(struct inode *inode, int type, int format_id, unsigned int flags)
{
	struct super_block *sb = inode->i_sb;
	struct quota_info *dqopt = sb_dqopt(sb);
	if (is_bad_inode(inode))
		return -EUCLEAN;
	if (!S_ISREG(inode->i_mode))
		return -EACCES;
	if (sb->s_flags & SBF_READONLY)
		return -EROFS;
	if (dqopt_usage_enabled(dqopt, type))
		return -EBUSY;
	if (inode->i_flags & IFLAG_ENCRYPTED)
		return -EINVAL;
	dqopt->files[type] = igrab(inode);
	if (!dqopt->files[type])
		return -EIO;
	if (!(dqopt->flags & DQUOT_FLAG_SYS_FILE)) {
		// Quota files are never charged.
		inode_lock(inode);
		inode->i_flags |= IFLAG_NOQUOTA;
		inode_unlock(inode);
		dquot_drop(inode);
	}
	int error = dquot_load_quota_sb(sb, type, format_id, flags);
	if (error)
		vfs_cleanup_quota_inode(sb, type);
	return error;
}
EXPORT_SYMBOL(dquot_load_quota_inode);

extern "C" int dquot_quota_on(struct super_block *sb, int type, int format_id, const struct path *path)
{
	int error = security_quota_on(path->dentry);
	if (error)
		return error;
	if (path->dentry->d_sb != sb)
		return -EXDEV;
	return dquot_load_quota_inode(d_inode(path->dentry), type, format_id,
				      DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
}
EXPORT_SYMBOL(dquot_quota_on);

extern "C" int dquot_quota_on_mount(struct super_block *sb, const char *qf_name, int format_id, int type)
{
	struct dentry *dentry = lookup_positive_unlocked(qf_name, sb->s_root, int(strlen(qf_name)));
	if (IS_ERR(dentry))
		return int(PTR_ERR(dentry));
	int error = security_quota_on(dentry);
	if (!error)
		error = dquot_load_quota_inode(d_inode(dentry), type, format_id,
					       DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
	dput(dentry);
	return error;
}
EXPORT_SYMBOL(dquot_quota_on_mount);

extern "C" int dquot_disable(struct super_block *sb, int type, unsigned int flags)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	warn_unless_umount_exclusive(sb);
	// Usage cannot go without limits; a suspension clears nothing.
	if ((flags & DQUOT_USAGE_ENABLED && !(flags & DQUOT_LIMITS_ENABLED)) ||
	    (flags & DQUOT_SUSPENDED && flags & (DQUOT_LIMITS_ENABLED | DQUOT_USAGE_ENABLED)))
		return -EINVAL;
	bool any = false;
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++)
		any |= dqopt_usage_enabled(dqopt, cnt);
	if (!any)
		return 0;
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if ((type != -1 && cnt != type) || !dqopt_usage_enabled(dqopt, cnt))
			continue;
		if (flags & DQUOT_SUSPENDED) {
			set_state_bits(dqopt, dquot_state_flag(DQUOT_SUSPENDED, cnt));
		} else {
			clear_state_bits(dqopt, dquot_state_flag(flags, cnt));
			if (!dqopt_usage_enabled(dqopt, cnt) && dqopt_suspended(dqopt, cnt)) {
				// Off while suspended: only the file is left.
				clear_state_bits(dqopt, dquot_state_flag(DQUOT_SUSPENDED, cnt));
				vfs_cleanup_quota_inode(sb, cnt);
				continue;
			}
			if (dqopt_usage_enabled(dqopt, cnt))
				continue;
		}
		if (sb->dq_op)
			remove_dquot_ref(sb, cnt);
		invalidate_dquots(sb, cnt);
		if (test_bit(DQF_INFO_DIRTY_B, &dqopt->info[cnt].dqi_flags))
			sb->dq_op->write_info(sb, cnt);
		if (dqopt->ops[cnt]->free_file_info)
			dqopt->ops[cnt]->free_file_info(sb, cnt);
		put_quota_format(dqopt->info[cnt].dqi_format);
		{
			ovrin::spin_lock_guard lock(dq_data_lock);
			dqopt->info[cnt].dqi_flags = 0;
			dqopt->info[cnt].dqi_igrace = 0;
			dqopt->info[cnt].dqi_bgrace = 0;
		}
		dqopt->ops[cnt] = nullptr;
	}
	if (!(dqopt->flags & DQUOT_FLAG_SYS_FILE)) {
		if (sb->s_op->sync_fs)
			sb->s_op->sync_fs(sb, 1);
		if (sb->s_bdev)
			sync_blockdev(sb->s_bdev);
		for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
			if ((type != -1 && cnt != type) || !dqopt->files[cnt] || dqopt_usage_enabled(dqopt, cnt))
				continue;
			inode_lock(dqopt->files[cnt]);
			truncate_inode_pages(&dqopt->files[cnt]->i_data, 0);
			inode_unlock(dqopt->files[cnt]);
		}
		if (sb->s_bdev)
			invalidate_bdev(sb->s_bdev);
	}
	if (flags & DQUOT_SUSPENDED)
		return 0;
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++)
		if (!dqopt_usage_enabled(dqopt, cnt))
			vfs_cleanup_quota_inode(sb, cnt);
	return 0;
}
EXPORT_SYMBOL(dquot_disable);

extern "C" int dquot_quota_off(struct super_block *sb, int type)
{
	return dquot_disable(sb, type, DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
}
EXPORT_SYMBOL(dquot_quota_off);

extern "C" int dquot_resume(struct super_block *sb, int type)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	int ret = 0;
	warn_unless_umount_exclusive(sb);
	for (int cnt = 0; cnt < MAXQUOTAS; cnt++) {
		if ((type != -1 && cnt != type) || !dqopt_suspended(dqopt, cnt))
			continue;
		unsigned int flags;
		{
			ovrin::spin_lock_guard lock(dq_state_lock);
			flags = (dqopt->flags >> cnt) & (DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED);
			dqopt->flags &= ~dquot_state_flag(DQUOT_STATE_FLAGS, cnt);
		}
		ret = dquot_load_quota_sb(sb, cnt, dqopt->info[cnt].dqi_fmt_id, flags);
		if (ret < 0)
			vfs_cleanup_quota_inode(sb, cnt);
	}
	return ret;
}
EXPORT_SYMBOL(dquot_resume);

extern "C" int dquot_quota_enable(struct super_block *sb, unsigned int flags)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	int ret = 0;
	if (!(dqopt->flags & DQUOT_FLAG_SYS_FILE))
		return -ENOSYS;
	flags &= ~FS_QUOTA_ACCT_MASK;
	if (!flags)
		return -EINVAL;
	int type;
	for (type = 0; type < MAXQUOTAS; type++) {
		if (!(flags & qtype_enforce_flag(type)))
			continue;
		if (!dqopt_usage_enabled(dqopt, type)) {
			ret = -EINVAL;
			break;
		}
		if (dqopt_limits_enabled(dqopt, type)) {
			ret = -EBUSY;
			break;
		}
		set_state_bits(dqopt, dquot_state_flag(DQUOT_LIMITS_ENABLED, type));
	}
	if (!ret)
		return 0;
	while (--type >= 0)
		if (flags & qtype_enforce_flag(type))
			dquot_disable(sb, type, DQUOT_LIMITS_ENABLED);
	return ret == -EBUSY ? -EEXIST : ret;
}
EXPORT_SYMBOL(dquot_quota_enable);

extern "C" int dquot_quota_disable(struct super_block *sb, unsigned int flags)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	if (!(dqopt->flags & DQUOT_FLAG_SYS_FILE))
		return -ENOSYS;
	if (flags & FS_QUOTA_ACCT_MASK)
		return -EOPNOTSUPP;
	for (int type = 0; type < MAXQUOTAS; type++)
		if (!dqopt_limits_enabled(dqopt, type))
			flags &= ~qtype_enforce_flag(type);
	if (!flags)
		return -EEXIST;
	for (int type = 0; type < MAXQUOTAS; type++) {
		if (!(flags & qtype_enforce_flag(type)))
			continue;
		int ret = dquot_disable(sb, type, DQUOT_LIMITS_ENABLED);
		if (ret < 0) {
			while (--type >= 0)
				if (flags & qtype_enforce_flag(type))
					set_state_bits(dqopt, dquot_state_flag(DQUOT_LIMITS_ENABLED, type));
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL(dquot_quota_disable);

extern "C" int dquot_get_state(struct super_block *sb, struct qc_state *state)
{
	struct quota_info *dqopt = sb_dqopt(sb);
	*state = {};
	for (int type = 0; type < MAXQUOTAS; type++) {
		if (!sb_has_quota_active(sb, type))
			continue;
		struct qc_type_state *tstate = &state->s_state[type];
		struct mem_dqinfo *mi = &dqopt->info[type];
		tstate->flags = QC_STATE_ACCT_ENABLED;
		ovrin::spin_lock_guard lock(dq_data_lock);
		if (mi->dqi_flags & (1UL << DQF_SYS_FILE_B))
			tstate->flags |= QC_STATE_SYSFILE;
		if (mi->dqi_flags & (1UL << DQF_ROOT_SQUASH_B))
			tstate->flags |= QC_STATE_ROOT_SQUASH;
		if (dqopt_limits_enabled(dqopt, type))
			tstate->flags |= QC_STATE_LIMITS_ENFORCED;
		tstate->spc_timelimit = mi->dqi_bgrace;
		tstate->ino_timelimit = mi->dqi_igrace;
		if (dqopt->files[type]) {
			tstate->ino = dqopt->files[type]->i_ino;
			tstate->blocks = dqopt->files[type]->i_blocks;
		}
		tstate->nextents = 1;
	}
	return 0;
}
EXPORT_SYMBOL(dquot_get_state);

extern "C" int dquot_set_dqinfo(struct super_block *sb, int type, struct qc_info *ii)
{
	struct mem_dqinfo *mi = &sb_dqopt(sb)->info[type];
	if ((ii->i_fieldmask & QC_FIELD_WARNS_MASK) || (ii->i_fieldmask & QC_FIELD_RT_SPC_TIMER))
		return -EINVAL;
	if (!sb_has_quota_active(sb, type))
		return -ESRCH;
	if ((ii->i_fieldmask & QC_FIELD_FLAGS) && (ii->i_flags & QC_STATE_ROOT_SQUASH) &&
	    mi->dqi_format->qf_fmt_id != QFMT_VFS_OLD)
		return -EINVAL;
	{
		ovrin::spin_lock_guard lock(dq_data_lock);
		if (ii->i_fieldmask & QC_FIELD_SPC_TIMER)
			mi->dqi_bgrace = ii->i_spc_timelimit;
		if (ii->i_fieldmask & QC_FIELD_INO_TIMER)
			mi->dqi_igrace = ii->i_ino_timelimit;
		if (ii->i_fieldmask & QC_FIELD_FLAGS) {
			if (ii->i_flags & QC_STATE_ROOT_SQUASH)
				mi->dqi_flags |= 1UL << DQF_ROOT_SQUASH_B;
			else
				mi->dqi_flags &= ~(1UL << DQF_ROOT_SQUASH_B);
		}
	}
	mark_info_dirty(sb, type);
	sb->dq_op->write_info(sb, type);
	return 0;
}
EXPORT_SYMBOL(dquot_set_dqinfo);

extern "C" int dquot_get_dqblk(struct super_block *sb, struct kqid qid, struct qc_dqblk *di)
{
	struct dquot *dquot = dqget(sb, qid);
	if (IS_ERR(dquot))
		return int(PTR_ERR(dquot));
	*di = {};
	{
		ovrin::spin_lock_guard lock(dquot->dq_dqb_lock);
		struct mem_dqblk *dm = &dquot->dq_dqb;
		di->d_spc_hardlimit = u64(dm->dqb_bhardlimit);
		di->d_spc_softlimit = u64(dm->dqb_bsoftlimit);
		di->d_ino_hardlimit = u64(dm->dqb_ihardlimit);
		di->d_ino_softlimit = u64(dm->dqb_isoftlimit);
		di->d_space = u64(dm->dqb_curspace + dm->dqb_rsvspace);
		di->d_ino_count = u64(dm->dqb_curinodes);
		di->d_spc_timer = dm->dqb_btime;
		di->d_ino_timer = dm->dqb_itime;
	}
	dqput(dquot);
	return 0;
}
EXPORT_SYMBOL(dquot_get_dqblk);

extern "C" int dquot_get_next_dqblk(struct super_block *sb, struct kqid *qid, struct qc_dqblk *di)
{
	if (!sb->dq_op->get_next_id)
		return -ENOSYS;
	int err = sb->dq_op->get_next_id(sb, qid);
	if (err < 0)
		return err;
	return dquot_get_dqblk(sb, *qid, di);
}
EXPORT_SYMBOL(dquot_get_next_dqblk);

extern "C" int dquot_set_dqblk(struct super_block *sb, struct kqid qid, struct qc_dqblk *di)
{
	constexpr int VFS_QC_MASK = QC_FIELD_SPACE | QC_FIELD_SPC_SOFT | QC_FIELD_SPC_HARD | QC_FIELD_SPC_TIMER |
				    QC_FIELD_INO_COUNT | QC_FIELD_INO_SOFT | QC_FIELD_INO_HARD | QC_FIELD_INO_TIMER;
	struct dquot *dquot = dqget(sb, qid);
	if (IS_ERR(dquot))
		return int(PTR_ERR(dquot));
	struct mem_dqinfo *dqi = &sb_dqopt(sb)->info[qid.type];
	int ret = 0;
	if (di->d_fieldmask & ~VFS_QC_MASK) {
		ret = -EINVAL;
	} else if (((di->d_fieldmask & QC_FIELD_SPC_SOFT) && di->d_spc_softlimit > u64(dqi->dqi_max_spc_limit)) ||
		   ((di->d_fieldmask & QC_FIELD_SPC_HARD) && di->d_spc_hardlimit > u64(dqi->dqi_max_spc_limit)) ||
		   ((di->d_fieldmask & QC_FIELD_INO_SOFT) && di->d_ino_softlimit > u64(dqi->dqi_max_ino_limit)) ||
		   ((di->d_fieldmask & QC_FIELD_INO_HARD) && di->d_ino_hardlimit > u64(dqi->dqi_max_ino_limit))) {
		ret = -ERANGE;
	}
	if (ret) {
		dqput(dquot);
		return ret;
	}
	{
		ovrin::spin_lock_guard lock(dquot->dq_dqb_lock);
		struct mem_dqblk *dm = &dquot->dq_dqb;
		bool check_blim = false, check_ilim = false;
		if (di->d_fieldmask & QC_FIELD_SPACE) {
			dm->dqb_curspace = qsize_t(di->d_space) - dm->dqb_rsvspace;
			check_blim = true;
			set_bit(DQ_LASTSET_B + QIF_SPACE_B, &dquot->dq_flags);
		}
		if (di->d_fieldmask & QC_FIELD_SPC_SOFT)
			dm->dqb_bsoftlimit = qsize_t(di->d_spc_softlimit);
		if (di->d_fieldmask & QC_FIELD_SPC_HARD)
			dm->dqb_bhardlimit = qsize_t(di->d_spc_hardlimit);
		if (di->d_fieldmask & (QC_FIELD_SPC_SOFT | QC_FIELD_SPC_HARD)) {
			check_blim = true;
			set_bit(DQ_LASTSET_B + QIF_BLIMITS_B, &dquot->dq_flags);
		}
		if (di->d_fieldmask & QC_FIELD_INO_COUNT) {
			dm->dqb_curinodes = qsize_t(di->d_ino_count);
			check_ilim = true;
			set_bit(DQ_LASTSET_B + QIF_INODES_B, &dquot->dq_flags);
		}
		if (di->d_fieldmask & QC_FIELD_INO_SOFT)
			dm->dqb_isoftlimit = qsize_t(di->d_ino_softlimit);
		if (di->d_fieldmask & QC_FIELD_INO_HARD)
			dm->dqb_ihardlimit = qsize_t(di->d_ino_hardlimit);
		if (di->d_fieldmask & (QC_FIELD_INO_SOFT | QC_FIELD_INO_HARD)) {
			check_ilim = true;
			set_bit(DQ_LASTSET_B + QIF_ILIMITS_B, &dquot->dq_flags);
		}
		if (di->d_fieldmask & QC_FIELD_SPC_TIMER) {
			dm->dqb_btime = di->d_spc_timer;
			check_blim = true;
			set_bit(DQ_LASTSET_B + QIF_BTIME_B, &dquot->dq_flags);
		}
		if (di->d_fieldmask & QC_FIELD_INO_TIMER) {
			dm->dqb_itime = di->d_ino_timer;
			check_ilim = true;
			set_bit(DQ_LASTSET_B + QIF_ITIME_B, &dquot->dq_flags);
		}
		if (check_blim) {
			if (!dm->dqb_bsoftlimit || dm->dqb_curspace + dm->dqb_rsvspace <= dm->dqb_bsoftlimit) {
				dm->dqb_btime = 0;
				clear_bit(DQ_FLAG_SPACE_WARNED, &dquot->dq_flags);
			} else if (!(di->d_fieldmask & QC_FIELD_SPC_TIMER)) {
				dm->dqb_btime = ktime_get_real_seconds() + dqi->dqi_bgrace;
			}
		}
		if (check_ilim) {
			if (!dm->dqb_isoftlimit || dm->dqb_curinodes <= dm->dqb_isoftlimit) {
				dm->dqb_itime = 0;
				clear_bit(DQ_FLAG_INODES_WARNED, &dquot->dq_flags);
			} else if (!(di->d_fieldmask & QC_FIELD_INO_TIMER)) {
				dm->dqb_itime = ktime_get_real_seconds() + dqi->dqi_igrace;
			}
		}
		if (dm->dqb_bhardlimit || dm->dqb_bsoftlimit || dm->dqb_ihardlimit || dm->dqb_isoftlimit)
			clear_bit(DQ_FLAG_NO_LIMITS, &dquot->dq_flags);
		else
			set_bit(DQ_FLAG_NO_LIMITS, &dquot->dq_flags);
	}
	sb->dq_op->mark_dirty(dquot);
	dqput(dquot);
	return 0;
}
EXPORT_SYMBOL(dquot_set_dqblk);

constexpr struct quotactl_ops dquot_quotactl_sysfile_ops = {
	.quota_enable = dquot_quota_enable,
	.quota_disable = dquot_quota_disable,
	.quota_sync = dquot_quota_sync,
	.set_info = dquot_set_dqinfo,
	.get_dqblk = dquot_get_dqblk,
	.get_nextdqblk = dquot_get_next_dqblk,
	.set_dqblk = dquot_set_dqblk,
	.get_state = dquot_get_state,
};
EXPORT_SYMBOL(dquot_quotactl_sysfile_ops);
