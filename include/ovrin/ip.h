// The IPv4 packet layer: the control block packets carry inside it, the
// per-protocol receive and offload registries, receive and local
// delivery, the output path, and the counters it keeps.
#pragma once

#include <ovrin/byteorder.h>
#include <ovrin/checksum.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rcupdate.h>
#include <ovrin/skbuff.h>
#include <ovrin/snmp.h>
#include <ovrin/sock.h>
#include <ovrin/sockptr.h>
#include <ovrin/types.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/ip.h>

struct sock;
struct net_device;
struct rtable;
struct ip_options_rcu;

// Parsed header options (kept in the control block; filled only when the
// header is longer than 20 bytes).
struct ip_options {
	__be32 faddr;
	__be32 nexthop;
	unsigned char optlen;
	unsigned char srr;
	unsigned char rr;
	unsigned char ts;
	unsigned char is_strictroute : 1, srr_is_hit : 1, is_changed : 1, rr_needaddr : 1, ts_needtime : 1,
		ts_needaddr : 1;
	unsigned char router_alert;
	unsigned char cipso;
	unsigned char __pad2;
	unsigned char __data[0];
};

// The IPv4 control block, in the packet's cb while inside the layer.
struct inet_skb_parm {
	int iif;
	struct ip_options opt;
	u16 flags;
	u16 frag_max_size;
};
static_assert(sizeof(struct inet_skb_parm) <= sizeof(((struct sk_buff *)nullptr)->cb), "IPv4 control block");

#define IPCB_FORWARDED 0x0001
#define IPCB_XFRM_TUNNEL_SIZE 0x0002
#define IPCB_XFRM_TRANSFORMED 0x0004
#define IPCB_FRAG_COMPLETE 0x0008
#define IPCB_REROUTED 0x0010
#define IPCB_DOREDIRECT 0x0020
#define IPCB_FRAG_PMTU 0x0040
#define IPCB_L3SLAVE 0x0080
#define IPCB_NOPOLICY 0x0100
#define IPCB_MULTIPATH 0x0200

#define IPCB(skb) (reinterpret_cast<struct inet_skb_parm *>(const_cast<char *>((skb)->cb)))

// Users of reassembly: their fragments never meet in one queue.
#define IP_DEFRAG_LOCAL_DELIVER 0
#define IP_DEFRAG_CALL_RA_CHAIN 1
#define IP_DEFRAG_CONNTRACK_IN 2
#define __IP_DEFRAG_CONNTRACK_IN_END (IP_DEFRAG_CONNTRACK_IN + 0xFFFF)
#define IP_DEFRAG_CONNTRACK_OUT (__IP_DEFRAG_CONNTRACK_IN_END + 1)
#define __IP_DEFRAG_CONNTRACK_OUT_END (IP_DEFRAG_CONNTRACK_OUT + 0xFFFF)
#define IP_DEFRAG_CONNTRACK_BRIDGE_IN (__IP_DEFRAG_CONNTRACK_OUT_END + 1)
#define __IP_DEFRAG_CONNTRACK_BRIDGE_IN_END (IP_DEFRAG_CONNTRACK_BRIDGE_IN + 0xFFFF)
#define IP_DEFRAG_VS_IN (__IP_DEFRAG_CONNTRACK_BRIDGE_IN_END + 1)
#define IP_DEFRAG_VS_OUT (IP_DEFRAG_VS_IN + 1)
#define IP_DEFRAG_VS_FWD (IP_DEFRAG_VS_IN + 2)
#define IP_DEFRAG_AF_PACKET (IP_DEFRAG_VS_IN + 3)
#define IP_DEFRAG_MACVLAN (IP_DEFRAG_VS_IN + 4)

// The receive handler of one IP protocol number.
struct net_protocol {
	// Consumes the packet; -N asks for re-delivery as protocol N.
	int (*handler)(struct sk_buff *skb);
	// An ICMP error quoting a packet of this protocol.
	int (*err_handler)(struct sk_buff *skb, u32 info);
	unsigned int no_policy : 1, netns_ok : 1, icmp_strict_tag_validation : 1;
};

// Segmentation and merging callbacks of one IP protocol number.
struct net_offload {
	struct offload_callbacks callbacks;
	unsigned int flags;
};

// A raw socket that asked for router-alert packets (ra_chain, RCU).
struct ip_ra_chain {
	struct ip_ra_chain *next;
	struct sock *sk;
	union {
		void (*destructor)(struct sock *sk);
		struct sock *saved_sk;
	};
	struct rcu_head rcu;
};

