// Neighbour messages through a routing-netlink socket, over a table of
// the test's own on a netsim device: adding (create, exclusive, replace),
// a single get, a dump of more entries than one read holds, deleting,
// proxy entries; the neighbour group hearing of each change and of a
// request to resolve; the error table and the administrator rule.
#include "netlink_fixture.h"
#include "core/netdev_fixture.h"

#include <ovrin/err.h>
#include <ovrin/neighbour.h>
#include <uapi/ovrin/neighbour.h>

using namespace nltest;

namespace {

constexpr int FAMILY = 121;

void no_solicit(struct neighbour *, struct sk_buff *)
{
}

void drop_report(struct neighbour *, struct sk_buff *skb)
{
	kfree_skb(skb);
}

const struct neigh_ops ops = {
	.family = FAMILY,
	.solicit = no_solicit,
	.error_report = drop_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

u32 key_hash(const void *pkey, const struct net_device *dev, u32 *rnd)
{
	u32 k;
	memcpy(&k, pkey, sizeof k);
	return (k ^ u32(dev->ifindex)) * *rnd;
}

bool key_eq(const struct neighbour *n, const void *pkey)
{
	return !memcmp(n->primary_key, pkey, 4);
}

int constructor(struct neighbour *n)
{
	n->ops = &ops;
	n->output = n->ops->output;
	return 0;
}

struct neigh_table tbl;

// The table for one case, cleared after it.
struct with_table {
	with_table()
	{
		BUG_ON(neigh_netlink_init());
		tbl = {};
		tbl.family = FAMILY;
		tbl.key_len = 4;
		tbl.protocol = htons(netdevtest::TEST_TYPE);
		tbl.hash = key_hash;
		tbl.key_eq = key_eq;
		tbl.constructor = constructor;
		tbl.id = "ovnlneigh";
		tbl.gc_interval = 3600 * HZ;
		tbl.gc_thresh1 = 1024;
		tbl.gc_thresh2 = 2048;
		tbl.gc_thresh3 = 4096;
		struct neigh_parms *p = &tbl.parms;
		NEIGH_VAR_SET(p, MCAST_PROBES, 3);
		NEIGH_VAR_SET(p, RETRANS_TIME, HZ);
		NEIGH_VAR_SET(p, BASE_REACHABLE_TIME, 30 * HZ);
		NEIGH_VAR_SET(p, DELAY_PROBE_TIME, 5 * HZ);
		NEIGH_VAR_SET(p, GC_STALETIME, 60 * HZ);
		NEIGH_VAR_SET(p, QUEUE_LEN_BYTES, 64 * 1024);
		neigh_table_init(2, &tbl);
	}
	~with_table() { neigh_table_clear(2, &tbl); }
};

constexpr u8 MAC1[ETH_ALEN] = {0x02, 1, 1, 1, 1, 1};
constexpr u8 MAC2[ETH_ALEN] = {0x02, 2, 2, 2, 2, 2};

struct neigh_req : request {
	neigh_req(u16 type, u16 flags, int ifindex, u16 state = 0, u8 ndm_flags = 0, u8 family = FAMILY)
	    : request(type, u16(NLM_F_REQUEST | NLM_F_ACK | flags), &hdr(family, ifindex, state, ndm_flags),
		      sizeof(struct ndmsg))
	{
	}
	static const struct ndmsg &hdr(u8 family, int ifindex, u16 state, u8 flags)
	{
		static struct ndmsg h;
		h = {};
		h.ndm_family = family;
		h.ndm_ifindex = ifindex;
		h.ndm_state = state;
		h.ndm_flags = flags;
		return h;
	}
	neigh_req &dst(u32 key, size_t len = 4)
	{
		attr(NDA_DST, &key, len);
		return *this;
	}
	neigh_req &lladdr(const u8 *a, size_t len = ETH_ALEN)
	{
		attr(NDA_LLADDR, a, len);
		return *this;
	}
};

int talk(const nl_sock &s, request &req)
{
	static replies r;
	return talk(s, req, r);
}

const struct ndmsg *ndm_of(const replies &r, int i)
{
	return static_cast<const struct ndmsg *>(nlmsg_data(r.msg[i]));
}

u32 key_of(const replies &r, int i)
{
	const struct nlattr *a = r.attr(i, sizeof(struct ndmsg), NDA_DST);
	return a ? nla_get_u32(a) : 0;
}

bool lladdr_is(const replies &r, int i, const u8 *mac)
{
	const struct nlattr *a = r.attr(i, sizeof(struct ndmsg), NDA_LLADDR);
	return a && nla_len(a) == ETH_ALEN && !memcmp(nla_data(a), mac, ETH_ALEN);
}

// The extended acknowledgement's text of the last reply ("" without one).
const char *ack_text(const replies &r)
{
	if (!r.n || r.msg[r.n - 1]->nlmsg_type != NLMSG_ERROR)
		return "";
	const struct nlmsghdr *h = r.msg[r.n - 1];
	if (!(h->nlmsg_flags & NLM_F_ACK_TLVS))
		return "";
	auto *e = static_cast<const struct nlmsgerr *>(nlmsg_data(h));
	size_t echoed = (h->nlmsg_flags & NLM_F_CAPPED) ? 0 : e->msg.nlmsg_len - NLMSG_HDRLEN;
	int tail = int(NLMSG_ALIGN(NLMSG_HDRLEN + sizeof(struct nlmsgerr) + echoed));
	auto *tlvs = reinterpret_cast<const struct nlattr *>(reinterpret_cast<const u8 *>(h) + tail);
	const struct nlattr *text = nla_find(tlvs, int(h->nlmsg_len) - tail, NLMSGERR_ATTR_MSG);
	return text ? static_cast<const char *>(nla_data(text)) : "";
}

} // namespace

OVTEST(neigh_netlink, add_get_replace_and_delete_an_entry_with_the_group_told)
{
	socktest::session s;
	with_table table;
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	nl_sock n, listener(NETLINK_ROUTE, RTMGRP_NEIGH);
	ASSERT_TRUE(n.ok() && listener.ok());
	const u32 key = 0x0a000101;
	int idx = dev->ifindex;
	static replies r;

	// Only with create; then not again with exclusive.
	EXPECT_EQ(talk(n, neigh_req(RTM_NEWNEIGH, 0, idx, NUD_PERMANENT).dst(key).lladdr(MAC1)), -ENOENT);
	EXPECT_EQ(talk(n, neigh_req(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, idx, NUD_PERMANENT).dst(key).lladdr(MAC1)),
		  0);
	EXPECT_EQ(talk(n, neigh_req(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, idx, NUD_PERMANENT).dst(key).lladdr(MAC2)),
		  -EEXIST);
	struct neighbour *e = neigh_lookup(&tbl, &key, dev);
	ASSERT_TRUE(e != nullptr);
	EXPECT_EQ(e->nud_state, NUD_PERMANENT);
	// A known address changes only with replace.
	EXPECT_EQ(talk(n, neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, idx, NUD_PERMANENT).dst(key).lladdr(MAC2)), 0);
	EXPECT_EQ(memcmp(e->ha, MAC1, ETH_ALEN), 0);
	EXPECT_EQ(talk(n,
		       neigh_req(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_REPLACE, idx, NUD_PERMANENT).dst(key).lladdr(MAC2)),
		  0);
	EXPECT_EQ(memcmp(e->ha, MAC2, ETH_ALEN), 0);
	neigh_release(e);

