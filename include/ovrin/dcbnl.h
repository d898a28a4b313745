// Data Center Bridging: the driver operations a device offers through
// its `dcbnl_ops`, the kernel's application priority table (per device,
// with the DSCP maps) and its event chain, and the change notifications
// of the routing-netlink group RTNLGRP_DCB.
#pragma once

#include <ovrin/list.h>
#include <ovrin/notifier.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <uapi/ovrin/dcbnl.h>

struct net_device;
struct nlattr;
struct nlmsghdr;
struct sk_buff;

// Every slot may be empty; the netlink commands test those they need.
// "tc" and "prio" are 0-7; "id" is the attribute number of the member.
struct dcbnl_rtnl_ops {
	int (*ieee_getets)(struct net_device *dev, struct ieee_ets *ets);
	int (*ieee_setets)(struct net_device *dev, struct ieee_ets *ets);
	int (*ieee_getmaxrate)(struct net_device *dev, struct ieee_maxrate *rate);
	int (*ieee_setmaxrate)(struct net_device *dev, struct ieee_maxrate *rate);
	int (*ieee_getqcn)(struct net_device *dev, struct ieee_qcn *qcn);
	int (*ieee_setqcn)(struct net_device *dev, struct ieee_qcn *qcn);
	int (*ieee_getqcnstats)(struct net_device *dev, struct ieee_qcn_stats *stats);
	int (*ieee_getpfc)(struct net_device *dev, struct ieee_pfc *pfc);
	int (*ieee_setpfc)(struct net_device *dev, struct ieee_pfc *pfc);
	int (*ieee_getapp)(struct net_device *dev, struct dcb_app *app);
	int (*ieee_setapp)(struct net_device *dev, struct dcb_app *app);
	int (*ieee_delapp)(struct net_device *dev, struct dcb_app *app);
	int (*ieee_peer_getets)(struct net_device *dev, struct ieee_ets *ets);
	int (*ieee_peer_getpfc)(struct net_device *dev, struct ieee_pfc *pfc);
	// The older (CEE) settings.
	u8 (*getstate)(struct net_device *dev);
	u8 (*setstate)(struct net_device *dev, u8 state);
	void (*getpermhwaddr)(struct net_device *dev, u8 *addr);
	void (*setpgtccfgtx)(struct net_device *dev, int tc, u8 prio_type, u8 pgid, u8 bw_pct, u8 up_map);
	void (*setpgbwgcfgtx)(struct net_device *dev, int pg, u8 bw_pct);
	void (*setpgtccfgrx)(struct net_device *dev, int tc, u8 prio_type, u8 pgid, u8 bw_pct, u8 up_map);
	void (*setpgbwgcfgrx)(struct net_device *dev, int pg, u8 bw_pct);
	void (*getpgtccfgtx)(struct net_device *dev, int tc, u8 *prio_type, u8 *pgid, u8 *bw_pct, u8 *up_map);
	void (*getpgbwgcfgtx)(struct net_device *dev, int pg, u8 *bw_pct);
	void (*getpgtccfgrx)(struct net_device *dev, int tc, u8 *prio_type, u8 *pgid, u8 *bw_pct, u8 *up_map);
	void (*getpgbwgcfgrx)(struct net_device *dev, int pg, u8 *bw_pct);
	void (*setpfccfg)(struct net_device *dev, int prio, u8 setting);
	void (*getpfccfg)(struct net_device *dev, int prio, u8 *setting);
	u8 (*setall)(struct net_device *dev);
	u8 (*getcap)(struct net_device *dev, int id, u8 *cap);
	int (*getnumtcs)(struct net_device *dev, int id, u8 *num);
	int (*setnumtcs)(struct net_device *dev, int id, u8 num);
	u8 (*getpfcstate)(struct net_device *dev);
	void (*setpfcstate)(struct net_device *dev, u8 state);
	void (*getbcncfg)(struct net_device *dev, int id, u32 *value);
	void (*setbcncfg)(struct net_device *dev, int id, u32 value);
	void (*getbcnrp)(struct net_device *dev, int prio, u8 *value);
	void (*setbcnrp)(struct net_device *dev, int prio, u8 value);
	int (*setapp)(struct net_device *dev, u8 idtype, u16 id, u8 up);
	int (*getapp)(struct net_device *dev, u8 idtype, u16 id);
	u8 (*getfeatcfg)(struct net_device *dev, int id, u8 *flags);
	u8 (*setfeatcfg)(struct net_device *dev, int id, u8 flags);
	u8 (*getdcbx)(struct net_device *dev);
	u8 (*setdcbx)(struct net_device *dev, u8 mode);
	// The peer's application table: its size first, then the entries.
	int (*peer_getappinfo)(struct net_device *dev, struct dcb_peer_app_info *info, u16 *count);
	int (*peer_getapptable)(struct net_device *dev, struct dcb_app *table);
	int (*cee_peer_getpg)(struct net_device *dev, struct cee_pg *pg);
	int (*cee_peer_getpfc)(struct net_device *dev, struct cee_pfc *pfc);
	int (*dcbnl_getbuffer)(struct net_device *dev, struct dcbnl_buffer *buffer);
	int (*dcbnl_setbuffer)(struct net_device *dev, struct dcbnl_buffer *buffer);
};

