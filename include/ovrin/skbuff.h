// Packet buffers (sk_buff): a header record that describes a packet, and
// the data area it points into, with the shared information at the end of
// that area (page fragments, a list of further buffers, segmentation
// offload state, transmit stamping flags and the count of headers sharing
// the data).  Clones share the data area; a writer makes it private first.
//
//   head         data                tail          end
//   | headroom   | linear data       | tailroom    | skb_shared_info
//
// The packet is the linear data, then the page fragments in order, then
// the buffers of frag_list, each with its own linear data and fragments.
// len counts all of it, data_len what is not linear.
//
// The route, owner, stamps, tags, extensions and queues are in
// <ovrin/skbuff_queue.h>, which this header includes at its end.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bug.h>
#include <ovrin/bvec.h>
#include <ovrin/checksum.h>
#include <ovrin/compiler.h>
#include <ovrin/dst.h>
#include <ovrin/ktime.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/netdev_features.h>
#include <ovrin/rbtree.h>
#include <ovrin/refcount.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/types.h>
#include <ovrin/skbuff_zerocopy.h>
// Packet types (pkt_type): the PACKET_* values packet sockets report.
#include <uapi/ovrin/if_packet.h>

struct iov_iter;
struct msghdr;
struct net_device;
struct page;
struct pipe_inode_info;
struct sock;

// Page fragments a packet may hold.
#define MAX_SKB_FRAGS 17

// Checksum state (ip_summed).
#define CHECKSUM_NONE 0	       // nothing known
#define CHECKSUM_UNNECESSARY 1 // verified (csum_level more inside)
#define CHECKSUM_COMPLETE 2    // csum holds the sum of the whole packet
#define CHECKSUM_PARTIAL 3     // to be filled in at csum_start + csum_offset

// Allocation flags of __alloc_skb.
#define SKB_ALLOC_FCLONE 0x01 // with a companion for one cheap clone
#define SKB_ALLOC_RX 0x02     // a received packet (may use reserves)

// Fast-clone state (fclone).
enum {
	SKB_FCLONE_UNAVAILABLE, // an ordinary header
	SKB_FCLONE_ORIG,	// the first of a pair
	SKB_FCLONE_CLONE,	// the companion
};

// Transmit flags (tx_flags of the shared information).
#define SKBTX_HW_TSTAMP 0x01
#define SKBTX_SW_TSTAMP 0x02
#define SKBTX_IN_PROGRESS 0x04
#define SKBTX_DEV_ZEROCOPY 0x08 // fragments are pinned user pages (destructor_arg)
#define SKBTX_WIFI_STATUS 0x10
#define SKBTX_SHARED_FRAG 0x20
#define SKBTX_SCHED_TSTAMP 0x40
#define SKBTX_ANY_SW_TSTAMP (SKBTX_SW_TSTAMP | SKBTX_SCHED_TSTAMP)

// Segmentation offload kinds (gso_type).
#define SKB_GSO_TCPV4 0x0001
#define SKB_GSO_DODGY 0x0002
#define SKB_GSO_TCP_ECN 0x0004
#define SKB_GSO_TCP_FIXEDID 0x0008
#define SKB_GSO_TCPV6 0x0010
#define SKB_GSO_GRE 0x0040
#define SKB_GSO_GRE_CSUM 0x0080
#define SKB_GSO_IPXIP4 0x0100
#define SKB_GSO_IPXIP6 0x0200
#define SKB_GSO_UDP_TUNNEL 0x0400
#define SKB_GSO_UDP_TUNNEL_CSUM 0x0800
#define SKB_GSO_PARTIAL 0x1000
#define SKB_GSO_TUNNEL_REMCSUM 0x2000
#define SKB_GSO_ESP 0x8000
#define SKB_GSO_UDP 0x10000
#define SKB_GSO_UDP_L4 0x20000
#define SKB_GSO_FRAGLIST 0x40000
// gso_size of a packet whose segments are its fragment-list buffers.
#define GSO_BY_FRAGS 0xFFFF

// dataref: references to the data in the low half, references to the
// payload alone (headers released) in the high half.
#define SKB_DATAREF_SHIFT 16
#define SKB_DATAREF_MASK ((1 << SKB_DATAREF_SHIFT) - 1)

// The route pointer's low bit: held without a reference.
#define SKB_DST_NOREF 1UL
#define SKB_DST_PTRMASK ~(SKB_DST_NOREF)

