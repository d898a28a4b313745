/* UDP: the datagram header and the socket options of level 17 (SOL_UDP). */
#pragma once

#include "types.h"

/* Multi-byte fields big-endian. */
struct udphdr {
	__u16 source;
	__u16 dest;
	__u16 len;
	__u16 check;
};

#define SOL_UDP 17
#define SOL_UDPLITE 136

/* Options of level SOL_UDP. */
#define UDP_CORK 1
#define UDP_ENCAP 100
#define UDP_NO_CHECK6_TX 101
#define UDP_NO_CHECK6_RX 102
#define UDP_SEGMENT 103
#define UDP_GRO 104

/* Options of level SOL_UDPLITE (readable on any UDP socket). */
#define UDPLITE_SEND_CSCOV 10
#define UDPLITE_RECV_CSCOV 11

/* Encapsulation types (UDP_ENCAP). */
#define UDP_ENCAP_ESPINUDP_NON_IKE 1
#define UDP_ENCAP_ESPINUDP 2
#define UDP_ENCAP_L2TPINUDP 3
