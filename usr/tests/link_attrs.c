/* Link attributes as programs send them: every attribute of a link
 * message, on a device there is (RTM_SETLINK) and on one being made
 * (RTM_NEWLINK), either acts (and a get says so) or is refused, with
 * -EOPNOTSUPP and a reason for those that do not act here; none is taken
 * and dropped.  Alternative names (RTM_NEWLINKPROP, RTM_DELLINKPROP)
 * found wherever a device's name is; and the neighbour-table messages
 * ("ip ntable").  The refusals also as nobody and as root of a user
 * namespace. */
#include <ovrin/in.h>
#include <ovrin/neighbour.h>
#include <ovrin/sched.h>
#include <ovrin/sockios.h>
#include <user/format.h>
#include <user/test.h>

#include "rtnl_fixture.h"

#define DUMMY_KO "/lib/modules/dummy.ko"

/* What a row's attribute carries. */
enum payload { P_U8, P_U32, P_STR, P_MAC, P_NEST, P_FD, P_PID, P_AFSPEC };

/* On a device there is, on one being made. */
#define ON_SET 1
#define ON_NEW 2

struct row {
	__u16 attr;
	enum payload pay;
	__u32 val;
	const char *str;
	int on;
	long want;
	/* When it acts: the attribute a get then shows with that value. */
	__u16 shows;
};

static const __u8 mac[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};

