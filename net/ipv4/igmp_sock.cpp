// The socket side of IPv4 multicast: the groups a socket joined on which
// devices, its source filter for each, whether a datagram from a source
// reaches it, the files /proc/net/igmp and /proc/net/mcfilter, and the
// namespace's socket for addresses that join their group themselves.
#include <ovrin/errno.h>
#include <ovrin/rculist.h>
#include <ovrin/igmp.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <ovrin/inetdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/net.h>
#include <ovrin/proc_fs.h>
#include <ovrin/proc_net.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>

#include "igmp_internal.h"

namespace {

struct ip_mc_socklist *first_membership(const struct inet_sock *inet)
{
	return READ_ONCE(inet->mc_list);
}

struct in_device *ip_mc_find_dev(struct net *net, struct ip_mreqn *imr)
{
	if (imr->imr_ifindex)
		return inetdev_by_index(net, imr->imr_ifindex);
	struct net_device *dev = nullptr;
	if (imr->imr_address.s_addr) {
		dev = __ip_dev_find(net, imr->imr_address.s_addr, false);
		if (!dev)
			return nullptr;
	}
	if (!dev) {
		struct flowi4 fl4 = {};
		fl4.daddr = imr->imr_multiaddr.s_addr;
		struct rtable *rt = ip_route_output_key(net, &fl4);
		if (!IS_ERR(rt)) {
			dev = rt->dst.dev;
			ip_rt_put(rt);
		}
	}
	if (!dev)
		return nullptr;
	imr->imr_ifindex = dev->ifindex;
	return __in_dev_get_rtnl(dev);
}

void free_sflist(struct sock *sk, struct ip_sf_socklist *psf)
{
	atomic_sub(int(IP_SFLSIZE(psf->sl_max)), &sk->sk_omem_alloc);
	kfree_rcu(psf, rcu);
}

// Withdraws the membership's filter from the device group and frees its
// source list.
int ip_mc_leave_src(struct sock *sk, struct ip_mc_socklist *iml, struct in_device *in_dev)
{
	struct ip_sf_socklist *psf = READ_ONCE(iml->sflist);
	if (!psf) {
		// Any-source: only the mode's count.
		return ip_mc_del_src(in_dev, &iml->multi.imr_multiaddr.s_addr, int(iml->sfmode), 0, nullptr, 0);
	}
	int err = ip_mc_del_src(in_dev, &iml->multi.imr_multiaddr.s_addr, int(iml->sfmode), int(psf->sl_count),
				psf->sl_addr, 0);
	iml->sflist = nullptr;
	free_sflist(sk, psf);
	return err;
}

void free_membership(struct sock *sk, struct ip_mc_socklist *iml)
{
	atomic_sub(int(sizeof(*iml)), &sk->sk_omem_alloc);
	kfree_rcu(iml, rcu);
}

int __ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr, unsigned int mode)
{
	ASSERT_RTNL();
	__be32 addr = imr->imr_multiaddr.s_addr;
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	struct net *net = sock_net(sk);
	struct in_device *in_dev = ip_mc_find_dev(net, imr);
	if (!in_dev)
		return -ENODEV;
	struct inet_sock *inet = inet_sk(sk);
	int ifindex = imr->imr_ifindex;
	int count = 0;
	for (struct ip_mc_socklist *i = first_membership(inet); i; i = READ_ONCE(i->next_rcu)) {
		if (i->multi.imr_multiaddr.s_addr == addr && i->multi.imr_ifindex == ifindex)
			return -EADDRINUSE;
		count++;
	}
	if (count >= READ_ONCE(net->ipv4.sysctl_igmp_max_memberships))
		return -ENOBUFS;
	auto *iml = static_cast<struct ip_mc_socklist *>(sock_kmalloc(sk, sizeof(struct ip_mc_socklist), GFP_KERNEL));
	if (!iml)
		return -ENOBUFS;
	memcpy(&iml->multi, imr, sizeof(*imr));
	iml->next_rcu = inet->mc_list;
	iml->sflist = nullptr;
	iml->sfmode = mode;
	mc_publish(inet->mc_list, iml);
	____ip_mc_inc_group(in_dev, addr, mode, GFP_KERNEL);
	return 0;
}

