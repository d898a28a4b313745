/* Disk quotas as programs see them: the quota types, the quotactl command
 * word, the records it exchanges, and the warnings the "VFS_DQUOT"
 * generic-netlink family multicasts on its "events" group. */
#pragma once

#include "types.h"

#define USRQUOTA 0
#define GRPQUOTA 1
#define PRJQUOTA 2
#define MAXQUOTAS 3

/* The command word: the command above the low byte, the type in it. */
#define SUBCMDMASK 0x00ff
#define SUBCMDSHIFT 8
#define QCMD(cmd, type) (((cmd) << SUBCMDSHIFT) | ((type)&SUBCMDMASK))

#define Q_SYNC 0x800001
#define Q_QUOTAON 0x800002
#define Q_QUOTAOFF 0x800003
#define Q_GETFMT 0x800004
#define Q_GETINFO 0x800005
#define Q_SETINFO 0x800006
#define Q_GETQUOTA 0x800007
#define Q_SETQUOTA 0x800008
#define Q_GETNEXTQUOTA 0x800009

#define Q_XQUOTAON 0x5801
#define Q_XQUOTAOFF 0x5802
#define Q_XGETQUOTA 0x5803
#define Q_XSETQLIM 0x5804
#define Q_XGETQSTAT 0x5805
#define Q_XQUOTARM 0x5806
#define Q_XQUOTASYNC 0x5807
#define Q_XGETQSTATV 0x5808
#define Q_XGETNEXTQUOTA 0x5809

/* Quota formats. */
#define QFMT_VFS_OLD 1
#define QFMT_VFS_V0 2
#define QFMT_OCFS2 3
#define QFMT_VFS_V1 4
#define QFMT_SHMEM 5

/* Which fields of if_dqblk are valid or to be set. */
#define QIF_BLIMITS_B 0
#define QIF_SPACE_B 1
#define QIF_ILIMITS_B 2
#define QIF_INODES_B 3
#define QIF_BTIME_B 4
#define QIF_ITIME_B 5
#define QIF_BLIMITS (1 << QIF_BLIMITS_B)
#define QIF_SPACE (1 << QIF_SPACE_B)
#define QIF_ILIMITS (1 << QIF_ILIMITS_B)
#define QIF_INODES (1 << QIF_INODES_B)
#define QIF_BTIME (1 << QIF_BTIME_B)
#define QIF_ITIME (1 << QIF_ITIME_B)
#define QIF_LIMITS (QIF_BLIMITS | QIF_ILIMITS)
#define QIF_USAGE (QIF_SPACE | QIF_INODES)
#define QIF_TIMES (QIF_BTIME | QIF_ITIME)
#define QIF_ALL (QIF_LIMITS | QIF_USAGE | QIF_TIMES)

/* Block limits in 1024-byte units, space in bytes, times in seconds. */
struct if_dqblk {
	__u64 dqb_bhardlimit;
	__u64 dqb_bsoftlimit;
	__u64 dqb_curspace;
	__u64 dqb_ihardlimit;
	__u64 dqb_isoftlimit;
	__u64 dqb_curinodes;
	__u64 dqb_btime;
	__u64 dqb_itime;
	__u32 dqb_valid;
};

struct if_nextdqblk {
	__u64 dqb_bhardlimit;
	__u64 dqb_bsoftlimit;
	__u64 dqb_curspace;
	__u64 dqb_ihardlimit;
	__u64 dqb_isoftlimit;
	__u64 dqb_curinodes;
	__u64 dqb_btime;
	__u64 dqb_itime;
	__u32 dqb_valid;
	__u32 dqb_id;
};

#define IIF_BGRACE 1
#define IIF_IGRACE 2
#define IIF_FLAGS 4
#define IIF_ALL (IIF_BGRACE | IIF_IGRACE | IIF_FLAGS)

#define DQF_ROOT_SQUASH 0x1
#define DQF_SYS_FILE 0x10000

struct if_dqinfo {
	__u64 dqi_bgrace;
	__u64 dqi_igrace;
	__u32 dqi_flags;
	__u32 dqi_valid;
};

/* The extended records: block quantities in 512-byte units. */
#define FS_DQUOT_VERSION 1
#define FS_USER_QUOTA 1
#define FS_PROJ_QUOTA 2
#define FS_GROUP_QUOTA 4