static const struct row rows[] = {
	{IFLA_ADDRESS, P_MAC, 0, 0, ON_SET | ON_NEW, 0, IFLA_ADDRESS},
	{IFLA_BROADCAST, P_MAC, 0, 0, ON_SET | ON_NEW, 0, IFLA_BROADCAST},
	{IFLA_IFNAME, P_STR, 0, "la9", ON_SET, 0, IFLA_IFNAME},
	{IFLA_MTU, P_U32, 1400, 0, ON_SET | ON_NEW, 0, IFLA_MTU},
	{IFLA_LINK, P_U32, 1, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_MASTER, P_U32, 0, 0, ON_SET | ON_NEW, 0, 0},
	{IFLA_MASTER, P_U32, 1, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_MASTER, P_U32, 99999, 0, ON_SET | ON_NEW, -EINVAL, 0},
	{IFLA_TXQLEN, P_U32, 500, 0, ON_SET | ON_NEW, 0, IFLA_TXQLEN},
	{IFLA_WEIGHT, P_U32, 64, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_OPERSTATE, P_U8, IF_OPER_UP, 0, ON_SET | ON_NEW, 0, 0},
	{IFLA_OPERSTATE, P_U8, 99, 0, ON_SET | ON_NEW, -EINVAL, 0},
	{IFLA_LINKMODE, P_U8, IF_LINK_MODE_DORMANT, 0, ON_SET | ON_NEW, 0, IFLA_LINKMODE},
	{IFLA_LINKMODE, P_U8, 9, 0, ON_SET | ON_NEW, -EINVAL, 0},
	{IFLA_LINKINFO, P_NEST, 0, 0, ON_SET, -EOPNOTSUPP, 0},
	{IFLA_NET_NS_PID, P_PID, 0, 0, ON_SET | ON_NEW, 0, 0},
	{IFLA_IFALIAS, P_STR, 0, "backup link", ON_SET | ON_NEW, 0, IFLA_IFALIAS},
	{IFLA_AF_SPEC, P_AFSPEC, 0, 0, ON_SET | ON_NEW, -EAFNOSUPPORT, 0},
	{IFLA_GROUP, P_U32, 7, 0, ON_SET | ON_NEW, 0, IFLA_GROUP},
	{IFLA_NET_NS_FD, P_FD, 0, 0, ON_SET | ON_NEW, 0, 0},
	{IFLA_EXT_MASK, P_U32, 1, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_PROMISCUITY, P_U32, 1, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_NUM_TX_QUEUES, P_U32, 2, 0, ON_SET, -EOPNOTSUPP, 0},
	{IFLA_NUM_TX_QUEUES, P_U32, 2, 0, ON_NEW, 0, IFLA_NUM_TX_QUEUES},
	{IFLA_NUM_RX_QUEUES, P_U32, 2, 0, ON_SET, -EOPNOTSUPP, 0},
	{IFLA_NUM_RX_QUEUES, P_U32, 2, 0, ON_NEW, 0, IFLA_NUM_RX_QUEUES},
	{IFLA_CARRIER, P_U8, 0, 0, ON_SET | ON_NEW, 0, IFLA_CARRIER},
	{IFLA_LINK_NETNSID, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_PROTO_DOWN, P_U8, 1, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_GSO_MAX_SEGS, P_U32, 100, 0, ON_SET | ON_NEW, 0, IFLA_GSO_MAX_SEGS},
	{IFLA_GSO_MAX_SEGS, P_U32, 70000, 0, ON_SET | ON_NEW, -EINVAL, 0},
	{IFLA_GSO_MAX_SIZE, P_U32, 30000, 0, ON_SET | ON_NEW, 0, IFLA_GSO_MAX_SIZE},
	{IFLA_GSO_MAX_SIZE, P_U32, 70000, 0, ON_SET | ON_NEW, -EINVAL, 0},
	{IFLA_XDP, P_NEST, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_IF_NETNSID, P_U32, 77, 0, ON_SET | ON_NEW, -EINVAL, 0},
	{IFLA_NEW_IFINDEX, P_U32, 4242, 0, ON_SET, -EINVAL, 0},
	{IFLA_NEW_IFINDEX, P_U32, 4242, 0, ON_NEW, 0, 0},
	{IFLA_MIN_MTU, P_U32, 100, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_MAX_MTU, P_U32, 100, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_PROP_LIST, P_NEST, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_ALT_IFNAME, P_STR, 0, "other-name", ON_NEW, -EOPNOTSUPP, 0},
	/* What only the kernel says, and what no policy names. */
	{IFLA_QDISC, P_STR, 0, "noop", ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_STATS, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_COST, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_PRIORITY, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_WIRELESS, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_PROTINFO, P_NEST, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_MAP, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_NUM_VF, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_VFINFO_LIST, P_NEST, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_STATS64, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_VF_PORTS, P_NEST, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_PORT_SELF, P_NEST, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_PHYS_PORT_ID, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_CARRIER_CHANGES, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_PHYS_SWITCH_ID, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_PHYS_PORT_NAME, P_STR, 0, "p0", ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_PAD, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_EVENT, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_NEW_NETNSID, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_CARRIER_UP_COUNT, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
	{IFLA_CARRIER_DOWN_COUNT, P_U32, 0, 0, ON_SET | ON_NEW, -EOPNOTSUPP, 0},
};

static void put_row(struct rtnl_req *r, const struct row *w)
{
	switch (w->pay) {
	case P_U8:
		req_u8(r, w->attr, (__u8)w->val);
		break;
	case P_U32:
		req_u32(r, w->attr, w->val);
		break;
	case P_STR:
		req_str(r, w->attr, w->str);
		break;
	case P_MAC:
		req_attr(r, w->attr, mac, sizeof mac);
		break;
	case P_NEST:
		req_begin(r, w->attr);
		req_u32(r, 1, 0);
		req_end(r);
		break;
	case P_PID:
		req_u32(r, w->attr, (__u32)sys_getpid());
		break;
	case P_FD: {
		static long fd = -1;
		if (fd < 0)
			fd = sys_openat(AT_FDCWD, "/proc/self/ns/net", O_RDONLY, 0);
		req_u32(r, w->attr, (__u32)fd);
		break;
	}
	case P_AFSPEC:
		/* A family nobody registered. */
		req_begin(r, w->attr);
		req_begin(r, 200);
		req_u32(r, 1, 1);
		req_end(r);
		req_end(r);
		break;
	}
}

/* Whether the get's message shows what the row asked for. */
static int shows(const struct nlmsghdr *h, const struct row *w)
{
	const struct nlattr *a = msg_attr(h, sizeof(struct ifinfomsg), w->shows);
	if (!a)
		return 0;
	switch (w->pay) {
	case P_U8:
		return *(const __u8 *)attr_data(a) == w->val;
	case P_U32:
		return attr_u32(a) == w->val;
	case P_STR:
		return !strcmp(attr_data(a), w->str);
	case P_MAC:
		return !memcmp(attr_data(a), mac, sizeof mac);
	default:
		return 0;
	}
}

static struct rtnl_req req;
static struct rtnl_ans ans, got;

static void check_row(long nl, const struct row *w, int on, int index)
{
	char what[64];
	user_snprintf(what, sizeof what, "attribute %u (row %d) %s", w->attr, (int)(w - rows),
		      on == ON_SET ? "on a device" : "on a new device");
	if (on == ON_SET) {
		link_req(&req, RTM_SETLINK, 0, index);
	} else {
		link_req(&req, RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, 0);
		req_str(&req, IFLA_IFNAME, "lc0");
		req_kind(&req, "dummy", 0);
	}
	put_row(&req, w);
	long err = rtnl_talk((int)nl, &req, &ans);
	if (err != w->want)
		utest_fail(__FILE__, __LINE__, what, "answered %ld, want %ld (%s)", err, w->want, ans.text);
	if (err == -EOPNOTSUPP && !ans.text[0])
		utest_fail(__FILE__, __LINE__, what, "refused without a reason");
	long made = on == ON_NEW ? link_get((int)nl, "lc0", -1, &got) : index;
	if (on == ON_NEW && (err == 0) != (made > 0))
		utest_fail(__FILE__, __LINE__, what, "a device is %s", made > 0 ? "left" : "missing");
	if (!err && w->attr == IFLA_NEW_IFINDEX && made != (long)w->val)
		utest_fail(__FILE__, __LINE__, what, "index %ld", made);
	if (!err && w->shows) {
		struct rtnl_req get;
		link_req(&get, RTM_GETLINK, 0, (int)made);
		if (rtnl_talk((int)nl, &get, &got) || !shows(ans_msg(&got, 0), w))
			utest_fail(__FILE__, __LINE__, what, "a get does not show it");
	}
	if (on == ON_NEW && made > 0)
		link_del((int)nl, "lc0");
}

UTEST(every_link_attribute_acts_or_is_refused)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(kind_loaded(DUMMY_KO));
	long nl = rtnl_socket();
	UT_ASSERT(nl >= 0);
	/* The table names every attribute there is. */
	for (int t = 1; t <= IFLA_MAX; t++) {
		int found = 0;
		for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++)
			found |= rows[i].attr == t;
		if (!found)
			utest_fail(__FILE__, __LINE__, "the table", "has no row for attribute %d", t);
	}
	UT_ASSERT(link_add((int)nl, "la0", "dummy") == 0);
	long index = link_get((int)nl, "la0", -1, &got);
	UT_ASSERT(index > 0);
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		for (int on = ON_SET; on <= ON_NEW; on <<= 1) {
			if (rows[i].on & on)
				check_row(nl, &rows[i], on, (int)index);
		}
	}
	/* A dormant device is not running until user space says it is up. */
	struct rtnl_req r;
	link_req(&r, RTM_SETLINK, 0, (int)index);
	((struct ifinfomsg *)NLMSG_DATA(&r.h))->ifi_flags = IFF_UP;
	((struct ifinfomsg *)NLMSG_DATA(&r.h))->ifi_change = IFF_UP;
	req_u8(&r, IFLA_CARRIER, 1);
	req_u8(&r, IFLA_OPERSTATE, IF_OPER_DORMANT);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &r, &ans), 0);
	UT_EXPECT_EQ(link_get((int)nl, "la9", -1, &got), index);
	const struct nlmsghdr *h = ans_msg(&got, 0);
	UT_EXPECT_EQ(*(const __u8 *)attr_data(msg_attr(h, sizeof(struct ifinfomsg), IFLA_OPERSTATE)), IF_OPER_DORMANT);
	UT_EXPECT(!(((const struct ifinfomsg *)NLMSG_DATA(h))->ifi_flags & IFF_RUNNING));
	link_req(&r, RTM_SETLINK, 0, (int)index);
	req_u8(&r, IFLA_OPERSTATE, IF_OPER_UP);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &r, &ans), 0);
	link_get((int)nl, "la9", -1, &got);
	h = ans_msg(&got, 0);
	UT_EXPECT_EQ(*(const __u8 *)attr_data(msg_attr(h, sizeof(struct ifinfomsg), IFLA_OPERSTATE)), IF_OPER_UP);
	UT_EXPECT(((const struct ifinfomsg *)NLMSG_DATA(h))->ifi_flags & IFF_RUNNING);
	/* "ip link set group 7 down": every device of the group. */
	UT_ASSERT(link_add((int)nl, "la1", "dummy") == 0);
	link_req(&r, RTM_SETLINK, 0, 0);
	req_u32(&r, IFLA_GROUP, 7);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &r, &ans), -EINVAL);
	link_req(&r, RTM_NEWLINK, 0, 0);
	req_u32(&r, IFLA_GROUP, 7);
	req_u32(&r, IFLA_MTU, 1300);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &r, &ans), 0);
	link_get((int)nl, "la9", -1, &got);
	UT_EXPECT_EQ(attr_u32(msg_attr(ans_msg(&got, 0), sizeof(struct ifinfomsg), IFLA_MTU)), 1300);
	link_get((int)nl, "la1", -1, &got);
	UT_EXPECT_EQ(attr_u32(msg_attr(ans_msg(&got, 0), sizeof(struct ifinfomsg), IFLA_MTU)), 1500);
	/* An alias set empty goes. */
	link_req(&r, RTM_SETLINK, 0, (int)index);
	req_str(&r, IFLA_IFALIAS, "");
	UT_EXPECT_EQ(rtnl_talk((int)nl, &r, &ans), 0);
	link_get((int)nl, "la9", -1, &got);
	UT_EXPECT(!msg_attr(ans_msg(&got, 0), sizeof(struct ifinfomsg), IFLA_IFALIAS));
	link_del((int)nl, "la9");
	link_del((int)nl, "la1");
	sys_close((int)nl);
}

