// UDP tunnel ports a device's offload engine recognises: the description
// a driver gives of its port tables, and the operations a loadable port
// manager installs to keep and report the ports in them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct net_device;
struct sk_buff;
struct udp_tunnel_info;
struct udp_tunnel_nic_shared;

// Tunnel kinds, as bits of a table's tunnel_types.
#define UDP_TUNNEL_TYPE_VXLAN 0x1
#define UDP_TUNNEL_TYPE_GENEVE 0x2
#define UDP_TUNNEL_TYPE_VXLAN_GPE 0x4

// A description's flag: the device also knows the IANA VXLAN port 4789
// by itself.
#define UDP_TUNNEL_NIC_INFO_STATIC_IANA_VXLAN 0x8

#define UDP_TUNNEL_NIC_MAX_TABLES 4
#define IANA_VXLAN_UDP_PORT 4789

struct udp_tunnel_nic_table_info {
	// Entries of the table; 0 ends the list of tables.
	u32 n_entries;
	u32 tunnel_types;
};

// Reached from the device (udp_tunnel_nic_info); the driver's, constant.
struct udp_tunnel_nic_info {
	int (*set_port)(struct net_device *dev, unsigned int table, unsigned int entry, struct udp_tunnel_info *ti);
	int (*unset_port)(struct net_device *dev, unsigned int table, unsigned int entry, struct udp_tunnel_info *ti);
	int (*sync_table)(struct net_device *dev, unsigned int table);
	struct udp_tunnel_nic_shared *shared;
	u32 flags;
	struct udp_tunnel_nic_table_info tables[UDP_TUNNEL_NIC_MAX_TABLES];
};

// What the port manager offers: the size and the writing of a table's
// current entries into an ethtool reply.
struct udp_tunnel_nic_ops {
	size_t (*dump_size)(struct net_device *dev, unsigned int table);
	int (*dump_write)(struct net_device *dev, unsigned int table, struct sk_buff *skb);
};

__BEGIN_DECLS
// Null until a port manager is loaded; read under the routing-netlink lock.
extern const struct udp_tunnel_nic_ops *udp_tunnel_nic_ops;
__END_DECLS