#define MAX_INET_PROTOS 256

// The default time to live of the namespace's packets.
#define IPDEFTTL 64
#define IP_MAX_MTU 0xFFFFU

inline struct iphdr *ip_hdr(const struct sk_buff *skb)
{
	return reinterpret_cast<struct iphdr *>(skb_network_header(skb));
}

inline bool ip_is_fragment(const struct iphdr *iph)
{
	return (iph->frag_off & htons(IP_MF | IP_OFFSET)) != 0;
}

inline unsigned int ip_hdrlen(const struct sk_buff *skb)
{
	return ip_hdr(skb)->ihl * 4;
}

// The Internet checksum of a header of ihl 32-bit words (0 when it holds).
// A word-aligned header is summed in line, its carries gathered in the
// upper half of a 64-bit total; others go through csum_partial.
inline __sum16 ip_fast_csum(const void *iph, unsigned int ihl)
{
	if (unlikely(reinterpret_cast<uintptr_t>(iph) & 3))
		return csum_fold(csum_partial(iph, int(ihl * 4), 0));
	const u32 *word = static_cast<const u32 *>(iph);
	u64 sum = 0;
	unsigned int i = 0;
	if (likely(ihl >= 5)) {
		sum = u64(word[0]) + word[1] + word[2] + word[3] + word[4];
		i = 5;
	}
	for (; i < ihl; i++)
		sum += word[i];
	return csum_fold(csum_add(u32(sum), u32(sum >> 32)));
}

// One hop less, the checksum updated to match.
inline void ip_decrease_ttl(struct iphdr *iph)
{
	u32 check = u32(iph->check);
	check += u32(htons(0x0100));
	iph->check = __sum16(check + (check >= 0xFFFF));
	iph->ttl--;
}

// ---- Counters (per namespace; this configuration has one processor) ----

inline void __ipstats_add(struct net *net, int field, u64 val)
{
	auto *mib = static_cast<struct ipstats_mib *>(net->mib.ip_statistics);
	if (mib)
		mib->mibs[field] += val;
}

inline void __mib_add(void *block, int field, unsigned long val)
{
	if (block)
		static_cast<unsigned long *>(block)[field] += val;
}

