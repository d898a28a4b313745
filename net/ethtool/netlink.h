// Inside the ethtool netlink family: the parsed request and reply heads,
// the table of operations each GET request is run by, the routines the
// requests share and the tables of every request.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ethtool.h>
#include <ovrin/genetlink.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <uapi/ovrin/ethtool_netlink.h>
#include "bitset.h"

// The common head of every request's parsed form.
struct ethnl_req_info {
	struct net_device *dev;
	u32 flags;
};

// The common head of every reply's data.
struct ethnl_reply_data {
	struct net_device *dev;
};

struct ethnl_request_ops {
	u8 request_cmd;
	u8 reply_cmd;
	u16 hdr_attr;
	unsigned int req_info_size;
	unsigned int reply_data_size;
	bool allow_nodev_do;
	int (*parse_request)(struct ethnl_req_info *req, struct nlattr **tb, struct netlink_ext_ack *extack);
	// Gathers the driver's data under the routing-netlink lock; info is
	// null for dumps and notifications.
	int (*prepare_data)(const struct ethnl_req_info *req, struct ethnl_reply_data *data, struct genl_info *info);
	int (*reply_size)(const struct ethnl_req_info *req, const struct ethnl_reply_data *data);
	int (*fill_reply)(struct sk_buff *skb, const struct ethnl_req_info *req, const struct ethnl_reply_data *data);
	void (*cleanup_data)(struct ethnl_reply_data *data);
};

// The largest reply header: the nest, the index and a 16-byte name.
#define ETHNL_REPLY_HEADER_SIZE 32

inline bool ethnl_compact(const struct ethnl_req_info *req)
{
	return req->flags & ETHTOOL_FLAG_COMPACT_BITSETS;
}

extern const struct nla_policy ethnl_header_policy[ETHTOOL_A_HEADER_MAX + 1];
extern const struct nla_policy ethnl_header_policy_stats[ETHTOOL_A_HEADER_MAX + 1];
extern struct genl_family ethtool_genl_family;

constexpr struct nla_policy ethnl_nest(const struct nla_policy *p, u16 max)
{
	struct nla_policy e = ovrin::pol(NLA_NESTED, max);
	e.nested_policy = p;
	return e;
}
constexpr struct nla_policy ethnl_header_nest()
{
	return ethnl_nest(ethnl_header_policy, ETHTOOL_A_HEADER_MAX);
}

// The policies of the SET requests.
extern const struct nla_policy ethnl_linkinfo_set_policy[ETHTOOL_A_LINKINFO_TP_MDIX_CTRL + 1];
extern const struct nla_policy ethnl_linkmodes_set_policy[ETHTOOL_A_LINKMODES_MASTER_SLAVE_CFG + 1];
extern const struct nla_policy ethnl_debug_set_policy[ETHTOOL_A_DEBUG_MSGMASK + 1];
extern const struct nla_policy ethnl_wol_set_policy[ETHTOOL_A_WOL_SOPASS + 1];
extern const struct nla_policy ethnl_features_set_policy[ETHTOOL_A_FEATURES_WANTED + 1];
extern const struct nla_policy ethnl_privflags_set_policy[ETHTOOL_A_PRIVFLAGS_FLAGS + 1];
extern const struct nla_policy ethnl_rings_set_policy[ETHTOOL_A_RINGS_TX + 1];
extern const struct nla_policy ethnl_channels_set_policy[ETHTOOL_A_CHANNELS_COMBINED_COUNT + 1];
extern const struct nla_policy ethnl_coalesce_set_policy[ETHTOOL_A_COALESCE_MAX + 1];
extern const struct nla_policy ethnl_pause_set_policy[ETHTOOL_A_PAUSE_TX + 1];
extern const struct nla_policy ethnl_eee_set_policy[ETHTOOL_A_EEE_TX_LPI_TIMER + 1];
extern const struct nla_policy ethnl_cable_test_act_policy[ETHTOOL_A_CABLE_TEST_MAX + 1];
extern const struct nla_policy ethnl_cable_test_tdr_act_policy[ETHTOOL_A_CABLE_TEST_TDR_MAX + 1];

extern const struct ethnl_request_ops ethnl_strset_request_ops, ethnl_linkinfo_request_ops, ethnl_linkmodes_request_ops,
	ethnl_linkstate_request_ops, ethnl_debug_request_ops, ethnl_wol_request_ops, ethnl_features_request_ops,
	ethnl_privflags_request_ops, ethnl_rings_request_ops, ethnl_channels_request_ops, ethnl_coalesce_request_ops,
	ethnl_pause_request_ops, ethnl_eee_request_ops, ethnl_tsinfo_request_ops;

