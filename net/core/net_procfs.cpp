// The device core's files of /proc/net, in every namespace: dev (each
// device's counters, the layout ifconfig, netstat -i and psutil parse),
// dev_mcast (the link-layer multicast addresses), ptype (the packet
// handlers) and softnet_stat (the receive path's counters per processor).
#include "dev_internal.h"

#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/proc_net.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/seq_file.h>
#include <uapi/ovrin/if_ether.h>

namespace {

void dev_seq_printf_stats(struct seq_file *seq, struct net_device *dev)
{
	struct rtnl_link_stats64 s;
	dev_get_stats(dev, &s);
	seq_printf(seq,
		   "%6s: %7llu %7llu %4llu %4llu %4llu %5llu %10llu %9llu "
		   "%8llu %7llu %4llu %4llu %4llu %5llu %7llu %10llu\n",
		   dev->name, s.rx_bytes, s.rx_packets, s.rx_errors, s.rx_dropped + s.rx_missed_errors,
		   s.rx_fifo_errors, s.rx_length_errors + s.rx_over_errors + s.rx_crc_errors + s.rx_frame_errors,
		   s.rx_compressed, s.multicast, s.tx_bytes, s.tx_packets, s.tx_errors, s.tx_dropped, s.tx_fifo_errors,
		   s.collisions, s.tx_carrier_errors + s.tx_aborted_errors + s.tx_window_errors + s.tx_heartbeat_errors,
		   s.tx_compressed);
}

int dev_seq_show(struct seq_file *seq, void *)
{
	seq_puts(seq, "Inter-|   Receive                            "
		      "                    |  Transmit\n"
		      " face |bytes    packets errs drop fifo frame "
		      "compressed multicast|bytes    packets errs "
		      "drop fifo colls carrier compressed\n");
	struct net *net = seq_file_single_net(seq);
	rcu_read_lock();
	struct net_device *dev;
	list_for_each_entry_rcu(dev, &net->dev_base_head, dev_list)
		dev_seq_printf_stats(seq, dev);
	rcu_read_unlock();
	return 0;
}

int dev_mc_seq_show(struct seq_file *seq, void *)
{
	struct net *net = seq_file_single_net(seq);
	rtnl_lock();
	struct net_device *dev;
	list_for_each_entry(dev, &net->dev_base_head, dev_list) {
		struct netdev_hw_addr *ha;
		list_for_each_entry(ha, &dev->mc.list, list) {
			seq_printf(seq, "%-4d %-15s %-5d %-5d ", dev->ifindex, dev->name, ha->refcount, 0);
			for (unsigned int i = 0; i < dev->addr_len; i++)
				seq_printf(seq, "%02x", ha->addr[i]);
			seq_putc(seq, '\n');
		}
	}
	rtnl_unlock();
	return 0;
}

void ptype_show_one(struct seq_file *seq, struct net *net, struct packet_type *pt)
{
	// Handlers bound to a device of another namespace are that one's.
	if (pt->dev && !net_eq(dev_net(pt->dev), net))
		return;
	if (pt->type == htons(ETH_P_ALL))
		seq_puts(seq, "ALL ");
	else
		seq_printf(seq, "%04x", ntohs(pt->type));
	seq_printf(seq, " %-8s %ps\n", pt->dev ? pt->dev->name : "", reinterpret_cast<void *>(pt->func));
}

int ptype_seq_show(struct seq_file *seq, void *)
{
	struct net *net = seq_file_single_net(seq);
	seq_puts(seq, "Type Device      Function\n");
	rcu_read_lock();
	struct packet_type *pt;
	list_for_each_entry_rcu(pt, dev_ptype_all(), list)
		ptype_show_one(seq, net, pt);
	for (unsigned int i = 0; dev_ptype_hash(i); i++)
		list_for_each_entry_rcu(pt, dev_ptype_hash(i), list)
			ptype_show_one(seq, net, pt);
	rcu_read_unlock();
	return 0;
}

// One processor: packets processed, dropped, NET_RX runs cut short, five
// retired counters, collisions, steered packets, flow-limited packets,
// the backlog's length and the processor's number.
int softnet_seq_show(struct seq_file *seq, void *)
{
	const struct softnet_data *sd = &softnet_data;
	seq_printf(seq, "%08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x\n", sd->processed,
		   sd->dropped, sd->time_squeeze, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, unsigned(sd->input_pkt_queue.qlen),
		   0u);
	return 0;
}

struct dev_proc_file {
	const char *name;
	int (*show)(struct seq_file *, void *);
};

constexpr struct dev_proc_file dev_proc_files[] = {
	{"dev", dev_seq_show},
	{"dev_mcast", dev_mc_seq_show},
	{"ptype", ptype_seq_show},
	{"softnet_stat", softnet_seq_show},
};

void dev_proc_net_exit(struct net *net)
{
	for (const auto &f : dev_proc_files)
		remove_proc_entry(f.name, net->proc_net);
}

int dev_proc_net_init(struct net *net)
{
	for (const auto &f : dev_proc_files) {
		if (!proc_create_net_single(f.name, 0444, net->proc_net, f.show, nullptr)) {
			dev_proc_net_exit(net);
			return -ENOMEM;
		}
	}
	return 0;
}

constinit struct pernet_operations dev_proc_ops = {
	.init = dev_proc_net_init,
	.exit = dev_proc_net_exit,
};

} // namespace

int dev_proc_init(void)
{
	return register_pernet_subsys(&dev_proc_ops);
}