	// The single get: the entry as it is now.
	neigh_req get(RTM_GETNEIGH, 0, idx);
	get.dst(key);
	EXPECT_EQ(talk(n, get, r), 0);
	ASSERT_EQ(r.n, 2);
	EXPECT_EQ(r.msg[0]->nlmsg_type, RTM_NEWNEIGH);
	EXPECT_EQ(ndm_of(r, 0)->ndm_family, FAMILY);
	EXPECT_EQ(ndm_of(r, 0)->ndm_ifindex, idx);
	EXPECT_EQ(ndm_of(r, 0)->ndm_state, NUD_PERMANENT);
	EXPECT_EQ(key_of(r, 0), key);
	EXPECT_TRUE(lladdr_is(r, 0, MAC2));
	EXPECT_TRUE(r.attr(0, sizeof(struct ndmsg), NDA_CACHEINFO) != nullptr);

	// Deleted: gone from the table, from gets and from a second delete.
	EXPECT_EQ(talk(n, neigh_req(RTM_DELNEIGH, 0, idx).dst(key)), 0);
	EXPECT_TRUE(neigh_lookup(&tbl, &key, dev) == nullptr);
	EXPECT_EQ(talk(n, get, r), -ENOENT);
	EXPECT_EQ(talk(n, neigh_req(RTM_DELNEIGH, 0, idx).dst(key)), -ENOENT);

	// The group heard: new, the unreplaced and the replaced address (the
	// first), then the failure and the deletion.
	r = {};
	r.read(listener, false);
	ASSERT_TRUE(r.n >= 3);
	EXPECT_EQ(r.msg[0]->nlmsg_type, RTM_NEWNEIGH);
	EXPECT_TRUE(lladdr_is(r, 0, MAC1));
	bool saw_mac2 = false;
	for (int i = 0; i < r.n; i++)
		saw_mac2 |= r.msg[i]->nlmsg_type == RTM_NEWNEIGH && lladdr_is(r, i, MAC2);
	EXPECT_TRUE(saw_mac2);
	EXPECT_EQ(r.msg[r.n - 1]->nlmsg_type, RTM_DELNEIGH);
	EXPECT_EQ(key_of(r, r.n - 1), key);