void seq_igmp_device(struct seq_file *seq, struct net_device *dev, struct in_device *in_dev)
{
	const char *querier = igmp_v1_seen(in_dev) ? "V1" : igmp_v2_seen(in_dev) ? "V2" : "V3";
	bool first = true;
	for (struct ip_mc_list *im = READ_ONCE(in_dev->mc_list); im; im = READ_ONCE(im->next_rcu)) {
		if (first) {
			seq_printf(seq, "%d\t%-10s: %5d %7s\n", dev->ifindex, dev->name, in_dev->mc_count, querier);
			first = false;
		}
		long delta = im->tm_running ? long(im->timer.expires - jiffies) : 0;
		if (delta < 0)
			delta = 0;
		seq_printf(seq, "\t\t\t\t%08X %5d %d:%08lX\t\t%d\n", u32(im->multiaddr), im->users, int(im->tm_running),
			   (unsigned long)jiffies_to_clock_t((unsigned long)delta), int(im->reporter));
	}
}

int igmp_seq_show(struct seq_file *seq, void *)
{
	struct net *net = seq_file_single_net(seq);
	seq_puts(seq, "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n");
	rcu_read_lock();
	struct net_device *dev;
	list_for_each_entry_rcu(dev, &net->dev_base_head, dev_list) {
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (in_dev)
			seq_igmp_device(seq, dev, in_dev);
	}
	rcu_read_unlock();
	return 0;
}

int mcfilter_seq_show(struct seq_file *seq, void *)
{
	struct net *net = seq_file_single_net(seq);
	seq_puts(seq, "Idx Device        MCA        SRC    INC    EXC\n");
	rcu_read_lock();
	struct net_device *dev;
	list_for_each_entry_rcu(dev, &net->dev_base_head, dev_list) {
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev)
			continue;
		for (struct ip_mc_list *im = READ_ONCE(in_dev->mc_list); im; im = READ_ONCE(im->next_rcu)) {
			ovrin::spin_lock_bh_guard g(im->lock);
			for (struct ip_sf_list *psf = im->sources; psf; psf = psf->sf_next)
				seq_printf(seq, "%3d %6.6s 0x%08x 0x%08x %6lu %6lu\n", dev->ifindex, dev->name,
					   ntohl(im->multiaddr), ntohl(psf->sf_inaddr), psf->sf_count[MCAST_INCLUDE],
					   psf->sf_count[MCAST_EXCLUDE]);
		}
	}
	rcu_read_unlock();
	return 0;
}

int igmp_net_init(struct net *net)
{
	if (!proc_create_net_single("igmp", 0444, net->proc_net, igmp_seq_show, nullptr))
		return -ENOMEM;
	if (!proc_create_net_single("mcfilter", 0444, net->proc_net, mcfilter_seq_show, nullptr)) {
		remove_proc_entry("igmp", net->proc_net);
		return -ENOMEM;
	}
	int err = inet_ctl_sock_create(&net->ipv4.mc_autojoin_sk, AF_INET, SOCK_DGRAM, 0, net);
	if (err < 0) {
		pr_err("Failed to initialize the IGMP autojoin socket (err %d)\n", err);
		remove_proc_entry("mcfilter", net->proc_net);
		remove_proc_entry("igmp", net->proc_net);
		return -ENOMEM;
	}
	return 0;
}

void igmp_net_exit(struct net *net)
{
	remove_proc_entry("mcfilter", net->proc_net);
	remove_proc_entry("igmp", net->proc_net);
	struct sock *sk = net->ipv4.mc_autojoin_sk;
	net->ipv4.mc_autojoin_sk = nullptr;
	if (sk && sk->sk_socket)
		sock_release(sk->sk_socket);
}

// Filled in at start-up, so that it adds nothing to initialised data.
constinit struct pernet_operations igmp_net_ops;

} // namespace

extern "C" {

int igmp_mc_proc_init(void)
{
	igmp_net_ops.init = igmp_net_init;
	igmp_net_ops.exit = igmp_net_exit;
	return register_pernet_subsys(&igmp_net_ops);
}

int ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr)
{
	return __ip_mc_join_group(sk, imr, MCAST_EXCLUDE);
}

int ip_mc_join_group_ssm(struct sock *sk, struct ip_mreqn *imr, unsigned int mode)
{
	return __ip_mc_join_group(sk, imr, mode);
}

