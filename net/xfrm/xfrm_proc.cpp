// /proc/net/xfrm_stat: the IPsec error counters of a namespace.
#include <ovrin/errno.h>
#include <ovrin/net_namespace.h>
#include <ovrin/proc_fs.h>
#include <ovrin/proc_net.h>
#include <ovrin/seq_file.h>
#include <ovrin/snmp.h>
#include <ovrin/xfrm.h>

namespace {

// The names of slots 1 to 28, in slot order.
constexpr const char *xfrm_mib_names[__OVRIN_MIB_XFRMMAX] = {
	nullptr,
	"XfrmInError",
	"XfrmInBufferError",
	"XfrmInHdrError",
	"XfrmInNoStates",
	"XfrmInStateProtoError",
	"XfrmInStateModeError",
	"XfrmInStateSeqError",
	"XfrmInStateExpired",
	"XfrmInStateMismatch",
	"XfrmInStateInvalid",
	"XfrmInTmplMismatch",
	"XfrmInNoPols",
	"XfrmInPolBlock",
	"XfrmInPolError",
	"XfrmOutError",
	"XfrmOutBundleGenError",
	"XfrmOutBundleCheckError",
	"XfrmOutNoStates",
	"XfrmOutStateProtoError",
	"XfrmOutStateModeError",
	"XfrmOutStateSeqError",
	"XfrmOutStateExpired",
	"XfrmOutPolBlock",
	"XfrmOutPolDead",
	"XfrmOutPolError",
	"XfrmFwdHdrError",
	"XfrmOutStateInvalid",
	"XfrmAcquireError",
};

} // namespace

extern "C" int xfrm_statistics_seq_show(struct seq_file *seq, void *v)
{
	struct net *net = seq_file_single_net(seq);
	for (int i = 1; i < __OVRIN_MIB_XFRMMAX; i++)
		seq_printf(seq, "%-24s\t%lu\n", xfrm_mib_names[i], snmp_fold_field(net->mib.xfrm_statistics, i));
	return 0;
}

extern "C" int xfrm_proc_init(struct net *net)
{
	if (!proc_create_net_single("xfrm_stat", 0444, net->proc_net, xfrm_statistics_seq_show, nullptr))
		return -ENOMEM;
	return 0;
}

extern "C" void xfrm_proc_fini(struct net *net)
{
	remove_proc_entry("xfrm_stat", net->proc_net);
}