/* An alternative-name request about the device. */
static long altname(long nl, __u16 type, const char *dev, const char *name)
{
	link_req(&req, type, 0, 0);
	req_str(&req, IFLA_IFNAME, dev);
	req_begin(&req, IFLA_PROP_LIST);
	req_str(&req, IFLA_ALT_IFNAME, name);
	req_end(&req);
	return rtnl_talk((int)nl, &req, &ans);
}

static long index_by_ioctl(const char *name)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof ifr);
	strcpy(ifr.ifr_name, name);
	long r = sys_ioctl((int)fd, SIOCGIFINDEX, (unsigned long)&ifr);
	sys_close((int)fd);
	return r ? r : ifr.ifr_ifindex;
}

UTEST(alternative_names_are_found_wherever_a_name_is)
{
	UT_ASSERT(kind_loaded(DUMMY_KO));
	long nl = rtnl_socket();
	UT_ASSERT(link_add((int)nl, "an0", "dummy") == 0);
	UT_ASSERT(link_add((int)nl, "an1", "dummy") == 0);
	long index = link_get((int)nl, "an0", -1, &got);
	UT_ASSERT(index > 0);
	const char *longname = "storage-volume-of-the-backup-box";
	UT_EXPECT_EQ(altname(nl, RTM_NEWLINKPROP, "an0", "storage0"), 0);
	UT_EXPECT_EQ(altname(nl, RTM_NEWLINKPROP, "an0", longname), 0);
	/* By IFLA_IFNAME, by IFLA_ALT_IFNAME (the long one), by an ioctl. */
	UT_EXPECT_EQ(link_get((int)nl, "storage0", -1, &got), index);
	const struct nlattr *list = msg_attr(ans_msg(&got, 0), sizeof(struct ifinfomsg), IFLA_PROP_LIST);
	UT_ASSERT(list);
	UT_EXPECT_STREQ(attr_data(nest_attr(list, IFLA_ALT_IFNAME)), "storage0");
	struct rtnl_req r;
	link_req(&r, RTM_GETLINK, 0, 0);
	req_str(&r, IFLA_ALT_IFNAME, longname);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &r, &got), 0);
	UT_EXPECT_EQ(((const struct ifinfomsg *)NLMSG_DATA(ans_msg(&got, 0)))->ifi_index, index);
	UT_EXPECT_EQ(index_by_ioctl("storage0"), index);
	/* A change and a deletion by the alternative name. */
	link_req(&r, RTM_SETLINK, 0, 0);
	req_str(&r, IFLA_IFNAME, "storage0");
	req_u32(&r, IFLA_MTU, 1280);
	UT_EXPECT_EQ(rtnl_talk((int)nl, &r, &ans), 0);
	link_get((int)nl, "an0", -1, &got);
	UT_EXPECT_EQ(attr_u32(msg_attr(ans_msg(&got, 0), sizeof(struct ifinfomsg), IFLA_MTU)), 1280);
	/* Refused: a name taken (as another's name, as an alternative one,
	 * as its own), a bad one, a renaming onto one, a name it has not. */
	const struct {
		__u16 type;
		const char *dev, *name;
		long want;
	} refusals[] = {
		{RTM_NEWLINKPROP, "an0", "an1", -EEXIST},      {RTM_NEWLINKPROP, "an1", "storage0", -EEXIST},
		{RTM_NEWLINKPROP, "an0", "an0", -EEXIST},      {RTM_NEWLINKPROP, "an0", "bad/name", -EINVAL},
		{RTM_NEWLINKPROP, "an0", "", -EINVAL},	       {RTM_DELLINKPROP, "an1", "storage0", -ENOENT},
		{RTM_NEWLINKPROP, "nosuchdev", "x1", -ENODEV},
	};
	for (unsigned int i = 0; i < sizeof refusals / sizeof refusals[0]; i++) {
		long e = altname(nl, refusals[i].type, refusals[i].dev, refusals[i].name);
		if (e != refusals[i].want)
			utest_fail(__FILE__, __LINE__, refusals[i].name, "answered %ld, want %ld", e, refusals[i].want);
	}
	link_req(&r, RTM_SETLINK, 0, (int)link_get((int)nl, "an1", -1, &got));
	req_str(&r, IFLA_IFNAME, "storage0");
	UT_EXPECT_EQ(rtnl_talk((int)nl, &r, &ans), -EEXIST);
	/* A device has at most sixteen. */
	char name[16];
	long e = 0;
	int added = 0;
	for (int i = 0; i < 20 && !e; i++) {
		user_snprintf(name, sizeof name, "an1-%d", i);
		e = altname(nl, RTM_NEWLINKPROP, "an1", name);
		added += !e;
	}
	UT_EXPECT_EQ(e, -ENOSPC);
	UT_EXPECT_EQ(added, 16);
	UT_EXPECT(ans.text[0]);
	/* Deleted, the name is free; a device that goes frees its own. */
	UT_EXPECT_EQ(altname(nl, RTM_DELLINKPROP, "an0", "storage0"), 0);
	UT_EXPECT_EQ(link_get((int)nl, "storage0", -1, &got), -ENODEV);
	UT_EXPECT_EQ(link_del((int)nl, "an0"), 0);
	UT_ASSERT(link_add((int)nl, "an2", "dummy") == 0);
	UT_EXPECT_EQ(altname(nl, RTM_NEWLINKPROP, "an2", longname), 0);
	UT_EXPECT_EQ(link_del((int)nl, "an1"), 0);
	UT_EXPECT_EQ(link_del((int)nl, "an2"), 0);
	sys_close((int)nl);
}