#define FS_DQ_ISOFT 0x1
#define FS_DQ_IHARD 0x2
#define FS_DQ_BSOFT 0x4
#define FS_DQ_BHARD 0x8
#define FS_DQ_RTBSOFT 0x10
#define FS_DQ_RTBHARD 0x20
#define FS_DQ_BTIMER 0x40
#define FS_DQ_ITIMER 0x80
#define FS_DQ_RTBTIMER 0x100
#define FS_DQ_BWARNS 0x200
#define FS_DQ_IWARNS 0x400
#define FS_DQ_RTBWARNS 0x800
#define FS_DQ_BCOUNT 0x1000
#define FS_DQ_ICOUNT 0x2000
#define FS_DQ_RTBCOUNT 0x4000
#define FS_DQ_BIGTIME 0x8000
#define FS_DQ_TIMER_MASK (FS_DQ_BTIMER | FS_DQ_ITIMER | FS_DQ_RTBTIMER)
#define FS_DQ_WARNS_MASK (FS_DQ_BWARNS | FS_DQ_IWARNS | FS_DQ_RTBWARNS)

struct fs_disk_quota {
	__s8 d_version;
	__s8 d_flags;
	__u16 d_fieldmask;
	__u32 d_id;
	__u64 d_blk_hardlimit;
	__u64 d_blk_softlimit;
	__u64 d_ino_hardlimit;
	__u64 d_ino_softlimit;
	__u64 d_bcount;
	__u64 d_icount;
	__s32 d_itimer;
	__s32 d_btimer;
	__u16 d_iwarns;
	__u16 d_bwarns;
	__s8 d_itimer_hi;
	__s8 d_btimer_hi;
	__s8 d_rtbtimer_hi;
	__s8 d_padding2;
	__u64 d_rtb_hardlimit;
	__u64 d_rtb_softlimit;
	__u64 d_rtbcount;
	__s32 d_rtbtimer;
	__u16 d_rtbwarns;
	__s16 d_padding3;
	char d_padding4[8];
};

#define FS_QUOTA_UDQ_ACCT 0x1
#define FS_QUOTA_UDQ_ENFD 0x2
#define FS_QUOTA_GDQ_ACCT 0x4
#define FS_QUOTA_GDQ_ENFD 0x8
#define FS_QUOTA_PDQ_ACCT 0x10
#define FS_QUOTA_PDQ_ENFD 0x20

#define FS_QSTAT_VERSION 1
#define FS_QSTATV_VERSION1 1

struct fs_qfilestat {
	__u64 qfs_ino;
	__u64 qfs_nblks;
	__u32 qfs_nextents;
};

struct fs_quota_stat {
	__s8 qs_version;
	__u16 qs_flags;
	__s8 qs_pad;
	struct fs_qfilestat qs_uquota;
	struct fs_qfilestat qs_gquota;
	__u32 qs_incoredqs;
	__s32 qs_btimelimit;
	__s32 qs_itimelimit;
	__s32 qs_rtbtimelimit;
	__u16 qs_bwarnlimit;
	__u16 qs_iwarnlimit;
};

struct fs_qfilestatv {
	__u64 qfs_ino;
	__u64 qfs_nblks;
	__u32 qfs_nextents;
	__u32 qfs_pad;
};

struct fs_quota_statv {
	__s8 qs_version;
	__u8 qs_pad1;
	__u16 qs_flags;
	__u32 qs_incoredqs;
	struct fs_qfilestatv qs_uquota;
	struct fs_qfilestatv qs_gquota;
	struct fs_qfilestatv qs_pquota;
	__s32 qs_btimelimit;
	__s32 qs_itimelimit;
	__s32 qs_rtbtimelimit;
	__u16 qs_bwarnlimit;
	__u16 qs_iwarnlimit;
	__u64 qs_pad2[8];
};

/* Warnings: a limit crossed, or usage back below one. */
#define QUOTA_NL_NOWARN 0
#define QUOTA_NL_IHARDWARN 1
#define QUOTA_NL_ISOFTLONGWARN 2
#define QUOTA_NL_ISOFTWARN 3
#define QUOTA_NL_BHARDWARN 4
#define QUOTA_NL_BSOFTLONGWARN 5
#define QUOTA_NL_BSOFTWARN 6
#define QUOTA_NL_IHARDBELOW 7
#define QUOTA_NL_ISOFTBELOW 8
#define QUOTA_NL_BHARDBELOW 9
#define QUOTA_NL_BSOFTBELOW 10

/* The warning message: its command and attributes. */
#define QUOTA_NL_C_UNSPEC 0
#define QUOTA_NL_C_WARNING 1

#define QUOTA_NL_A_UNSPEC 0
#define QUOTA_NL_A_QTYPE 1
#define QUOTA_NL_A_EXCESS_ID 2
#define QUOTA_NL_A_WARNING 3
#define QUOTA_NL_A_DEV_MAJOR 4
#define QUOTA_NL_A_DEV_MINOR 5
#define QUOTA_NL_A_CAUSED_ID 6
#define QUOTA_NL_A_PAD 7
#define QUOTA_NL_A_MAX QUOTA_NL_A_PAD