// A header position not set.
#define SKB_HEADER_UNSET 0xffff

// Headers and data areas start on a cache line (32 bytes on the Feroceon).
#define SKB_CACHE_BYTES 32
#define SKB_DATA_ALIGN(x) (((x) + (SKB_CACHE_BYTES - 1)) & ~(SKB_CACHE_BYTES - 1))

typedef struct bio_vec skb_frag_t;

struct skb_shared_hwtstamps {
	ktime_t hwtstamp;
};

struct skb_shared_info {
	u8 __unused;
	u8 meta_len;
	u8 nr_frags;
	u8 tx_flags;
	unsigned short gso_size;
	unsigned short gso_segs;
	struct sk_buff *frag_list;
	struct skb_shared_hwtstamps hwtstamps;
	unsigned int gso_type;
	u32 tskey;
	// Everything above is cleared when a data area is set up.
	atomic_t dataref;
	// The zero-copy record when SKBTX_DEV_ZEROCOPY.
	void *destructor_arg;
	skb_frag_t frags[MAX_SKB_FRAGS];
};

// Extensions: optional records attached to a packet, shared by its clones
// and copied before a write.
enum skb_ext_id {
	SKB_EXT_SEC_PATH = 1,
	SKB_EXT_NUM,
};

struct skb_ext {
	refcount_t refcnt;
	// Where each active record starts, in 8-byte chunks from the start.
	u8 offset[SKB_EXT_NUM];
	// Length used, in chunks.
	u8 chunks;
	char data[] __aligned(8);
};

struct sk_buff {
	union {
		struct {
			struct sk_buff *next;
			struct sk_buff *prev;
			union {
				struct net_device *dev;
				unsigned long dev_scratch;
			};
		};
		struct rb_node rbnode;
		struct list_head list;
	};
	union {
		struct sock *sk;
		int ip_defrag_offset;
	};
	union {
		ktime_t tstamp;
		u64 skb_mstamp_ns;
	};
	// Private to the layer holding the packet (48 bytes).
	char cb[48] __aligned(8);
	union {
		struct {
			unsigned long _skb_refdst;
			void (*destructor)(struct sk_buff *skb);
		};
		struct list_head tcp_tsorted_anchor;
	};
	unsigned int len;
	unsigned int data_len;
	u16 mac_len;
	u16 hdr_len;
	u16 queue_mapping;
	// The header's own state: never copied to another header.
	u8 cloned : 1, nohdr : 1, fclone : 2, peeked : 1, head_frag : 1, pfmemalloc : 1;
	u8 active_extensions;
	// From here to mac_header: copied whole to clones and copies.
	union {
		struct {
			u32 pkt_type : 3, ignore_df : 1, nf_trace : 1, ip_summed : 2, ooo_okay : 1, l4_hash : 1,
				sw_hash : 1, wifi_acked_valid : 1, wifi_acked : 1, no_fcs : 1, encapsulation : 1,
				encap_hdr_csum : 1, csum_valid : 1, vlan_present : 1, csum_complete_sw : 1,
				csum_level : 2, csum_not_inet : 1, dst_pending_confirm : 1, inner_protocol_type : 1,
				remcsum_offload : 1, tc_skip_classify : 1, tc_at_ingress : 1, redirected : 1,
				from_ingress : 1;
		};
		u32 __flags;
	};
	u16 tc_index;
	union {
		__wsum csum;
		struct {
			u16 csum_start;
			u16 csum_offset;
		};
	};
	u32 priority;
	int skb_iif;
	u32 hash;
	__be16 vlan_proto;
	u16 vlan_tci;
	union {
		unsigned int napi_id;
		unsigned int sender_cpu;
	};
	u32 secmark;
	union {
		u32 mark;
		u32 reserved_tailroom;
	};
	union {
		__be16 inner_protocol;
		u8 inner_ipproto;
	};
	// Header positions: offsets from head (SKB_HEADER_UNSET when not set).
	u16 inner_transport_header;
	u16 inner_network_header;
	u16 inner_mac_header;
	__be16 protocol;
	u16 transport_header;
	u16 network_header;
	u16 mac_header;
	// Cleared at allocation up to here.
	unsigned char *tail;
	unsigned char *end;
	unsigned char *head;
	unsigned char *data;
	// Memory the packet accounts for.
	unsigned int truesize;
	refcount_t users;
	struct skb_ext *extensions;
};

