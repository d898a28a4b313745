/* Packet sockets (AF_PACKET) as capture libraries and language runtimes
 * use them: the link-layer address, the options of level SOL_PACKET, the
 * membership request, the statistics, the receive ancillary record and
 * the memory-mapped ring's request and frame headers. */
#pragma once

#include <ovrin/types.h>

#define SOL_PACKET 263

/* A link-layer address: the device, the protocol (big-endian), and for
 * received packets the hardware type, the packet type and the sender. */
struct sockaddr_ll {
	unsigned short sll_family;
	__u16 sll_protocol; /* big-endian */
	int sll_ifindex;
	unsigned short sll_hatype;
	unsigned char sll_pkttype;
	unsigned char sll_halen;
	unsigned char sll_addr[8];
};

/* Packet types (sll_pkttype). */
#define PACKET_HOST 0
#define PACKET_BROADCAST 1
#define PACKET_MULTICAST 2
#define PACKET_OTHERHOST 3
#define PACKET_OUTGOING 4
#define PACKET_LOOPBACK 5

/* Options of level SOL_PACKET. */
#define PACKET_ADD_MEMBERSHIP 1
#define PACKET_DROP_MEMBERSHIP 2
#define PACKET_RECV_OUTPUT 3
#define PACKET_RX_RING 5
#define PACKET_STATISTICS 6
#define PACKET_COPY_THRESH 7
#define PACKET_AUXDATA 8
#define PACKET_ORIGDEV 9
#define PACKET_VERSION 10
#define PACKET_HDRLEN 11
#define PACKET_RESERVE 12
#define PACKET_TX_RING 13
#define PACKET_LOSS 14
#define PACKET_VNET_HDR 15
#define PACKET_TX_TIMESTAMP 16
#define PACKET_TIMESTAMP 17
#define PACKET_FANOUT 18
#define PACKET_TX_HAS_OFF 19
#define PACKET_QDISC_BYPASS 20
#define PACKET_ROLLOVER_STATS 21
#define PACKET_FANOUT_DATA 22
#define PACKET_IGNORE_OUTGOING 23

/* PACKET_ADD_MEMBERSHIP and PACKET_DROP_MEMBERSHIP. */
struct packet_mreq {
	int mr_ifindex;
	unsigned short mr_type;
	unsigned short mr_alen;
	unsigned char mr_address[8];
};

#define PACKET_MR_MULTICAST 0
#define PACKET_MR_PROMISC 1
#define PACKET_MR_ALLMULTI 2
#define PACKET_MR_UNICAST 3

/* PACKET_STATISTICS: packets seen (dropped ones included) and dropped
 * since the last read, which starts both again from zero. */
struct tpacket_stats {
	unsigned int tp_packets;
	unsigned int tp_drops;
};

struct tpacket_stats_v3 {
	unsigned int tp_packets;
	unsigned int tp_drops;
	unsigned int tp_freeze_q_cnt;
};

/* The PACKET_AUXDATA control message of every read. */
struct tpacket_auxdata {
	__u32 tp_status;
	__u32 tp_len;
	__u32 tp_snaplen;
	__u16 tp_mac;
	__u16 tp_net;
	__u16 tp_vlan_tci;
	__u16 tp_vlan_tpid;
};

/* Frame status (tp_status): who owns a ring frame, and what it holds. */
#define TP_STATUS_KERNEL 0
#define TP_STATUS_USER (1 << 0)
#define TP_STATUS_COPY (1 << 1)
#define TP_STATUS_LOSING (1 << 2)
#define TP_STATUS_CSUMNOTREADY (1 << 3)
#define TP_STATUS_VLAN_VALID (1 << 4)
#define TP_STATUS_BLK_TMO (1 << 5)
#define TP_STATUS_VLAN_TPID_VALID (1 << 6)
#define TP_STATUS_CSUM_VALID (1 << 7)
#define TP_STATUS_TS_SOFTWARE (1 << 29)
#define TP_STATUS_TS_RAW_HARDWARE (1u << 31)

/* A frame of the version 1 ring. */
struct tpacket_hdr {
	unsigned long tp_status;
	unsigned int tp_len;
	unsigned int tp_snaplen;
	unsigned short tp_mac;
	unsigned short tp_net;
	unsigned int tp_sec;
	unsigned int tp_usec;
};

#define TPACKET_ALIGNMENT 16
#define TPACKET_ALIGN(x) (((x) + TPACKET_ALIGNMENT - 1) & ~(TPACKET_ALIGNMENT - 1))
#define TPACKET_HDRLEN (TPACKET_ALIGN(sizeof(struct tpacket_hdr)) + sizeof(struct sockaddr_ll))

/* A frame of the version 2 ring: the header, the link-layer address at
 * TPACKET_ALIGN(sizeof(struct tpacket2_hdr)), the packet at tp_mac. */
