// The quotactl system call: decodes the command word, finds the
// superblock mounted from the named block device (shared for reading,
// exclusively for switching, thawed for changes), checks the caller's
// right, and converts between the classic and extended user records and
// the quota-control records of the file system's handlers.
#include "dquot_internal.h"

#include <ovrin/blkdev.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/fs_services.h>
#include <ovrin/namei.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/user_namespace.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/fcntl.h>

static_assert(sizeof(struct if_dqblk) == 72);
static_assert(__builtin_offsetof(struct if_dqblk, dqb_valid) == 64);
static_assert(sizeof(struct if_nextdqblk) == 72);
static_assert(__builtin_offsetof(struct if_nextdqblk, dqb_id) == 68);
static_assert(sizeof(struct if_dqinfo) == 24);
static_assert(sizeof(struct fs_disk_quota) == 112);
static_assert(__builtin_offsetof(struct fs_disk_quota, d_itimer) == 56);
static_assert(__builtin_offsetof(struct fs_disk_quota, d_itimer_hi) == 68);
static_assert(__builtin_offsetof(struct fs_disk_quota, d_rtb_hardlimit) == 72);
static_assert(__builtin_offsetof(struct fs_disk_quota, d_rtbtimer) == 96);
static_assert(sizeof(struct fs_quota_stat) == 80);
static_assert(__builtin_offsetof(struct fs_quota_stat, qs_gquota) == 32);
static_assert(__builtin_offsetof(struct fs_quota_stat, qs_incoredqs) == 56);
static_assert(__builtin_offsetof(struct fs_quota_stat, qs_iwarnlimit) == 74);
static_assert(sizeof(struct fs_quota_statv) == 160);
static_assert(__builtin_offsetof(struct fs_quota_statv, qs_pquota) == 56);
static_assert(__builtin_offsetof(struct fs_quota_statv, qs_btimelimit) == 80);
static_assert(__builtin_offsetof(struct fs_quota_statv, qs_pad2) == 96);

using namespace quota;