// Memory charged for a data area of X bytes.
#define SKB_TRUESIZE(x) ((x) + SKB_DATA_ALIGN(sizeof(struct sk_buff)) + SKB_DATA_ALIGN(sizeof(struct skb_shared_info)))
#define SKB_WITH_OVERHEAD(x) ((x)-SKB_DATA_ALIGN(sizeof(struct skb_shared_info)))

// A header with its companion for one cheap clone.
struct sk_buff_fclones {
	struct sk_buff skb1;
	struct sk_buff skb2;
	refcount_t fclone_ref;
};

// A queue of packets with its own lock.
struct sk_buff_head {
	struct sk_buff *next;
	struct sk_buff *prev;
	u32 qlen;
	spinlock_t lock;
};

// Where a transmit time stamp ends up in a socket's error queue: the
// record ahead of the packet's control block contents.
struct sock_exterr_skb {
	union {
		char header[24];
	};
	struct {
		u32 ee_errno;
		u8 ee_origin;
		u8 ee_type;
		u8 ee_code;
		u8 ee_pad;
		u32 ee_info;
		u32 ee_data;
	} ee;
	u16 addr_offset;
	__be16 port;
	u8 opt_stats : 1, unused : 7;
};
#define SKB_EXT_ERR(skb) (reinterpret_cast<struct sock_exterr_skb *>((skb)->cb))

// Segmentation's scratch state, at the end of the control block.
struct skb_gso_cb {
	int mac_offset;
	int encap_level;
	__wsum csum;
	u16 csum_start;
};
#define SKB_GSO_CB_OFFSET 32
#define SKB_GSO_CB(skb) (reinterpret_cast<struct skb_gso_cb *>((skb)->cb + SKB_GSO_CB_OFFSET))

// What packets were freed as: dropped (an error or a refusal) or consumed
// (they did their work).
struct skb_free_counts {
	atomic_t dropped;
	atomic_t consumed;
};

__BEGIN_DECLS
extern struct skb_free_counts skb_free_counts;

// Creates the header caches (start-up).
void skb_init(void);

// A packet with at least size bytes of linear room, empty; null when
// memory is short.
struct sk_buff *__alloc_skb(unsigned int size, gfp_t gfp_mask, int flags, int node);
// A header around an allocated data area: frag_size 0 means a kmalloc
// area sized from the allocation, otherwise a page fragment of that size.
// Null when memory is short.
struct sk_buff *build_skb(void *data, unsigned int frag_size);
// The same around an existing header (not in use).
struct sk_buff *build_skb_around(struct sk_buff *skb, void *data, unsigned int frag_size);
// header_len linear bytes and data_len bytes in pages of that order; null
// with *errcode set (-ENOBUFS, -ENOMEM).
struct sk_buff *alloc_skb_with_frags(unsigned long header_len, unsigned long data_len, int max_page_order, int *errcode,
				     gfp_t gfp_mask);

// Drops a reference; the last frees the packet, counted as a drop.
void kfree_skb(struct sk_buff *skb);
// The same for a packet that did its work.
void consume_skb(struct sk_buff *skb);
// Frees the packet now, whatever its count.
void __kfree_skb(struct sk_buff *skb);
// kfree_skb on every packet of a chain through next.
void kfree_skb_list(struct sk_buff *segs);
// Frees a packet whose data another took by coalescing (its head too when
// head_stolen).
void kfree_skb_partial(struct sk_buff *skb, bool head_stolen);
// Frees every packet of a red-black tree; the memory they accounted for.
unsigned int skb_rbtree_purge(struct rb_root *root);

// A second header sharing the data; null when memory is short.
struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t gfp_mask);
// Turns dst into a clone of src, releasing what dst held.
struct sk_buff *skb_morph(struct sk_buff *dst, struct sk_buff *src);
// A private copy with every byte linear.
struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t gfp_mask);
// A copy of the linear part with that headroom, sharing the fragments.
struct sk_buff *__pskb_copy_fclone(struct sk_buff *skb, int headroom, gfp_t gfp_mask, bool fclone);
// A linear copy with the given room at both ends.
struct sk_buff *skb_copy_expand(const struct sk_buff *skb, int newheadroom, int newtailroom, gfp_t gfp_mask);
// A private copy with at least that headroom, or null.
struct sk_buff *skb_realloc_headroom(struct sk_buff *skb, unsigned int headroom);
// A private, larger data area for an unshared header: 0 or -ENOMEM.
int pskb_expand_head(struct sk_buff *skb, int nhead, int ntail, gfp_t gfp_mask);
// Makes the linear area hold the whole packet when it is cheap, and
// accounts only the memory left.
void skb_condense(struct sk_buff *skb);

