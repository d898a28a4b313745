/* 802.1Q VLAN devices as user space configures them: the vlan link kind's
 * attributes (IFLA_INFO_DATA of IFLA_LINKINFO), as iproute2 sends and
 * reads them, and the SIOCSIFVLAN/SIOCGIFVLAN requests vconfig makes. */
#pragma once

#include "types.h"

/* The vlan link kind's attributes. */
enum {
	IFLA_VLAN_UNSPEC,
	IFLA_VLAN_ID,	       /* u16: the id, 1 to 4094 */
	IFLA_VLAN_FLAGS,       /* struct ifla_vlan_flags */
	IFLA_VLAN_EGRESS_QOS,  /* nest of IFLA_VLAN_QOS_MAPPING */
	IFLA_VLAN_INGRESS_QOS, /* nest of IFLA_VLAN_QOS_MAPPING */
	IFLA_VLAN_PROTOCOL,    /* be16: ETH_P_8021Q or ETH_P_8021AD */
	__IFLA_VLAN_MAX,
};
#define IFLA_VLAN_MAX (__IFLA_VLAN_MAX - 1)

/* The flags of a VLAN device (ifla_vlan_flags, SET_VLAN_FLAG_CMD). */
#define VLAN_FLAG_REORDER_HDR 0x1
#define VLAN_FLAG_GVRP 0x2
#define VLAN_FLAG_LOOSE_BINDING 0x4
#define VLAN_FLAG_MVRP 0x8
#define VLAN_FLAG_BRIDGE_BINDING 0x10

/* Which of the flags change (mask), and to what (flags). */
struct ifla_vlan_flags {
	__u32 flags;
	__u32 mask;
};

/* Inside IFLA_VLAN_EGRESS_QOS and IFLA_VLAN_INGRESS_QOS. */
enum {
	IFLA_VLAN_QOS_UNSPEC,
	IFLA_VLAN_QOS_MAPPING, /* struct ifla_vlan_qos_mapping */
	__IFLA_VLAN_QOS_MAX
};
#define IFLA_VLAN_QOS_MAX (__IFLA_VLAN_QOS_MAX - 1)

/* Ingress: from a tag's priority (0-7) to a packet priority; egress:
 * from a packet priority to a tag's priority. */
struct ifla_vlan_qos_mapping {
	__u32 from;
	__u32 to;
};

/* The socket ioctls, on any socket. */
#define SIOCGIFVLAN 0x8982
#define SIOCSIFVLAN 0x8983

/* vlan_ioctl_args.cmd. */
enum vlan_ioctl_cmds {
	ADD_VLAN_CMD,
	DEL_VLAN_CMD,
	SET_VLAN_INGRESS_PRIORITY_CMD,
	SET_VLAN_EGRESS_PRIORITY_CMD,
	GET_VLAN_INGRESS_PRIORITY_CMD,
	GET_VLAN_EGRESS_PRIORITY_CMD,
	SET_VLAN_NAME_TYPE_CMD,
	SET_VLAN_FLAG_CMD,
	GET_VLAN_REALDEV_NAME_CMD,
	GET_VLAN_VID_CMD
};

/* How ADD_VLAN_CMD names a new device (SET_VLAN_NAME_TYPE_CMD): "vlan0005",
 * "eth0.0005", "vlan5" or "eth0.5" (the default). */
enum vlan_name_types {
	VLAN_NAME_TYPE_PLUS_VID,
	VLAN_NAME_TYPE_RAW_PLUS_VID,
	VLAN_NAME_TYPE_PLUS_VID_NO_PAD,
	VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD,
	VLAN_NAME_TYPE_HIGHEST
};

struct vlan_ioctl_args {
	int cmd;
	char device1[24];
	union {
		char device2[24];
		int VID;
		unsigned int skb_priority;
		unsigned int name_type;
		unsigned int bind_type;
		unsigned int flag;
	} u;
	short vlan_qos;
};

#ifdef __cplusplus
static_assert(sizeof(struct ifla_vlan_flags) == 8);
static_assert(sizeof(struct ifla_vlan_qos_mapping) == 8);
static_assert(sizeof(struct vlan_ioctl_args) == 56);
static_assert(__builtin_offsetof(struct vlan_ioctl_args, u) == 28);
static_assert(__builtin_offsetof(struct vlan_ioctl_args, vlan_qos) == 52);
#endif