namespace {

int check_quotactl_permission(struct super_block *sb, int type, int cmd, int id)
{
	switch (cmd) {
	case Q_GETFMT:
	case Q_SYNC:
	case Q_GETINFO:
	case Q_XGETQSTAT:
	case Q_XGETQSTATV:
	case Q_XQUOTASYNC:
		break;
	case Q_GETQUOTA:
	case Q_XGETQUOTA:
		if ((type == USRQUOTA && current_euid().val == make_kuid(current_user_ns(), u32(id)).val) ||
		    (type == GRPQUOTA && in_egroup_p(make_kgid(current_user_ns(), u32(id)))))
			break;
		[[fallthrough]];
	default:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
	}
	return security_quotactl(cmd, type, id, sb);
}

void quota_sync_one(struct super_block *sb, void *arg)
{
	int type = *static_cast<int *>(arg);
	if (sb->s_qcop && sb->s_qcop->quota_sync && (sb->s_quota_types & (1U << type)))
		sb->s_qcop->quota_sync(sb, type);
}

int quota_sync_all(int type)
{
	int ret = security_quotactl(Q_SYNC, type, 0, nullptr);
	if (!ret)
		iterate_supers(quota_sync_one, &type);
	return ret;
}

unsigned int qtype_enforce_flag(int type)
{
	static constexpr unsigned int flags[] = {FS_QUOTA_UDQ_ENFD, FS_QUOTA_GDQ_ENFD, FS_QUOTA_PDQ_ENFD};
	return flags[type];
}

int quota_quotaon(struct super_block *sb, int type, int id, const struct path *path)
{
	if (!sb->s_qcop->quota_on && !sb->s_qcop->quota_enable)
		return -ENOSYS;
	if (sb->s_qcop->quota_enable)
		return sb->s_qcop->quota_enable(sb, qtype_enforce_flag(type));
	if (IS_ERR(path))
		return int(PTR_ERR(path));
	return sb->s_qcop->quota_on(sb, type, id, path);
}

int quota_quotaoff(struct super_block *sb, int type)
{
	if (!sb->s_qcop->quota_off && !sb->s_qcop->quota_disable)
		return -ENOSYS;
	if (sb->s_qcop->quota_disable)
		return sb->s_qcop->quota_disable(sb, qtype_enforce_flag(type));
	return sb->s_qcop->quota_off(sb, type);
}

int quota_getfmt(struct super_block *sb, int type, user_ptr<void> addr)
{
	if (!sb_has_quota_active(sb, type))
		return -ESRCH;
	u32 fmt = u32(sb_dqopt(sb)->info[type].dqi_format->qf_fmt_id);
	return copy_to_user(addr.cast<u32>(), &fmt, sizeof fmt) ? -EFAULT : 0;
}

int quota_getinfo(struct super_block *sb, int type, user_ptr<void> addr)
{
	struct qc_state state;
	if (!sb->s_qcop->get_state)
		return -ENOSYS;
	int ret = sb->s_qcop->get_state(sb, &state);
	if (ret)
		return ret;
	struct qc_type_state *tstate = &state.s_state[type];
	if (!(tstate->flags & QC_STATE_ACCT_ENABLED))
		return -ESRCH;
	struct if_dqinfo uinfo = {};
	uinfo.dqi_bgrace = tstate->spc_timelimit;
	uinfo.dqi_igrace = tstate->ino_timelimit;
	if (tstate->flags & QC_STATE_SYSFILE)
		uinfo.dqi_flags |= DQF_SYS_FILE;
	if (tstate->flags & QC_STATE_ROOT_SQUASH)
		uinfo.dqi_flags |= DQF_ROOT_SQUASH;
	uinfo.dqi_valid = IIF_ALL;
	return copy_to_user(addr.cast<struct if_dqinfo>(), &uinfo, sizeof uinfo) ? -EFAULT : 0;
}

int quota_setinfo(struct super_block *sb, int type, user_ptr<void> addr)
{
	struct if_dqinfo info;
	if (copy_from_user(&info, addr.cast<const struct if_dqinfo>(), sizeof info))
		return -EFAULT;
	if (!sb->s_qcop->set_info)
		return -ENOSYS;
	if (info.dqi_valid & ~(IIF_FLAGS | IIF_BGRACE | IIF_IGRACE))
		return -EINVAL;
	struct qc_info qinfo = {};
	if (info.dqi_valid & IIF_FLAGS) {
		if (info.dqi_flags & ~DQF_ROOT_SQUASH)
			return -EINVAL;
		qinfo.i_flags = info.dqi_flags & DQF_ROOT_SQUASH ? QC_STATE_ROOT_SQUASH : 0;
		qinfo.i_fieldmask |= QC_FIELD_FLAGS;
	}
	if (info.dqi_valid & IIF_BGRACE) {
		qinfo.i_spc_timelimit = unsigned(info.dqi_bgrace);
		qinfo.i_fieldmask |= QC_FIELD_SPC_TIMER;
	}
	if (info.dqi_valid & IIF_IGRACE) {
		qinfo.i_ino_timelimit = unsigned(info.dqi_igrace);
		qinfo.i_fieldmask |= QC_FIELD_INO_TIMER;
	}
	return sb->s_qcop->set_info(sb, type, &qinfo);
}

u64 qbtos(u64 blocks)
{
	return blocks << 10;
}

u64 stoqb(u64 space)
{
	return (space + 1023) >> 10;
}

void copy_to_if_dqblk(struct if_dqblk *dst, const struct qc_dqblk *src)
{
	*dst = {};
	dst->dqb_bhardlimit = stoqb(src->d_spc_hardlimit);
	dst->dqb_bsoftlimit = stoqb(src->d_spc_softlimit);
	dst->dqb_curspace = src->d_space;
	dst->dqb_ihardlimit = src->d_ino_hardlimit;
	dst->dqb_isoftlimit = src->d_ino_softlimit;
	dst->dqb_curinodes = src->d_ino_count;
	dst->dqb_btime = u64(src->d_spc_timer);
	dst->dqb_itime = u64(src->d_ino_timer);
	dst->dqb_valid = QIF_ALL;
}

int make_owner(struct super_block *sb, int type, int id, struct kqid *qid)
{
	*qid = make_kqid(current_user_ns(), type, u32(id));
	return qid_has_mapping(sb->s_user_ns, *qid) ? 0 : -EINVAL;
}

int quota_getquota(struct super_block *sb, int type, int id, user_ptr<void> addr)
{
	struct kqid qid;
	if (!sb->s_qcop->get_dqblk)
		return -ENOSYS;
	if (make_owner(sb, type, id, &qid))
		return -EINVAL;
	struct qc_dqblk fdq;
	int ret = sb->s_qcop->get_dqblk(sb, qid, &fdq);
	if (ret)
		return ret;
	struct if_dqblk idq;
	copy_to_if_dqblk(&idq, &fdq);
	return copy_to_user(addr.cast<struct if_dqblk>(), &idq, sizeof idq) ? -EFAULT : 0;
}

int quota_getnextquota(struct super_block *sb, int type, int id, user_ptr<void> addr)
{
	struct kqid qid;
	if (!sb->s_qcop->get_nextdqblk)
		return -ENOSYS;
	if (make_owner(sb, type, id, &qid))
		return -EINVAL;
	struct qc_dqblk fdq;
	int ret = sb->s_qcop->get_nextdqblk(sb, &qid, &fdq);
	if (ret)
		return ret;
	struct if_dqblk idq;
	copy_to_if_dqblk(&idq, &fdq);
	struct if_nextdqblk next;
	memcpy(&next, &idq, sizeof idq);
	next.dqb_id = from_kqid(current_user_ns(), qid);
	return copy_to_user(addr.cast<struct if_nextdqblk>(), &next, sizeof next) ? -EFAULT : 0;
}

int quota_setquota(struct super_block *sb, int type, int id, user_ptr<void> addr)
{
	struct if_dqblk idq;
	if (copy_from_user(&idq, addr.cast<const struct if_dqblk>(), sizeof idq))
		return -EFAULT;
	if (!sb->s_qcop->set_dqblk)
		return -ENOSYS;
	struct kqid qid;
	if (make_owner(sb, type, id, &qid))
		return -EINVAL;
	struct qc_dqblk fdq = {};
	if (idq.dqb_valid & QIF_BLIMITS) {
		fdq.d_spc_hardlimit = qbtos(idq.dqb_bhardlimit);
		fdq.d_spc_softlimit = qbtos(idq.dqb_bsoftlimit);
		fdq.d_fieldmask |= QC_FIELD_SPC_SOFT | QC_FIELD_SPC_HARD;
	}
	if (idq.dqb_valid & QIF_SPACE) {
		fdq.d_space = idq.dqb_curspace;
		fdq.d_fieldmask |= QC_FIELD_SPACE;
	}
	if (idq.dqb_valid & QIF_ILIMITS) {
		fdq.d_ino_hardlimit = idq.dqb_ihardlimit;
		fdq.d_ino_softlimit = idq.dqb_isoftlimit;
		fdq.d_fieldmask |= QC_FIELD_INO_SOFT | QC_FIELD_INO_HARD;
	}
	if (idq.dqb_valid & QIF_INODES) {
		fdq.d_ino_count = idq.dqb_curinodes;
		fdq.d_fieldmask |= QC_FIELD_INO_COUNT;
	}
	if (idq.dqb_valid & QIF_BTIME) {
		fdq.d_spc_timer = s64(idq.dqb_btime);
		fdq.d_fieldmask |= QC_FIELD_SPC_TIMER;
	}
	if (idq.dqb_valid & QIF_ITIME) {
		fdq.d_ino_timer = s64(idq.dqb_itime);
		fdq.d_fieldmask |= QC_FIELD_INO_TIMER;
	}
	return sb->s_qcop->set_dqblk(sb, qid, &fdq);
}

int quota_flags_op(struct super_block *sb, user_ptr<void> addr, int (*op)(struct super_block *, unsigned int))
{
	u32 flags;
	if (copy_from_user(&flags, addr.cast<const u32>(), sizeof flags))
		return -EFAULT;
	if (!op)
		return -ENOSYS;
	return op(sb, flags);
}

// Basic blocks (512 bytes) to bytes and back, rounding up.
u64 quota_bbtob(u64 blocks)
{
	return blocks << 9;
}

u64 quota_btobb(u64 bytes)
{
	return (bytes + 511) >> 9;
}

s64 timer_from_disk_quota(const struct fs_disk_quota *d, s32 timer, s8 timer_hi)
{
	if (d->d_fieldmask & FS_DQ_BIGTIME)
		return s64(u32(timer)) | (s64(timer_hi) << 32);
	return timer;
}

void info_from_disk_quota(struct qc_info *qinfo, const struct fs_disk_quota *src)
{
	*qinfo = {};
	if (src->d_fieldmask & FS_DQ_BTIMER) {
		qinfo->i_spc_timelimit = unsigned(src->d_btimer);
		qinfo->i_fieldmask |= QC_FIELD_SPC_TIMER;
	}
	if (src->d_fieldmask & FS_DQ_ITIMER) {
		qinfo->i_ino_timelimit = unsigned(src->d_itimer);
		qinfo->i_fieldmask |= QC_FIELD_INO_TIMER;
	}
	if (src->d_fieldmask & FS_DQ_RTBTIMER) {
		qinfo->i_rt_spc_timelimit = unsigned(src->d_rtbtimer);
		qinfo->i_fieldmask |= QC_FIELD_RT_SPC_TIMER;
	}
	if (src->d_fieldmask & FS_DQ_BWARNS) {
		qinfo->i_spc_warnlimit = src->d_bwarns;
		qinfo->i_fieldmask |= QC_FIELD_SPC_WARNS;
	}
	if (src->d_fieldmask & FS_DQ_IWARNS) {
		qinfo->i_ino_warnlimit = src->d_iwarns;
		qinfo->i_fieldmask |= QC_FIELD_INO_WARNS;
	}
	if (src->d_fieldmask & FS_DQ_RTBWARNS) {
		qinfo->i_rt_spc_warnlimit = src->d_rtbwarns;
		qinfo->i_fieldmask |= QC_FIELD_RT_SPC_WARNS;
	}
}

void from_disk_quota(struct qc_dqblk *dst, const struct fs_disk_quota *src)
{
	*dst = {};
	dst->d_spc_hardlimit = quota_bbtob(src->d_blk_hardlimit);
	dst->d_spc_softlimit = quota_bbtob(src->d_blk_softlimit);
	dst->d_ino_hardlimit = src->d_ino_hardlimit;
	dst->d_ino_softlimit = src->d_ino_softlimit;
	dst->d_space = quota_bbtob(src->d_bcount);
	dst->d_ino_count = src->d_icount;
	dst->d_ino_timer = timer_from_disk_quota(src, src->d_itimer, src->d_itimer_hi);
	dst->d_spc_timer = timer_from_disk_quota(src, src->d_btimer, src->d_btimer_hi);
	dst->d_ino_warns = src->d_iwarns;
	dst->d_spc_warns = src->d_bwarns;
	dst->d_rt_spc_hardlimit = quota_bbtob(src->d_rtb_hardlimit);
	dst->d_rt_spc_softlimit = quota_bbtob(src->d_rtb_softlimit);
	dst->d_rt_space = quota_bbtob(src->d_rtbcount);
	dst->d_rt_spc_timer = timer_from_disk_quota(src, src->d_rtbtimer, src->d_rtbtimer_hi);
	dst->d_rt_spc_warns = src->d_rtbwarns;
	// The field bits are the same up to the big-time bit.
	dst->d_fieldmask = src->d_fieldmask & 0x7fff;
}

int quota_setxquota(struct super_block *sb, int type, int id, user_ptr<void> addr)
{
	struct fs_disk_quota fdq;
	if (copy_from_user(&fdq, addr.cast<const struct fs_disk_quota>(), sizeof fdq))
		return -EFAULT;
	if (!sb->s_qcop->set_dqblk)
		return -ENOSYS;
	struct kqid qid;
	if (make_owner(sb, type, id, &qid))
		return -EINVAL;
	// Timers and warnings of owner 0 are the type's defaults.
	if (from_kqid(sb->s_user_ns, qid) == 0 && fdq.d_fieldmask & (FS_DQ_WARNS_MASK | FS_DQ_TIMER_MASK)) {
		if (!sb->s_qcop->set_info)
			return -EINVAL;
		struct qc_info qinfo;
		info_from_disk_quota(&qinfo, &fdq);
		int ret = sb->s_qcop->set_info(sb, type, &qinfo);
		if (ret)
			return ret;
		fdq.d_fieldmask &= u16(~(FS_DQ_WARNS_MASK | FS_DQ_TIMER_MASK));
	}
	struct qc_dqblk qdq;
	from_disk_quota(&qdq, &fdq);
	return sb->s_qcop->set_dqblk(sb, qid, &qdq);
}

void timer_to_disk_quota(struct fs_disk_quota *d, s32 *timer_lo, s8 *timer_hi, s64 timer)
{
	*timer_lo = s32(timer);
	if (d->d_fieldmask & FS_DQ_BIGTIME)
		*timer_hi = s8(timer >> 32);
}

bool want_bigtime(s64 timer)
{
	return timer > 0x7fffffffLL || timer < -0x80000000LL;
}

void to_disk_quota(struct fs_disk_quota *dst, const struct qc_dqblk *src, int type, u32 id)
{
	*dst = {};
	dst->d_version = FS_DQUOT_VERSION;
	dst->d_id = id;
	dst->d_flags = type == USRQUOTA ? FS_USER_QUOTA : type == GRPQUOTA ? FS_GROUP_QUOTA : FS_PROJ_QUOTA;
	dst->d_blk_hardlimit = quota_btobb(src->d_spc_hardlimit);
	dst->d_blk_softlimit = quota_btobb(src->d_spc_softlimit);
	dst->d_ino_hardlimit = src->d_ino_hardlimit;
	dst->d_ino_softlimit = src->d_ino_softlimit;
	dst->d_bcount = quota_btobb(src->d_space);
	dst->d_icount = src->d_ino_count;
	dst->d_iwarns = u16(src->d_ino_warns);
	dst->d_bwarns = u16(src->d_spc_warns);
	dst->d_rtb_hardlimit = quota_btobb(src->d_rt_spc_hardlimit);
	dst->d_rtb_softlimit = quota_btobb(src->d_rt_spc_softlimit);
	dst->d_rtbcount = quota_btobb(src->d_rt_space);
	dst->d_rtbwarns = u16(src->d_rt_spc_warns);
	if (want_bigtime(src->d_ino_timer) || want_bigtime(src->d_spc_timer) || want_bigtime(src->d_rt_spc_timer))
		dst->d_fieldmask |= FS_DQ_BIGTIME;
	timer_to_disk_quota(dst, &dst->d_itimer, &dst->d_itimer_hi, src->d_ino_timer);
	timer_to_disk_quota(dst, &dst->d_btimer, &dst->d_btimer_hi, src->d_spc_timer);
	timer_to_disk_quota(dst, &dst->d_rtbtimer, &dst->d_rtbtimer_hi, src->d_rt_spc_timer);
}

int quota_getxquota(struct super_block *sb, int type, int id, user_ptr<void> addr, bool next)
{
	struct kqid qid;
	if (next ? !sb->s_qcop->get_nextdqblk : !sb->s_qcop->get_dqblk)
		return -ENOSYS;
	if (make_owner(sb, type, id, &qid))
		return -EINVAL;
	struct qc_dqblk qdq;
	int ret = next ? sb->s_qcop->get_nextdqblk(sb, &qid, &qdq) : sb->s_qcop->get_dqblk(sb, qid, &qdq);
	if (ret)
		return ret;
	struct fs_disk_quota fdq;
	to_disk_quota(&fdq, &qdq, type, next ? from_kqid(current_user_ns(), qid) : u32(id));
	return copy_to_user(addr.cast<struct fs_disk_quota>(), &fdq, sizeof fdq) ? -EFAULT : 0;
}

u16 quota_state_flags(const struct qc_state *state)
{
	static constexpr u16 acct[] = {FS_QUOTA_UDQ_ACCT, FS_QUOTA_GDQ_ACCT, FS_QUOTA_PDQ_ACCT};
	static constexpr u16 enfd[] = {FS_QUOTA_UDQ_ENFD, FS_QUOTA_GDQ_ENFD, FS_QUOTA_PDQ_ENFD};
	u16 flags = 0;
	for (int t = 0; t < MAXQUOTAS; t++) {
		if (state->s_state[t].flags & QC_STATE_ACCT_ENABLED)
			flags |= acct[t];
		if (state->s_state[t].flags & QC_STATE_LIMITS_ENFORCED)
			flags |= enfd[t];
	}
	return flags;
}

int quota_getxstate(struct super_block *sb, int type, user_ptr<void> addr)
{
	if (!sb->s_qcop->get_state)
		return -ENOSYS;
	struct qc_state state;
	int ret = sb->s_qcop->get_state(sb, &state);
	if (ret < 0)
		return ret;
	struct fs_quota_stat fqs = {};
	fqs.qs_version = FS_QSTAT_VERSION;
	fqs.qs_flags = quota_state_flags(&state);
	if (!fqs.qs_flags)
		return -ENOSYS;
	fqs.qs_incoredqs = state.s_incoredqs;
	fqs.qs_btimelimit = s32(state.s_state[type].spc_timelimit);
	fqs.qs_itimelimit = s32(state.s_state[type].ino_timelimit);
	fqs.qs_rtbtimelimit = s32(state.s_state[type].rt_spc_timelimit);
	fqs.qs_bwarnlimit = u16(state.s_state[type].spc_warnlimit);
	fqs.qs_iwarnlimit = u16(state.s_state[type].ino_warnlimit);
	auto fill = [](struct fs_qfilestat *fs, const struct qc_type_state *ts) {
		fs->qfs_ino = ts->ino;
		fs->qfs_nblks = ts->blocks;
		fs->qfs_nextents = u32(ts->nextents);
	};
	if (state.s_state[USRQUOTA].ino)
		fill(&fqs.qs_uquota, &state.s_state[USRQUOTA]);
	if (state.s_state[GRPQUOTA].ino)
		fill(&fqs.qs_gquota, &state.s_state[GRPQUOTA]);
	// The old record has no project slot: the group one serves when free.
	if (state.s_state[PRJQUOTA].ino && !(state.s_state[GRPQUOTA].flags & QC_STATE_ACCT_ENABLED))
		fill(&fqs.qs_gquota, &state.s_state[PRJQUOTA]);
	return copy_to_user(addr.cast<struct fs_quota_stat>(), &fqs, sizeof fqs) ? -EFAULT : 0;
}

int quota_getxstatev(struct super_block *sb, int type, user_ptr<void> addr)
{
	if (!sb->s_qcop->get_state)
		return -ENOSYS;
	s8 version;
	if (copy_from_user(&version, addr.cast<const s8>(), 1))
		return -EFAULT;
	if (version != FS_QSTATV_VERSION1)
		return -EINVAL;
	struct qc_state state;
	int ret = sb->s_qcop->get_state(sb, &state);
	if (ret < 0)
		return ret;
	struct fs_quota_statv fqs = {};
	fqs.qs_version = FS_QSTATV_VERSION1;
	fqs.qs_flags = quota_state_flags(&state);
	fqs.qs_incoredqs = state.s_incoredqs;
	fqs.qs_btimelimit = s32(state.s_state[type].spc_timelimit);
	fqs.qs_itimelimit = s32(state.s_state[type].ino_timelimit);
	fqs.qs_rtbtimelimit = s32(state.s_state[type].rt_spc_timelimit);
	fqs.qs_bwarnlimit = u16(state.s_state[type].spc_warnlimit);
	fqs.qs_iwarnlimit = u16(state.s_state[type].ino_warnlimit);
	struct fs_qfilestatv *slots[] = {&fqs.qs_uquota, &fqs.qs_gquota, &fqs.qs_pquota};
	for (int t = 0; t < MAXQUOTAS; t++) {
		if (!state.s_state[t].ino)
			continue;
		slots[t]->qfs_ino = state.s_state[t].ino;
		slots[t]->qfs_nblks = state.s_state[t].blocks;
		slots[t]->qfs_nextents = u32(state.s_state[t].nextents);
	}
	return copy_to_user(addr.cast<struct fs_quota_statv>(), &fqs, sizeof fqs) ? -EFAULT : 0;
}

bool quotactl_cmd_write(int cmd)
{
	switch (cmd) {
	case Q_GETFMT:
	case Q_GETINFO:
	case Q_SYNC:
	case Q_XGETQSTAT:
	case Q_XGETQSTATV:
	case Q_XGETQUOTA:
	case Q_XGETNEXTQUOTA:
	case Q_XQUOTASYNC:
		return false;
	}
	return true;
}

bool quotactl_cmd_onoff(int cmd)
{
	return cmd == (Q_QUOTAON) || cmd == (Q_QUOTAOFF) || cmd == Q_XQUOTAON || cmd == Q_XQUOTAOFF;
}

// The superblock mounted from the device, locked as the command needs:
// exclusively for switching, shared otherwise; thawed for changes.
struct super_block *quotactl_block(user_ptr<const char> special, int cmd)
{
	struct filename *name = getname(special);
	if (IS_ERR(name))
		return reinterpret_cast<struct super_block *>(name);
	struct block_device *bdev = lookup_bdev(name->name);
	putname(name);
	if (IS_ERR(bdev))
		return reinterpret_cast<struct super_block *>(bdev);
	bool exclusive = quotactl_cmd_onoff(cmd), thawed = exclusive || quotactl_cmd_write(cmd);
	struct super_block *sb;
	for (;;) {
		sb = get_super(bdev);
		if (!sb)
			break;
		if (exclusive) {
			// Taken again for writing; still mounted?
			up_read(&sb->s_umount);
			down_write(&sb->s_umount);
			if (!sb->s_root) {
				drop_super_exclusive(sb);
				sb = nullptr;
				break;
			}
		}
		if (!thawed || sb->s_writers.frozen == SB_UNFROZEN)
			break;
		if (exclusive)
			up_write(&sb->s_umount);
		else
			up_read(&sb->s_umount);
		wait_event(sb->s_writers.wait_unfrozen, sb->s_writers.frozen == SB_UNFROZEN);
		down_read(&sb->s_umount);
		drop_super(sb);
	}
	bdput(bdev);
	return sb ? sb : static_cast<struct super_block *>(ERR_PTR(-ENODEV));
}

} // namespace

