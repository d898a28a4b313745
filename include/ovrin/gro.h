// Receive-offload merging (GRO): the segmentation and merging callbacks
// each ethertype registers, the state a received packet carries while it
// is merged into a held one, and the calls a polling context makes to
// merge its packets and flush what it holds.
#pragma once

#include <ovrin/netdevice.h>

// Segmentation and merging callbacks of one ethertype.
struct offload_callbacks {
	struct sk_buff *(*gso_segment)(struct sk_buff *skb, netdev_features_t features);
	struct sk_buff *(*gro_receive)(struct sk_buff *held, struct sk_buff *skb);
	int (*gro_complete)(struct sk_buff *skb, int nhoff);
};

struct packet_offload {
	__be16 type;
	u16 priority;
	struct offload_callbacks callbacks;
	struct list_head list;
};

// The state of a received packet while receive offload merges it into a
// held one: kept in the packet's control block.
struct napi_gro_cb {
	// Where the headers being looked at start (GRO's view of data).
	void *frag0;
	// Bytes of headers before the payload.
	int data_offset;
	// Not to be merged (the caller decided).
	u16 flush;
	// The IP id check failed: merged only if the id is atomic.
	u16 flush_id;
	// Packets merged into a held one.
	u16 count;
	// The protocol matched at each layer so far.
	u16 proto;
	// Set on a packet merged into another.
	u8 same_flow : 1;
	// The checksum was verified by the layers so far.
	u8 csum_valid : 1;
	// How many checksums the device verified (CHECKSUM_UNNECESSARY).
	u8 csum_cnt : 3;
	// How the merged packet's memory goes: kept, freed whole, or freed
	// without its head, which the held packet took.
	u8 free : 2;
	// The IP id does not change across segments.
	u8 is_atomic : 1;
	// Inside an encapsulation.
	u8 encap_mark : 1;
	// Merged by chaining whole packets (forwarding), not by payload.
	u8 is_flist : 1;
	// Protocol layers parsed so far (merging stops at GRO_RECURSION_LIMIT).
	u8 recursion_counter : 4;
	// The checksum of what lies beyond data_offset (CHECKSUM_COMPLETE).
	__wsum csum;
	// A held packet's last packet in its fragment list (itself when none).
	struct sk_buff *last;
};

#define GRO_RECURSION_LIMIT 15

#define NAPI_GRO_FREE 1
#define NAPI_GRO_FREE_STOLEN_HEAD 2

#define NAPI_GRO_CB(skb) (reinterpret_cast<struct napi_gro_cb *>((skb)->cb))

// What GRO made of a packet.
enum gro_result {
	GRO_MERGED,
	GRO_MERGED_FREE,
	GRO_HELD,
	GRO_NORMAL,
	GRO_CONSUMED,
};
typedef enum gro_result gro_result_t;

__BEGIN_DECLS
void dev_add_offload(struct packet_offload *po);
void dev_remove_offload(struct packet_offload *po);
struct packet_offload *gro_find_receive_by_type(__be16 type);
struct packet_offload *gro_find_complete_by_type(__be16 type);
gro_result_t napi_gro_receive(struct napi_struct *napi, struct sk_buff *skb);
void napi_gro_flush(struct napi_struct *napi, bool flush_old);
__sum16 __skb_gro_checksum_complete(struct sk_buff *skb);
__END_DECLS