#define __IP_INC_STATS(net, field) __ipstats_add(net, field, 1)
#define IP_INC_STATS(net, field) __ipstats_add(net, field, 1)
#define __IP_ADD_STATS(net, field, val) __ipstats_add(net, field, val)
#define IP_ADD_STATS(net, field, val) __ipstats_add(net, field, val)
// One packet of val bytes: field##PKTS counts the packet, field##OCTETS
// the bytes.
#define __IP_UPD_PO_STATS(net, field, val)              \
	do {                                            \
		__ipstats_add(net, field##PKTS, 1);     \
		__ipstats_add(net, field##OCTETS, val); \
	} while (0)
#define IP_UPD_PO_STATS(net, field, val) __IP_UPD_PO_STATS(net, field, val)
#define __NET_INC_STATS(net, field) __mib_add((net)->mib.net_statistics, field, 1)
#define NET_INC_STATS(net, field) __mib_add((net)->mib.net_statistics, field, 1)
#define NET_ADD_STATS(net, field, val) __mib_add((net)->mib.net_statistics, field, val)
#define __ICMP_INC_STATS(net, field) __mib_add((net)->mib.icmp_statistics, field, 1)
#define ICMP_INC_STATS(net, field) __mib_add((net)->mib.icmp_statistics, field, 1)
#define TCP_INC_STATS(net, field) __mib_add((net)->mib.tcp_statistics, field, 1)
#define __UDP_INC_STATS(net, field) __mib_add((net)->mib.udp_statistics, field, 1)

__BEGIN_DECLS
extern const struct net_protocol *inet_protos[MAX_INET_PROTOS];
extern const struct net_offload *inet_offloads[MAX_INET_PROTOS];

int inet_add_protocol(const struct net_protocol *prot, unsigned char num);
int inet_del_protocol(const struct net_protocol *prot, unsigned char num);
int inet_add_offload(const struct net_offload *prot, unsigned char num);
int inet_del_offload(const struct net_offload *prot, unsigned char num);
// Software segmentation of an IPv4 packet for the device core: the
// transport's segments with their IPv4 headers made right, null when the
// device takes it whole, or an error pointer.
struct sk_buff *inet_gso_segment(struct sk_buff *skb, netdev_features_t features);
// Receive merging of IPv4 packets: the held packet to send up now (or
// null), and the completion of a merged packet whose IPv4 header lies
// nhoff bytes into its data (0 or -ENOSYS).
struct sk_buff *inet_gro_receive(struct sk_buff *head, struct sk_buff *skb);
int inet_gro_complete(struct sk_buff *skb, int nhoff);
// The same for IPv4 in IPv4 (one tunnel level is merged, not two).
struct sk_buff *ipip_gso_segment(struct sk_buff *skb, netdev_features_t features);
struct sk_buff *ipip_gro_receive(struct sk_buff *head, struct sk_buff *skb);
int ipip_gro_complete(struct sk_buff *skb, int nhoff);
// Registers the IPv4 offloads with the device core (start-up).
int ipv4_offload_init(void);
// GRE's offloads, for IPv4 and IPv6 outer headers; registration gives the
// first error (and leaves neither table holding them) or 0.
struct sk_buff *gre_gso_segment(struct sk_buff *skb, netdev_features_t features);
struct sk_buff *gre_gro_receive(struct sk_buff *head, struct sk_buff *skb);
int gre_gro_complete(struct sk_buff *skb, int nhoff);
int gre_offload_init(void);

// Receive: the IPv4 packet type's handlers.
int ip_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt, struct net_device *orig_dev);
void ip_list_rcv(struct list_head *head, struct packet_type *pt, struct net_device *orig_dev);
// The input handler of local routes.
int ip_local_deliver(struct sk_buff *skb);
void ip_protocol_deliver_rcu(struct net *net, struct sk_buff *skb, int protocol);
// Whether a router-alert socket took the packet.
bool ip_call_ra_chain(struct sk_buff *skb);
// Puts a raw socket on (on 1) or takes it off its namespace's router-alert
// chain; destructor, if any, runs when it comes off.
int ip_ra_control(struct sock *sk, unsigned char on, void (*destructor)(struct sock *));
// Starts the IPv4 layer (route layer, peer cache, IGMP).
void ip_init(void);

// Reassembly: 0 when skb is now the whole datagram, else the fragment was
// kept or dropped (and is no longer the caller's).
int ip_defrag(struct net *net, struct sk_buff *skb, u32 user);
// Reassembly (start-up): the fragment engine's IPv4 description and the
// per-namespace queue directories and settings.
void ipfrag_init(void);
// A fragment of an IPv4 packet of any protocol is queued (null: taken);
// anything else, or the whole datagram, comes back.
struct sk_buff *ip_check_defrag(struct net *net, struct sk_buff *skb, u32 user);

// ---- Header options ----
// Parses opt: the options after skb's 20-byte header (optlen set), or
// with no packet the socket's own bytes in opt->__data.  0, or -EINVAL
// with the offending byte's offset from the header start in the top
// byte of *info (when given).  The second form also answers a packet
// with a parameter problem.
int __ip_options_compile(struct net *net, struct ip_options *opt, struct sk_buff *skb, __be32 *info);
int ip_options_compile(struct net *net, struct ip_options *opt, struct sk_buff *skb);
// Follows the source route of a received packet (non-zero: drop).
int ip_options_rcv_srr(struct sk_buff *skb, struct net_device *dev);
// Writes opt into the header being built in skb (final destination
// daddr, route rt); a fragment drops the record-route and time stamp.
void ip_options_build(struct sk_buff *skb, struct ip_options *opt, __be32 daddr, struct rtable *rt, int is_frag);
// The options of a reply to skb, built from its parsed options sopt.
int __ip_options_echo(struct net *net, struct ip_options *dopt, struct sk_buff *skb, const struct ip_options *sopt);
// Keeps only the options copied into every fragment.
void ip_options_fragment(struct sk_buff *skb);
// Reverts what receive changed in a socket's copy of received options.
void ip_options_undo(struct ip_options *opt);
// Replaces *optp with the parsed options of data (len bytes).
int ip_options_get(struct net *net, struct ip_options_rcu **optp, sockptr_t data, int optlen);
// Rewrites the options of a packet being forwarded.
void ip_forward_options(struct sk_buff *skb);
// The end of forwarding, after the FORWARD hook: counted and sent.
int ip_forward_finish(struct net *net, struct sock *sk, struct sk_buff *skb);

// Output.
// Splits skb into fragments for output (0 or a negative errno; skb is
// consumed either way).
int ip_do_fragment(struct net *net, struct sock *sk, struct sk_buff *skb,
		   int (*output)(struct net *, struct sock *, struct sk_buff *));
void ip_send_check(struct iphdr *iph);
int __ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb);
int ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb);
int ip_output(struct net *net, struct sock *sk, struct sk_buff *skb);
int ip_mc_output(struct net *net, struct sock *sk, struct sk_buff *skb);
int ip_finish_output(struct net *net, struct sock *sk, struct sk_buff *skb);
int ip_finish_output2(struct net *net, struct sock *sk, struct sk_buff *skb);
// The MTU to fragment or segment the packet against.
unsigned int ip_skb_dst_mtu(struct sock *sk, const struct sk_buff *skb);
// The route's MTU for a packet; forwarded ones ignore a learned path MTU
// unless "ip_forward_use_pmtu" is on or the MTU is locked.
unsigned int ip_dst_mtu_maybe_forward(const struct dst_entry *dst, bool forwarding);
// The input of a forwarding route: sends the packet on (NET_RX_SUCCESS)
// or drops it (NET_RX_DROP).
int ip_forward(struct sk_buff *skb);