void *skb_put(struct sk_buff *skb, unsigned int len);
void *skb_push(struct sk_buff *skb, unsigned int len);
// Null, moving nothing, when len exceeds the packet.
void *skb_pull(struct sk_buff *skb, unsigned int len);
void skb_trim(struct sk_buff *skb, unsigned int len);
// Trims a packet with fragments: 0 or -ENOMEM.
int ___pskb_trim(struct sk_buff *skb, unsigned int len);
// Moves delta bytes of fragments into the linear area: the new tail, or
// null (nothing changed) when memory is short.
void *__pskb_pull_tail(struct sk_buff *skb, int delta);
// Copies len bytes from offset (negative: into the headroom): 0, or
// -EFAULT for a range outside the packet.
int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len);
// Makes the first write_len bytes linear and private: 0 or -ENOMEM.
int skb_ensure_writable(struct sk_buff *skb, int write_len);

// Checksums.
__wsum skb_checksum(const struct sk_buff *skb, int offset, int len, __wsum csum);
__wsum skb_copy_and_csum_bits(const struct sk_buff *skb, int offset, u8 *to, int len);
__sum16 __skb_checksum_complete(struct sk_buff *skb);
__sum16 __skb_checksum_complete_head(struct sk_buff *skb, int len);
struct sk_buff *skb_checksum_trimmed(struct sk_buff *skb, unsigned int transport_len,
				     __sum16 (*skb_chkf)(struct sk_buff *skb));
int pskb_trim_rcsum_slow(struct sk_buff *skb, unsigned int len);
void *skb_pull_rcsum(struct sk_buff *skb, unsigned int len);
void inet_proto_csum_replace4(__sum16 *sum, struct sk_buff *skb, __be32 from, __be32 to, bool pseudohdr);
void inet_proto_csum_replace16(__sum16 *sum, struct sk_buff *skb, const __be32 *from, const __be32 *to, bool pseudohdr);
void inet_proto_csum_replace_by_diff(__sum16 *sum, struct sk_buff *skb, __wsum diff, bool pseudohdr);

// Moving data between packets.
void skb_split(struct sk_buff *skb, struct sk_buff *skb1, u32 len);
int skb_prepare_for_shift(struct sk_buff *skb);
int skb_shift(struct sk_buff *tgt, struct sk_buff *skb, int shiftlen);
bool skb_try_coalesce(struct sk_buff *to, struct sk_buff *from, bool *fragstolen, int *delta_truesize);
int skb_append_pagefrags(struct sk_buff *skb, struct page *page, int offset, size_t size);

// Segmentation and receive-offload merging.
struct sk_buff *skb_segment(struct sk_buff *head_skb, netdev_features_t features);
struct sk_buff *skb_segment_list(struct sk_buff *skb, netdev_features_t features, unsigned int offset);
int skb_gro_receive(struct sk_buff *p, struct sk_buff *skb);
int skb_gro_receive_list(struct sk_buff *p, struct sk_buff *skb);
bool skb_gso_validate_network_len(const struct sk_buff *skb, unsigned int mtu);

// Queues (with their lock).
void skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk);
void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk);
struct sk_buff *skb_dequeue(struct sk_buff_head *list);
struct sk_buff *skb_dequeue_tail(struct sk_buff_head *list);
void skb_unlink(struct sk_buff *skb, struct sk_buff_head *list);
void skb_append(struct sk_buff *old, struct sk_buff *newsk, struct sk_buff_head *list);
void skb_queue_purge(struct sk_buff_head *list);

// Clears what a packet carries about where it was going before it
// re-enters the stack; xnet: it changes namespace, so also its owner and
// mark.
void skb_scrub_packet(struct sk_buff *skb, bool xnet);

// 802.1Q tags.
int skb_vlan_push(struct sk_buff *skb, __be16 vlan_proto, u16 vlan_tci);
int skb_vlan_pop(struct sk_buff *skb);