__BEGIN_DECLS
int ethnl_parse_header_dev_get(struct ethnl_req_info *req, const struct nlattr *header, struct net *net,
			       struct netlink_ext_ack *extack, bool require_dev);
int ethnl_fill_reply_header(struct sk_buff *skb, struct net_device *dev, u16 attrtype);
struct sk_buff *ethnl_reply_init(size_t payload, struct net_device *dev, u8 cmd, u16 hdr_attr, struct genl_info *info,
				 void **ehdrp);
void *ethnl_dump_put(struct sk_buff *skb, struct netlink_callback *cb, u8 cmd);
void *ethnl_bcastmsg_put(struct sk_buff *skb, u8 cmd);
int ethnl_multicast(struct sk_buff *skb, struct net_device *dev);
int ethnl_ops_begin(struct net_device *dev);
void ethnl_ops_complete(struct net_device *dev);
void ethnl_update_u32(u32 *dst, const struct nlattr *attr, bool *mod);
void ethnl_update_u8(u8 *dst, const struct nlattr *attr, bool *mod);
void ethnl_update_bool32(u32 *dst, const struct nlattr *attr, bool *mod);
void ethnl_update_binary(void *dst, unsigned int len, const struct nlattr *attr, bool *mod);

int ethnl_default_doit(struct sk_buff *skb, struct genl_info *info);
int ethnl_default_start(struct netlink_callback *cb);
int ethnl_default_dumpit(struct sk_buff *skb, struct netlink_callback *cb);
int ethnl_default_done(struct netlink_callback *cb);

int ethnl_set_linkinfo(struct sk_buff *skb, struct genl_info *info);
int ethnl_set_linkmodes(struct sk_buff *skb, struct genl_info *info);
int ethnl_set_debug(struct sk_buff *skb, struct genl_info *info);
int ethnl_set_wol(struct sk_buff *skb, struct genl_info *info);
int ethnl_set_features(struct sk_buff *skb, struct genl_info *info);
int ethnl_set_privflags(struct sk_buff *skb, struct genl_info *info);
int ethnl_set_rings(struct sk_buff *skb, struct genl_info *info);
int ethnl_set_channels(struct sk_buff *skb, struct genl_info *info);
int ethnl_set_coalesce(struct sk_buff *skb, struct genl_info *info);
int ethnl_set_pause(struct sk_buff *skb, struct genl_info *info);
int ethnl_set_eee(struct sk_buff *skb, struct genl_info *info);

// Cable tests: the two starts, and the notification of a test begun
// (type cmd) on "monitor".
int ethnl_act_cable_test(struct sk_buff *skb, struct genl_info *info);
int ethnl_act_cable_test_tdr(struct sk_buff *skb, struct genl_info *info);
void ethnl_cable_test_started(struct phy_device *phydev, u8 cmd);

int ethnl_tunnel_info_doit(struct sk_buff *skb, struct genl_info *info);
int ethnl_tunnel_info_start(struct netlink_callback *cb);
int ethnl_tunnel_info_dumpit(struct sk_buff *skb, struct netlink_callback *cb);
int ethnl_tunnel_info_fill_reply(const struct ethnl_req_info *req, struct sk_buff *skb);

int ethnl_get_priv_flags_info(struct net_device *dev, u32 *count, const char (**names)[ETH_GSTRING_LEN]);
__END_DECLS

// The table of a GET request whose request info is the common head and
// whose header is attribute 1.
#define ETHNL_GET(name, req, reply, size, cleanup)                        \
	constexpr struct ethnl_request_ops ethnl_##name##_request_ops = { \
		.request_cmd = (req),                                     \
		.reply_cmd = (reply),                                     \
		.hdr_attr = 1,                                            \
		.req_info_size = sizeof(struct ethnl_req_info),           \
		.reply_data_size = sizeof(size),                          \
		.allow_nodev_do = false,                                  \
		.parse_request = nullptr,                                 \
		.prepare_data = name##_prepare_data,                      \
		.reply_size = name##_reply_size,                          \
		.fill_reply = name##_fill_reply,                          \
		.cleanup_data = (cleanup),                                \
	}

namespace ethnl {
// A SET request's device, held from the header's parse to the end, with
// the routing-netlink lock and the driver's bracket around its work.
struct set_request {
	struct ethnl_req_info req = {};
	struct genl_info *info;
	int err;
	bool locked = false, begun = false;

	set_request(struct genl_info *gi, u16 hdr_attr) : info(gi)
	{
		err = ethnl_parse_header_dev_get(&req, gi->attrs[hdr_attr], genl_info_net(gi), gi->extack, true);
	}
	// Takes the lock and opens the driver's bracket: 0 or the error.
	int begin();
	~set_request();
	struct net_device *dev() const { return req.dev; }
	struct netlink_ext_ack *extack() const { return info->extack; }
};
} // namespace ethnl