// The statistics files of every namespace (start-up).
int ip_misc_proc_init(void);
// The IPv4 settings files that exist before any namespace (start-up).
int ip_static_sysctl_init(void);
// net/ipv4: the global keys and every namespace's own table (start-up),
// and a namespace's table made and taken down.
int sysctl_ipv4_init(void);
int ipv4_sysctl_init_net(struct net *net);
void ipv4_sysctl_exit_net(struct net *net);
// Reads one queued error of the socket with its control message.
int ip_recv_error(struct sock *sk, struct msghdr *msg, int len, int *addr_len);
__END_DECLS

// ---- Output and corking: datagram assembly, socket-bound output, fragmentation ----

struct flowi;
struct flowi4;
struct inet_cork;
struct ip_options_rcu;
struct page;
struct rtable;
struct sk_buff_head;

// The smallest MTU an IPv4 path may have.
#define IPV4_MIN_MTU 68

// Per-call control information of a send (filled from control messages).
struct ipcm_cookie {
	struct sockcm_cookie sockc;
	__be32 addr;
	int oif;
	struct ip_options_rcu *opt;
	u8 protocol;
	u8 ttl;
	s16 tos;
	char priority;
	u16 gso_size;
};

// What a reply sent without a full socket carries (TCP resets and ACKs):
// the transport header and payload, where the transport checksum goes.
struct ip_reply_arg {
	struct kvec iov[1];
	// IP_REPLY_ARG_NOSRCCHECK: the source need not be local.
	int flags;
	// The pseudo header's partial sum, folded in at csumoffset (16-bit
	// words into the transport header; negative: none).
	__wsum csum;
	int csumoffset;
	int bound_dev_if;
	u8 tos;
	kuid_t uid;
};
#define IP_REPLY_ARG_NOSRCCHECK 1

// Copies len bytes of from at offset into to; when skb does not use
// hardware checksum, adds their checksum into skb->csum at byte odd.
typedef int (*ip_getfrag_t)(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb);

// The fast-path fragmentation iterator over a fragment list.
struct ip_fraglist_iter {
	struct sk_buff *frag;
	struct iphdr *iph;
	int offset;
	unsigned int hlen;
};

// The slow-path (copying) fragmentation state.
struct ip_frag_state {
	bool DF;
	unsigned int hlen;
	unsigned int ll_rs;
	unsigned int mtu;
	unsigned int left;
	int offset;
	int ptr;
	__be16 not_last_frag;
};

__BEGIN_DECLS
// Corking: user data appended to the socket's pending datagram (its
// write queue and cork), laid out in fragment-sized buffers.
int ip_append_data(struct sock *sk, struct flowi4 *fl4, ip_getfrag_t getfrag, void *from, int len, int transhdrlen,
		   struct ipcm_cookie *ipc, struct rtable **rtp, unsigned int flags);
ssize_t ip_append_page(struct sock *sk, struct flowi4 *fl4, struct page *page, int offset, size_t size, int flags);
// Joins a queue into one packet with its header written (null: empty).
struct sk_buff *__ip_make_skb(struct sock *sk, struct flowi4 *fl4, struct sk_buff_head *queue, struct inet_cork *cork);
int ip_push_pending_frames(struct sock *sk, struct flowi4 *fl4);
void ip_flush_pending_frames(struct sock *sk);
// A whole datagram in one call with the caller's cork: the packet, null
// for a probe, or an error pointer.
struct sk_buff *ip_make_skb(struct sock *sk, struct flowi4 *fl4, ip_getfrag_t getfrag, void *from, int length,
			    int transhdrlen, struct ipcm_cookie *ipc, struct rtable **rtp, struct inet_cork *cork,
			    unsigned int flags);