	// A request for user space to resolve an entry: RTM_GETNEIGH as a request.
	const u32 key2 = 0x0a000102;
	struct neighbour *m = __neigh_create(&tbl, &key2, dev, true);
	ASSERT_TRUE(!IS_ERR(m));
	neigh_app_ns(m);
	r = {};
	r.read(listener, false);
	ASSERT_EQ(r.n, 1);
	EXPECT_EQ(r.msg[0]->nlmsg_type, RTM_GETNEIGH);
	EXPECT_TRUE(r.msg[0]->nlmsg_flags & NLM_F_REQUEST);
	EXPECT_EQ(key_of(r, 0), key2);
	neigh_release(m);
	neigh_ifdown(&tbl, dev);
	netsim::destroy(dev);
}

OVTEST(neigh_netlink, a_dump_over_several_reads_lists_each_entry_once)
{
	socktest::session s;
	with_table table;
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	constexpr int COUNT = 100;
	for (u32 i = 0; i < COUNT; i++) {
		u32 key = 0x0a010000 + i;
		struct neighbour *e = __neigh_create(&tbl, &key, dev, true);
		ASSERT_TRUE(!IS_ERR(e));
		neigh_update(e, MAC1, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
		neigh_release(e);
	}
	nl_sock n;
	ASSERT_TRUE(n.ok());
	static replies r;
	static u8 seen[COUNT];
	// The old bare family header, and the full one strict checking wants.
	for (int strict = 0; strict < 2; strict++) {
		t->context = strict ? "strict" : "bare";
		ASSERT_EQ(n.setopt(SOL_NETLINK, NETLINK_GET_STRICT_CHK, strict), 0);
		memset(seen, 0, sizeof seen);
		struct ndmsg ndm = {};
		ndm.ndm_family = FAMILY;
		request dump(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, &ndm, strict ? sizeof ndm : 1, 5);
		EXPECT_EQ(talk(n, dump, r), 1);
		EXPECT_TRUE(r.reads > 1);
		ASSERT_EQ(r.n, COUNT + 1);
		EXPECT_EQ(r.msg[COUNT]->nlmsg_type, NLMSG_DONE);
		for (int i = 0; i < COUNT; i++) {
			EXPECT_TRUE(r.msg[i]->nlmsg_flags & NLM_F_MULTI);
			u32 k = key_of(r, i) - 0x0a010000;
			ASSERT_TRUE(k < COUNT);
			seen[k]++;
		}
		for (int i = 0; i < COUNT; i++)
			EXPECT_EQ(seen[i], 1);
	}
	// Another family's dump does not list them, nor one for another
	// device; one for theirs does.
	const struct {
		u8 family;
		int ifindex;
		int listed;
	} filters[] = {{FAMILY + 1, 0, 0}, {FAMILY, dev->ifindex + 1000, 0}, {FAMILY, dev->ifindex, COUNT}};
	for (const auto &f : filters) {
		struct ndmsg ndm = {};
		ndm.ndm_family = f.family;
		request dump(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, &ndm, sizeof ndm);
		u32 idx = u32(f.ifindex);
		dump.attr(NDA_IFINDEX, &idx, sizeof idx);
		EXPECT_EQ(talk(n, dump, r), 1);
		EXPECT_EQ(r.n, f.listed + 1);
	}
	neigh_ifdown(&tbl, dev);
	netsim::destroy(dev);
}

OVTEST(neigh_netlink, proxy_entries_are_added_listed_and_deleted)
{
	socktest::session s;
	with_table table;
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	nl_sock n;
	ASSERT_TRUE(n.ok());
	const u32 key = 0x0a000201;
	int idx = dev->ifindex;
	EXPECT_EQ(talk(n, neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, idx, 0, NTF_PROXY).dst(key)), 0);
	EXPECT_TRUE(pneigh_lookup(&tbl, &init_net, &key, dev, 0) != nullptr);
	static replies r;
	struct ndmsg ndm = {};
	ndm.ndm_family = FAMILY;
	ndm.ndm_flags = NTF_PROXY;
	request dump(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, &ndm, sizeof ndm);
	EXPECT_EQ(talk(n, dump, r), 1);
	ASSERT_EQ(r.n, 2);
	EXPECT_TRUE(ndm_of(r, 0)->ndm_flags & NTF_PROXY);
	EXPECT_EQ(key_of(r, 0), key);
	EXPECT_EQ(ndm_of(r, 0)->ndm_ifindex, idx);
	EXPECT_EQ(talk(n, neigh_req(RTM_GETNEIGH, 0, idx, 0, NTF_PROXY).dst(key)), 0);
	EXPECT_EQ(talk(n, neigh_req(RTM_DELNEIGH, 0, idx, 0, NTF_PROXY).dst(key)), 0);
	EXPECT_TRUE(pneigh_lookup(&tbl, &init_net, &key, dev, 0) == nullptr);
	EXPECT_EQ(talk(n, neigh_req(RTM_DELNEIGH, 0, idx, 0, NTF_PROXY).dst(key)), -ENOENT);
	neigh_ifdown(&tbl, dev);
	netsim::destroy(dev);
}

