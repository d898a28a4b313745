// /proc/net/vlan in each namespace: "config", the VLAN devices with their
// ids and lower devices and how ADD_VLAN_CMD names new ones, and a file
// per VLAN device with its id, flags, counters, lower device and
// priority maps, as vconfig's users read them.  Both readable by root
// only.
#include "vlan.h"

#include <ovrin/errno.h>
#include <ovrin/net_namespace.h>
#include <ovrin/proc_net.h>
#include <ovrin/seq_file.h>

namespace {

struct vlan_net {
	struct proc_dir_entry *dir;
};

constinit unsigned int vlan_net_id = 0;

constexpr const char *name_types[VLAN_NAME_TYPE_HIGHEST] = {
	"VLAN_NAME_TYPE_PLUS_VID",
	"VLAN_NAME_TYPE_RAW_PLUS_VID",
	"VLAN_NAME_TYPE_PLUS_VID_NO_PAD",
	"VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD",
};

int vlan_config_show(struct seq_file *seq, void *)
{
	struct net *net = seq_file_single_net(seq);
	seq_printf(seq, "VLAN Dev name\t | VLAN ID\nName-Type: %s\n", name_types[vlan_name_type]);
	ovrin::rtnl_guard rtnl;
	struct net_device *dev;
	list_for_each_entry(dev, &net->dev_base_head, dev_list) {
		const struct vlan_dev_priv *v = is_vlan_dev(dev) ? vlan_dev_priv(dev) : nullptr;
		if (v && v->real_dev)
			seq_printf(seq, "%-15s| %d  | %s\n", dev->name, v->vlan_id, v->real_dev->name);
	}
	return 0;
}

int vlan_dev_show(struct seq_file *seq, void *)
{
	auto *dev = static_cast<struct net_device *>(seq->private_);
	ovrin::rtnl_guard rtnl;
	const struct vlan_dev_priv *v = vlan_dev_priv(dev);
	if (!v->real_dev)
		return 0;
	struct rtnl_link_stats64 st;
	dev_get_stats(dev, &st);
	seq_printf(seq, "%s  VID: %d\t REORDER_HDR: %d  dev->priv_flags: %x\n", dev->name, v->vlan_id,
		   (v->flags & VLAN_FLAG_REORDER_HDR) ? 1 : 0, dev->priv_flags);
	seq_printf(seq, "%30s %12llu\n%30s %12llu\n%30s %12llu\n\n%30s %12llu\n%30s %12llu\n", "total frames received",
		   st.rx_packets, "total bytes received", st.rx_bytes, "Broadcast/Multicast Rcvd", st.multicast,
		   "total frames transmitted", st.tx_packets, "total bytes transmitted", st.tx_bytes);
	seq_printf(seq, "Device: %s\nINGRESS priority mappings: ", v->real_dev->name);
	for (int i = 0; i < 8; i++)
		seq_printf(seq, "%d:%u%s", i, v->ingress_priority_map[i], i < 7 ? "  " : "\n");
	seq_printf(seq, " EGRESS priority mappings: ");
	for (unsigned int i = 0; i < 16; i++) {
		if (v->egress_priority_map[i])
			seq_printf(seq, "%u:%u ", i, unsigned(v->egress_priority_map[i] >> VLAN_PRIO_SHIFT));
	}
	seq_printf(seq, "\n");
	return 0;
}

int vlan_init_net(struct net *net)
{
	auto *vn = static_cast<struct vlan_net *>(net_generic(net, vlan_net_id));
	vn->dir = proc_net_mkdir(net, "vlan", net->proc_net);
	if (!vn->dir)
		return -ENOMEM;
	if (!proc_create_net_single("config", 0600, vn->dir, vlan_config_show, nullptr)) {
		proc_remove(vn->dir);
		vn->dir = nullptr;
		return -ENOMEM;
	}
	return 0;
}

void vlan_exit_net(struct net *net)
{
	auto *vn = static_cast<struct vlan_net *>(net_generic(net, vlan_net_id));
	proc_remove(vn->dir);
	vn->dir = nullptr;
}

constinit struct pernet_operations vlan_net_ops = {
	.init = vlan_init_net,
	.exit = vlan_exit_net,
	.id = &vlan_net_id,
	.size = sizeof(struct vlan_net),
};

} // namespace

extern "C" {

void vlan_proc_add_dev(struct net_device *dev)
{
	auto *vn = static_cast<struct vlan_net *>(net_generic(dev_net(dev), vlan_net_id));
	struct vlan_dev_priv *v = vlan_dev_priv(dev);
	// Without its file the device still works; only the view lacks it.
	if (vn->dir && !v->dent)
		v->dent = proc_create_single_data(dev->name, 0600, vn->dir, vlan_dev_show, dev);
}

void vlan_proc_rem_dev(struct net_device *dev)
{
	struct vlan_dev_priv *v = vlan_dev_priv(dev);
	proc_remove(v->dent);
	v->dent = nullptr;
}

int vlan_proc_init(void)
{
	return register_pernet_subsys(&vlan_net_ops);
}

void vlan_proc_cleanup(void)
{
	unregister_pernet_subsys(&vlan_net_ops);
}

} // extern "C"