// Sends arg's reply to the sender of skb (whose parsed options are sopt)
// on the namespace's control socket sk; nothing is sent on a failure.
void ip_send_unicast_reply(struct sock *sk, struct sk_buff *skb, const struct ip_options *sopt, __be32 daddr,
			   __be32 saddr, const struct ip_reply_arg *arg, unsigned int len, u64 transmit_time);
// Sends a made packet: 0 or a negative errno (congestion counts as sent).
int ip_send_skb(struct net *net, struct sk_buff *skb);
// The getfrag of a user message (from is its msghdr).
int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb);

// Output of connection sockets and of a listener's replies.
int __ip_queue_xmit(struct sock *sk, struct sk_buff *skb, struct flowi *fl, u8 tos);
int ip_queue_xmit(struct sock *sk, struct sk_buff *skb, struct flowi *fl);
int ip_build_and_send_pkt(struct sk_buff *skb, const struct sock *sk, __be32 saddr, __be32 daddr,
			  struct ip_options_rcu *opt, u8 tos);
// Whether the socket's path-MTU mode sets DF on this route.
bool ip_dont_fragment(const struct sock *sk, const struct dst_entry *dst);
// Writes the header's id for a packet sent as segs segments.
void ip_select_ident_segs(struct net *net, struct sk_buff *skb, struct sock *sk, int segs);
// The identification generator: segs consecutive ids for the header's flow.
void __ip_select_ident(struct net *net, struct iphdr *iph, int segs);

// Fragmentation steps (ip_do_fragment is above).
void ip_fraglist_init(struct sk_buff *skb, struct iphdr *iph, unsigned int hlen, struct ip_fraglist_iter *iter);
void ip_fraglist_prepare(struct sk_buff *skb, struct ip_fraglist_iter *iter);
void ip_frag_init(struct sk_buff *skb, unsigned int hlen, unsigned int ll_rs, unsigned int mtu, bool DF,
		  struct ip_frag_state *state);
struct sk_buff *ip_frag_next(struct sk_buff *skb, struct ip_frag_state *state);

// The socket error queue: a locally detected error (origin local).
void ip_local_error(struct sock *sk, int err, __be32 daddr, __be16 port, u32 info);
__END_DECLS

// The options of a reply to skb, from the options parsed on receive.
inline int ip_options_echo(struct net *net, struct ip_options *dopt, struct sk_buff *skb)
{
	return __ip_options_echo(net, dopt, skb, &IPCB(skb)->opt);
}

// ---- Socket options, control messages and the error queue ----

struct ipcm_cookie;
struct msghdr;

__BEGIN_DECLS
// Options of level SOL_IP (other levels: -ENOPROTOOPT).
int ip_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen);
int ip_getsockopt(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen);
// In-kernel users' setters (each takes the socket lock); the TOS one's
// unlocked form.
void ip_sock_set_tos(struct sock *sk, int val);
void __ip_sock_set_tos(struct sock *sk, int val);
void ip_sock_set_freebind(struct sock *sk);
void ip_sock_set_recverr(struct sock *sk);
void ip_sock_set_pktinfo(struct sock *sk);
int ip_sock_set_mtu_discover(struct sock *sk, int val);
// The IP-level (and socket-level) control messages of a send into ipc:
// 0 or -EINVAL.
int ip_cmsg_send(struct sock *sk, struct msghdr *msg, struct ipcm_cookie *ipc, bool allow_ipv6);
// The control messages the socket asked for about a received datagram
// (tlen bytes of transport header, read from offset).
void ip_cmsg_recv_offset(struct msghdr *msg, struct sock *sk, struct sk_buff *skb, int tlen, int offset);
// Keeps a received packet's packet information in its control block for
// the socket's reads (when asked for) and drops its route.
void ipv4_pktinfo_prepare(const struct sock *sk, struct sk_buff *skb);
// Queues an ICMP error about a sent datagram on the socket's error queue.
void ip_icmp_error(struct sock *sk, struct sk_buff *skb, int err, __be16 port, u32 info, u8 *payload);
__END_DECLS
