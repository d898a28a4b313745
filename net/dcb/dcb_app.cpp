// The DCB application priority table: one list for every device, newest
// entry first, keyed by (device, selector, protocol) for the CEE routines
// and with the priority too for the IEEE ones (an application may map to
// several priorities); the DSCP and default-priority maps read from it;
// the DCB event chain that hears of every change; and the removal of a
// device's entries when it unregisters.
#include <ovrin/dcbnl.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/netdevice.h>
#include <ovrin/slab.h>

// Zero-initialised: the entry code makes the list empty.
struct list_head dcb_app_list;
BSS_INIT_LIST_HEAD(dcb_app_list_head, &dcb_app_list);
spinlock_t dcb_lock;
struct atomic_notifier_head dcbevent_notif_chain;

namespace {

// The record announced for a change: the device's DCBX mode is read
// before the lock is taken; a device without getdcbx announces 0.
struct dcb_app_type event_record(struct net_device *dev, const struct dcb_app *app)
{
	struct dcb_app_type ev = {};
	ev.ifindex = dev->ifindex;
	ev.app = *app;
	if (dev->dcbnl_ops && dev->dcbnl_ops->getdcbx)
		ev.dcbx = dev->dcbnl_ops->getdcbx(dev);
	return ev;
}

void app_del(struct dcb_app_type *e)
{
	list_del(&e->list);
	kfree(e);
}

} // namespace

namespace {

// An application's selector and protocol as one word, its priority's
// byte clear: one compare per entry.  A stored record is word-aligned.
static_assert(__builtin_offsetof(struct dcb_app, priority) == 1 && sizeof(struct dcb_app) == 4);
static_assert(__builtin_offsetof(struct dcb_app_type, app) % 4 == 0);
constexpr u32 KEY_MASK = 0xffff00ffu;
typedef u32 __attribute__((may_alias)) app_word_t;

inline u32 stored_key(const struct dcb_app_type *e)
{
	return *reinterpret_cast<const app_word_t *>(&e->app) & KEY_MASK;
}

} // namespace

// Under dcb_lock, as dcb_app_add (no checked contract: its check sites
// would cost initialised data).
struct dcb_app_type *dcb_app_lookup(const struct dcb_app *app, int ifindex, int prio)
{
	const u32 key = app->selector | u32(app->protocol) << 16;
	struct dcb_app_type *e;
	list_for_each_entry(e, &dcb_app_list, list) {
		if (stored_key(e) == key && e->ifindex == ifindex && (prio == -1 || e->app.priority == prio))
			return e;
	}
	return nullptr;
}

int dcb_app_add(const struct dcb_app *app, int ifindex)
{
	auto *e = static_cast<struct dcb_app_type *>(kmalloc(sizeof(struct dcb_app_type), GFP_ATOMIC));
	if (!e)
		return -ENOMEM;
	e->ifindex = ifindex;
	e->app = *app;
	e->dcbx = 0;
	list_add(&e->list, &dcb_app_list);
	return 0;
}

u8 dcb_getapp(struct net_device *dev, struct dcb_app *app)
{
	ovrin::spin_lock_bh_guard lock(dcb_lock);
	struct dcb_app_type *e = dcb_app_lookup(app, dev->ifindex, -1);
	return e ? e->app.priority : 0;
}
EXPORT_SYMBOL(dcb_getapp);

int dcb_setapp(struct net_device *dev, struct dcb_app *app)
{
	struct dcb_app_type ev = event_record(dev, app);
	int err = 0;
	{
		ovrin::spin_lock_bh_guard lock(dcb_lock);
		struct dcb_app_type *e = dcb_app_lookup(app, dev->ifindex, -1);
		if (e) {
			if (app->priority)
				e->app.priority = app->priority;
			else
				app_del(e);
		} else if (app->priority) {
			err = dcb_app_add(app, dev->ifindex);
		}
	}
	if (!err)
		call_dcbevent_notifiers(DCB_APP_EVENT, &ev);
	return err;
}
EXPORT_SYMBOL(dcb_setapp);

u8 dcb_ieee_getapp_mask(struct net_device *dev, struct dcb_app *app)
{
	ovrin::spin_lock_bh_guard lock(dcb_lock);
	struct dcb_app_type *e = dcb_app_lookup(app, dev->ifindex, -1);
	return e && e->app.priority < IEEE_8021QAZ_MAX_TCS ? u8(1u << e->app.priority) : 0;
}
EXPORT_SYMBOL(dcb_ieee_getapp_mask);