OVTEST(neigh_netlink, bad_requests_and_missing_rights_change_nothing)
{
	socktest::session s;
	with_table table;
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	nl_sock n;
	ASSERT_TRUE(n.ok());
	ASSERT_EQ(n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1), 0);
	const int idx = dev->ifindex;
	const u32 key = 0x0a000301;
	static replies r;
	struct row {
		const char *what;
		neigh_req req;
		int error;
		const char *text;
	};
	static row rows[] = {
		{"no address", neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, idx, NUD_PERMANENT), -EINVAL,
		 "Network address not specified"},
		{"no such device", neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, 9999, NUD_PERMANENT), -ENODEV, ""},
		{"no table", neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, idx, NUD_PERMANENT, 0, FAMILY + 1), -EAFNOSUPPORT,
		 ""},
		{"short key", neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, idx, NUD_PERMANENT), -EINVAL,
		 "Invalid network address"},
		{"short address", neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, idx, NUD_PERMANENT), -EINVAL,
		 "Invalid link address"},
		{"no device", neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, 0, NUD_PERMANENT), -EINVAL, "Device not specified"},
		{"valid state without address", neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, idx, NUD_PERMANENT), -EINVAL, ""},
		{"no device to delete from", neigh_req(RTM_DELNEIGH, 0, 0), -EINVAL, "Device not specified"},
		{"state beyond a byte", neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, idx, 0x100), -EINVAL,
		 "Invalid neighbour state"},
	};
	rows[1].req.dst(key).lladdr(MAC1);
	rows[2].req.dst(key).lladdr(MAC1);
	rows[3].req.dst(key, 2).lladdr(MAC1);
	rows[4].req.dst(key).lladdr(MAC1, 3);
	rows[5].req.dst(key).lladdr(MAC1);
	rows[6].req.dst(key);
	rows[7].req.dst(key);
	rows[8].req.dst(key).lladdr(MAC1);
	for (row &row : rows) {
		t->context = row.what;
		EXPECT_EQ(talk(n, row.req, r), row.error);
		if (row.text[0])
			EXPECT_STREQ(ack_text(r), row.text);
	}
	// Nothing was made by any of them (not even by the one that failed
	// only in the update).
	EXPECT_TRUE(neigh_lookup(&tbl, &key, dev) == nullptr);
	t->context = nullptr;
	struct neighbour *e;

	// New and del need the administrator, get does not.
	ASSERT_EQ(talk(n, neigh_req(RTM_NEWNEIGH, NLM_F_CREATE, idx, NUD_PERMANENT).dst(key).lladdr(MAC1)), 0);
	{
		no_cap denied(CAP_NET_ADMIN);
		EXPECT_EQ(talk(n, neigh_req(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_REPLACE, idx, NUD_PERMANENT)
					  .dst(key)
					  .lladdr(MAC2)),
			  -EPERM);
		EXPECT_EQ(talk(n, neigh_req(RTM_DELNEIGH, 0, idx).dst(key)), -EPERM);
		EXPECT_EQ(talk(n, neigh_req(RTM_GETNEIGH, 0, idx).dst(key)), 0);
	}
	e = neigh_lookup(&tbl, &key, dev);
	ASSERT_TRUE(e != nullptr);
	EXPECT_EQ(memcmp(e->ha, MAC1, ETH_ALEN), 0);
	neigh_release(e);

	// Strict gets: only the address, a clean header.
	ASSERT_EQ(n.setopt(SOL_NETLINK, NETLINK_GET_STRICT_CHK, 1), 0);
	EXPECT_EQ(talk(n, neigh_req(RTM_GETNEIGH, 0, idx, NUD_PERMANENT).dst(key), r), -EINVAL);
	EXPECT_STREQ(ack_text(r), "Invalid values in header for neighbor get request");
	EXPECT_EQ(talk(n, neigh_req(RTM_GETNEIGH, 0, idx).dst(key).lladdr(MAC1), r), -EINVAL);
	EXPECT_STREQ(ack_text(r), "Unsupported attribute in neighbor get request");
	EXPECT_EQ(talk(n, neigh_req(RTM_GETNEIGH, 0, idx).dst(key)), 0);
	neigh_ifdown(&tbl, dev);
	netsim::destroy(dev);
}
