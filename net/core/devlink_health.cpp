// Health reporters: the faults a driver reports for an instance or a port,
// the error and recovery counts, the grace period between automatic
// recoveries, the stored dump, and the requests that read, set, recover,
// diagnose, test and dump them.
#include <ovrin/lock_held.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include "devlink_internal.h"
#include "devlink_objects.h"

namespace {

struct devlink_health_reporter *find_in(struct list_head *list, const char *name)
{
	struct devlink_health_reporter *r;
	list_for_each_entry(r, list, list)
		if (!strcmp(r->ops->name, name))
			return r;
	return nullptr;
}

struct devlink_health_reporter *create(struct devlink *devlink, struct devlink_port *port, struct list_head *list,
				       struct mutex *lock, const struct devlink_health_reporter_ops *ops,
				       u64 graceful_period, void *priv)
{
	if (WARN_ON(graceful_period && !ops->recover))
		return static_cast<struct devlink_health_reporter *>(ERR_PTR(-EINVAL));
	ovrin::mutex_guard g(*lock);
	if (find_in(list, ops->name))
		return static_cast<struct devlink_health_reporter *>(ERR_PTR(-EEXIST));
	auto *r = static_cast<struct devlink_health_reporter *>(
		kzalloc(sizeof(struct devlink_health_reporter), GFP_KERNEL));
	if (!r)
		return static_cast<struct devlink_health_reporter *>(ERR_PTR(-ENOMEM));
	r->priv = priv;
	r->ops = ops;
	r->devlink = devlink;
	r->devlink_port = port;
	r->graceful_period = graceful_period;
	r->auto_recover = !!ops->recover;
	r->auto_dump = !!ops->dump;
	mutex_init(&r->dump_lock);
	refcount_set(&r->refcount, 1);
	list_add_tail(&r->list, list);
	return r;
}

void reporter_put(struct devlink_health_reporter *r)
{
	if (!refcount_dec_and_test(&r->refcount))
		return;
	devlink_fmsg_free(r->dump_fmsg);
	kfree(r);
}

void destroy(struct devlink_health_reporter *r, struct mutex *lock)
{
	{
		ovrin::mutex_guard g(*lock);
		list_del(&r->list);
	}
	reporter_put(r);
}

int fill(struct sk_buff *msg, struct devlink *devlink, struct devlink_health_reporter *r, u8 cmd, u32 portid, u32 seq,
	 int flags)
{
	void *hdr = devlink_genlmsg_put(msg, portid, seq, flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	if (devlink_nl_put_handle(msg, devlink))
		goto cancel;
	if (r->devlink_port && nla_put_u32(msg, DEVLINK_ATTR_PORT_INDEX, r->devlink_port->index))
		goto cancel;
	{
		struct nlattr *nest = nla_nest_start_noflag(msg, DEVLINK_ATTR_HEALTH_REPORTER);
		if (!nest)
			goto cancel;
		if (nla_put_string(msg, DEVLINK_ATTR_HEALTH_REPORTER_NAME, r->ops->name) ||
		    nla_put_u8(msg, DEVLINK_ATTR_HEALTH_REPORTER_STATE, r->health_state) ||
		    nla_put_u64_64bit(msg, DEVLINK_ATTR_HEALTH_REPORTER_ERR_COUNT, r->error_count, DEVLINK_ATTR_PAD) ||
		    nla_put_u64_64bit(msg, DEVLINK_ATTR_HEALTH_REPORTER_RECOVER_COUNT, r->recovery_count,
				      DEVLINK_ATTR_PAD))
			goto cancel;
		if (r->ops->recover && (nla_put_u64_64bit(msg, DEVLINK_ATTR_HEALTH_REPORTER_GRACEFUL_PERIOD,
							  r->graceful_period, DEVLINK_ATTR_PAD) ||
					nla_put_u8(msg, DEVLINK_ATTR_HEALTH_REPORTER_AUTO_RECOVER, r->auto_recover)))
			goto cancel;
		if (r->dump_fmsg && (nla_put_u64_64bit(msg, DEVLINK_ATTR_HEALTH_REPORTER_DUMP_TS,
						       jiffies_to_msecs(r->dump_ts), DEVLINK_ATTR_PAD) ||
				     nla_put_u64_64bit(msg, DEVLINK_ATTR_HEALTH_REPORTER_DUMP_TS_NS, r->dump_real_ts,
						       DEVLINK_ATTR_PAD)))
			goto cancel;
		if (r->ops->dump && nla_put_u8(msg, DEVLINK_ATTR_HEALTH_REPORTER_AUTO_DUMP, r->auto_dump))
			goto cancel;
		nla_nest_end(msg, nest);
	}
	genlmsg_end(msg, hdr);
	return 0;
cancel:
	genlmsg_cancel(msg, hdr);
	return -EMSGSIZE;
}

void notify(struct devlink_health_reporter *r)
{
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return;
	devlink_notify_filled(r->devlink, msg, fill(msg, r->devlink, r, DEVLINK_CMD_HEALTH_REPORTER_RECOVER, 0, 0, 0));
}

int do_recover(struct devlink_health_reporter *r, void *priv_ctx, struct netlink_ext_ack *extack)
{
	if (r->health_state == DEVLINK_HEALTH_REPORTER_STATE_HEALTHY)
		return 0;
	if (!r->ops->recover)
		return -EOPNOTSUPP;
	int err = r->ops->recover(r, priv_ctx, extack);
	if (err)
		return err;
	devlink_health_reporter_recovery_done(r);
	r->health_state = DEVLINK_HEALTH_REPORTER_STATE_HEALTHY;
	notify(r);
	return 0;
}

// Takes a dump unless one is stored.
int do_dump(struct devlink_health_reporter *r, void *priv_ctx, struct netlink_ext_ack *extack)
{
	lock_held(&r->dump_lock);
	if (!r->ops->dump || r->dump_fmsg)
		return 0;
	struct devlink_fmsg *fmsg = devlink_fmsg_alloc();
	if (!fmsg)
		return -ENOMEM;
	int err = devlink_fmsg_obj_nest_start(fmsg);
	if (!err)
		err = r->ops->dump(r, fmsg, priv_ctx, extack);
	if (!err)
		err = devlink_fmsg_obj_nest_end(fmsg);
	if (err) {
		devlink_fmsg_free(fmsg);
		return err;
	}
	r->dump_fmsg = fmsg;
	r->dump_ts = jiffies;
	r->dump_real_ts = ktime_get_real_ns();
	return 0;
}

// The reporter a request names (with a reference), or null.
struct devlink_health_reporter *from_attrs(struct devlink *devlink, struct nlattr **attrs)
{
	if (!attrs[DEVLINK_ATTR_HEALTH_REPORTER_NAME])
		return nullptr;
	const char *name = static_cast<const char *>(nla_data(attrs[DEVLINK_ATTR_HEALTH_REPORTER_NAME]));
	struct devlink_port *port =
		attrs[DEVLINK_ATTR_PORT_INDEX]
			? devlink_port_get_by_index(devlink, nla_get_u32(attrs[DEVLINK_ATTR_PORT_INDEX]))
			: nullptr;
	struct mutex *lock = port ? &port->reporters_lock : &devlink->reporters_lock;
	ovrin::mutex_guard g(*lock);
	struct devlink_health_reporter *r = find_in(port ? &port->reporter_list : &devlink->reporter_list, name);
	if (r)
		refcount_inc(&r->refcount);
	return r;
}

// Holds the request's reporter to its end.
struct reporter_ref {
	struct devlink_health_reporter *r;
	reporter_ref(struct genl_info *info)
	    : r(from_attrs(static_cast<struct devlink *>(info->user_ptr[0]), info->attrs))
	{
	}
	~reporter_ref()
	{
		if (r)
			reporter_put(r);
	}
};

// Sends the formatted message to the requester in as many multi-part
// messages as it takes, then the end of the dump.
int fmsg_snd(struct devlink_fmsg *fmsg, struct genl_info *info, u8 cmd, int flags)
{
	int index = 0;
	bool last = false;
	while (!last) {
		int before = index;
		struct sk_buff *skb = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
		if (!skb)
			return -ENOMEM;
		void *hdr = devlink_genlmsg_put(skb, info->snd_portid, info->snd_seq, flags | NLM_F_MULTI, cmd);
		if (!hdr) {
			nlmsg_free(skb);
			return -EMSGSIZE;
		}
		int err = devlink_fmsg_prepare_skb(fmsg, skb, &index);
		if (!err)
			last = true;
		else if (err != -EMSGSIZE || index == before) {
			nlmsg_free(skb);
			return err;
		}
		genlmsg_end(skb, hdr);
		err = genlmsg_reply(skb, info);
		if (err)
			return err;
	}
	return devlink_nl_send_done(info);
}

} // namespace

extern "C" {

void *devlink_health_reporter_priv(struct devlink_health_reporter *reporter)
{
	return reporter->priv;
}
EXPORT_SYMBOL(devlink_health_reporter_priv);

struct devlink_health_reporter *devlink_health_reporter_create(struct devlink *devlink,
							       const struct devlink_health_reporter_ops *ops,
							       u64 graceful_period, void *priv)
{
	return create(devlink, nullptr, &devlink->reporter_list, &devlink->reporters_lock, ops, graceful_period, priv);
}
EXPORT_SYMBOL(devlink_health_reporter_create);

struct devlink_health_reporter *devlink_port_health_reporter_create(struct devlink_port *port,
								    const struct devlink_health_reporter_ops *ops,
								    u64 graceful_period, void *priv)
{
	return create(port->devlink, port, &port->reporter_list, &port->reporters_lock, ops, graceful_period, priv);
}
EXPORT_SYMBOL(devlink_port_health_reporter_create);

void devlink_health_reporter_destroy(struct devlink_health_reporter *reporter)
{
	destroy(reporter, &reporter->devlink->reporters_lock);
}
EXPORT_SYMBOL(devlink_health_reporter_destroy);

void devlink_port_health_reporter_destroy(struct devlink_health_reporter *reporter)
{
	destroy(reporter, &reporter->devlink_port->reporters_lock);
}
EXPORT_SYMBOL(devlink_port_health_reporter_destroy);

void devlink_health_reporter_recovery_done(struct devlink_health_reporter *reporter)
{
	reporter->recovery_count++;
	reporter->last_recovery_ts = jiffies;
}
EXPORT_SYMBOL(devlink_health_reporter_recovery_done);

void devlink_health_reporter_state_update(struct devlink_health_reporter *reporter,
					  enum devlink_health_reporter_state state)
{
	if (WARN_ON(state > DEVLINK_HEALTH_REPORTER_STATE_ERROR) || reporter->health_state == state)
		return;
	reporter->health_state = u8(state);
	trace_event_unpatched(devlink_health_reporter_state_update, reporter->devlink, reporter->ops->name, state);
	notify(reporter);
}
EXPORT_SYMBOL(devlink_health_reporter_state_update);

int devlink_health_report(struct devlink_health_reporter *reporter, const char *msg, void *priv_ctx)
{
	WARN_ON(!msg);
	trace_event_unpatched(devlink_health_report, reporter->devlink, reporter->ops->name, msg);
	reporter->error_count++;
	u8 prev = reporter->health_state;
	reporter->health_state = DEVLINK_HEALTH_REPORTER_STATE_ERROR;
	notify(reporter);

	unsigned long now = jiffies;
	unsigned long since = now - static_cast<unsigned long>(reporter->last_recovery_ts);
	if (reporter->auto_recover &&
	    (prev != DEVLINK_HEALTH_REPORTER_STATE_HEALTHY ||
	     (reporter->last_recovery_ts && reporter->recovery_count &&
	      time_before(now, static_cast<unsigned long>(reporter->last_recovery_ts) +
				       msecs_to_jiffies(unsigned(reporter->graceful_period)))))) {
		trace_event_unpatched(devlink_health_recover_aborted, reporter->devlink, reporter->ops->name,
				      reporter->health_state, since);
		return -ECANCELED;
	}
	reporter->health_state = DEVLINK_HEALTH_REPORTER_STATE_ERROR;
	if (reporter->auto_dump) {
		ovrin::mutex_guard g(reporter->dump_lock);
		// A failed dump does not fail the report.
		(void)do_dump(reporter, priv_ctx, nullptr);
	}
	if (!reporter->auto_recover)
		return 0;
	return do_recover(reporter, priv_ctx, nullptr);
}
EXPORT_SYMBOL(devlink_health_report);

int devlink_nl_cmd_health_reporter_get_doit(struct sk_buff *, struct genl_info *info)
{
	reporter_ref ref(info);
	if (!ref.r)
		return -EINVAL;
	struct sk_buff *msg = genlmsg_new(DEVLINK_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	return devlink_reply_filled(
		info, msg,
		fill(msg, ref.r->devlink, ref.r, DEVLINK_CMD_HEALTH_REPORTER_GET, info->snd_portid, info->snd_seq, 0));
}

int devlink_nl_cmd_health_reporter_get_dumpit(struct sk_buff *msg, struct netlink_callback *cb)
{
	int start = int(cb->args[0]), idx = 0, err = 0;
	u32 portid = NETLINK_CB(cb->skb).portid, seq = cb->nlh->nlmsg_seq;
	struct net *net = sock_net(cb->skb->sk);
	ovrin::mutex_guard g(devlink_mutex);
	struct devlink *devlink;
	list_for_each_entry(devlink, &devlink_list, list) {
		if (!net_eq(devlink_net(devlink), net))
			continue;
		ovrin::mutex_guard rl(devlink->reporters_lock);
		struct devlink_health_reporter *r;
		list_for_each_entry(r, &devlink->reporter_list, list) {
			if (idx++ < start)
				continue;
			err = fill(msg, devlink, r, DEVLINK_CMD_HEALTH_REPORTER_GET, portid, seq, NLM_F_MULTI);
			if (err) {
				idx--;
				goto out;
			}
		}
	}
	list_for_each_entry(devlink, &devlink_list, list) {
		if (!net_eq(devlink_net(devlink), net))
			continue;
		ovrin::mutex_guard il(devlink->lock);
		struct devlink_port *port;
		list_for_each_entry(port, &devlink->port_list, list) {
			ovrin::mutex_guard pl(port->reporters_lock);
			struct devlink_health_reporter *r;
			list_for_each_entry(r, &port->reporter_list, list) {
				if (idx++ < start)
					continue;
				err = fill(msg, devlink, r, DEVLINK_CMD_HEALTH_REPORTER_GET, portid, seq, NLM_F_MULTI);
				if (err) {
					idx--;
					goto out;
				}
			}
		}
	}
out:
	cb->args[0] = idx;
	return int(msg->len);
}

int devlink_nl_cmd_health_reporter_set_doit(struct sk_buff *, struct genl_info *info)
{
	reporter_ref ref(info);
	struct devlink_health_reporter *r = ref.r;
	if (!r)
		return -EINVAL;
	struct nlattr **a = info->attrs;
	if ((!r->ops->recover &&
	     (a[DEVLINK_ATTR_HEALTH_REPORTER_GRACEFUL_PERIOD] || a[DEVLINK_ATTR_HEALTH_REPORTER_AUTO_RECOVER])) ||
	    (!r->ops->dump && a[DEVLINK_ATTR_HEALTH_REPORTER_AUTO_DUMP]))
		return -EOPNOTSUPP;
	if (a[DEVLINK_ATTR_HEALTH_REPORTER_GRACEFUL_PERIOD])
		r->graceful_period = nla_get_u64(a[DEVLINK_ATTR_HEALTH_REPORTER_GRACEFUL_PERIOD]);
	if (a[DEVLINK_ATTR_HEALTH_REPORTER_AUTO_RECOVER])
		r->auto_recover = nla_get_u8(a[DEVLINK_ATTR_HEALTH_REPORTER_AUTO_RECOVER]);
	if (a[DEVLINK_ATTR_HEALTH_REPORTER_AUTO_DUMP])
		r->auto_dump = nla_get_u8(a[DEVLINK_ATTR_HEALTH_REPORTER_AUTO_DUMP]);
	return 0;
}

int devlink_nl_cmd_health_reporter_recover_doit(struct sk_buff *, struct genl_info *info)
{
	reporter_ref ref(info);
	return ref.r ? do_recover(ref.r, nullptr, info->extack) : -EINVAL;
}

int devlink_nl_cmd_health_reporter_test_doit(struct sk_buff *, struct genl_info *info)
{
	reporter_ref ref(info);
	if (!ref.r)
		return -EINVAL;
	if (!ref.r->ops->test)
		return -EOPNOTSUPP;
	return ref.r->ops->test(ref.r, info->extack);
}

int devlink_nl_cmd_health_reporter_dump_clear_doit(struct sk_buff *, struct genl_info *info)
{
	reporter_ref ref(info);
	if (!ref.r)
		return -EINVAL;
	if (!ref.r->ops->dump)
		return -EOPNOTSUPP;
	ovrin::mutex_guard g(ref.r->dump_lock);
	devlink_fmsg_free(ref.r->dump_fmsg);
	ref.r->dump_fmsg = nullptr;
	return 0;
}

int devlink_nl_cmd_health_reporter_diagnose_doit(struct sk_buff *, struct genl_info *info)
{
	reporter_ref ref(info);
	if (!ref.r)
		return -EINVAL;
	if (!ref.r->ops->diagnose)
		return -EOPNOTSUPP;
	struct devlink_fmsg *fmsg = devlink_fmsg_alloc();
	if (!fmsg)
		return -ENOMEM;
	int err = devlink_fmsg_obj_nest_start(fmsg);
	if (!err)
		err = ref.r->ops->diagnose(ref.r, fmsg, info->extack);
	if (!err)
		err = devlink_fmsg_obj_nest_end(fmsg);
	if (!err)
		err = fmsg_snd(fmsg, info, DEVLINK_CMD_HEALTH_REPORTER_DIAGNOSE, 0);
	devlink_fmsg_free(fmsg);
	return err;
}

int devlink_nl_cmd_health_reporter_dump_get_dumpit(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct devlink_health_reporter *r;
	{
		ovrin::mutex_guard g(devlink_mutex);
		struct devlink *devlink = devlink_get_from_attrs(sock_net(cb->skb->sk), genl_dumpit_info(cb)->attrs);
		if (IS_ERR(devlink))
			return -EINVAL;
		r = from_attrs(devlink, genl_dumpit_info(cb)->attrs);
	}
	if (!r)
		return -EINVAL;
	int err = -EOPNOTSUPP;
	if (r->ops->dump) {
		ovrin::mutex_guard g(r->dump_lock);
		err = 0;
		if (!cb->args[0]) {
			err = do_dump(r, nullptr, cb->extack);
			if (!err && r->dump_fmsg)
				cb->args[1] = long(r->dump_ts);
		}
		if (!err && (!r->dump_fmsg || cb->args[1] != long(r->dump_ts))) {
			NL_SET_ERR_MSG(cb->extack, "devlink: Dump trampled, please retry");
			err = -EAGAIN;
		}
		if (!err) {
			void *hdr = devlink_genlmsg_put(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
							NLM_F_ACK | NLM_F_MULTI, DEVLINK_CMD_HEALTH_REPORTER_DUMP_GET);
			int start = int(cb->args[0]);
			err = hdr ? devlink_fmsg_prepare_skb(r->dump_fmsg, skb, &start) : -EMSGSIZE;
			if (hdr && ((err && err != -EMSGSIZE) || start == int(cb->args[0]))) {
				genlmsg_cancel(skb, hdr);
			} else if (hdr) {
				genlmsg_end(skb, hdr);
				cb->args[0] = start;
				err = int(skb->len);
			}
		}
	}
	reporter_put(r);
	return err;
}

} // extern "C"