/* The neighbour tables, dumped: the message of the set of the device
 * with that index (0: the table's own), or null. */
static const struct nlmsghdr *table_set(long nl, const char *table, int ifindex)
{
	struct ndtmsg ndtm;
	memset(&ndtm, 0, sizeof ndtm);
	ndtm.ndtm_family = AF_INET;
	req_init(&req, RTM_GETNEIGHTBL, NLM_F_DUMP, &ndtm, sizeof ndtm);
	if (rtnl_talk((int)nl, &req, &got) != 1)
		return 0;
	for (int i = 0; i < got.n; i++) {
		const struct nlmsghdr *h = ans_msg(&got, i);
		const struct nlattr *name = msg_attr(h, sizeof ndtm, NDTA_NAME);
		const struct nlattr *parms = msg_attr(h, sizeof ndtm, NDTA_PARMS);
		const struct nlattr *idx = parms ? nest_attr(parms, NDTPA_IFINDEX) : 0;
		if (name && !strcmp(attr_data(name), table) && (idx ? (int)attr_u32(idx) : 0) == ifindex)
			return h;
	}
	return 0;
}

static long table_change(long nl, int ifindex, __u16 parm, __u32 value, __u16 table_attr)
{
	struct ndtmsg ndtm;
	memset(&ndtm, 0, sizeof ndtm);
	ndtm.ndtm_family = AF_INET;
	req_init(&req, RTM_SETNEIGHTBL, 0, &ndtm, sizeof ndtm);
	req_str(&req, NDTA_NAME, "arp_cache");
	if (table_attr)
		req_u32(&req, table_attr, value);
	if (parm) {
		req_begin(&req, NDTA_PARMS);
		req_u32(&req, NDTPA_IFINDEX, (__u32)ifindex);
		req_u32(&req, parm, value);
		req_end(&req);
	}
	return rtnl_talk((int)nl, &req, &ans);
}

