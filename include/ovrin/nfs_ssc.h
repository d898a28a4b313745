// The rendezvous through which an NFS client module offers an NFS server
// module what inter-server copies need: opening and closing a file of the
// other server by handle, and deactivating an NFS superblock.  The client
// registers at load and unregisters at unload; the server reads the table.
#pragma once

#include <ovrin/compiler.h>

struct file;
struct nfs_fh;
struct nfs4_stateid_struct;
struct super_block;
struct vfsmount;

struct nfs4_ssc_client_ops {
	struct file *(*sco_open)(struct vfsmount *ss_mnt, struct nfs_fh *src_fh, struct nfs4_stateid_struct *stateid);
	void (*sco_close)(struct file *filep);
};

struct nfs_ssc_client_ops {
	void (*sco_sb_deactive)(struct super_block *sb);
};

struct nfs_ssc_client_ops_tbl {
	const struct nfs4_ssc_client_ops *ssc_nfs4_ops;
	const struct nfs_ssc_client_ops *ssc_nfs_ops;
};

__BEGIN_DECLS
extern struct nfs_ssc_client_ops_tbl nfs_ssc_client_tbl;

void nfs42_ssc_register(const struct nfs4_ssc_client_ops *ops);
void nfs42_ssc_unregister(const struct nfs4_ssc_client_ops *ops);
void nfs_ssc_register(const struct nfs_ssc_client_ops *ops);
void nfs_ssc_unregister(const struct nfs_ssc_client_ops *ops);
__END_DECLS
