// UDP: the socket (udp_sock), the table every bound socket is hashed in
// (by port, and by address and port), the receive path with its two
// queues and memory accounting, the send path with corking and
// segmentation, and the protocol object with its options.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/jhash.h>
#include <ovrin/list.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <uapi/ovrin/udp.h>

struct flowi4;
struct ipcm_cookie;
struct poll_table_struct;
struct rtable;
struct seq_file;

// The IPv4 control block of a datagram with the checksum coverage.
struct udp_skb_cb {
	struct inet_skb_parm h4;
	// Bytes the checksum covers (the whole datagram but for UDP-Lite).
	u16 cscov;
	// 1 when UDP-Lite coverage is shorter than the datagram.
	u8 partial_cov;
};
static_assert(sizeof(struct udp_skb_cb) <= sizeof(((struct sk_buff *)nullptr)->cb), "UDP control block");

#define UDP_SKB_CB(skb) (reinterpret_cast<struct udp_skb_cb *>(const_cast<char *>((skb)->cb)))

// One chain of the table: sockets linked through skc_node (primary) or
// skc_portaddr_node (secondary); writers hold lock, readers use RCU.
struct udp_hslot {
	struct hlist_head head;
	int count;
	spinlock_t lock;
};

// The table: primary chains by port, secondary chains by address and
// port, both mask + 1 slots.
struct udp_table {
	struct udp_hslot *hash;
	struct udp_hslot *hash2;
	unsigned int mask;
	unsigned int log;
};

// A UDP (or UDP-Lite) socket.
struct udp_sock {
	struct inet_sock inet;
	// 0, or AF_INET while a corked datagram is being built.
	int pending;
	// The cork option.
	unsigned int corkflag;
	// 0: plain UDP; else the encapsulation type of encap_rcv.
	u8 encap_type;
	u8 no_check6_tx : 1, no_check6_rx : 1, encap_enabled : 1, gro_enabled : 1, accept_udp_l4 : 1,
		accept_udp_fraglist : 1;
	// Bytes of the corked datagram, header included.
	u16 len;
	// Segment size of large sends (0: off).
	u16 gso_size;
	// UDP-Lite send and minimum receive coverage, and its flags.
	u16 pcslen;
	u16 pcrlen;
	u8 pcflag;
	// 0: consumed; > 0: deliver as plain UDP; < 0: resubmit as IP
	// protocol -result.
	int (*encap_rcv)(struct sock *sk, struct sk_buff *skb);
	// 0 when the tunnel socket takes an ICMP error.
	int (*encap_err_lookup)(struct sock *sk, struct sk_buff *skb);
	void (*encap_destroy)(struct sock *sk);
	struct sk_buff *(*gro_receive)(struct sock *sk, struct sk_buff *head, struct sk_buff *skb);
	int (*gro_complete)(struct sock *sk, struct sk_buff *skb, int nhoff);
	// The second receive queue: readers take from it alone and refill
	// it from sk_receive_queue in one splice.
	struct sk_buff_head reader_queue;
	// Memory readers released that is not yet handed back.
	int forward_deficit;
};

// pcflag bits.
#define UDPLITE_BIT 0x1
#define UDPLITE_SEND_CC 0x2
#define UDPLITE_RECV_CC 0x4

// A segmented send covers at most this many segments.
#define UDP_MAX_SEGMENTS 64

// Datagrams up to this size have their checksum verified on arrival;
// larger ones while they are copied to the reader.
#define UDP_CSUM_EARLY_MAX 76

// The port (primary key) and the address-and-port key (secondary key
// before masking) of a bound socket.
#define udp_port_hash inet.sk.__sk_common.skc_u16hashes[0]
#define udp_portaddr_hash inet.sk.__sk_common.skc_u16hashes[1]

inline struct udp_sock *udp_sk(const struct sock *sk)
{
	return reinterpret_cast<struct udp_sock *>(const_cast<struct sock *>(sk));
}

inline struct udphdr *udp_hdr(const struct sk_buff *skb)
{
	return reinterpret_cast<struct udphdr *>(skb_transport_header(skb));
}

// The per-namespace value mixed into every key.
inline u32 net_hash_mix(const struct net *net)
{
	return net->hash_mix;
}

inline unsigned int udp_hashfn(const struct net *net, u32 num, u32 mask)
{
	return (num + net_hash_mix(net)) & mask;
}

inline u32 ipv4_portaddr_hash(const struct net *net, __be32 saddr, unsigned int port)
{
	return jhash_1word(saddr, net_hash_mix(net)) ^ port;
}

inline bool udp_sk_is_lite(const struct sock *sk)
{
	return udp_sk(sk)->pcflag & UDPLITE_BIT;
}

__BEGIN_DECLS
extern struct proto udp_prot;
extern struct udp_table udp_table;
// UDP-Lite (protocol 136): its own table and transport, UDP's memory.
extern struct proto udplite_prot;
extern struct udp_table udplite_table;
int udplite_sk_init(struct sock *sk);
int udplite_rcv(struct sk_buff *skb);
int udplite_err(struct sk_buff *skb, u32 info);
// Copies data of a send without a running sum (UDP-Lite sums in full
// when the datagram is complete).
int udplite_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb);
// Pages held by all UDP sockets, and the pool's three limits.
extern atomic_long_t udp_memory_allocated;
extern long sysctl_udp_mem[3];