static int lo_index;

static void table_refused(int who, void *arg)
{
	(void)arg;
	long nl = rtnl_socket();
	UT_EXPECT_EQ(table_change(nl, lo_index, NDTPA_QUEUE_LEN, 9, 0), -EPERM);
	UT_EXPECT(table_set(nl, "arp_cache", 0) != 0);
	/* In a namespace of its own, its device's set is its to change;
	 * the table's thresholds stay the initial namespace's. */
	if (who == UTEST_USERNS_ROOT && sys_unshare(CLONE_NEWNET) == 0) {
		sys_close((int)nl);
		nl = rtnl_socket();
		UT_EXPECT_EQ(table_change(nl, 1, NDTPA_QUEUE_LEN, 9, 0), 0);
		UT_EXPECT_EQ(table_change(nl, 0, 0, 99, NDTA_THRESH1), -EPERM);
		UT_EXPECT_EQ(table_change(nl, 0, NDTPA_QUEUE_LEN, 9, 0), -ENOENT);
	}
	sys_close((int)nl);
}

UTEST(the_neighbour_tables_are_shown_and_changed)
{
	long nl = rtnl_socket();
	lo_index = (int)link_get((int)nl, "lo", -1, &got);
	const struct nlmsghdr *h = table_set(nl, "arp_cache", 0);
	UT_ASSERT(h);
	UT_EXPECT(msg_attr(h, sizeof(struct ndtmsg), NDTA_THRESH3) != 0);
	UT_EXPECT(msg_attr(h, sizeof(struct ndtmsg), NDTA_CONFIG) != 0);
	h = table_set(nl, "arp_cache", lo_index);
	UT_ASSERT(h);
	__u32 bytes = attr_u32(nest_attr(msg_attr(h, sizeof(struct ndtmsg), NDTA_PARMS), NDTPA_QUEUE_LENBYTES));
	/* A device's set, as its settings file shows it. */
	UT_EXPECT_EQ(table_change(nl, lo_index, NDTPA_QUEUE_LEN, 7, 0), 0);
	char text[32];
	UT_EXPECT(utest_read_file("/proc/sys/net/ipv4/neigh/lo/unres_qlen", text, sizeof text) > 0);
	UT_EXPECT_STREQ(text, "7\n");
	h = table_set(nl, "arp_cache", lo_index);
	UT_ASSERT(h);
	UT_EXPECT_EQ(attr_u32(nest_attr(msg_attr(h, sizeof(struct ndtmsg), NDTA_PARMS), NDTPA_QUEUE_LEN)), 7);
	/* The table's own threshold. */
	h = table_set(nl, "arp_cache", 0);
	__u32 thresh = attr_u32(msg_attr(h, sizeof(struct ndtmsg), NDTA_THRESH1));
	UT_EXPECT_EQ(table_change(nl, 0, 0, thresh + 1, NDTA_THRESH1), 0);
	h = table_set(nl, "arp_cache", 0);
	UT_EXPECT_EQ(attr_u32(msg_attr(h, sizeof(struct ndtmsg), NDTA_THRESH1)), thresh + 1);
	table_change(nl, 0, 0, thresh, NDTA_THRESH1);
	/* No such table, no such set. */
	req_init(&req, RTM_SETNEIGHTBL, 0, &(struct ndtmsg){AF_INET, 0, 0}, sizeof(struct ndtmsg));
	req_str(&req, NDTA_NAME, "no_such_cache");
	UT_EXPECT_EQ(rtnl_talk((int)nl, &req, &ans), -ENOENT);
	UT_EXPECT_EQ(table_change(nl, 99999, NDTPA_QUEUE_LEN, 7, 0), -ENOENT);
	table_change(nl, lo_index, NDTPA_QUEUE_LENBYTES, bytes, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, table_refused, 0);
	sys_close((int)nl);
}

static void attrs_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	long nl = rtnl_socket();
	UT_EXPECT_EQ(link_add((int)nl, "ln0", "dummy"), -EPERM);
	UT_EXPECT_EQ(altname(nl, RTM_NEWLINKPROP, "lo", "loopback0"), -EPERM);
	link_req(&req, RTM_SETLINK, 0, lo_index);
	req_str(&req, IFLA_IFALIAS, "mine");
	UT_EXPECT_EQ(rtnl_talk((int)nl, &req, &ans), -EPERM);
	/* Reading is anyone's. */
	UT_EXPECT_EQ(link_get((int)nl, "lo", -1, &got), lo_index);
	sys_close((int)nl);
}

UTEST(only_an_administrator_changes_links)
{
	UT_ASSERT(kind_loaded(DUMMY_KO));
	long nl = rtnl_socket();
	lo_index = (int)link_get((int)nl, "lo", -1, &got);
	sys_close((int)nl);
	utest_unprivileged(UTEST_UNPRIVILEGED, attrs_refused, 0);
}