extern "C" int do_quotactl(struct super_block *sb, int type, int cmd, int id, user_ptr<void> addr,
			   const struct path *path)
{
	if (!sb->s_qcop)
		return -ENOSYS;
	if (!(sb->s_quota_types & (1U << type)))
		return -EINVAL;
	int ret = check_quotactl_permission(sb, type, cmd, id);
	if (ret < 0)
		return ret;
	switch (cmd) {
	case Q_QUOTAON:
		return quota_quotaon(sb, type, id, path);
	case Q_QUOTAOFF:
		return quota_quotaoff(sb, type);
	case Q_GETFMT:
		return quota_getfmt(sb, type, addr);
	case Q_GETINFO:
		return quota_getinfo(sb, type, addr);
	case Q_SETINFO:
		return quota_setinfo(sb, type, addr);
	case Q_GETQUOTA:
		return quota_getquota(sb, type, id, addr);
	case Q_GETNEXTQUOTA:
		return quota_getnextquota(sb, type, id, addr);
	case Q_SETQUOTA:
		return quota_setquota(sb, type, id, addr);
	case Q_SYNC:
		if (!sb->s_qcop->quota_sync)
			return -ENOSYS;
		return sb->s_qcop->quota_sync(sb, type);
	case Q_XQUOTAON:
		return quota_flags_op(sb, addr, sb->s_qcop->quota_enable);
	case Q_XQUOTAOFF:
		return quota_flags_op(sb, addr, sb->s_qcop->quota_disable);
	case Q_XQUOTARM:
		return quota_flags_op(sb, addr, sb->s_qcop->rm_xquota);
	case Q_XGETQSTAT:
		return quota_getxstate(sb, type, addr);
	case Q_XGETQSTATV:
		return quota_getxstatev(sb, type, addr);
	case Q_XSETQLIM:
		return quota_setxquota(sb, type, id, addr);
	case Q_XGETQUOTA:
		return quota_getxquota(sb, type, id, addr, false);
	case Q_XGETNEXTQUOTA:
		return quota_getxquota(sb, type, id, addr, true);
	case Q_XQUOTASYNC:
		return (sb->s_flags & SBF_READONLY) ? -EROFS : 0;
	}
	return -EINVAL;
}

