// ARP's administration: the table ioctls (add, read and delete entries
// and proxy entries, switch proxy ARP) and /proc/net/arp.
#include <ovrin/bitops.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/proc_net.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/sockios.h>

#include "arp_internal.h"

namespace {

constexpr __be32 ALL_ONES = 0xFFFFFFFFU;

// The IPv4 address in a socket address (bytes 4-7).
inline __be32 sin_addr(const struct sockaddr &sa)
{
	__be32 a;
	memcpy(&a, &sa.sa_data[2], sizeof a);
	return a;
}

inline void set_sin_addr(struct sockaddr &sa, __be32 a)
{
	memcpy(&sa.sa_data[2], &a, sizeof a);
}

// Proxy ARP on dev, or namespace-wide without one.
int arp_req_set_proxy(struct net *net, struct net_device *dev, int on)
{
	if (!dev) {
		IPV4_DEVCONF_ALL(net, PROXY_ARP) = on;
		__set_bit(IPV4_DEVCONF_PROXY_ARP - 1, net->ipv4.devconf_all->state);
		return 0;
	}
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return -ENXIO;
	IN_DEV_CONF_GET(in_dev, PROXY_ARP) = on;
	__set_bit(IPV4_DEVCONF_PROXY_ARP - 1, in_dev->cnf.state);
	return 0;
}

// The device of the on-link route to ip (a set or delete that names
// none).
int onlink_device(struct net *net, __be32 ip, struct net_device **dev)
{
	struct flowi4 fl4 = {};
	fl4.daddr = ip;
	fl4.flowi4_tos = RTO_ONLINK;
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt))
		return int(PTR_ERR(rt));
	*dev = rt->dst.dev;
	ip_rt_put(rt);
	return *dev ? 0 : -EINVAL;
}

int arp_req_set_public(struct net *net, struct arpreq *r, struct net_device *dev)
{
	__be32 ip = sin_addr(r->arp_pa);
	__be32 mask = sin_addr(r->arp_netmask);
	if (mask && mask != ALL_ONES)
		return -EINVAL;
	if (!dev && (r->arp_flags & ATF_COM)) {
		rcu_read_lock();
		dev = dev_getbyhwaddr_rcu(net, r->arp_ha.sa_family, r->arp_ha.sa_data);
		rcu_read_unlock();
		if (!dev)
			return -ENODEV;
	}
	if (mask)
		return pneigh_lookup(&arp_tbl, net, &ip, dev, 1) ? 0 : -ENOBUFS;
	return arp_req_set_proxy(net, dev, 1);
}

int arp_req_set(struct net *net, struct arpreq *r, struct net_device *dev)
{
	if (r->arp_flags & ATF_PUBL)
		return arp_req_set_public(net, r, dev);
	__be32 ip = sin_addr(r->arp_pa);
	if (r->arp_flags & ATF_PERM)
		r->arp_flags |= ATF_COM;
	if (!dev) {
		int err = onlink_device(net, ip, &dev);
		if (err)
			return err;
	}
	if (r->arp_ha.sa_family != dev->type)
		return -EINVAL;
	struct neighbour *neigh = neigh_lookup(&arp_tbl, &ip, dev);
	if (!neigh) {
		neigh = __neigh_create(&arp_tbl, &ip, dev, true);
		if (IS_ERR(neigh))
			return int(PTR_ERR(neigh));
	}
	u8 state = (r->arp_flags & ATF_PERM) ? NUD_PERMANENT : NUD_STALE;
	const u8 *lladdr = (r->arp_flags & ATF_COM) ? reinterpret_cast<const u8 *>(r->arp_ha.sa_data) : nullptr;
	int err = neigh_update(neigh, lladdr, state, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	neigh_release(neigh);
	return err;
}

int arp_req_get(struct arpreq *r, struct net_device *dev)
{
	__be32 ip = sin_addr(r->arp_pa);
	struct neighbour *neigh = neigh_lookup(&arp_tbl, &ip, dev);
	if (!neigh)
		return -ENXIO;
	int err = -ENXIO;
	if (!(neigh->nud_state & NUD_NOARP)) {
		unsigned long flags;
		spin_lock_irqsave(&neigh->lock, flags);
		unsigned int len = dev->addr_len < sizeof r->arp_ha.sa_data ? dev->addr_len : sizeof r->arp_ha.sa_data;
		memcpy(r->arp_ha.sa_data, neigh->ha, len);
		r->arp_flags = arp_state_to_flags(neigh);
		spin_unlock_irqrestore(&neigh->lock, flags);
		r->arp_ha.sa_family = dev->type;
		strscpy(r->arp_dev, dev->name, sizeof r->arp_dev);
		err = 0;
	}
	neigh_release(neigh);
	return err;
}

int arp_req_delete(struct net *net, struct arpreq *r, struct net_device *dev)
{
	__be32 ip = sin_addr(r->arp_pa);
	if (r->arp_flags & ATF_PUBL) {
		__be32 mask = sin_addr(r->arp_netmask);
		if (mask == ALL_ONES)
			return pneigh_delete(&arp_tbl, net, &ip, dev);
		if (mask)
			return -EINVAL;
		return arp_req_set_proxy(net, dev, 0);
	}
	if (!dev) {
		int err = onlink_device(net, ip, &dev);
		if (err)
			return err;
	}
	return arp_invalidate(dev, ip, true);
}

// ---- /proc/net/arp ----

// At most 9 address bytes as "xx:" each.
constexpr int HBUFFERLEN = 30;

// An AX.25 or NET/ROM callsign: six characters shifted by one bit
// (spaces dropped), "-" and the SSID; "*" when there is none.
const char *ax2asc(const u8 *call, char *buf)
{
	char *s = buf;
	for (int n = 0; n < 6; n++) {
		char c = char((call[n] >> 1) & 0x7F);
		if (c != ' ')
			*s++ = c;
	}
	if (s == buf)
		return "*";
	*s++ = '-';
	int ssid = (call[6] >> 1) & 0x0F;
	if (ssid > 9) {
		*s++ = '1';
		ssid -= 10;
	}
	*s++ = char('0' + ssid);
	*s = '\0';
	return buf;
}

void format_neigh(struct seq_file *seq, struct neighbour *n)
{
	struct net_device *dev = n->dev;
	int hatype = dev->type;
	char hbuffer[HBUFFERLEN];
	const char *hw = hbuffer;
	int flags;
	{
		unsigned long irqflags;
		spin_lock_irqsave(&n->lock, irqflags);
		if (hatype == ARPHRD_AX25 || hatype == ARPHRD_NETROM) {
			hw = ax2asc(n->ha, hbuffer);
		} else {
			int k = 0;
			for (int j = 0; k < HBUFFERLEN - 3 && j < dev->addr_len; j++)
				k += snprintf(hbuffer + k, size_t(HBUFFERLEN - k), "%02x:", n->ha[j]);
			if (k)
				--k;
			hbuffer[k] = '\0';
		}
		flags = arp_state_to_flags(n);
		spin_unlock_irqrestore(&n->lock, irqflags);
	}
	char tbuf[16];
	snprintf(tbuf, sizeof tbuf, "%pI4", n->primary_key);
	seq_printf(seq, "%-16s 0x%-10x0x%-10x%-17s     *        %s\n", tbuf, hatype, flags, hw, dev->name);
}

void format_pneigh(struct seq_file *seq, struct pneigh_entry *n)
{
	struct net_device *dev = n->dev;
	char tbuf[16];
	snprintf(tbuf, sizeof tbuf, "%pI4", n->key);
	seq_printf(seq, "%-16s 0x%-10x0x%-10x%s     *        %s\n", tbuf, dev ? dev->type : 0, ATF_PUBL | ATF_PERM,
		   "00:00:00:00:00:00", dev ? dev->name : "*");
}

void *arp_seq_start(struct seq_file *seq, loff_t *pos)
{
	return neigh_seq_start(seq, pos, &arp_tbl, NEIGH_SEQ_SKIP_NOARP);
}

int arp_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "IP address       HW type     Flags       HW address            Mask     Device\n");
		return 0;
	}
	auto *state = static_cast<struct neigh_seq_state *>(seq->private_);
	if (state->flags & NEIGH_SEQ_IS_PNEIGH)
		format_pneigh(seq, static_cast<struct pneigh_entry *>(v));
	else
		format_neigh(seq, static_cast<struct neighbour *>(v));
	return 0;
}

