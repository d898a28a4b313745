/* Ethernet frames: address and header lengths and the protocol numbers
 * of the type field (in host order; the field is big-endian). */
#pragma once

#define ETH_ALEN 6  /* an address */
#define ETH_TLEN 2  /* the type field */
#define ETH_HLEN 14 /* the header */
#define ETH_DATA_LEN 1500

#define ETH_P_802_3_MIN 0x0600 /* below: a length (802.3), not a type */
#define ETH_P_IP 0x0800
#define ETH_P_ARP 0x0806
#define ETH_P_8021Q 0x8100
#define ETH_P_IPV6 0x86DD
#define ETH_P_MPLS_UC 0x8847
#define ETH_P_TEB 0x6558
#define ETH_P_8021AD 0x88A8
#define ETH_P_802_3 0x0001 /* a raw 802.3 frame */
#define ETH_P_ALL 0x0003   /* every protocol (receive handlers) */
#define ETH_P_802_2 0x0004 /* an 802.2 LLC frame */