// Transmit time stamps: a copy of the packet with the stamp goes to the
// sending socket's error queue.
void skb_tstamp_tx(struct sk_buff *orig_skb, struct skb_shared_hwtstamps *hwtstamps);
void __skb_tstamp_tx(struct sk_buff *orig_skb, struct skb_shared_hwtstamps *hwtstamps, struct sock *sk, int tstype);

// Hands the packet's bytes from offset to a pipe as page references:
// bytes spliced or -errno.
int skb_splice_bits(struct sk_buff *skb, struct sock *sk, unsigned int offset, struct pipe_inode_info *pipe,
		    unsigned int tlen, unsigned int flags);

// Extensions.
void *skb_ext_add(struct sk_buff *skb, enum skb_ext_id id);
void __skb_ext_del(struct sk_buff *skb, enum skb_ext_id id);
void __skb_ext_put(struct skb_ext *ext);

// The slow paths of the inline checks below.
__noreturn void skb_over_panic(struct sk_buff *skb, unsigned int len, void *addr);
__noreturn void skb_under_panic(struct sk_buff *skb, unsigned int len, void *addr);
__END_DECLS

inline struct sk_buff *alloc_skb(unsigned int size, gfp_t priority)
{
	return __alloc_skb(size, priority, 0, -1);
}

inline struct sk_buff *alloc_skb_fclone(unsigned int size, gfp_t priority)
{
	return __alloc_skb(size, priority, SKB_ALLOC_FCLONE, -1);
}

inline struct sk_buff *pskb_copy(struct sk_buff *skb, gfp_t gfp_mask)
{
	return __pskb_copy_fclone(skb, int(skb->data - skb->head), gfp_mask, false);
}

// ---- The data area ----

inline unsigned char *skb_end_pointer(const struct sk_buff *skb)
{
	return skb->end;
}

inline unsigned int skb_end_offset(const struct sk_buff *skb)
{
	return unsigned(skb->end - skb->head);
}

inline struct skb_shared_info *skb_shinfo(const struct sk_buff *skb)
{
	return reinterpret_cast<struct skb_shared_info *>(skb_end_pointer(skb));
}

inline struct skb_shared_hwtstamps *skb_hwtstamps(struct sk_buff *skb)
{
	return &skb_shinfo(skb)->hwtstamps;
}

inline bool skb_is_nonlinear(const struct sk_buff *skb)
{
	return skb->data_len;
}

inline unsigned int skb_headlen(const struct sk_buff *skb)
{
	return skb->len - skb->data_len;
}

inline unsigned int skb_headroom(const struct sk_buff *skb)
{
	return unsigned(skb->data - skb->head);
}

inline int skb_tailroom(const struct sk_buff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : int(skb->end - skb->tail);
}

// Tail room left after what is reserved for the device.
inline int skb_availroom(const struct sk_buff *skb)
{
	if (skb_is_nonlinear(skb))
		return 0;
	return int(skb->end - skb->tail) - int(skb->reserved_tailroom);
}

inline unsigned char *skb_tail_pointer(const struct sk_buff *skb)
{
	return skb->tail;
}

inline void skb_reset_tail_pointer(struct sk_buff *skb)
{
	skb->tail = skb->data;
}

inline void skb_set_tail_pointer(struct sk_buff *skb, int offset)
{
	skb->tail = skb->data + offset;
}

inline void skb_reserve(struct sk_buff *skb, int len)
{
	skb->data += len;
	skb->tail += len;
}

inline bool skb_has_frag_list(const struct sk_buff *skb)
{
	return skb_shinfo(skb)->frag_list != nullptr;
}

#define skb_walk_frags(skb, iter) for (iter = skb_shinfo(skb)->frag_list; iter; iter = iter->next)

inline bool skb_is_gso(const struct sk_buff *skb)
{
	return skb_shinfo(skb)->gso_size;
}

// ---- Header positions ----

inline unsigned char *skb_mac_header(const struct sk_buff *skb)
{
	return skb->head + skb->mac_header;
}

inline bool skb_mac_header_was_set(const struct sk_buff *skb)
{
	return skb->mac_header != SKB_HEADER_UNSET;
}

inline void skb_reset_mac_header(struct sk_buff *skb)
{
	skb->mac_header = u16(skb->data - skb->head);
}

inline void skb_set_mac_header(struct sk_buff *skb, int offset)
{
	skb_reset_mac_header(skb);
	skb->mac_header = u16(skb->mac_header + offset);
}

