// The NFS inter-server copy rendezvous (see nfs_ssc.h).  No lock: the
// module loader serialises the loads and unloads that register and
// unregister, and readers take a pointer once per use.
#include <ovrin/export.h>
#include <ovrin/nfs_ssc.h>

extern "C" {

struct nfs_ssc_client_ops_tbl nfs_ssc_client_tbl;
EXPORT_SYMBOL_GPL(nfs_ssc_client_tbl);

void nfs42_ssc_register(const struct nfs4_ssc_client_ops *ops)
{
	nfs_ssc_client_tbl.ssc_nfs4_ops = ops;
}
EXPORT_SYMBOL_GPL(nfs42_ssc_register);

void nfs42_ssc_unregister(const struct nfs4_ssc_client_ops *ops)
{
	if (nfs_ssc_client_tbl.ssc_nfs4_ops == ops)
		nfs_ssc_client_tbl.ssc_nfs4_ops = nullptr;
}
EXPORT_SYMBOL_GPL(nfs42_ssc_unregister);

void nfs_ssc_register(const struct nfs_ssc_client_ops *ops)
{
	nfs_ssc_client_tbl.ssc_nfs_ops = ops;
}
EXPORT_SYMBOL_GPL(nfs_ssc_register);

void nfs_ssc_unregister(const struct nfs_ssc_client_ops *ops)
{
	if (nfs_ssc_client_tbl.ssc_nfs_ops == ops)
		nfs_ssc_client_tbl.ssc_nfs_ops = nullptr;
}
EXPORT_SYMBOL_GPL(nfs_ssc_unregister);

} // extern "C"
