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
	NETIF_F_GSO_BIT = 11,
	NETIF_F_LLTX_BIT = 12,
	NETIF_F_TSO_BIT = 16,
	NETIF_F_TSO_ECN_BIT = 18,
	NETIF_F_TSO_MANGLEID_BIT = 19,
	NETIF_F_TSO6_BIT = 20,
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

// Segmentation kinds: gso_type bit n is feature bit NETIF_F_GSO_SHIFT + n.
#define NETIF_F_GSO_SHIFT NETIF_F_TSO_BIT
#define NETIF_F_GSO_MASK (((netdev_features_t)0xffff) << NETIF_F_GSO_SHIFT)
// What the stack segments in software when the device cannot.
#define NETIF_F_GSO_SOFTWARE (NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_TSO_MANGLEID | NETIF_F_TSO6)

// The device computes transport checksums (of some or all protocols).
#define NETIF_F_CSUM_MASK (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_HW_CSUM)