int ip_mc_leave_group(struct sock *sk, struct ip_mreqn *imr)
{
	ASSERT_RTNL();
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	__be32 group = imr->imr_multiaddr.s_addr;
	struct in_device *in_dev = ip_mc_find_dev(net, imr);
	if (!imr->imr_ifindex && !imr->imr_address.s_addr && !in_dev)
		return -ENODEV;
	int ifindex = imr->imr_ifindex;
	struct ip_mc_socklist **imlp = &inet->mc_list;
	for (struct ip_mc_socklist *iml; (iml = READ_ONCE(*imlp)) != nullptr; imlp = &iml->next_rcu) {
		if (iml->multi.imr_multiaddr.s_addr != group)
			continue;
		if (ifindex) {
			if (iml->multi.imr_ifindex != ifindex)
				continue;
		} else if (imr->imr_address.s_addr && imr->imr_address.s_addr != iml->multi.imr_address.s_addr) {
			continue;
		}
		ip_mc_leave_src(sk, iml, in_dev);
		*imlp = iml->next_rcu;
		if (in_dev)
			ip_mc_dec_group(in_dev, group);
		free_membership(sk, iml);
		return 0;
	}
	return -EADDRNOTAVAIL;
}

int ip_mc_source(int add, int omode, struct sock *sk, struct ip_mreq_source *mreqs, int ifindex)
{
	ASSERT_RTNL();
	__be32 addr = mreqs->imr_multiaddr;
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	struct net *net = sock_net(sk);
	struct inet_sock *inet = inet_sk(sk);
	struct ip_mreqn imr = {};
	imr.imr_multiaddr.s_addr = mreqs->imr_multiaddr;
	imr.imr_address.s_addr = mreqs->imr_interface;
	imr.imr_ifindex = ifindex;
	struct in_device *in_dev = ip_mc_find_dev(net, &imr);
	if (!in_dev)
		return -ENODEV;

	struct ip_mc_socklist *pmc;
	for (pmc = first_membership(inet); pmc; pmc = READ_ONCE(pmc->next_rcu)) {
		if ((pmc->multi.imr_multiaddr.s_addr == imr.imr_multiaddr.s_addr) &&
		    (pmc->multi.imr_ifindex == imr.imr_ifindex))
			break;
	}
	if (!pmc)
		return -EINVAL;

	struct ip_sf_socklist *psl = READ_ONCE(pmc->sflist);
	if (psl) {
		if (pmc->sfmode != unsigned(omode))
			return -EINVAL;
	} else if (pmc->sfmode != unsigned(omode)) {
		// An empty filter changes its mode.
		ip_mc_add_src(in_dev, &mreqs->imr_multiaddr, omode, 0, nullptr, 0);
		ip_mc_del_src(in_dev, &mreqs->imr_multiaddr, int(pmc->sfmode), 0, nullptr, 0);
		pmc->sfmode = unsigned(omode);
	}

	if (!add) {
		if (!psl)
			return -EADDRNOTAVAIL;
		unsigned int i;
		for (i = 0; i < psl->sl_count; i++)
			if (psl->sl_addr[i] == mreqs->imr_sourceaddr)
				break;
		if (i == psl->sl_count)
			return -EADDRNOTAVAIL;
		// The last source of an include filter: the group is left.
		if (psl->sl_count == 1 && omode == MCAST_INCLUDE)
			return ip_mc_leave_group(sk, &imr);
		ip_mc_del_src(in_dev, &mreqs->imr_multiaddr, omode, 1, &mreqs->imr_sourceaddr, 1);
		for (unsigned int j = i + 1; j < psl->sl_count; j++)
			psl->sl_addr[j - 1] = psl->sl_addr[j];
		psl->sl_count--;
		return 0;
	}

	if (psl && psl->sl_count >= unsigned(READ_ONCE(net->ipv4.sysctl_igmp_max_msf)))
		return -ENOBUFS;
	if (!psl || psl->sl_count == psl->sl_max) {
		unsigned int count = IP_SFBLOCK + (psl ? psl->sl_max : 0);
		auto *newpsl =
			static_cast<struct ip_sf_socklist *>(sock_kmalloc(sk, int(IP_SFLSIZE(count)), GFP_KERNEL));
		if (!newpsl)
			return -ENOBUFS;
		newpsl->sl_max = count;
		newpsl->sl_count = count - IP_SFBLOCK;
		if (psl) {
			for (unsigned int i = 0; i < psl->sl_count; i++)
				newpsl->sl_addr[i] = psl->sl_addr[i];
			free_sflist(sk, psl);
		}
		mc_publish(pmc->sflist, newpsl);
		psl = newpsl;
	}
	for (unsigned int i = 0; i < psl->sl_count; i++)
		if (psl->sl_addr[i] == mreqs->imr_sourceaddr)
			return -EADDRNOTAVAIL;
	psl->sl_addr[psl->sl_count++] = mreqs->imr_sourceaddr;
	ip_mc_add_src(in_dev, &mreqs->imr_multiaddr, omode, 1, &mreqs->imr_sourceaddr, 1);
	return 0;
}

