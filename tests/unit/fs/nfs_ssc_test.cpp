// The NFS inter-server copy rendezvous table.
#include "ovtest.h"

#include <ovrin/nfs_ssc.h>

// The NFS copy rendezvous: only the registered operations unregister.
OVTEST(nfs_ssc, unregister_only_own)
{
	static struct nfs4_ssc_client_ops mine4 = {}, other4 = {};
	static struct nfs_ssc_client_ops mine = {}, other = {};
	nfs42_ssc_register(&mine4);
	nfs_ssc_register(&mine);
	nfs42_ssc_unregister(&other4);
	nfs_ssc_unregister(&other);
	EXPECT_TRUE(nfs_ssc_client_tbl.ssc_nfs4_ops == &mine4);
	EXPECT_TRUE(nfs_ssc_client_tbl.ssc_nfs_ops == &mine);
	nfs42_ssc_register(&other4); // a later register replaces
	EXPECT_TRUE(nfs_ssc_client_tbl.ssc_nfs4_ops == &other4);
	nfs42_ssc_unregister(&mine4);
	EXPECT_TRUE(nfs_ssc_client_tbl.ssc_nfs4_ops == &other4);
	nfs42_ssc_unregister(&other4);
	nfs_ssc_unregister(&mine);
	EXPECT_TRUE(nfs_ssc_client_tbl.ssc_nfs4_ops == nullptr);
	EXPECT_TRUE(nfs_ssc_client_tbl.ssc_nfs_ops == nullptr);
}
