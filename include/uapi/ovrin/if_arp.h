/* Address resolution as the wire and the ioctls see it: the hardware
 * types, the packet header and its operations, and the request record
 * of the table ioctls (SIOCDARP, SIOCGARP, SIOCSARP) with its flags. */
#pragma once

#include <ovrin/socket.h>
#include <ovrin/types.h>

/* Hardware types (ar_hrd, and a device's type). */
#define ARPHRD_NETROM 0
#define ARPHRD_ETHER 1
#define ARPHRD_EETHER 2
#define ARPHRD_AX25 3
#define ARPHRD_PRONET 4
#define ARPHRD_CHAOS 5
#define ARPHRD_IEEE802 6
#define ARPHRD_ARCNET 7
#define ARPHRD_DLCI 15
#define ARPHRD_IEEE1394 24
#define ARPHRD_INFINIBAND 32
#define ARPHRD_CAN 280
#define ARPHRD_LOOPBACK 772
#define ARPHRD_FDDI 774
#define ARPHRD_IPGRE 778
#define ARPHRD_PIMREG 779
#define ARPHRD_VOID 0xFFFF
#define ARPHRD_NONE 0xFFFE

/* Operations (ar_op). */
#define ARPOP_REQUEST 1
#define ARPOP_REPLY 2

/* The fixed header; the addresses follow it. */
struct arphdr {
	__u16 ar_hrd; /* hardware type, big-endian */
	__u16 ar_pro; /* protocol type, big-endian */
	unsigned char ar_hln;
	unsigned char ar_pln;
	__u16 ar_op; /* operation, big-endian */
};

/* An entry as the table ioctls pass it: the protocol address (family
 * AF_INET, the address in bytes 2-5 of sa_data), the hardware address
 * (family = hardware type), the flags, the proxy netmask and the device. */
struct arpreq {
	struct sockaddr arp_pa;
	struct sockaddr arp_ha;
	int arp_flags;
	struct sockaddr arp_netmask;
	char arp_dev[16];
};

/* arp_flags. */
#define ATF_COM 0x02	     /* the hardware address is valid */
#define ATF_PERM 0x04	     /* permanent */
#define ATF_PUBL 0x08	     /* published: answered for another host */
#define ATF_USETRAILERS 0x10 /* (not used) */
#define ATF_NETMASK 0x20     /* arp_netmask is given */
#define ATF_DONTPUB 0x40     /* do not answer */

__uapi_check(sizeof(struct arphdr) == 8, "arphdr");
__uapi_check(sizeof(struct arpreq) == 68, "arpreq");
__uapi_check(__uapi_offset(struct arpreq, arp_flags) == 32 && __uapi_offset(struct arpreq, arp_dev) == 52,
	     "arpreq layout");