struct tpacket2_hdr {
	__u32 tp_status;
	__u32 tp_len;
	__u32 tp_snaplen;
	__u16 tp_mac;
	__u16 tp_net;
	__u32 tp_sec;
	__u32 tp_nsec;
	__u16 tp_vlan_tci;
	__u16 tp_vlan_tpid;
	__u8 tp_padding[4];
};

#define TPACKET2_HDRLEN (TPACKET_ALIGN(sizeof(struct tpacket2_hdr)) + sizeof(struct sockaddr_ll))

/* The version 3 ring's packet and block headers. */
struct tpacket_hdr_variant1 {
	__u32 tp_rxhash;
	__u32 tp_vlan_tci;
	__u16 tp_vlan_tpid;
	__u16 tp_padding;
};

struct tpacket3_hdr {
	__u32 tp_next_offset;
	__u32 tp_sec;
	__u32 tp_nsec;
	__u32 tp_snaplen;
	__u32 tp_len;
	__u32 tp_status;
	__u16 tp_mac;
	__u16 tp_net;
	union {
		struct tpacket_hdr_variant1 hv1;
	};
	__u8 tp_padding[8];
};

#define TPACKET3_HDRLEN (TPACKET_ALIGN(sizeof(struct tpacket3_hdr)) + sizeof(struct sockaddr_ll))

struct tpacket_bd_ts {
	unsigned int ts_sec;
	union {
		unsigned int ts_usec;
		unsigned int ts_nsec;
	};
};

struct tpacket_hdr_v1 {
	__u32 block_status;
	__u32 num_pkts;
	__u32 offset_to_first_pkt;
	__u32 blk_len;
	__u64 seq_num __attribute__((aligned(8)));
	struct tpacket_bd_ts ts_first_pkt;
	struct tpacket_bd_ts ts_last_pkt;
};

union tpacket_bd_header_u {
	struct tpacket_hdr_v1 bh1;
};

struct tpacket_block_desc {
	__u32 version;
	__u32 offset_to_priv;
	union tpacket_bd_header_u hdr;
};

enum tpacket_versions {
	TPACKET_V1,
	TPACKET_V2,
	TPACKET_V3,
};

/* PACKET_RX_RING (and PACKET_TX_RING): blocks of whole pages, each
 * holding tp_block_size / tp_frame_size frames; tp_frame_nr counts them
 * all.  Version 3 adds the block timeout and private area. */
struct tpacket_req {
	unsigned int tp_block_size;
	unsigned int tp_block_nr;
	unsigned int tp_frame_size;
	unsigned int tp_frame_nr;
};

struct tpacket_req3 {
	unsigned int tp_block_size;
	unsigned int tp_block_nr;
	unsigned int tp_frame_size;
	unsigned int tp_frame_nr;
	unsigned int tp_retire_blk_tov;
	unsigned int tp_sizeof_priv;
	unsigned int tp_feature_req_word;
};

__uapi_check(sizeof(struct sockaddr_ll) == 20, "link-layer address");
__uapi_check(__uapi_offset(struct sockaddr_ll, sll_ifindex) == 4, "link-layer address");
__uapi_check(__uapi_offset(struct sockaddr_ll, sll_addr) == 12, "link-layer address");
__uapi_check(sizeof(struct packet_mreq) == 16, "membership request");
__uapi_check(__uapi_offset(struct packet_mreq, mr_address) == 8, "membership request");
__uapi_check(sizeof(struct tpacket_stats) == 8, "statistics");
__uapi_check(sizeof(struct tpacket_stats_v3) == 12, "statistics");
__uapi_check(sizeof(struct tpacket_auxdata) == 20, "auxiliary data");
__uapi_check(__uapi_offset(struct tpacket_auxdata, tp_vlan_tci) == 16, "auxiliary data");
__uapi_check(sizeof(struct tpacket_hdr) == 24, "version 1 frame");
__uapi_check(sizeof(struct tpacket2_hdr) == 32, "version 2 frame");
__uapi_check(__uapi_offset(struct tpacket2_hdr, tp_sec) == 16, "version 2 frame");
__uapi_check(__uapi_offset(struct tpacket2_hdr, tp_vlan_tci) == 24, "version 2 frame");
__uapi_check(TPACKET2_HDRLEN == 52, "version 2 frame");
__uapi_check(sizeof(struct tpacket3_hdr) == 48, "version 3 frame");
__uapi_check(__uapi_offset(struct tpacket3_hdr, tp_mac) == 24, "version 3 frame");
__uapi_check(sizeof(struct tpacket_hdr_v1) == 40, "version 3 block");
__uapi_check(sizeof(struct tpacket_block_desc) == 48, "version 3 block");
__uapi_check(__uapi_offset(struct tpacket_block_desc, hdr) == 8, "version 3 block");
__uapi_check(sizeof(struct tpacket_req) == 16, "ring request");
__uapi_check(sizeof(struct tpacket_req3) == 28, "ring request");
