// IGMP and multicast group membership as sockets and the inet family
// reach them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/user_ptr.h>

struct sk_buff;
struct sock;
struct ip_mreqn;
struct ip_mreq_source;
struct ip_msfilter;
struct group_filter;

__BEGIN_DECLS
int igmp_rcv(struct sk_buff *skb);
// Leaves every group the socket joined (its release).
void ip_mc_drop_socket(struct sock *sk);
// A socket's group memberships and source filters (under the routing
// lock).  Joins: any-source (exclude mode) or in the given mode.
int ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr);
int ip_mc_join_group_ssm(struct sock *sk, struct ip_mreqn *imr, unsigned int mode);
int ip_mc_leave_group(struct sock *sk, struct ip_mreqn *imr);
// Adds (add 1) or removes one source of a group in the filter mode omode.
int ip_mc_source(int add, int omode, struct sock *sk, struct ip_mreq_source *mreqs, int ifindex);
// Replaces the socket's whole filter of a group.
int ip_mc_msfilter(struct sock *sk, struct ip_msfilter *msf, int ifindex);
// Read a filter back into the caller's record: the header's mode and full
// source count, and as many sources as the header's count asks (the
// caller bounds it by its buffer).  msfget writes the length of what it
// copied to optlen; gsfget's sources go after the 140-byte header at
// optval.
int ip_mc_msfget(struct sock *sk, struct ip_msfilter *msf, user_ptr<char> optval, user_ptr<int> optlen);
int ip_mc_gsfget(struct sock *sk, struct group_filter *gsf, user_ptr<char> optval);
__END_DECLS
