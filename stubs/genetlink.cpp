// Stand-in for netlink messages and generic netlink until the socket layer
// and netlink are built: messages are built in packet buffers with the real
// layout (netlink header, generic header, attributes), families
// register in a small table, and "ports" are kept by tests, which send
// requests straight to a family's handlers and read what was unicast
// back.  No socket reaches any of it from user space.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/genetlink.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "genetlink.h"

namespace {

constexpr unsigned int MAX_FAMILIES = 8;
constexpr unsigned int MAX_PORTS = 8;
constexpr unsigned int KEPT = 8;
constexpr int GENL_ID_BASE = 0x10;

struct genl_family *families[MAX_FAMILIES];

struct port {
	u32 portid;
	bool open;
	unsigned int received;
	struct sk_buff *kept[KEPT];
};
struct port ports[MAX_PORTS];

struct port *find_port(u32 portid)
{
	for (auto &p : ports)
		if (p.open && p.portid == portid)
			return &p;
	return nullptr;
}

struct genl_family *find_family(const char *name)
{
	for (auto *f : families)
		if (f && !strcmp(f->name, name))
			return f;
	return nullptr;
}

} // namespace

extern "C" {

int genl_register_family(struct genl_family *family)
{
	for (unsigned int i = 0; i < MAX_FAMILIES; i++) {
		if (!families[i]) {
			families[i] = family;
			family->id = GENL_ID_BASE + int(i);
			return 0;
		}
	}
	return -ENOMEM;
}

struct sk_buff *genlmsg_new(unsigned int payload, gfp_t gfp)
{
	return nlmsg_new(unsigned(genlmsg_total_size(int(payload))), gfp);
}

void *genlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, const struct genl_family *family, int flags, u8 cmd)
{
	unsigned int need = unsigned(nlmsg_total_size(GENL_HDRLEN + int(family->hdrsize)));
	if (unsigned(skb_tailroom(skb)) < need)
		return nullptr;
	auto *nlh = static_cast<struct nlmsghdr *>(skb_put(skb, need));
	memset(nlh, 0, need);
	nlh->nlmsg_type = u16(family->id);
	nlh->nlmsg_flags = u16(flags);
	nlh->nlmsg_seq = seq;
	nlh->nlmsg_pid = portid;
	auto *hdr = static_cast<struct genlmsghdr *>(nlmsg_data(nlh));
	hdr->cmd = cmd;
	hdr->version = u8(family->version);
	return reinterpret_cast<char *>(hdr) + GENL_HDRLEN;
}

void genlmsg_end(struct sk_buff *skb, void *hdr)
{
	auto *nlh = reinterpret_cast<struct nlmsghdr *>(static_cast<char *>(hdr) - GENL_HDRLEN - NLMSG_HDRLEN);
	nlh->nlmsg_len = u32(skb_tail_pointer(skb) - reinterpret_cast<unsigned char *>(nlh));
}

int genlmsg_unicast(struct sk_buff *skb, u32 portid)
{
	struct port *p = find_port(portid);
	if (!p) {
		kfree_skb(skb);
		return -ECONNREFUSED;
	}
	unsigned int slot = p->received++ % KEPT;
	kfree_skb(p->kept[slot]);
	p->kept[slot] = skb;
	return 0;
}

int genlmsg_reply(struct sk_buff *skb, struct genl_info *info)
{
	return genlmsg_unicast(skb, info->snd_portid);
}

void stub_genl_open(u32 portid)
{
	if (find_port(portid))
		return;
	for (auto &p : ports) {
		if (!p.open) {
			p = {};
			p.portid = portid;
			p.open = true;
			return;
		}
	}
}

void stub_genl_close(u32 portid)
{
	struct port *p = find_port(portid);
	if (!p)
		return;
	for (auto *skb : p->kept)
		kfree_skb(skb);
	*p = {};
}

unsigned int stub_genl_received(u32 portid)
{
	struct port *p = find_port(portid);
	return p ? p->received : 0;
}

struct sk_buff *stub_genl_message(u32 portid, unsigned int n)
{
	struct port *p = find_port(portid);
	if (!p || n >= KEPT || n >= p->received)
		return nullptr;
	return p->kept[(p->received - 1 - n) % KEPT];
}

void stub_genl_reset(void)
{
	for (auto &p : ports)
		stub_genl_close(p.portid);
}

int stub_genl_request(const char *name, u8 cmd, u32 portid, u32 seq, const struct stub_genl_attr *attrs,
		      unsigned int n)
{
	struct genl_family *family = find_family(name);
	if (!family)
		return -EOPNOTSUPP;
	const struct genl_ops *op = nullptr;
	for (unsigned int i = 0; i < family->n_ops; i++)
		if (family->ops[i].cmd == cmd)
			op = &family->ops[i];
	if (!op)
		return -EOPNOTSUPP;
	if ((op->flags & GENL_ADMIN_PERM) && !capable(CAP_NET_ADMIN))
		return -EPERM;
	unsigned int payload = 0;
	for (unsigned int i = 0; i < n; i++)
		payload += unsigned(nla_total_size(attrs[i].len));
	struct sk_buff *skb = genlmsg_new(payload, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	NETLINK_CB(skb).portid = portid;
	void *hdr = genlmsg_put(skb, portid, seq, family, NLM_F_REQUEST, cmd);
	for (unsigned int i = 0; i < n; i++)
		nla_put(skb, attrs[i].type, attrs[i].len, attrs[i].data);
	genlmsg_end(skb, hdr);
	// The attributes by type, the last of a type winning.
	u32 maxattr = op->maxattr ? op->maxattr : family->maxattr;
	auto **table = static_cast<struct nlattr **>(kcalloc(maxattr + 1, sizeof(struct nlattr *), GFP_KERNEL));
	if (!table) {
		kfree_skb(skb);
		return -ENOMEM;
	}
	auto *nlh = reinterpret_cast<struct nlmsghdr *>(skb->data);
	auto *attr = reinterpret_cast<struct nlattr *>(static_cast<char *>(hdr) + family->hdrsize);
	int left = int(skb_tail_pointer(skb) - reinterpret_cast<unsigned char *>(attr));
	while (left >= NLA_HDRLEN) {
		if (u32(nla_type(attr)) <= maxattr)
			table[nla_type(attr)] = attr;
		int step = NLA_ALIGN(attr->nla_len);
		left -= step;
		attr = reinterpret_cast<struct nlattr *>(reinterpret_cast<char *>(attr) + step);
	}
	struct genl_info info = {seq, portid, nlh, static_cast<struct genlmsghdr *>(nlmsg_data(nlh)), table};
	int ret = op->doit(skb, &info);
	kfree(table);
	kfree_skb(skb);
	return ret;
}

} // extern "C"