// An entry of the application table; as an event record (DCB_APP_EVENT)
// it also carries the device's DCBX mode (0 when it has no getdcbx).
struct dcb_app_type {
	struct list_head list; // under dcb_lock; first, for the look-up's walk
	int ifindex;
	struct dcb_app app;
	u8 dcbx;
};

// The DSCP maps of a device: the codepoints of each priority, and the
// priorities of each codepoint.
struct dcb_ieee_app_prio_map {
	u64 map[IEEE_8021QAZ_MAX_TCS];
};

struct dcb_ieee_app_dscp_map {
	u8 map[64];
};

enum {
	DCB_APP_EVENT = 1,
};

__BEGIN_DECLS
extern struct list_head dcb_app_list;
extern spinlock_t dcb_lock;
extern struct atomic_notifier_head dcbevent_notif_chain;

struct dcb_app_type *dcb_app_lookup(const struct dcb_app *app, int ifindex, int prio);
int dcb_app_add(const struct dcb_app *app, int ifindex);
u8 dcb_getapp(struct net_device *dev, struct dcb_app *app);
int dcb_setapp(struct net_device *dev, struct dcb_app *app);
u8 dcb_ieee_getapp_mask(struct net_device *dev, struct dcb_app *app);
int dcb_ieee_setapp(struct net_device *dev, struct dcb_app *app);
int dcb_ieee_delapp(struct net_device *dev, struct dcb_app *app);
void dcb_ieee_getapp_prio_dscp_mask_map(const struct net_device *dev, struct dcb_ieee_app_prio_map *p_map);
void dcb_ieee_getapp_dscp_prio_mask_map(const struct net_device *dev, struct dcb_ieee_app_dscp_map *p_map);
u8 dcb_ieee_getapp_default_prio_mask(const struct net_device *dev);
int register_dcbevent_notifier(struct notifier_block *nb);
int unregister_dcbevent_notifier(struct notifier_block *nb);
int call_dcbevent_notifiers(unsigned long val, void *v);
int dcbnl_netdevice_event(struct notifier_block *nb, unsigned long event, void *ptr);

// Start-up: the device notifier and the two message types.
int dcbnl_init(void);
// The whole IEEE or CEE state of the device to RTNLGRP_DCB after a change.
int dcbnl_ieee_notify(struct net_device *dev, int event, int cmd, u32 seq, u32 pid);
int dcbnl_cee_notify(struct net_device *dev, int event, int cmd, u32 seq, u32 pid);
__END_DECLS
