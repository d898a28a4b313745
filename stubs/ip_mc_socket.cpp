// Stand-in for the socket side of multicast membership (joins, leaves,
// source filters and reading them back) as the IP socket options call
// it, until it is built.  Weak, so the real calls replace these: with no
// group membership on any device, joins and filter changes find no
// device (-ENODEV) and leaves and reads find no membership
// (-EADDRNOTAVAIL), unless a test gives the read a filter to find.
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/igmp.h>
#include <ovrin/socket.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/in.h>
#include "ip_mc_socket.h"

namespace {
__be32 stub_source(unsigned int i)
{
	return htonl(0x0a090000U + i + 1);
}
} // namespace

extern "C" {
constinit unsigned int stub_ip_mc_filter_sources = 0;

__weak int ip_mc_join_group(struct sock *, struct ip_mreqn *)
{
	return -ENODEV;
}

__weak int ip_mc_join_group_ssm(struct sock *, struct ip_mreqn *, unsigned int)
{
	return -ENODEV;
}

__weak int ip_mc_leave_group(struct sock *, struct ip_mreqn *)
{
	return -EADDRNOTAVAIL;
}

__weak int ip_mc_source(int, int, struct sock *, struct ip_mreq_source *, int)
{
	return -ENODEV;
}

__weak int ip_mc_msfilter(struct sock *, struct ip_msfilter *, int)
{
	return -ENODEV;
}

// As many sources as the header asks for are copied: bounding that by
// the buffer is the caller's part.
__weak int ip_mc_msfget(struct sock *, struct ip_msfilter *msf, user_ptr<char> optval, user_ptr<int> optlen)
{
	unsigned int total = stub_ip_mc_filter_sources;
	if (!total)
		return -EADDRNOTAVAIL;
	unsigned int copy = msf->imsf_numsrc < total ? msf->imsf_numsrc : total;
	msf->imsf_fmode = MCAST_INCLUDE;
	msf->imsf_numsrc = total;
	int len = int(IP_MSFILTER_SIZE(copy));
	if (put_user(len, optlen) || copy_to_user(optval, msf, IP_MSFILTER_SIZE(0)))
		return -EFAULT;
	for (unsigned int i = 0; i < copy; i++) {
		__be32 a = stub_source(i);
		if (copy_to_user(optval + long(IP_MSFILTER_SIZE(0) + 4 * i), &a, 4))
			return -EFAULT;
	}
	return 0;
}

__weak int ip_mc_gsfget(struct sock *, struct group_filter *gsf, user_ptr<char> optval)
{
	unsigned int total = stub_ip_mc_filter_sources;
	if (!total)
		return -EADDRNOTAVAIL;
	unsigned int copy = gsf->gf_numsrc < total ? gsf->gf_numsrc : total;
	gsf->gf_fmode = MCAST_INCLUDE;
	gsf->gf_numsrc = total;
	for (unsigned int i = 0; i < copy; i++) {
		struct __kernel_sockaddr_storage ss = {};
		auto *sin = reinterpret_cast<struct sockaddr_in *>(&ss);
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = stub_source(i);
		if (copy_to_user(optval + long(GROUP_FILTER_SIZE(0) + sizeof ss * i), &ss, sizeof ss))
			return -EFAULT;
	}
	return 0;
}
}