int ip_mc_msfilter(struct sock *sk, struct ip_msfilter *msf, int ifindex)
{
	ASSERT_RTNL();
	__be32 addr = msf->imsf_multiaddr;
	if (!ipv4_is_multicast(addr))
		return -EINVAL;
	if (msf->imsf_fmode != MCAST_INCLUDE && msf->imsf_fmode != MCAST_EXCLUDE)
		return -EINVAL;
	struct net *net = sock_net(sk);
	struct inet_sock *inet = inet_sk(sk);
	struct ip_mreqn imr = {};
	imr.imr_multiaddr.s_addr = msf->imsf_multiaddr;
	imr.imr_address.s_addr = msf->imsf_interface;
	imr.imr_ifindex = ifindex;
	struct in_device *in_dev = ip_mc_find_dev(net, &imr);
	if (!in_dev)
		return -ENODEV;
	// An include filter of nothing is no membership.
	if (msf->imsf_fmode == MCAST_INCLUDE && msf->imsf_numsrc == 0)
		return ip_mc_leave_group(sk, &imr);

	struct ip_mc_socklist *pmc;
	for (pmc = first_membership(inet); pmc; pmc = READ_ONCE(pmc->next_rcu)) {
		if (pmc->multi.imr_multiaddr.s_addr == msf->imsf_multiaddr && pmc->multi.imr_ifindex == imr.imr_ifindex)
			break;
	}
	if (!pmc)
		return -EINVAL;

	struct ip_sf_socklist *newpsl = nullptr;
	if (msf->imsf_numsrc) {
		newpsl = static_cast<struct ip_sf_socklist *>(
			sock_kmalloc(sk, int(IP_SFLSIZE(msf->imsf_numsrc)), GFP_KERNEL));
		if (!newpsl)
			return -ENOBUFS;
		newpsl->sl_max = newpsl->sl_count = msf->imsf_numsrc;
		memcpy(newpsl->sl_addr, msf->imsf_slist, msf->imsf_numsrc * sizeof(__be32));
		int err = ip_mc_add_src(in_dev, &msf->imsf_multiaddr, int(msf->imsf_fmode), int(newpsl->sl_count),
					newpsl->sl_addr, 0);
		if (err) {
			sock_kfree_s(sk, newpsl, int(IP_SFLSIZE(newpsl->sl_max)));
			return err;
		}
	} else {
		ip_mc_add_src(in_dev, &msf->imsf_multiaddr, int(msf->imsf_fmode), 0, nullptr, 0);
	}
	struct ip_sf_socklist *psl = READ_ONCE(pmc->sflist);
	if (psl) {
		ip_mc_del_src(in_dev, &msf->imsf_multiaddr, int(pmc->sfmode), int(psl->sl_count), psl->sl_addr, 0);
		free_sflist(sk, psl);
	} else {
		ip_mc_del_src(in_dev, &msf->imsf_multiaddr, int(pmc->sfmode), 0, nullptr, 0);
	}
	mc_publish(pmc->sflist, newpsl);
	pmc->sfmode = msf->imsf_fmode;
	return 0;
}

namespace {
// The socket's membership of group on the device the request names.
int find_filter(struct sock *sk, struct ip_mreqn *imr, struct ip_mc_socklist **found)
{
	if (!ipv4_is_multicast(imr->imr_multiaddr.s_addr))
		return -EINVAL;
	if (!ip_mc_find_dev(sock_net(sk), imr))
		return -ENODEV;
	for (struct ip_mc_socklist *pmc = first_membership(inet_sk(sk)); pmc; pmc = READ_ONCE(pmc->next_rcu)) {
		if (pmc->multi.imr_multiaddr.s_addr == imr->imr_multiaddr.s_addr &&
		    pmc->multi.imr_ifindex == imr->imr_ifindex) {
			*found = pmc;
			return 0;
		}
	}
	return -EADDRNOTAVAIL;
}
} // namespace

int ip_mc_msfget(struct sock *sk, struct ip_msfilter *msf, user_ptr<char> optval, user_ptr<int> optlen)
{
	ASSERT_RTNL();
	struct ip_mreqn imr = {};
	imr.imr_multiaddr.s_addr = msf->imsf_multiaddr;
	imr.imr_address.s_addr = msf->imsf_interface;
	struct ip_mc_socklist *pmc = nullptr;
	int err = find_filter(sk, &imr, &pmc);
	if (err)
		return err;
	msf->imsf_fmode = pmc->sfmode;
	struct ip_sf_socklist *psl = READ_ONCE(pmc->sflist);
	unsigned int count = psl ? psl->sl_count : 0;
	unsigned int copycount = count < msf->imsf_numsrc ? count : msf->imsf_numsrc;
	int len = int(IP_MSFILTER_SIZE(copycount));
	msf->imsf_numsrc = count;
	if (put_user(len, optlen) || copy_to_user(optval, msf, IP_MSFILTER_SIZE(0)))
		return -EFAULT;
	if (copycount && copy_to_user(optval + long(IP_MSFILTER_SIZE(0)), psl->sl_addr, copycount * sizeof(__be32)))
		return -EFAULT;
	return 0;
}