int dcb_ieee_setapp(struct net_device *dev, struct dcb_app *app)
{
	struct dcb_app_type ev = event_record(dev, app);
	int err;
	{
		ovrin::spin_lock_bh_guard lock(dcb_lock);
		if (dcb_app_lookup(app, dev->ifindex, app->priority))
			err = -EEXIST;
		else
			err = dcb_app_add(app, dev->ifindex);
	}
	if (!err)
		call_dcbevent_notifiers(DCB_APP_EVENT, &ev);
	return err;
}
EXPORT_SYMBOL(dcb_ieee_setapp);

int dcb_ieee_delapp(struct net_device *dev, struct dcb_app *app)
{
	struct dcb_app_type ev = event_record(dev, app);
	{
		ovrin::spin_lock_bh_guard lock(dcb_lock);
		struct dcb_app_type *e = dcb_app_lookup(app, dev->ifindex, app->priority);
		if (!e)
			return -ENOENT;
		app_del(e);
	}
	call_dcbevent_notifiers(DCB_APP_EVENT, &ev);
	return 0;
}
EXPORT_SYMBOL(dcb_ieee_delapp);

namespace {

// Calls fn for each entry of the device with the selector, a protocol
// below the limit and a priority in range.
template <typename F>
void each_app(const struct net_device *dev, u8 selector, u16 protocol_limit, F fn)
{
	ovrin::spin_lock_bh_guard lock(dcb_lock);
	struct dcb_app_type *e;
	list_for_each_entry(e, &dcb_app_list, list) {
		if (e->ifindex == dev->ifindex && e->app.selector == selector && e->app.protocol < protocol_limit &&
		    e->app.priority < IEEE_8021QAZ_MAX_TCS)
			fn(e->app);
	}
}

// The DSCP entries of the device: their codepoints are 0-63.
template <typename F>
void each_dscp(const struct net_device *dev, F fn)
{
	each_app(dev, IEEE_8021QAZ_APP_SEL_DSCP, 64, fn);
}

} // namespace

void dcb_ieee_getapp_prio_dscp_mask_map(const struct net_device *dev, struct dcb_ieee_app_prio_map *p_map)
{
	*p_map = {};
	each_dscp(dev, [p_map](const struct dcb_app &a) { p_map->map[a.priority] |= 1ULL << a.protocol; });
}
EXPORT_SYMBOL(dcb_ieee_getapp_prio_dscp_mask_map);

void dcb_ieee_getapp_dscp_prio_mask_map(const struct net_device *dev, struct dcb_ieee_app_dscp_map *p_map)
{
	*p_map = {};
	each_dscp(dev, [p_map](const struct dcb_app &a) { p_map->map[a.protocol] |= u8(1u << a.priority); });
}
EXPORT_SYMBOL(dcb_ieee_getapp_dscp_prio_mask_map);

u8 dcb_ieee_getapp_default_prio_mask(const struct net_device *dev)
{
	// The default priorities are the ethertype entries of protocol 0.
	u8 mask = 0;
	each_app(dev, IEEE_8021QAZ_APP_SEL_ETHERTYPE, 1,
		 [&mask](const struct dcb_app &a) { mask |= u8(1u << a.priority); });
	return mask;
}
EXPORT_SYMBOL(dcb_ieee_getapp_default_prio_mask);

int register_dcbevent_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&dcbevent_notif_chain, nb);
}
EXPORT_SYMBOL(register_dcbevent_notifier);

int unregister_dcbevent_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&dcbevent_notif_chain, nb);
}
EXPORT_SYMBOL(unregister_dcbevent_notifier);

int call_dcbevent_notifiers(unsigned long val, void *v)
{
	return atomic_notifier_call_chain(&dcbevent_notif_chain, val, v);
}

// A device going away takes its entries along, without DCB events.
int dcbnl_netdevice_event(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	if (event != NETDEV_UNREGISTER || !dev->dcbnl_ops)
		return NOTIFY_DONE;
	ovrin::spin_lock_bh_guard lock(dcb_lock);
	struct dcb_app_type *e, *tmp;
	list_for_each_entry_safe(e, tmp, &dcb_app_list, list) {
		if (e->ifindex == dev->ifindex)
			app_del(e);
	}
	return NOTIFY_OK;
}