inline void skb_unset_mac_header(struct sk_buff *skb)
{
	skb->mac_header = SKB_HEADER_UNSET;
}

inline int skb_mac_offset(const struct sk_buff *skb)
{
	return int(skb_mac_header(skb) - skb->data);
}

inline void skb_reset_mac_len(struct sk_buff *skb)
{
	skb->mac_len = u16(skb->network_header - skb->mac_header);
}

inline unsigned char *skb_network_header(const struct sk_buff *skb)
{
	return skb->head + skb->network_header;
}

inline void skb_reset_network_header(struct sk_buff *skb)
{
	skb->network_header = u16(skb->data - skb->head);
}

inline void skb_set_network_header(struct sk_buff *skb, int offset)
{
	skb_reset_network_header(skb);
	skb->network_header = u16(skb->network_header + offset);
}

inline int skb_network_offset(const struct sk_buff *skb)
{
	return int(skb_network_header(skb) - skb->data);
}

inline unsigned char *skb_transport_header(const struct sk_buff *skb)
{
	return skb->head + skb->transport_header;
}

inline bool skb_transport_header_was_set(const struct sk_buff *skb)
{
	return skb->transport_header != SKB_HEADER_UNSET;
}

inline void skb_reset_transport_header(struct sk_buff *skb)
{
	skb->transport_header = u16(skb->data - skb->head);
}

inline void skb_set_transport_header(struct sk_buff *skb, int offset)
{
	skb_reset_transport_header(skb);
	skb->transport_header = u16(skb->transport_header + offset);
}

inline int skb_transport_offset(const struct sk_buff *skb)
{
	return int(skb_transport_header(skb) - skb->data);
}

inline int skb_checksum_start_offset(const struct sk_buff *skb)
{
	return skb->csum_start - int(skb_headroom(skb));
}

inline unsigned char *skb_checksum_start(const struct sk_buff *skb)
{
	return skb->head + skb->csum_start;
}

// ---- Fragments ----

inline struct page *skb_frag_page(const skb_frag_t *frag)
{
	return frag->bv_page;
}

inline unsigned int skb_frag_size(const skb_frag_t *frag)
{
	return frag->bv_len;
}

inline unsigned int skb_frag_off(const skb_frag_t *frag)
{
	return frag->bv_offset;
}

inline void skb_frag_size_set(skb_frag_t *frag, unsigned int size)
{
	frag->bv_len = size;
}

inline void skb_frag_size_add(skb_frag_t *frag, int delta)
{
	frag->bv_len += unsigned(delta);
}

inline void skb_frag_size_sub(skb_frag_t *frag, int delta)
{
	frag->bv_len -= unsigned(delta);
}

inline void skb_frag_off_set(skb_frag_t *frag, unsigned int offset)
{
	frag->bv_offset = offset;
}

inline void skb_frag_off_add(skb_frag_t *frag, int delta)
{
	frag->bv_offset += unsigned(delta);
}

inline void __skb_frag_ref(skb_frag_t *frag)
{
	get_page(skb_frag_page(frag));
}

inline void __skb_frag_unref(skb_frag_t *frag)
{
	put_page(skb_frag_page(frag));
}

inline void skb_frag_unref(struct sk_buff *skb, int f)
{
	__skb_frag_unref(&skb_shinfo(skb)->frags[f]);
}

inline void *skb_frag_address(const skb_frag_t *frag)
{
	return static_cast<char *>(page_address(skb_frag_page(frag))) + skb_frag_off(frag);
}

inline void __skb_fill_page_desc(struct sk_buff *skb, int i, struct page *page, int off, int size)
{
	skb_frag_t *frag = &skb_shinfo(skb)->frags[i];
	frag->bv_page = page;
	frag->bv_offset = unsigned(off);
	frag->bv_len = unsigned(size);
}

inline void skb_fill_page_desc(struct sk_buff *skb, int i, struct page *page, int off, int size)
{
	__skb_fill_page_desc(skb, i, page, off, size);
	skb_shinfo(skb)->nr_frags = u8(i + 1);
}

// Adds a received fragment (the caller's page reference goes with it).
inline void skb_add_rx_frag(struct sk_buff *skb, int i, struct page *page, int off, int size, unsigned int truesize)
{
	skb_fill_page_desc(skb, i, page, off, size);
	skb->len += unsigned(size);
	skb->data_len += unsigned(size);
	skb->truesize += truesize;
}

// ---- Zero-copy state ----