int ip_mc_gsfget(struct sock *sk, struct group_filter *gsf, user_ptr<char> optval)
{
	ASSERT_RTNL();
	auto *psin = reinterpret_cast<struct sockaddr_in *>(&gsf->gf_group);
	if (psin->sin_family != AF_INET)
		return -EINVAL;
	struct ip_mreqn imr = {};
	imr.imr_multiaddr.s_addr = psin->sin_addr.s_addr;
	imr.imr_ifindex = int(gsf->gf_interface);
	struct ip_mc_socklist *pmc = nullptr;
	int err = find_filter(sk, &imr, &pmc);
	if (err)
		return err;
	gsf->gf_fmode = pmc->sfmode;
	struct ip_sf_socklist *psl = READ_ONCE(pmc->sflist);
	unsigned int count = psl ? psl->sl_count : 0;
	unsigned int copycount = count < gsf->gf_numsrc ? count : gsf->gf_numsrc;
	gsf->gf_numsrc = count;
	for (unsigned int i = 0; i < copycount; i++) {
		struct __kernel_sockaddr_storage ss = {};
		auto *sin = reinterpret_cast<struct sockaddr_in *>(&ss);
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = psl->sl_addr[i];
		if (copy_to_user(optval + long(GROUP_FILTER_SIZE(0) + sizeof ss * i), &ss, sizeof ss))
			return -EFAULT;
	}
	return 0;
}

int ip_mc_sf_allow(const struct sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif, int sdif)
{
	const struct inet_sock *inet = inet_sk(sk);
	if (!ipv4_is_multicast(loc_addr))
		return 1;
	rcu_read_lock();
	int ret = inet->mc_all;
	for (struct ip_mc_socklist *pmc = READ_ONCE(inet->mc_list); pmc; pmc = READ_ONCE(pmc->next_rcu)) {
		if (pmc->multi.imr_multiaddr.s_addr != loc_addr ||
		    (pmc->multi.imr_ifindex != dif && !(sdif && pmc->multi.imr_ifindex == sdif)))
			continue;
		struct ip_sf_socklist *psl = READ_ONCE(pmc->sflist);
		if (!psl) {
			ret = pmc->sfmode == MCAST_EXCLUDE;
			break;
		}
		unsigned int i;
		for (i = 0; i < psl->sl_count; i++)
			if (psl->sl_addr[i] == rmt_addr)
				break;
		if (pmc->sfmode == MCAST_INCLUDE)
			ret = i < psl->sl_count;
		else
			ret = i == psl->sl_count;
		break;
	}
	rcu_read_unlock();
	return ret;
}

void ip_mc_drop_socket(struct sock *sk)
{
	struct inet_sock *inet = inet_sk(sk);
	if (!inet->mc_list)
		return;
	struct net *net = sock_net(sk);
	ovrin::rtnl_guard rtnl;
	struct ip_mc_socklist *iml;
	while ((iml = READ_ONCE(inet->mc_list)) != nullptr) {
		inet->mc_list = iml->next_rcu;
		struct in_device *in_dev = inetdev_by_index(net, iml->multi.imr_ifindex);
		ip_mc_leave_src(sk, iml, in_dev);
		if (in_dev)
			ip_mc_dec_group(in_dev, iml->multi.imr_multiaddr.s_addr);
		free_membership(sk, iml);
	}
}

int ip_mc_autojoin_config(struct net *net, bool join, const struct in_ifaddr *ifa)
{
	struct ip_mreqn mreq = {};
	mreq.imr_multiaddr.s_addr = ifa->ifa_address;
	mreq.imr_ifindex = ifa->ifa_dev->dev->ifindex;
	struct sock *sk = net->ipv4.mc_autojoin_sk;
	ASSERT_RTNL();
	lock_sock(sk);
	int ret = join ? ip_mc_join_group(sk, &mreq) : ip_mc_leave_group(sk, &mreq);
	release_sock(sk);
	return ret;
}

} // extern "C"
