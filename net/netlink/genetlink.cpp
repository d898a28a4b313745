// Generic netlink (protocol 16): the family table with ids and group
// offsets, the namespaces' sockets whose input finds each request's
// family and operation, checks the sender's rights before any handler,
// parses the attributes by the operation's policy (strictly unless the
// operation relaxes it) and runs pre_doit, the handler and post_doit
// under the generic-netlink lock (unless the family runs in parallel);
// dumps go through the netlink dump machinery.  The controller family
// answers for the others by id or name.
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/genetlink.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/panic.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>

namespace {

constexpr int MAX_FAMILIES = 32;

// The table and the non-parallel families' handlers.
constinit DEFINE_MUTEX(genl_mutex);
constinit struct genl_family *families[MAX_FAMILIES] = {};
// Groups given: 0 and 1 are never used, 16 to 18 are the fixed ids'.
constinit u64 groups_used = 0x3 | (1ull << GENL_ID_CTRL) | (1ull << GENL_ID_VFS_DQUOT) | (1ull << GENL_ID_PMCRAID);
constinit bool genl_ready = false;

struct genl_family *find_by_id(int id)
{
	for (auto *f : families)
		if (f && f->id == id)
			return f;
	return nullptr;
}

struct genl_family *find_by_name(const char *name)
{
	for (auto *f : families)
		if (f && !strcmp(f->name, name))
			return f;
	return nullptr;
}

const struct genl_ops *find_op(const struct genl_family *family, u8 cmd)
{
	for (unsigned int i = 0; i < family->n_ops; i++)
		if (family->ops[i].cmd == cmd)
			return &family->ops[i];
	return nullptr;
}

int alloc_id(const struct genl_family *family)
{
	if (!strcmp(family->name, "nlctrl"))
		return GENL_ID_CTRL;
	if (!strcmp(family->name, "VFS_DQUOT"))
		return GENL_ID_VFS_DQUOT;
	if (!strcmp(family->name, "NLBL_MGMT") || !strcmp(family->name, "pmcraid"))
		return GENL_ID_PMCRAID;
	for (int id = GENL_START_ALLOC; id < 0xffff; id++)
		if (!find_by_id(id))
			return id;
	return -ENOMEM;
}

// The controller's groups come at its id; others take the lowest run of
// free groups.
int alloc_groups(struct genl_family *family)
{
	unsigned int n = family->n_mcgrps;
	if (!n)
		return 0;
	if (family->id == GENL_ID_CTRL && n == 1) {
		family->mcgrp_offset = GENL_ID_CTRL;
		return 0;
	}
	for (unsigned int first = 2; first + n <= GENL_MAX_GROUPS; first++) {
		u64 mask = (n == 64 ? ~0ull : ((1ull << n) - 1)) << first;
		if (!(groups_used & mask)) {
			groups_used |= mask;
			family->mcgrp_offset = first;
			return 0;
		}
	}
	return -ENOMEM;
}

void free_groups(const struct genl_family *family)
{
	if (!family->n_mcgrps || family->id == GENL_ID_CTRL)
		return;
	for (unsigned int i = 0; i < family->n_mcgrps; i++)
		groups_used &= ~(1ull << (family->mcgrp_offset + i));
}

int validate_family(const struct genl_family *family)
{
	if (!family->name || !family->name[0] || strlen(family->name) >= GENL_NAMSIZ)
		return -EINVAL;
	if (family->n_mcgrps > GENL_MAX_GROUPS)
		return -EINVAL;
	for (unsigned int i = 0; i < family->n_ops; i++) {
		const struct genl_ops *op = &family->ops[i];
		if (!op->doit && !op->dumpit)
			return -EINVAL;
		for (unsigned int j = i + 1; j < family->n_ops; j++)
			if (family->ops[j].cmd == op->cmd)
				return -EINVAL;
	}
	for (unsigned int i = 0; i < family->n_mcgrps; i++) {
		const char *name = family->mcgrps[i].name;
		if (!name || !name[0] || strlen(name) >= GENL_NAMSIZ)
			return -EINVAL;
	}
	return 0;
}

u32 op_maxattr(const struct genl_family *family, const struct genl_ops *op)
{
	return op->policy ? op->maxattr : family->maxattr;
}

const struct nla_policy *op_policy(const struct genl_family *family, const struct genl_ops *op)
{
	return op->policy ? op->policy : family->policy;
}

// The request's attributes by the operation's policy, in a table the
// caller frees (null when the operation takes none).
struct nlattr **parse_attrs(const struct genl_family *family, const struct genl_ops *op, const struct nlmsghdr *nlh,
			    unsigned int validate, struct netlink_ext_ack *extack, int *err)
{
	*err = 0;
	u32 maxattr = op_maxattr(family, op);
	if (!maxattr)
		return nullptr;
	auto **attrs = static_cast<struct nlattr **>(kcalloc(maxattr + 1, sizeof(struct nlattr *), GFP_KERNEL));
	if (!attrs) {
		*err = -ENOMEM;
		return nullptr;
	}
	*err = __nlmsg_parse(nlh, GENL_HDRLEN + int(family->hdrsize), attrs, int(maxattr), op_policy(family, op),
			     validate, extack);
	if (*err) {
		kfree(attrs);
		return nullptr;
	}
	return attrs;
}

// A dump's record: freed by the dump's end once its start succeeded
// (which sets *owned), else by the request.
struct genl_dump_state {
	struct genl_dumpit_info info;
	bool *owned;
};

// Dump steps of a family without parallel operations run under the lock.
int genl_start(struct netlink_callback *cb)
{
	auto *state = static_cast<struct genl_dump_state *>(cb->data);
	const struct genl_dumpit_info *info = &state->info;
	int rc = 0;
	if (info->op->start) {
		if (info->family->parallel_ops) {
			rc = info->op->start(cb);
		} else {
			ovrin::mutex_guard lock(genl_mutex);
			rc = info->op->start(cb);
		}
	}
	if (!rc)
		*state->owned = true;
	return rc;
}

int genl_dumpit(struct sk_buff *skb, struct netlink_callback *cb)
{
	auto *info = static_cast<const struct genl_dumpit_info *>(cb->data);
	if (info->family->parallel_ops)
		return info->op->dumpit(skb, cb);
	ovrin::mutex_guard lock(genl_mutex);
	return info->op->dumpit(skb, cb);
}

int genl_done(struct netlink_callback *cb)
{
	auto *state = static_cast<struct genl_dump_state *>(cb->data);
	struct genl_dumpit_info *info = &state->info;
	int rc = 0;
	if (info->op->done) {
		if (info->family->parallel_ops) {
			rc = info->op->done(cb);
		} else {
			ovrin::mutex_guard lock(genl_mutex);
			rc = info->op->done(cb);
		}
	}
	kfree(info->attrs);
	kfree(state);
	return rc;
}

int genl_family_rcv_msg(const struct genl_family *family, struct sk_buff *skb, struct nlmsghdr *nlh,
			struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	int hdrlen = GENL_HDRLEN + int(family->hdrsize);
	if (!family->netnsok && !net_eq(net, &init_net))
		return -ENOENT;
	if (nlh->nlmsg_len < unsigned(nlmsg_msg_size(hdrlen))) {
		NL_SET_ERR_MSG(extack, "Invalid header length");
		return -EINVAL;
	}
	auto *hdr = static_cast<struct genlmsghdr *>(nlmsg_data(nlh));
	const struct genl_ops *op = find_op(family, hdr->cmd);
	if (!op)
		return -EOPNOTSUPP;
	// The rights come before anything of the operation's.
	if ((op->flags & GENL_ADMIN_PERM) && !netlink_capable(skb, CAP_NET_ADMIN))
		return -EPERM;
	if ((op->flags & GENL_UNS_ADMIN_PERM) && !netlink_ns_capable(skb, net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	int err;
	if ((nlh->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) {
		if (!op->dumpit)
			return -EOPNOTSUPP;
		struct nlattr **attrs = nullptr;
		if (!(op->validate & GENL_DONT_VALIDATE_DUMP)) {
			unsigned int v = (op->validate & GENL_DONT_VALIDATE_DUMP_STRICT) ? NL_VALIDATE_LIBERAL
											 : NL_VALIDATE_STRICT;
			attrs = parse_attrs(family, op, nlh, v, extack, &err);
			if (err)
				return err;
		}
		auto *state =
			static_cast<struct genl_dump_state *>(kzalloc(sizeof(struct genl_dump_state), GFP_KERNEL));
		if (!state) {
			kfree(attrs);
			return -ENOMEM;
		}
		bool owned = false;
		state->info.family = family;
		state->info.op = op;
		state->info.attrs = attrs;
		state->owned = &owned;
		struct netlink_dump_control c = {};
		c.start = genl_start;
		c.dump = genl_dumpit;
		c.done = genl_done;
		c.data = state;
		c.module = family->module;
		err = __netlink_dump_start(net->genl_sock, skb, nlh, &c);
		// (The record may be gone already: the dump can end in its
		// first step.)
		if (!owned) {
			kfree(attrs);
			kfree(state);
		}
		return err;
	}
	if (!op->doit)
		return -EOPNOTSUPP;
	unsigned int v = (op->validate & GENL_DONT_VALIDATE_STRICT) ? NL_VALIDATE_LIBERAL : NL_VALIDATE_STRICT;
	struct nlattr **attrs = parse_attrs(family, op, nlh, v, extack, &err);
	if (err)
		return err;
	struct genl_info info = {};
	info.snd_seq = nlh->nlmsg_seq;
	info.snd_portid = NETLINK_CB(skb).portid;
	info.nlhdr = nlh;
	info.genlhdr = hdr;
	info.userhdr = static_cast<char *>(nlmsg_data(nlh)) + GENL_HDRLEN;
	info.attrs = attrs;
	info._net = net;
	info.extack = extack;
	if (family->pre_doit) {
		err = family->pre_doit(op, skb, &info);
		if (err)
			goto out;
	}
	err = op->doit(skb, &info);
	if (family->post_doit)
		family->post_doit(op, skb, &info);
out:
	kfree(attrs);
	return err;
}

int genl_rcv_msg(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct genl_family *family;
	{
		ovrin::mutex_guard lock(genl_mutex);
		family = find_by_id(nlh->nlmsg_type);
	}
	if (!family)
		return -ENOENT;
	// A dump's steps take the lock themselves.
	if (family->parallel_ops || (nlh->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP)
		return genl_family_rcv_msg(family, skb, nlh, extack);
	ovrin::mutex_guard lock(genl_mutex);
	return genl_family_rcv_msg(family, skb, nlh, extack);
}

void genl_rcv(struct sk_buff *skb)
{
	netlink_rcv_skb(skb, genl_rcv_msg);
}

// ---- The controller ----

extern struct genl_family genl_ctrl;

int ctrl_fill_info(const struct genl_family *family, u32 portid, u32 seq, int flags, struct sk_buff *skb, u8 cmd)
{
	void *hdr = genlmsg_put(skb, portid, seq, &genl_ctrl, flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	if (nla_put_string(skb, CTRL_ATTR_FAMILY_NAME, family->name) ||
	    nla_put_u16(skb, CTRL_ATTR_FAMILY_ID, u16(family->id)) ||
	    nla_put_u32(skb, CTRL_ATTR_VERSION, family->version) ||
	    nla_put_u32(skb, CTRL_ATTR_HDRSIZE, family->hdrsize) ||
	    nla_put_u32(skb, CTRL_ATTR_MAXATTR, family->maxattr))
		goto cancel;
	if (family->n_ops) {
		struct nlattr *nla_ops = nla_nest_start_noflag(skb, CTRL_ATTR_OPS);
		if (!nla_ops)
			goto cancel;
		for (unsigned int i = 0; i < family->n_ops; i++) {
			const struct genl_ops *op = &family->ops[i];
			u32 op_flags = op->flags;
			if (op->dumpit)
				op_flags |= GENL_CMD_CAP_DUMP;
			if (op->doit)
				op_flags |= GENL_CMD_CAP_DO;
			if (op_policy(family, op))
				op_flags |= GENL_CMD_CAP_HASPOL;
			struct nlattr *nest = nla_nest_start_noflag(skb, int(i + 1));
			if (!nest || nla_put_u32(skb, CTRL_ATTR_OP_ID, op->cmd) ||
			    nla_put_u32(skb, CTRL_ATTR_OP_FLAGS, op_flags))
				goto cancel;
			nla_nest_end(skb, nest);
		}
		nla_nest_end(skb, nla_ops);
	}
	if (family->n_mcgrps) {
		struct nlattr *nla_grps = nla_nest_start_noflag(skb, CTRL_ATTR_MCAST_GROUPS);
		if (!nla_grps)
			goto cancel;
		for (unsigned int i = 0; i < family->n_mcgrps; i++) {
			struct nlattr *nest = nla_nest_start_noflag(skb, int(i + 1));
			if (!nest || nla_put_u32(skb, CTRL_ATTR_MCAST_GRP_ID, family->mcgrp_offset + i) ||
			    nla_put_string(skb, CTRL_ATTR_MCAST_GRP_NAME, family->mcgrps[i].name))
				goto cancel;
			nla_nest_end(skb, nest);
		}
		nla_nest_end(skb, nla_grps);
	}
	genlmsg_end(skb, hdr);
	return 0;
cancel:
	genlmsg_cancel(skb, hdr);
	return -EMSGSIZE;
}

struct sk_buff *ctrl_build_family_msg(const struct genl_family *family, u32 portid, int seq, u8 cmd)
{
	struct sk_buff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!skb)
		return static_cast<struct sk_buff *>(ERR_PTR(-ENOBUFS));
	if (ctrl_fill_info(family, portid, u32(seq), 0, skb, cmd) < 0) {
		nlmsg_free(skb);
		return static_cast<struct sk_buff *>(ERR_PTR(-ENOBUFS));
	}
	return skb;
}

constexpr struct nla_policy ctrl_policy_entry(u8 type, u16 len = 0)
{
	struct nla_policy p = {};
	p.type = type;
	p.len = len;
	return p;
}

constexpr struct nla_policy ctrl_policy[CTRL_ATTR_MAX + 1] = {
	ctrl_policy_entry(NLA_UNSPEC),
	ctrl_policy_entry(NLA_U16),
	ctrl_policy_entry(NLA_NUL_STRING, GENL_NAMSIZ - 1),
	ctrl_policy_entry(NLA_U32),
	ctrl_policy_entry(NLA_U32),
	ctrl_policy_entry(NLA_U32),
	ctrl_policy_entry(NLA_NESTED),
	ctrl_policy_entry(NLA_NESTED),
};

int ctrl_getfamily(struct sk_buff *, struct genl_info *info)
{
	const struct genl_family *family = nullptr;
	if (info->attrs[CTRL_ATTR_FAMILY_ID])
		family = find_by_id(nla_get_u16(info->attrs[CTRL_ATTR_FAMILY_ID]));
	else if (info->attrs[CTRL_ATTR_FAMILY_NAME])
		family = find_by_name(static_cast<const char *>(nla_data(info->attrs[CTRL_ATTR_FAMILY_NAME])));
	else
		return -EINVAL;
	if (!family)
		return -ENOENT;
	if (!family->netnsok && !net_eq(genl_info_net(info), &init_net))
		return -ENOENT;
	struct sk_buff *msg = ctrl_build_family_msg(family, info->snd_portid, int(info->snd_seq), CTRL_CMD_NEWFAMILY);
	if (IS_ERR(msg))
		return int(PTR_ERR(msg));
	return genlmsg_reply(msg, info);
}

int ctrl_dumpfamily(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	int idx = 0, start = int(cb->args[0]);
	for (auto *f : families) {
		if (!f)
			continue;
		if (idx++ < start)
			continue;
		if (!f->netnsok && !net_eq(net, &init_net))
			continue;
		if (ctrl_fill_info(f, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, NLM_F_MULTI, skb,
				   CTRL_CMD_NEWFAMILY) < 0) {
			idx--;
			break;
		}
	}
	cb->args[0] = idx;
	return int(skb->len);
}

constexpr struct genl_ops genl_ctrl_ops[] = {
	{.doit = ctrl_getfamily,
	 .cmd = CTRL_CMD_GETFAMILY,
	 .validate = GENL_DONT_VALIDATE_STRICT | GENL_DONT_VALIDATE_DUMP,
	 .dumpit = ctrl_dumpfamily},
};

constexpr struct genl_multicast_group genl_ctrl_groups[] = {
	{.name = "notify"},
};

constinit struct genl_family genl_ctrl = {
	.name = "nlctrl",
	.version = 0x2,
	.maxattr = CTRL_ATTR_MAX,
	.policy = ctrl_policy,
	.netnsok = true,
	.ops = genl_ctrl_ops,
	.n_ops = 1,
	.mcgrps = genl_ctrl_groups,
	.n_mcgrps = 1,
};

// Tells the controller's group of a family that came or went.
void ctrl_event(const struct genl_family *family, u8 cmd)
{
	if (!genl_ready)
		return;
	struct sk_buff *msg = ctrl_build_family_msg(family, 0, 0, cmd);
	if (IS_ERR(msg))
		return;
	if (!family->netnsok) {
		genlmsg_multicast_netns(&genl_ctrl, &init_net, msg, 0, 0, GFP_KERNEL);
		return;
	}
	struct net *net;
	down_read(&net_rwsem);
	for_each_net(net) {
		if (!net->genl_sock)
			continue;
		struct sk_buff *copy = skb_clone(msg, GFP_KERNEL);
		if (copy)
			genlmsg_multicast_netns(&genl_ctrl, net, copy, 0, 0, GFP_KERNEL);
	}
	up_read(&net_rwsem);
	nlmsg_free(msg);
}

int genl_pernet_init(struct net *net)
{
	struct netlink_kernel_cfg cfg = {};
	cfg.groups = GENL_MAX_GROUPS;
	cfg.flags = NL_CFG_F_NONROOT_RECV;
	cfg.input = genl_rcv;
	net->genl_sock = netlink_kernel_create(net, NETLINK_GENERIC, &cfg);
	return net->genl_sock ? 0 : -ENOMEM;
}

void genl_pernet_exit(struct net *net)
{
	netlink_kernel_release(net->genl_sock);
	net->genl_sock = nullptr;
}

constinit struct pernet_operations genl_pernet_ops = {
	.init = genl_pernet_init,
	.exit = genl_pernet_exit,
};

} // namespace

extern "C" {

int genl_register_family(struct genl_family *family)
{
	int err = validate_family(family);
	if (err)
		return err;
	{
		ovrin::mutex_guard lock(genl_mutex);
		if (find_by_name(family->name))
			return -EEXIST;
		int slot = -1;
		for (int i = 0; i < MAX_FAMILIES; i++)
			if (!families[i]) {
				slot = i;
				break;
			}
		if (slot < 0)
			return -ENOMEM;
		int id = alloc_id(family);
		if (id < 0)
			return id;
		family->id = id;
		err = alloc_groups(family);
		if (err)
			return err;
		families[slot] = family;
	}
	ctrl_event(family, CTRL_CMD_NEWFAMILY);
	return 0;
}

int genl_unregister_family(const struct genl_family *family)
{
	{
		ovrin::mutex_guard lock(genl_mutex);
		int slot = -1;
		for (int i = 0; i < MAX_FAMILIES; i++)
			if (families[i] == family)
				slot = i;
		if (slot < 0)
			return -ENOENT;
		families[slot] = nullptr;
		free_groups(family);
	}
	ctrl_event(family, CTRL_CMD_DELFAMILY);
	return 0;
}

const struct genl_family *genl_family_find_byname(const char *name)
{
	return find_by_name(name);
}

struct sk_buff *genlmsg_new(unsigned int payload, gfp_t gfp)
{
	return nlmsg_new(unsigned(genlmsg_total_size(int(payload))), gfp);
}

void *genlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, const struct genl_family *family, int flags, u8 cmd)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, family->id, GENL_HDRLEN + int(family->hdrsize), flags);
	if (!nlh)
		return nullptr;
	auto *hdr = static_cast<struct genlmsghdr *>(nlmsg_data(nlh));
	hdr->cmd = cmd;
	hdr->version = u8(family->version);
	hdr->reserved = 0;
	return reinterpret_cast<char *>(hdr) + GENL_HDRLEN;
}

void genlmsg_end(struct sk_buff *skb, void *hdr)
{
	nlmsg_end(skb, reinterpret_cast<struct nlmsghdr *>(static_cast<char *>(hdr) - GENL_HDRLEN - NLMSG_HDRLEN));
}

void genlmsg_cancel(struct sk_buff *skb, void *hdr)
{
	if (hdr)
		nlmsg_cancel(skb, reinterpret_cast<struct nlmsghdr *>(static_cast<char *>(hdr) - GENL_HDRLEN -
								      NLMSG_HDRLEN));
}

int genlmsg_unicast(struct net *net, struct sk_buff *skb, u32 portid)
{
	if (!net->genl_sock) {
		kfree_skb(skb);
		return -ECONNREFUSED;
	}
	return nlmsg_unicast(net->genl_sock, skb, portid);
}

int genlmsg_reply(struct sk_buff *skb, struct genl_info *info)
{
	return genlmsg_unicast(genl_info_net(info), skb, info->snd_portid);
}

int genlmsg_multicast_netns(const struct genl_family *family, struct net *net, struct sk_buff *skb, u32 portid,
			    unsigned int group, gfp_t flags)
{
	if (WARN_ON_ONCE(group >= family->n_mcgrps)) {
		// Nobody would free it otherwise.
		kfree_skb(skb);
		return -EINVAL;
	}
	if (!net->genl_sock) {
		kfree_skb(skb);
		return -ESRCH;
	}
	return nlmsg_multicast(net->genl_sock, skb, portid, family->mcgrp_offset + group, flags);
}

int genlmsg_multicast(const struct genl_family *family, struct sk_buff *skb, u32 portid, unsigned int group,
		      gfp_t flags)
{
	return genlmsg_multicast_netns(family, &init_net, skb, portid, group, flags);
}

int genl_init(void)
{
	if (genl_ready)
		return 0;
	int err = netlink_proto_init();
	if (err)
		return err;
	err = genl_register_family(&genl_ctrl);
	if (err)
		return err;
	err = register_pernet_subsys(&genl_pernet_ops);
	if (err) {
		genl_unregister_family(&genl_ctrl);
		return err;
	}
	genl_ready = true;
	return 0;
}

} // extern "C"

namespace {

int __init genl_initcall(void)
{
	if (genl_init())
		panic("GENL: Cannot register controller: %d\n", -ENOMEM);
	return 0;
}
core_initcall(genl_initcall);

} // namespace