inline struct ubuf_info *skb_zcopy(const struct sk_buff *skb)
{
	bool is_zcopy = skb && (skb_shinfo(skb)->tx_flags & SKBTX_DEV_ZEROCOPY);
	return is_zcopy ? static_cast<struct ubuf_info *>(skb_shinfo(skb)->destructor_arg) : nullptr;
}

// Attaches uarg (with a reference of its own unless have_ref).
inline void skb_zcopy_set(struct sk_buff *skb, struct ubuf_info *uarg, bool *have_ref)
{
	if (skb && uarg && !skb_zcopy(skb)) {
		if (have_ref && *have_ref)
			*have_ref = false;
		else
			refcount_inc(&uarg->refcnt);
		skb_shinfo(skb)->destructor_arg = uarg;
		skb_shinfo(skb)->tx_flags |= SKBTX_DEV_ZEROCOPY;
	}
}

// Lets go of the pinned pages' record (its callback when last).
inline void skb_zcopy_clear(struct sk_buff *skb, bool zerocopy_success)
{
	if (skb_zcopy(skb))
		skb_release_zerocopy(skb, zerocopy_success);
}

inline bool skb_can_coalesce(const struct sk_buff *skb, int i, const struct page *page, int off)
{
	if (skb_zcopy(skb))
		return false;
	if (i) {
		const skb_frag_t *frag = &skb_shinfo(skb)->frags[i - 1];
		return page == skb_frag_page(frag) && unsigned(off) == skb_frag_off(frag) + skb_frag_size(frag);
	}
	return false;
}

// Makes the fragments the packet's own before it outlives the caller's
// pages: 0 or -ENOMEM.
inline int skb_orphan_frags(struct sk_buff *skb, gfp_t gfp_mask)
{
	if (likely(!skb_zcopy(skb)))
		return 0;
	return skb_copy_ubufs(skb, gfp_mask);
}

// ---- References ----

inline struct sk_buff *skb_get(struct sk_buff *skb)
{
	refcount_inc(&skb->users);
	return skb;
}

inline bool skb_shared(const struct sk_buff *skb)
{
	return refcount_read(&skb->users) != 1;
}

// Drops a reference; true when the caller holds the last and must free.
inline bool skb_unref(struct sk_buff *skb)
{
	if (unlikely(!skb))
		return false;
	if (likely(refcount_read(&skb->users) == 1))
		return true;
	return refcount_dec_and_test(&skb->users);
}

// The data is shared with a clone.
inline bool skb_cloned(const struct sk_buff *skb)
{
	return skb->cloned && (atomic_read(&skb_shinfo(skb)->dataref) & SKB_DATAREF_MASK) != 1;
}

// The headers are shared with a clone.
inline bool skb_header_cloned(const struct sk_buff *skb)
{
	if (!skb->cloned)
		return false;
	int dataref = atomic_read(&skb_shinfo(skb)->dataref);
	dataref = (dataref & SKB_DATAREF_MASK) - (dataref >> SKB_DATAREF_SHIFT);
	return dataref != 1;
}

// The header area may be written this far without unsharing.
inline bool skb_clone_writable(const struct sk_buff *skb, unsigned int len)
{
	return !skb_header_cloned(skb) && skb_headroom(skb) + len <= skb->hdr_len;
}

// This header gives up its share of the headers (keeps the payload).
inline void __skb_header_release(struct sk_buff *skb)
{
	skb->nohdr = 1;
	atomic_set(&skb_shinfo(skb)->dataref, 1 + (1 << SKB_DATAREF_SHIFT));
}

// Fast-clone pair whose companion is in use.
inline bool skb_fclone_busy(const struct sock *sk, const struct sk_buff *skb)
{
	const struct sk_buff_fclones *fclones = container_of(skb, struct sk_buff_fclones, skb1);
	return skb->fclone == SKB_FCLONE_ORIG && refcount_read(&fclones->fclone_ref) > 1 && fclones->skb2.sk == sk;
}

inline int skb_unclone(struct sk_buff *skb, gfp_t pri)
{
	if (skb_cloned(skb))
		return pskb_expand_head(skb, 0, 0, pri);
	return 0;
}

