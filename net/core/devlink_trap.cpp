// Packet traps: the reasons a device drops packets or hands them to the
// processor, grouped and rate-limited by policers; their registration by
// drivers, the packet and byte counts of trapped packets, and the
// requests that read them and change actions, bindings and rates.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/irqflags.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rcupdate.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include "devlink_internal.h"
#include "devlink_objects.h"

namespace {

// The generic trap names by id, one string with each name ended by a NUL.
constexpr char generic_trap_names[] =
	"source_mac_is_multicast\0vlan_tag_mismatch\0ingress_vlan_filter\0ingress_spanning_tree_filter\0"
	"port_list_is_empty\0port_loopback_filter\0blackhole_route\0ttl_value_is_too_small\0tail_drop\0non_ip\0"
	"uc_dip_over_mc_dmac\0dip_is_loopback_address\0sip_is_mc\0sip_is_loopback_address\0ip_header_corrupted\0"
	"ipv4_sip_is_limited_bc\0ipv6_mc_dip_reserved_scope\0ipv6_mc_dip_interface_local_scope\0"
	"mtu_value_is_too_small\0unresolved_neigh\0mc_reverse_path_forwarding\0reject_route\0ipv4_lpm_miss\0"
	"ipv6_lpm_miss\0non_routable_packet\0decap_error\0overlay_smac_is_mc\0ingress_flow_action_drop\0"
	"egress_flow_action_drop\0stp\0lacp\0lldp\0igmp_query\0igmp_v1_report\0igmp_v2_report\0igmp_v3_report\0"
	"igmp_v2_leave\0mld_query\0mld_v1_report\0mld_v2_report\0mld_v1_done\0ipv4_dhcp\0ipv6_dhcp\0arp_request\0"
	"arp_response\0arp_overlay\0ipv6_neigh_solicit\0ipv6_neigh_advert\0ipv4_bfd\0ipv6_bfd\0ipv4_ospf\0"
	"ipv6_ospf\0ipv4_bgp\0ipv6_bgp\0ipv4_vrrp\0ipv6_vrrp\0ipv4_pim\0ipv6_pim\0uc_loopback\0local_route\0"
	"external_route\0ipv6_uc_dip_link_local_scope\0ipv6_dip_all_nodes\0ipv6_dip_all_routers\0"
	"ipv6_router_solicit\0ipv6_router_advert\0ipv6_redirect\0ipv4_router_alert\0ipv6_router_alert\0"
	"ptp_event\0ptp_general\0flow_action_sample\0flow_action_trap\0early_drop\0vxlan_parsing\0"
	"llc_snap_parsing\0vlan_parsing\0pppoe_ppp_parsing\0mpls_parsing\0arp_parsing\0ip_1_parsing\0"
	"ip_n_parsing\0gre_parsing\0udp_parsing\0tcp_parsing\0ipsec_parsing\0sctp_parsing\0dccp_parsing\0"
	"gtp_parsing\0esp_parsing\0";

constexpr char generic_group_names[] =
	"l2_drops\0l3_drops\0l3_exceptions\0buffer_drops\0tunnel_drops\0acl_drops\0stp\0lacp\0lldp\0"
	"mc_snooping\0dhcp\0neigh_discovery\0bfd\0ospf\0bgp\0vrrp\0pim\0uc_loopback\0local_delivery\0"
	"external_delivery\0ipv6\0ptp_event\0ptp_general\0acl_sample\0acl_trap\0parser_error_drops\0";

// The n-th name of such a list (n within it).
constexpr const char *nth_name(const char *names, unsigned int n)
{
	while (n--)
		names += __builtin_strlen(names) + 1;
	return names;
}

static_assert(__builtin_strcmp(nth_name(generic_trap_names, DEVLINK_TRAP_GENERIC_ID_MAX), "esp_parsing") == 0);
static_assert(__builtin_strcmp(nth_name(generic_group_names, DEVLINK_TRAP_GROUP_GENERIC_ID_MAX),
			       "parser_error_drops") == 0);

// The id of a generic name, or -1.
int name_index(const char *names, unsigned int count, const char *name)
{
	for (unsigned int i = 0; i < count; i++, names += strlen(names) + 1)
		if (!strcmp(names, name))
			return int(i);
	return -1;
}

constexpr enum devlink_trap_type generic_trap_type(unsigned int id)
{
	if (id == 7 || (id >= 18 && id <= 23) || id == 25)
		return DEVLINK_TRAP_TYPE_EXCEPTION;
	if (id >= 29 && id <= 72)
		return DEVLINK_TRAP_TYPE_CONTROL;
	return DEVLINK_TRAP_TYPE_DROP;
}

struct devlink_trap_policer_item *policer_by_id(struct devlink *devlink, u32 id)
{
	struct devlink_trap_policer_item *p;
	list_for_each_entry(p, &devlink->trap_policer_list, list)
		if (p->policer->id == id)
			return p;
	return nullptr;
}

struct devlink_trap_group_item *group_by_name(struct devlink *devlink, const char *name)
{
	struct devlink_trap_group_item *g;
	list_for_each_entry(g, &devlink->trap_group_list, list)
		if (!strcmp(g->group->name, name))
			return g;
	return nullptr;
}

struct devlink_trap_group_item *group_by_id(struct devlink *devlink, u16 id)
{
	struct devlink_trap_group_item *g;
	list_for_each_entry(g, &devlink->trap_group_list, list)
		if (g->group->id == id)
			return g;
	return nullptr;
}

struct devlink_trap_item *trap_by_name(struct devlink *devlink, const char *name)
{
	struct devlink_trap_item *t;
	list_for_each_entry(t, &devlink->trap_list, list)
		if (!strcmp(t->trap->name, name))
			return t;
	return nullptr;
}

int stats_put(struct sk_buff *msg, struct devlink_stats *stats)
{
	u64 packets, bytes;
	{
		ovrin::irq_save_guard g;
		packets = stats->rx_packets;
		bytes = stats->rx_bytes;
	}
	struct nlattr *nest = nla_nest_start(msg, DEVLINK_ATTR_STATS);
	if (!nest)
		return -EMSGSIZE;
	if (nla_put_u64_64bit(msg, DEVLINK_ATTR_STATS_RX_PACKETS, packets, DEVLINK_ATTR_PAD) ||
	    nla_put_u64_64bit(msg, DEVLINK_ATTR_STATS_RX_BYTES, bytes, DEVLINK_ATTR_PAD)) {
		nla_nest_cancel(msg, nest);
		return -EMSGSIZE;
	}
	nla_nest_end(msg, nest);
	return 0;
}

// The kinds of object: how each is put in a message and sent.
struct kind {
	u8 get, nw, del;
	int (*put)(struct sk_buff *msg, struct devlink *devlink, void *item);
	size_t list_off;
};

int trap_put(struct sk_buff *msg, struct devlink *devlink, void *p)
{
	auto *t = static_cast<struct devlink_trap_item *>(p);
	const struct devlink_trap *trap = t->trap;
	if (nla_put_string(msg, DEVLINK_ATTR_TRAP_GROUP_NAME, t->group_item->group->name) ||
	    nla_put_string(msg, DEVLINK_ATTR_TRAP_NAME, trap->name) ||
	    nla_put_u8(msg, DEVLINK_ATTR_TRAP_TYPE, trap->type) ||
	    (trap->generic && nla_put_flag(msg, DEVLINK_ATTR_TRAP_GENERIC)) ||
	    nla_put_u8(msg, DEVLINK_ATTR_TRAP_ACTION, t->action))
		return -EMSGSIZE;
	struct nlattr *md = nla_nest_start(msg, DEVLINK_ATTR_TRAP_METADATA);
	if (!md)
		return -EMSGSIZE;
	if (((trap->metadata_cap & DEVLINK_TRAP_METADATA_TYPE_F_IN_PORT) &&
	     nla_put_flag(msg, DEVLINK_ATTR_TRAP_METADATA_TYPE_IN_PORT)) ||
	    ((trap->metadata_cap & DEVLINK_TRAP_METADATA_TYPE_F_FA_COOKIE) &&
	     nla_put_flag(msg, DEVLINK_ATTR_TRAP_METADATA_TYPE_FA_COOKIE)))
		return -EMSGSIZE;
	nla_nest_end(msg, md);
	(void)devlink;
	return stats_put(msg, &t->stats);
}

int group_put(struct sk_buff *msg, struct devlink *, void *p)
{
	auto *g = static_cast<struct devlink_trap_group_item *>(p);
	if (nla_put_string(msg, DEVLINK_ATTR_TRAP_GROUP_NAME, g->group->name) ||
	    (g->group->generic && nla_put_flag(msg, DEVLINK_ATTR_TRAP_GENERIC)) ||
	    (g->policer_item && nla_put_u32(msg, DEVLINK_ATTR_TRAP_POLICER_ID, g->policer_item->policer->id)))
		return -EMSGSIZE;
	return stats_put(msg, &g->stats);
}

int policer_put(struct sk_buff *msg, struct devlink *devlink, void *p)
{
	auto *pi = static_cast<struct devlink_trap_policer_item *>(p);
	if (nla_put_u32(msg, DEVLINK_ATTR_TRAP_POLICER_ID, pi->policer->id) ||
	    nla_put_u64_64bit(msg, DEVLINK_ATTR_TRAP_POLICER_RATE, pi->rate, DEVLINK_ATTR_PAD) ||
	    nla_put_u64_64bit(msg, DEVLINK_ATTR_TRAP_POLICER_BURST, pi->burst, DEVLINK_ATTR_PAD))
		return -EMSGSIZE;
	if (!devlink->ops->trap_policer_counter_get)
		return 0;
	u64 drops;
	int err = devlink->ops->trap_policer_counter_get(devlink, pi->policer, &drops);
	if (err)
		return err;
	struct nlattr *nest = nla_nest_start(msg, DEVLINK_ATTR_STATS);
	if (!nest)
		return -EMSGSIZE;
	if (nla_put_u64_64bit(msg, DEVLINK_ATTR_STATS_RX_DROPPED, drops, DEVLINK_ATTR_PAD))
		return -EMSGSIZE;
	nla_nest_end(msg, nest);
	return 0;
}

constexpr kind trap_kind = {DEVLINK_CMD_TRAP_GET, DEVLINK_CMD_TRAP_NEW, DEVLINK_CMD_TRAP_DEL, trap_put,
			    offsetof(struct devlink, trap_list)};
constexpr kind group_kind = {DEVLINK_CMD_TRAP_GROUP_GET, DEVLINK_CMD_TRAP_GROUP_NEW, DEVLINK_CMD_TRAP_GROUP_DEL,
			     group_put, offsetof(struct devlink, trap_group_list)};
constexpr kind policer_kind = {DEVLINK_CMD_TRAP_POLICER_GET, DEVLINK_CMD_TRAP_POLICER_NEW, DEVLINK_CMD_TRAP_POLICER_DEL,
			       policer_put, offsetof(struct devlink, trap_policer_list)};

int fill(struct sk_buff *msg, struct devlink *devlink, const kind &k, void *item, u8 cmd, u32 portid, u32 seq,
	 int flags)
{
	void *hdr = devlink_genlmsg_put(msg, portid, seq, flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	int err = devlink_nl_put_handle(msg, devlink);
	if (!err)
		err = k.put(msg, devlink, item);
	if (err) {
		genlmsg_cancel(msg, hdr);
		return err;
	}
	genlmsg_end(msg, hdr);
	return 0;
}

void notify(struct devlink *devlink, const kind &k, void *item, u8 cmd)
{
	WARN_ON_ONCE(cmd != k.nw && cmd != k.del);
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return;
	devlink_notify_filled(devlink, msg, fill(msg, devlink, k, item, cmd, 0, 0, 0));
}

int reply(struct genl_info *info, struct devlink *devlink, const kind &k, void *item)
{
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	return devlink_reply_filled(info, msg, fill(msg, devlink, k, item, k.nw, info->snd_portid, info->snd_seq, 0));
}

// Every object of the kind of every instance in the socket's namespace.
int dump(struct sk_buff *msg, struct netlink_callback *cb, const kind &k)
{
	int start = int(cb->args[0]), idx = 0;
	struct net *net = sock_net(cb->skb->sk);
	ovrin::mutex_guard g(devlink_mutex);
	struct devlink *devlink;
	list_for_each_entry(devlink, &devlink_list, list) {
		if (!net_eq(devlink_net(devlink), net))
			continue;
		ovrin::mutex_guard il(devlink->lock);
		auto *head = reinterpret_cast<struct list_head *>(reinterpret_cast<char *>(devlink) + k.list_off);
		for (struct list_head *pos = head->next; pos != head; pos = pos->next) {
			if (idx < start) {
				idx++;
				continue;
			}
			// Each item's list entry is its first member.
			if (fill(msg, devlink, k, pos, k.nw, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
				 NLM_F_MULTI))
				goto out;
			idx++;
		}
	}
out:
	cb->args[0] = idx;
	return int(msg->len);
}

bool list_has(struct devlink *devlink, const kind &k)
{
	return !list_empty(reinterpret_cast<struct list_head *>(reinterpret_cast<char *>(devlink) + k.list_off));
}

// The trap, group or policer a request names; none (with the extended
// acknowledgement's text) when the device did not register it.
struct devlink_trap_item *requested_trap(struct devlink *devlink, struct genl_info *info)
{
	struct nlattr *a = info->attrs[DEVLINK_ATTR_TRAP_NAME];
	struct devlink_trap_item *t = a ? trap_by_name(devlink, static_cast<const char *>(nla_data(a))) : nullptr;
	if (!t)
		NL_SET_ERR_MSG(info->extack, "devlink: Device did not register this trap");
	return t;
}

struct devlink_trap_group_item *requested_group(struct devlink *devlink, struct genl_info *info)
{
	struct nlattr *a = info->attrs[DEVLINK_ATTR_TRAP_GROUP_NAME];
	struct devlink_trap_group_item *g =
		a ? group_by_name(devlink, static_cast<const char *>(nla_data(a))) : nullptr;
	if (!g)
		NL_SET_ERR_MSG(info->extack, "devlink: Device did not register this trap group");
	return g;
}

struct devlink_trap_policer_item *requested_policer(struct devlink *devlink, struct genl_info *info)
{
	struct nlattr *a = info->attrs[DEVLINK_ATTR_TRAP_POLICER_ID];
	struct devlink_trap_policer_item *p = a ? policer_by_id(devlink, nla_get_u32(a)) : nullptr;
	if (!p)
		NL_SET_ERR_MSG(info->extack, "devlink: Device did not register this trap policer");
	return p;
}

// A get request of one object of the kind: the one the request names.
template <typename Item>
int get_one(struct genl_info *info, const kind &k, Item *(*requested)(struct devlink *, struct genl_info *))
{
	struct devlink *devlink = devlink_info_devlink(info);
	if (!list_has(devlink, k))
		return -EOPNOTSUPP;
	Item *item = requested(devlink, info);
	if (!item)
		return -ENOENT;
	return reply(info, devlink, k, item);
}

int action_set(struct devlink *devlink, struct devlink_trap_item *t, enum devlink_trap_action action,
	       struct netlink_ext_ack *extack)
{
	if (t->trap->type != DEVLINK_TRAP_TYPE_DROP && t->action != action) {
		NL_SET_ERR_MSG(extack, "devlink: Cannot change action of non-drop traps. Skipping");
		return 0;
	}
	int err = devlink->ops->trap_action_set(devlink, t->trap, action, extack);
	if (err)
		return err;
	t->action = action;
	return 0;
}

// The action of a request: 0 with none, 1 with one, or -EINVAL.
int parse_action(struct genl_info *info, enum devlink_trap_action *action)
{
	struct nlattr *a = info->attrs[DEVLINK_ATTR_TRAP_ACTION];
	if (!a)
		return 0;
	u8 v = nla_get_u8(a);
	if (v > DEVLINK_TRAP_ACTION_MIRROR) {
		NL_SET_ERR_MSG(info->extack, "devlink: Invalid trap action");
		return -EINVAL;
	}
	*action = static_cast<enum devlink_trap_action>(v);
	return 1;
}

// Each of these takes back count entries of an array, last first, under
// the instance lock; an entry not registered warns (once) and is passed
// over.
void policers_unregister(struct devlink *devlink, const void *array, size_t count)
{
	auto *policers = static_cast<const struct devlink_trap_policer *>(array);
	for (size_t i = count; i-- > 0;) {
		struct devlink_trap_policer_item *p = policer_by_id(devlink, policers[i].id);
		if (WARN_ON_ONCE(!p))
			continue;
		notify(devlink, policer_kind, p, DEVLINK_CMD_TRAP_POLICER_DEL);
		list_del(&p->list);
		if (devlink->ops->trap_policer_fini)
			devlink->ops->trap_policer_fini(devlink, p->policer);
		kfree(p);
	}
}

void groups_unregister(struct devlink *devlink, const void *array, size_t count)
{
	auto *groups = static_cast<const struct devlink_trap_group *>(array);
	for (size_t i = count; i-- > 0;) {
		struct devlink_trap_group_item *g = group_by_name(devlink, groups[i].name);
		if (WARN_ON_ONCE(!g))
			continue;
		notify(devlink, group_kind, g, DEVLINK_CMD_TRAP_GROUP_DEL);
		list_del(&g->list);
		kfree(g);
	}
}

// Every trap is set to drop first, and no report may still use a trap
// context when they go.
void traps_unregister(struct devlink *devlink, const void *array, size_t count)
{
	auto *traps = static_cast<const struct devlink_trap *>(array);
	for (size_t i = count; i-- > 0;) {
		struct devlink_trap_item *t = trap_by_name(devlink, traps[i].name);
		if (WARN_ON_ONCE(!t))
			continue;
		devlink->ops->trap_action_set(devlink, t->trap, DEVLINK_TRAP_ACTION_DROP, nullptr);
		t->action = DEVLINK_TRAP_ACTION_DROP;
	}
	synchronize_rcu();
	for (size_t i = count; i-- > 0;) {
		struct devlink_trap_item *t = trap_by_name(devlink, traps[i].name);
		if (!t)
			continue;
		notify(devlink, trap_kind, t, DEVLINK_CMD_TRAP_DEL);
		list_del(&t->list);
		if (devlink->ops->trap_fini)
			devlink->ops->trap_fini(devlink, t->trap, t);
		kfree(t);
	}
}

int policer_register(struct devlink *devlink, const void *what, void *)
{
	auto *policer = static_cast<const struct devlink_trap_policer *>(what);
	if (WARN_ON(!policer->id || policer->max_rate < policer->min_rate || policer->max_burst < policer->min_burst))
		return -EINVAL;
	if (policer_by_id(devlink, policer->id))
		return -EEXIST;
	auto *p = static_cast<struct devlink_trap_policer_item *>(
		kzalloc(sizeof(struct devlink_trap_policer_item), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	p->policer = policer;
	p->rate = policer->init_rate;
	p->burst = policer->init_burst;
	if (devlink->ops->trap_policer_init) {
		int err = devlink->ops->trap_policer_init(devlink, policer);
		if (err) {
			kfree(p);
			return err;
		}
	}
	list_add_tail(&p->list, &devlink->trap_policer_list);
	notify(devlink, policer_kind, p, DEVLINK_CMD_TRAP_POLICER_NEW);
	return 0;
}

int group_register(struct devlink *devlink, const void *what, void *)
{
	auto *group = static_cast<const struct devlink_trap_group *>(what);
	int generic = name_index(generic_group_names, DEVLINK_TRAP_GROUP_GENERIC_ID_MAX + 1, group->name);
	if (group->generic) {
		if (group->id > DEVLINK_TRAP_GROUP_GENERIC_ID_MAX || generic != int(group->id))
			return -EINVAL;
	} else {
		if (group->id <= DEVLINK_TRAP_GROUP_GENERIC_ID_MAX)
			return -EINVAL;
		if (generic >= 0)
			return -EEXIST;
	}
	if (group_by_name(devlink, group->name))
		return -EEXIST;
	auto *g = static_cast<struct devlink_trap_group_item *>(
		kzalloc(sizeof(struct devlink_trap_group_item), GFP_KERNEL));
	if (!g)
		return -ENOMEM;
	g->group = group;
	int err = 0;
	if (group->init_policer_id) {
		g->policer_item = policer_by_id(devlink, group->init_policer_id);
		if (WARN_ON_ONCE(!g->policer_item))
			err = -EINVAL;
	}
	if (!err && devlink->ops->trap_group_init)
		err = devlink->ops->trap_group_init(devlink, group);
	if (err) {
		kfree(g);
		return err;
	}
	list_add_tail(&g->list, &devlink->trap_group_list);
	notify(devlink, group_kind, g, DEVLINK_CMD_TRAP_GROUP_NEW);
	return 0;
}

int trap_register(struct devlink *devlink, const void *what, void *priv)
{
	auto *trap = static_cast<const struct devlink_trap *>(what);
	if (!trap || !trap->name)
		return -EINVAL;
	int generic = name_index(generic_trap_names, DEVLINK_TRAP_GENERIC_ID_MAX + 1, trap->name);
	if (trap->generic) {
		if (trap->id > DEVLINK_TRAP_GENERIC_ID_MAX || generic != int(trap->id) ||
		    trap->type != generic_trap_type(trap->id))
			return -EINVAL;
	} else {
		if (trap->id <= DEVLINK_TRAP_GENERIC_ID_MAX)
			return -EINVAL;
		if (generic >= 0)
			return -EEXIST;
	}
	if (trap_by_name(devlink, trap->name))
		return -EEXIST;
	auto *t = static_cast<struct devlink_trap_item *>(kzalloc(sizeof(struct devlink_trap_item), GFP_KERNEL));
	if (!t)
		return -ENOMEM;
	t->trap = trap;
	t->action = trap->init_action;
	t->priv = priv;
	t->group_item = group_by_id(devlink, trap->init_group_id);
	int err = WARN_ON_ONCE(!t->group_item) ? -EINVAL : devlink->ops->trap_init(devlink, trap, t);
	if (err) {
		kfree(t);
		return err;
	}
	list_add_tail(&t->list, &devlink->trap_list);
	notify(devlink, trap_kind, t, DEVLINK_CMD_TRAP_NEW);
	return 0;
}

// Registers count entries of an array under the instance lock; the first
// failure takes back the entries before it and is returned.
int batch(struct devlink *devlink, const void *array, size_t count, size_t size,
	  int (*reg)(struct devlink *, const void *, void *), void (*unreg)(struct devlink *, const void *, size_t),
	  void *priv)
{
	ovrin::mutex_guard g(devlink->lock);
	for (size_t i = 0; i < count; i++) {
		int err = reg(devlink, static_cast<const char *>(array) + i * size, priv);
		if (err) {
			unreg(devlink, array, i);
			return err;
		}
	}
	return 0;
}

void stats_add(struct devlink_stats *s, unsigned int len)
{
	ovrin::irq_save_guard g;
	s->rx_bytes += len;
	s->rx_packets++;
}

} // namespace

extern "C" {

int devlink_trap_policers_register(struct devlink *devlink, const struct devlink_trap_policer *policers,
				   size_t policers_count)
{
	return batch(devlink, policers, policers_count, sizeof *policers, policer_register, policers_unregister,
		     nullptr);
}
EXPORT_SYMBOL(devlink_trap_policers_register);

void devlink_trap_policers_unregister(struct devlink *devlink, const struct devlink_trap_policer *policers,
				      size_t policers_count)
{
	ovrin::mutex_guard g(devlink->lock);
	policers_unregister(devlink, policers, policers_count);
}
EXPORT_SYMBOL(devlink_trap_policers_unregister);

int devlink_trap_groups_register(struct devlink *devlink, const struct devlink_trap_group *groups, size_t groups_count)
{
	return batch(devlink, groups, groups_count, sizeof *groups, group_register, groups_unregister, nullptr);
}
EXPORT_SYMBOL(devlink_trap_groups_register);

void devlink_trap_groups_unregister(struct devlink *devlink, const struct devlink_trap_group *groups,
				    size_t groups_count)
{
	ovrin::mutex_guard g(devlink->lock);
	groups_unregister(devlink, groups, groups_count);
}
EXPORT_SYMBOL(devlink_trap_groups_unregister);

int devlink_traps_register(struct devlink *devlink, const struct devlink_trap *traps, size_t traps_count, void *priv)
{
	if (!devlink->ops->trap_init || !devlink->ops->trap_action_set)
		return -EINVAL;
	return batch(devlink, traps, traps_count, sizeof *traps, trap_register, traps_unregister, priv);
}
EXPORT_SYMBOL(devlink_traps_register);

void devlink_traps_unregister(struct devlink *devlink, const struct devlink_trap *traps, size_t traps_count)
{
	ovrin::mutex_guard g(devlink->lock);
	traps_unregister(devlink, traps, traps_count);
}
EXPORT_SYMBOL(devlink_traps_unregister);

void devlink_trap_report(struct devlink *devlink, struct sk_buff *skb, void *trap_ctx,
			 struct devlink_port *in_devlink_port, const struct flow_action_cookie *fa_cookie)
{
	auto *t = static_cast<struct devlink_trap_item *>(trap_ctx);
	stats_add(&t->stats, skb->len);
	stats_add(&t->group_item->stats, skb->len);
	if (!trace_event_listened(devlink_trap_report))
		return;
	struct devlink_trap_metadata md = {};
	md.trap_name = t->trap->name;
	md.trap_group_name = t->group_item->group->name;
	md.fa_cookie = fa_cookie;
	md.trap_type = t->trap->type;
	if (in_devlink_port && in_devlink_port->type == DEVLINK_PORT_TYPE_ETH)
		md.input_dev = static_cast<struct net_device *>(in_devlink_port->type_dev);
	__traceiter_devlink_trap_report(devlink, skb, &md);
}
EXPORT_SYMBOL(devlink_trap_report);

void *devlink_trap_ctx_priv(void *trap_ctx)
{
	return static_cast<struct devlink_trap_item *>(trap_ctx)->priv;
}
EXPORT_SYMBOL(devlink_trap_ctx_priv);

int devlink_nl_cmd_trap_get_doit(struct sk_buff *, struct genl_info *info)
{
	return get_one(info, trap_kind, requested_trap);
}

int devlink_nl_cmd_trap_get_dumpit(struct sk_buff *msg, struct netlink_callback *cb)
{
	return dump(msg, cb, trap_kind);
}

int devlink_nl_cmd_trap_group_get_doit(struct sk_buff *, struct genl_info *info)
{
	return get_one(info, group_kind, requested_group);
}

int devlink_nl_cmd_trap_group_get_dumpit(struct sk_buff *msg, struct netlink_callback *cb)
{
	return dump(msg, cb, group_kind);
}

int devlink_nl_cmd_trap_policer_get_doit(struct sk_buff *, struct genl_info *info)
{
	return get_one(info, policer_kind, requested_policer);
}

int devlink_nl_cmd_trap_policer_get_dumpit(struct sk_buff *msg, struct netlink_callback *cb)
{
	return dump(msg, cb, policer_kind);
}

int devlink_nl_cmd_trap_set_doit(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	if (!list_has(devlink, trap_kind))
		return -EOPNOTSUPP;
	struct devlink_trap_item *t = requested_trap(devlink, info);
	if (!t)
		return -ENOENT;
	enum devlink_trap_action action;
	int n = parse_action(info, &action);
	return n <= 0 ? n : action_set(devlink, t, action, info->extack);
}

int devlink_nl_cmd_trap_group_set_doit(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	if (!list_has(devlink, group_kind))
		return -EOPNOTSUPP;
	struct devlink_trap_group_item *g = requested_group(devlink, info);
	if (!g)
		return -ENOENT;
	enum devlink_trap_action action;
	int n = parse_action(info, &action);
	if (n < 0)
		return n;
	bool modified = n > 0;
	struct devlink_trap_item *t;
	if (n && devlink->ops->trap_group_action_set) {
		int err = devlink->ops->trap_group_action_set(devlink, g->group, action, info->extack);
		if (err)
			return err;
		list_for_each_entry(t, &devlink->trap_list, list)
			if (t->group_item == g && (t->trap->type == DEVLINK_TRAP_TYPE_DROP || t->action == action))
				t->action = action;
	} else if (n) {
		list_for_each_entry(t, &devlink->trap_list, list) {
			if (t->group_item != g)
				continue;
			int err = action_set(devlink, t, action, info->extack);
			if (err)
				return err;
		}
	}
	struct nlattr *pa = info->attrs[DEVLINK_ATTR_TRAP_POLICER_ID];
	if (!pa)
		return 0;
	int err = 0;
	struct devlink_trap_policer_item *p = nullptr;
	u32 id = nla_get_u32(pa);
	if (!devlink->ops->trap_group_set)
		err = -EOPNOTSUPP;
	else if (id && !(p = policer_by_id(devlink, id))) {
		NL_SET_ERR_MSG(info->extack, "devlink: Device did not register this trap policer");
		err = -ENOENT;
	} else
		err = devlink->ops->trap_group_set(devlink, g->group, p ? p->policer : nullptr, info->extack);
	if (!err) {
		g->policer_item = p;
		return 0;
	}
	if (modified)
		NL_SET_ERR_MSG(info->extack, "devlink: Trap group set failed, but some changes were committed already");
	return err;
}

int devlink_nl_cmd_trap_policer_set_doit(struct sk_buff *, struct genl_info *info)
{
	auto *devlink = static_cast<struct devlink *>(info->user_ptr[0]);
	if (!list_has(devlink, policer_kind) || !devlink->ops->trap_policer_set)
		return -EOPNOTSUPP;
	struct devlink_trap_policer_item *p = requested_policer(devlink, info);
	if (!p)
		return -ENOENT;
	u64 rate = p->rate, burst = p->burst;
	if (info->attrs[DEVLINK_ATTR_TRAP_POLICER_RATE])
		rate = nla_get_u64(info->attrs[DEVLINK_ATTR_TRAP_POLICER_RATE]);
	if (info->attrs[DEVLINK_ATTR_TRAP_POLICER_BURST])
		burst = nla_get_u64(info->attrs[DEVLINK_ATTR_TRAP_POLICER_BURST]);
	const struct devlink_trap_policer *pol = p->policer;
	const char *why = rate < pol->min_rate	   ? "devlink: Policer rate lower than limit"
			  : rate > pol->max_rate   ? "devlink: Policer rate higher than limit"
			  : burst < pol->min_burst ? "devlink: Policer burst size lower than limit"
			  : burst > pol->max_burst ? "devlink: Policer burst size higher than limit"
						   : nullptr;
	if (why) {
		NL_SET_ERR_MSG(info->extack, why);
		return -EINVAL;
	}
	int err = devlink->ops->trap_policer_set(devlink, pol, rate, burst, info->extack);
	if (err)
		return err;
	p->rate = rate;
	p->burst = burst;
	return 0;
}

} // extern "C"
