// Disk-quota benchmark: charging one 4 KiB block to a file of the quotafs
// fixture with user, group and project quotas on (three records, limits
// far away); the blocks are freed again after the bracket.
#include "bench.h"
#include "../fixtures/fs/quotafs.h"

#include <ovrin/bug.h>
#include <ovrin/quota.h>

namespace {

constinit struct qfs_super qfs = {};
constinit struct qfs_inode qfile = {};

} // namespace

OVTEST(bench, quota_alloc_space_three_records)
{
	constexpr unsigned rounds = 200;
	qfs_super_init(&qfs);
	for (int type = 0; type < MAXQUOTAS; type++) {
		struct qfs_record *r = qfs_record_of(&qfs, type, type == PRJQUOTA ? 7 : 1000);
		r->dqb.dqb_bhardlimit = 1LL << 40;
		r->dqb.dqb_bsoftlimit = 1LL << 39;
		BUG_ON(qfs_quota_on(&qfs, type));
	}
	qfs_inode_init(&qfile, &qfs, 1000, 1000);
	qfile.projid = 7;
	BUG_ON(dquot_initialize(&qfile.inode));
	BUG_ON(__dquot_alloc_space(&qfile.inode, 4096, QSPACE_WARN));
	__dquot_free_space(&qfile.inode, 4096, 0);

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		ovbench_keep(__dquot_alloc_space(&qfile.inode, 4096, QSPACE_WARN));
	ovbench_stop("quota.alloc_space_3_records", rounds, "charge");
	__dquot_free_space(&qfile.inode, 4096LL * rounds, 0);
	qfs_inode_release(&qfile);
	qfs_super_release(&qfs);
}