// Private headroom of at least headroom bytes: 0 or -ENOMEM.
inline int __skb_cow(struct sk_buff *skb, unsigned int headroom, bool cloned)
{
	int delta = 0;
	if (headroom > skb_headroom(skb))
		delta = int(headroom - skb_headroom(skb));
	if (delta || cloned)
		return pskb_expand_head(skb, SKB_DATA_ALIGN(delta), 0, GFP_ATOMIC);
	return 0;
}

inline int skb_cow(struct sk_buff *skb, unsigned int headroom)
{
	return __skb_cow(skb, headroom, skb_cloned(skb));
}

inline int skb_cow_head(struct sk_buff *skb, unsigned int headroom)
{
	return __skb_cow(skb, headroom, skb_header_cloned(skb));
}

// ---- Adding and removing data ----

inline void *__skb_put(struct sk_buff *skb, unsigned int len)
{
	void *tmp = skb_tail_pointer(skb);
	skb->tail += len;
	skb->len += len;
	return tmp;
}

inline void *skb_put_data(struct sk_buff *skb, const void *data, unsigned int len)
{
	void *tmp = skb_put(skb, len);
	memcpy(tmp, data, len);
	return tmp;
}

inline void *skb_put_zero(struct sk_buff *skb, unsigned int len)
{
	void *tmp = skb_put(skb, len);
	memset(tmp, 0, len);
	return tmp;
}

inline void *__skb_push(struct sk_buff *skb, unsigned int len)
{
	skb->data -= len;
	skb->len += len;
	return skb->data;
}

inline void *__skb_pull(struct sk_buff *skb, unsigned int len)
{
	skb->len -= len;
	BUG_ON(skb->len < skb->data_len);
	return skb->data += len;
}

inline void *__pskb_pull(struct sk_buff *skb, unsigned int len)
{
	if (len > skb_headlen(skb) && !__pskb_pull_tail(skb, int(len - skb_headlen(skb))))
		return nullptr;
	skb->len -= len;
	return skb->data += len;
}

inline void *pskb_pull(struct sk_buff *skb, unsigned int len)
{
	return likely(len <= skb->len) ? __pskb_pull(skb, len) : nullptr;
}

// Whether the first len bytes are (or could be made) linear.
inline bool pskb_may_pull(struct sk_buff *skb, unsigned int len)
{
	if (likely(len <= skb_headlen(skb)))
		return true;
	if (unlikely(len > skb->len))
		return false;
	return __pskb_pull_tail(skb, int(len - skb_headlen(skb))) != nullptr;
}

inline void __skb_set_length(struct sk_buff *skb, unsigned int len)
{
	skb->len = len;
	skb_set_tail_pointer(skb, int(len));
}

inline void __skb_trim(struct sk_buff *skb, unsigned int len)
{
	if (WARN_ON(skb->data_len))
		return;
	__skb_set_length(skb, len);
}

inline int __pskb_trim(struct sk_buff *skb, unsigned int len)
{
	if (skb->data_len)
		return ___pskb_trim(skb, len);
	__skb_trim(skb, len);
	return 0;
}

inline int pskb_trim(struct sk_buff *skb, unsigned int len)
{
	return len < skb->len ? __pskb_trim(skb, len) : 0;
}

// Trims keeping a complete checksum consistent.
inline int pskb_trim_rcsum(struct sk_buff *skb, unsigned int len)
{
	if (likely(len >= skb->len))
		return 0;
	return pskb_trim_rcsum_slow(skb, len);
}

// A pointer to len bytes at offset: inside the linear area, or copied to
// buffer; null when the packet is shorter.
inline void *skb_header_pointer(const struct sk_buff *skb, int offset, int len, void *buffer)
{
	if (likely(int(skb_headlen(skb)) - offset >= len) && offset >= 0)
		return skb->data + offset;
	if (skb_copy_bits(skb, offset, buffer, len) < 0)
		return nullptr;
	return buffer;
}

// ---- Checksum bookkeeping around data moves ----

inline void skb_postpull_rcsum(struct sk_buff *skb, const void *start, unsigned int len)
{
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_block_sub(skb->csum, csum_partial(start, int(len), 0), 0);
	else if (skb->ip_summed == CHECKSUM_PARTIAL && skb_checksum_start_offset(skb) < 0)
		skb->ip_summed = CHECKSUM_NONE;
}

inline void skb_postpush_rcsum(struct sk_buff *skb, const void *start, unsigned int len)
{
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_partial(start, int(len), skb->csum);
}

// What travels beside the data, and queues of buffers.
#include <ovrin/skbuff_queue.h>
