// Offload features of network devices: one bit each in a 64-bit set, by
// their fixed bit numbers.
#pragma once

#include <ovrin/types.h>

typedef u64 netdev_features_t;

enum {
	NETIF_F_SG_BIT = 0,
	NETIF_F_IP_CSUM_BIT = 1,
	NETIF_F_HW_CSUM_BIT = 3,
	NETIF_F_IPV6_CSUM_BIT = 4,
	NETIF_F_HIGHDMA_BIT = 5,
	NETIF_F_FRAGLIST_BIT = 6,
	NETIF_F_HW_VLAN_CTAG_TX_BIT = 7,
	NETIF_F_HW_VLAN_CTAG_RX_BIT = 8,
	NETIF_F_VLAN_CHALLENGED_BIT = 10,
	NETIF_F_GSO_BIT = 11,
	NETIF_F_LLTX_BIT = 12,
	NETIF_F_NETNS_LOCAL_BIT = 13,
	NETIF_F_GRO_BIT = 14,
	NETIF_F_LRO_BIT = 15,
	// The segmentation kinds, bit NETIF_F_GSO_SHIFT + n for gso_type bit n.
	NETIF_F_TSO_BIT = 16,
	NETIF_F_GSO_ROBUST_BIT = 17,
	NETIF_F_TSO_ECN_BIT = 18,
	NETIF_F_TSO_MANGLEID_BIT = 19,
	NETIF_F_TSO6_BIT = 20,
	NETIF_F_GSO_PARTIAL_BIT = 28,
	NETIF_F_GSO_SCTP_BIT = 30,
	NETIF_F_GSO_UDP_BIT = 32,
	NETIF_F_GSO_UDP_L4_BIT = 33,
	NETIF_F_GSO_FRAGLIST_BIT = 34,
	NETIF_F_SCTP_CRC_BIT = 36,
	NETIF_F_RXHASH_BIT = 39,
	NETIF_F_RXCSUM_BIT = 40,
	NETIF_F_NOCACHE_COPY_BIT = 41,
	NETIF_F_LOOPBACK_BIT = 42,
	NETIF_F_RXFCS_BIT = 43,
	NETIF_F_RXALL_BIT = 44,
	NETIF_F_GRO_HW_BIT = 45,
	NETIF_F_HW_TC_BIT = 49,
	NETIF_F_GRO_FRAGLIST_BIT = 53,
};

#define __NETIF_F(name) ((netdev_features_t)1 << NETIF_F_##name##_BIT)
#define NETIF_F_SG __NETIF_F(SG)
#define NETIF_F_IP_CSUM __NETIF_F(IP_CSUM)
#define NETIF_F_HW_CSUM __NETIF_F(HW_CSUM)
#define NETIF_F_IPV6_CSUM __NETIF_F(IPV6_CSUM)
#define NETIF_F_HIGHDMA __NETIF_F(HIGHDMA)
#define NETIF_F_FRAGLIST __NETIF_F(FRAGLIST)
#define NETIF_F_GSO __NETIF_F(GSO)
#define NETIF_F_LLTX __NETIF_F(LLTX)
#define NETIF_F_TSO __NETIF_F(TSO)
#define NETIF_F_TSO6 __NETIF_F(TSO6)
#define NETIF_F_TSO_ECN __NETIF_F(TSO_ECN)
#define NETIF_F_TSO_MANGLEID __NETIF_F(TSO_MANGLEID)
#define NETIF_F_HW_VLAN_CTAG_TX __NETIF_F(HW_VLAN_CTAG_TX)
#define NETIF_F_VLAN_CHALLENGED __NETIF_F(VLAN_CHALLENGED)
#define NETIF_F_NETNS_LOCAL __NETIF_F(NETNS_LOCAL)
#define NETIF_F_GRO __NETIF_F(GRO)
#define NETIF_F_LRO __NETIF_F(LRO)
#define NETIF_F_GSO_ROBUST __NETIF_F(GSO_ROBUST)
#define NETIF_F_GSO_PARTIAL __NETIF_F(GSO_PARTIAL)
#define NETIF_F_GSO_SCTP __NETIF_F(GSO_SCTP)
#define NETIF_F_GSO_UDP_L4 __NETIF_F(GSO_UDP_L4)
#define NETIF_F_GSO_FRAGLIST __NETIF_F(GSO_FRAGLIST)
#define NETIF_F_SCTP_CRC __NETIF_F(SCTP_CRC)
#define NETIF_F_RXHASH __NETIF_F(RXHASH)
#define NETIF_F_RXCSUM __NETIF_F(RXCSUM)
#define NETIF_F_NOCACHE_COPY __NETIF_F(NOCACHE_COPY)
#define NETIF_F_LOOPBACK __NETIF_F(LOOPBACK)
#define NETIF_F_GRO_HW __NETIF_F(GRO_HW)
#define NETIF_F_HW_TC __NETIF_F(HW_TC)
#define NETIF_F_GRO_FRAGLIST __NETIF_F(GRO_FRAGLIST)

// What the stack does in software whatever the device: segmentation and
// receive merging.
#define NETIF_F_SOFT_FEATURES (NETIF_F_GSO | NETIF_F_GRO)
// Features that depend on another: without scatter-gather no segmentation
// offload, without checksum offload neither.
#define NETIF_F_ALL_TSO (NETIF_F_TSO | NETIF_F_TSO6 | NETIF_F_TSO_ECN | NETIF_F_TSO_MANGLEID)

// Segmentation kinds: gso_type bit n is feature bit NETIF_F_GSO_SHIFT + n.
#define NETIF_F_GSO_SHIFT NETIF_F_TSO_BIT
#define NETIF_F_GSO_MASK (((netdev_features_t)0x7ffff) << NETIF_F_GSO_SHIFT)
// What the stack segments in software when the device cannot.
#define NETIF_F_GSO_SOFTWARE (NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_TSO_MANGLEID | NETIF_F_TSO6)

// The device computes transport checksums (of some or all protocols).
#define NETIF_F_CSUM_MASK (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_HW_CSUM)