constexpr struct seq_operations arp_seq_ops = {
	.start = arp_seq_start,
	.stop = neigh_seq_stop,
	.next = neigh_seq_next,
	.show = arp_seq_show,
};

int arp_net_init(struct net *net)
{
	if (!proc_create_net_data("arp", 0444, net->proc_net, &arp_seq_ops, sizeof(struct neigh_seq_state), nullptr))
		return -ENOMEM;
	return 0;
}

void arp_net_exit(struct net *net)
{
	remove_proc_entry("arp", net->proc_net);
}

} // namespace

extern "C" {

constinit struct pernet_operations arp_net_ops = {
	.init = arp_net_init,
	.exit = arp_net_exit,
};

int arp_state_to_flags(const struct neighbour *n)
{
	if (n->nud_state & NUD_PERMANENT)
		return ATF_PERM | ATF_COM;
	if (n->nud_state & NUD_VALID)
		return ATF_COM;
	return 0;
}

int arp_ioctl(struct net *net, unsigned int cmd, user_ptr<void> arg)
{
	struct arpreq r;
	switch (cmd) {
	case SIOCDARP:
	case SIOCSARP:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		[[fallthrough]];
	case SIOCGARP:
		if (copy_from_user(&r, arg, sizeof r))
			return -EFAULT;
		break;
	default:
		return -EINVAL;
	}
	if (r.arp_pa.sa_family != AF_INET)
		return -EPFNOSUPPORT;
	if (!(r.arp_flags & ATF_PUBL) && (r.arp_flags & (ATF_NETMASK | ATF_DONTPUB)))
		return -EINVAL;
	if (!(r.arp_flags & ATF_NETMASK))
		set_sin_addr(r.arp_netmask, ALL_ONES);
	r.arp_dev[sizeof r.arp_dev - 1] = '\0';

	int err;
	{
		ovrin::rtnl_guard rtnl;
		struct net_device *dev = nullptr;
		if (r.arp_dev[0]) {
			dev = __dev_get_by_name(net, r.arp_dev);
			if (!dev)
				return -ENODEV;
			if (!r.arp_ha.sa_family)
				r.arp_ha.sa_family = dev->type;
			if ((r.arp_flags & ATF_COM) && r.arp_ha.sa_family != dev->type)
				return -EINVAL;
		} else if (cmd == SIOCGARP) {
			return -ENODEV;
		}
		switch (cmd) {
		case SIOCDARP:
			err = arp_req_delete(net, &r, dev);
			break;
		case SIOCSARP:
			err = arp_req_set(net, &r, dev);
			break;
		default:
			err = arp_req_get(&r, dev);
			break;
		}
	}
	if (cmd == SIOCGARP && !err && copy_to_user(arg, &r, sizeof r))
		err = -EFAULT;
	return err;
}

} // extern "C"