extern "C" long sys_quotactl(unsigned int cmd, user_ptr<const char> special, int id, user_ptr<void> addr)
{
	int type = int(cmd & SUBCMDMASK);
	int cmds = int(cmd >> SUBCMDSHIFT);
	if (type >= MAXQUOTAS)
		return -EINVAL;
	if (!special) {
		if (cmds == Q_SYNC)
			return quota_sync_all(type);
		return -ENODEV;
	}
	// Resolved before the superblock is locked: an automount may need it.
	struct path path, *pathp = nullptr;
	if (cmds == Q_QUOTAON) {
		int err = user_path_at(AT_FDCWD, addr.cast<const char>(), WALK_FOLLOW | WALK_AUTOMOUNT, &path);
		pathp = err ? static_cast<struct path *>(ERR_PTR(err)) : &path;
	}
	struct super_block *sb = quotactl_block(special, cmds);
	long ret;
	if (IS_ERR(sb)) {
		ret = PTR_ERR(sb);
	} else {
		ret = do_quotactl(sb, type, cmds, id, addr, pathp);
		if (quotactl_cmd_onoff(cmds))
			drop_super_exclusive(sb);
		else
			drop_super(sb);
	}
	if (pathp && !IS_ERR(pathp))
		path_put(pathp);
	return ret;
}
