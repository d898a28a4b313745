// GRO cells: a receive-merging context per CPU for a device without
// polling contexts of its own (tunnels).
#pragma once

#include <ovrin/compiler.h>

struct net_device;
struct sk_buff;

struct gro_cells {
	void __percpu *cells;
};

__BEGIN_DECLS
// 0, or -ENOMEM.
int gro_cells_init(struct gro_cells *gcells, struct net_device *dev);
// NET_RX_SUCCESS (0) or NET_RX_DROP (1).
int gro_cells_receive(struct gro_cells *gcells, struct sk_buff *skb);
void gro_cells_destroy(struct gro_cells *gcells);
__END_DECLS