// The table (UDP 27.106).
void udp_table_init(struct udp_table *table, const char *name);
// 0 when sk now holds snum (0: a free port is chosen), 1 when no port
// is free or snum is taken.
int udp_lib_get_port(struct sock *sk, unsigned short snum, unsigned int hash2_nulladdr);
int udp_v4_get_port(struct sock *sk, unsigned short snum);
int udp_lib_hash(struct sock *sk);
void udp_lib_unhash(struct sock *sk);
void udp_lib_rehash(struct sock *sk, u16 new_hash);
void udp_v4_rehash(struct sock *sk);
// The socket a datagram goes to, or null; no reference (caller under
// RCU).
struct sock *__udp4_lib_lookup(struct net *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif,
			       int sdif, struct udp_table *tbl, struct sk_buff *skb);
// As above on the UDP table, with a reference taken.
struct sock *udp4_lib_lookup(struct net *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif);
struct sock *udp4_lib_lookup_skb(const struct sk_buff *skb, __be16 sport, __be16 dport);
int udp_v4_early_demux(struct sk_buff *skb);
bool udp_sk_rx_dst_set(struct sock *sk, struct dst_entry *dst);
u32 udp_ehashfn(const struct net *net, __be32 laddr, u16 lport, __be32 faddr, __be16 fport);

// Receive (UDP 27.107).
int udp_rcv(struct sk_buff *skb);
int __udp4_lib_rcv(struct sk_buff *skb, struct udp_table *udptable, int proto);
int udp_unicast_rcv_skb(struct sock *sk, struct sk_buff *skb, struct udphdr *uh);
int udp_queue_rcv_skb(struct sock *sk, struct sk_buff *skb);
int udp_queue_rcv_one_skb(struct sock *sk, struct sk_buff *skb);
// 0, or -ENOMEM / -ENOBUFS with the packet left to the caller.
int __udp_enqueue_schedule_skb(struct sock *sk, struct sk_buff *skb);
void udp_skb_destructor(struct sock *sk, struct sk_buff *skb);
void skb_consume_udp(struct sock *sk, struct sk_buff *skb, int len);
struct sk_buff *__skb_recv_udp(struct sock *sk, unsigned int flags, int noblock, int *off, int *err);
int udp_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags, int *addr_len);
int udp_ioctl(struct sock *sk, int cmd, unsigned long arg);
__poll_t udp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
int udp_err(struct sk_buff *skb, u32 info);
int __udp4_lib_err(struct sk_buff *skb, u32 info, struct udp_table *udptable);
void udp_encap_enable(void);
void udp_encap_disable(void);
// Whether some socket turned encapsulation on.
bool udp_encap_needed(void);

// Segmentation and receive merging.  The segmentation calls give the
// segments or an error pointer (-EINVAL for what cannot be cut); the
// merge calls the held packet to send up now, or null.
typedef struct sock *(*udp_lookup_t)(const struct sk_buff *skb, __be16 sport, __be16 dport);
struct sk_buff *__udp_gso_segment(struct sk_buff *gso_skb, netdev_features_t features, bool is_ipv6);
struct sk_buff *udp4_ufo_fragment(struct sk_buff *skb, netdev_features_t features);
// Segmentation of a packet carried in a UDP tunnel: its inner packet is
// cut by the inner protocol's segmentation and every piece gets the
// outer headers again, with the outer UDP length and (when the tunnel
// has one) checksum redone.  is_ipv6: the outer header is IPv6.
struct sk_buff *skb_udp_tunnel_segment(struct sk_buff *skb, netdev_features_t features, bool is_ipv6);
struct sk_buff *udp_gro_receive(struct sk_buff *head, struct sk_buff *skb, struct udphdr *uh, struct sock *sk);
struct sk_buff *udp4_gro_receive(struct sk_buff *head, struct sk_buff *skb);
int udp_gro_complete(struct sk_buff *skb, int nhoff, udp_lookup_t lookup);
int udp4_gro_complete(struct sk_buff *skb, int nhoff);
// Registers UDP's IPv4 offloads (start-up).
int udpv4_offload_init(void);

// Send (UDP 27.108).
int udp_sendmsg(struct sock *sk, struct msghdr *msg, size_t len);
int udp_send_skb(struct sk_buff *skb, struct flowi4 *fl4, struct inet_cork *cork);
int udp_push_pending_frames(struct sock *sk);
void udp_flush_pending_frames(struct sock *sk);
int udp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags);
int udp_cmsg_send(struct sock *sk, struct msghdr *msg, u16 *gso_size);
void udp4_hwcsum(struct sk_buff *skb, __be32 src, __be32 dst);
void udp_set_csum(bool nocheck, struct sk_buff *skb, __be32 saddr, __be32 daddr, int len);
u32 udp_flow_hashrnd(void);

// The protocol object (UDP 27.109).
int udp_init_sock(struct sock *sk);
int udp_pre_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
int udp_lib_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen,
		       int (*push_pending_frames)(struct sock *));
int udp_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen);
int udp_lib_getsockopt(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen);
int udp_getsockopt(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen);
int udp_disconnect(struct sock *sk, int flags);
int udp_abort(struct sock *sk, int err);
void udp_lib_close(struct sock *sk, long timeout);
void udp_destroy_sock(struct sock *sk);
void udp_destruct_common(struct sock *sk);
void udp_destruct_sock(struct sock *sk);
void udp_init(void);
// UDP-Lite's protocol, switch entry and handler (start-up).
void udplite4_register(void);
// /proc/net/udplite for every namespace.
int udplite4_proc_init(void);
int udplite4_proc_init_net(struct net *net);
void udplite4_proc_exit_net(struct net *net);
int udp4_proc_init(void);
void udp4_proc_exit(void);
// The iterator target "udp", registered with /proc/net/udp.
struct bpf_iter_reg;
extern const struct bpf_iter_reg udp_reg_info;
__END_DECLS

// The table a UDP or UDP-Lite socket lives in.
inline struct udp_table *udp_table_of(const struct sock *sk)
{
	return sk->sk_protocol == IPPROTO_UDPLITE ? &udplite_table : &udp_table;
}
