// The packet family's socket (the module af_packet): shared by its
// socket calls, its options and its memory-mapped ring.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/netdevice.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <uapi/ovrin/if_packet.h>

// One membership a socket asked for; the same request twice is counted.
struct packet_mclist {
	struct packet_mclist *next;
	int ifindex;
	int count;
	unsigned short type;
	unsigned short alen;
	unsigned char addr[8];
};

// The receive ring: whole-page blocks of equal frames, in one virtually
// contiguous area mapped uncached for the kernel and for every user
// mapping (the caches are virtually indexed: no alias may hold lines of
// it).  head is the next frame the kernel fills.
struct packet_ring {
	char *buf;
	unsigned int size;
	unsigned int block_size;
	unsigned int frame_size;
	unsigned int frames_per_block;
	unsigned int frame_nr;
	unsigned int head;
};

struct packet_sock {
	struct sock sk;
	// The tap: on every device (dev null) or on the bound one.
	struct packet_type prot_hook;
	// Every packet socket, for the device notifier (under the rtnl lock).
	struct list_head node;
	int ifindex;
	__be16 num;
	bool running;
	bool auxdata;
	bool origdev;
	int version;
	unsigned int tp_reserve;
	struct packet_mclist *mclist;
	// Counted under the receive queue's lock; read and cleared by
	// PACKET_STATISTICS.
	unsigned int stat_packets;
	unsigned int stat_drops;
	struct packet_ring rx_ring;
	// User mappings of the ring: it cannot change while one is left.
	atomic_t mapped;
	// Held while the ring is set up or mapped: mmap comes with the
	// address space's lock held, so it may not wait for the rtnl lock,
	// which is held where user memory is touched.  Taken after the
	// rtnl lock.
	struct mutex ring_mutex;
};

// What a queued packet carries in its control block.
struct packet_skb_cb {
	unsigned int origlen;
	struct sockaddr_ll sll;
};

inline struct packet_sock *pkt_sk(struct sock *sk)
{
	return reinterpret_cast<struct packet_sock *>(sk);
}

inline struct packet_skb_cb *packet_cb(struct sk_buff *skb)
{
	static_assert(sizeof(struct packet_skb_cb) <= sizeof(skb->cb), "packet control block");
	return reinterpret_cast<struct packet_skb_cb *>(skb->cb);
}

// The frame header's size of a ring version (the address included).
inline unsigned int packet_hdrlen(int version)
{
	return version == TPACKET_V2 ? unsigned(TPACKET2_HDRLEN) : unsigned(TPACKET_HDRLEN);
}

namespace packet {

// Taps on and off (under the rtnl lock).
void register_hook(struct packet_sock *po);
void unregister_hook(struct packet_sock *po);
// The link-layer address of a received packet: its length.
int fill_sll(struct sk_buff *skb, struct net_device *dev, struct net_device *orig_dev, bool origdev,
	     struct sockaddr_ll *sll);

int setsockopt(struct socket *sock, int level, int optname, sockptr_t optval, unsigned int optlen);
int getsockopt(struct socket *sock, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen);
// Every membership of the socket let go (under the rtnl lock), or only
// the ones of the device only.
void flush_mclist(struct packet_sock *po, struct net_device *only);

// The ring: set up or taken away by PACKET_RX_RING (under the rtnl lock),
// filled by the tap, mapped by the owner.
int set_ring(struct packet_sock *po, const struct tpacket_req *req);
void free_ring(struct packet_ring *ring);
int ring_rcv(struct packet_sock *po, struct sk_buff *skb, struct net_device *dev, struct net_device *orig_dev,
	     unsigned int origlen);
bool ring_readable(struct packet_sock *po);
int mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma);

} // namespace packet
