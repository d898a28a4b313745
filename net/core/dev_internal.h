// The device core's own calls between its files.
#pragma once

#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>

struct netdev_notifier_info;

// Runs the notifiers with an info record the caller filled.
int call_netdevice_notifiers_info(unsigned long val, struct netdev_notifier_info *info);
// Finishes the unregistrations queued so far (routing-netlink lock held).
void netdev_run_todo(void);
// A device that goes loses its pending link event.
void linkwatch_forget_dev(struct net_device *dev);
// Start-up of the lists and the per-namespace operations.
int netdev_core_register(void);
int netdev_core_register_late(void);
// Drops the backlog's packets of devices being unregistered.
void flush_backlog(void);
// Start-up of the transmit and receive paths' soft interrupts.
void net_tx_init(void);
void net_rx_init(void);
// The handlers that see every packet, and whether there are any.
struct list_head *dev_ptype_all(void);
bool dev_ptype_all_used(void);
