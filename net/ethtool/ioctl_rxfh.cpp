// SIOCETHTOOL's receive steering: flow classification rules and
// hashing, the indirection table and the hash key.
#include "ioctl.h"

#include "common.h"

#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/devlink.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/capability.h>

namespace {

// The oldest form of the record (flow hashing): its first 16 bytes.
constexpr size_t RXNFC_OLD = 16;

// The receive ring count, for a default table or a check of one.
int rx_rings(struct net_device *dev, u64 *rings)
{
	struct ethtool_rxnfc info;
	memset(&info, 0, sizeof info);
	info.cmd = ETHTOOL_CMD_GET_RX_RINGS;
	int ret = dev->ethtool_ops->get_rxnfc(dev, &info, nullptr);
	if (!ret)
		*rings = info.data;
	return ret;
}

// Entry i is ring i mod rings.  A device reporting no rings gets no
// table (there is no ring to spread over, and i mod 0 is undefined).
int default_indir(u32 *indir, u32 size, u64 rings)
{
	if (!rings)
		return -EINVAL;
	for (u32 i = 0; i < size; i++)
		indir[i] = u32(i % rings);
	return 0;
}

int rxfh_head(const struct ethtool_ioctl_req &r, struct ethtool_rxfh *head)
{
	if (copy_in(head, r.uaddr, sizeof *head))
		return -EFAULT;
	if (head->rsvd8[0] || head->rsvd8[1] || head->rsvd8[2] || head->rsvd32)
		return -EINVAL;
	return 0;
}

} // namespace

int ethtool_ioctl_get_rxnfc(const struct ethtool_ioctl_req &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->get_rxnfc)
		return -EOPNOTSUPP;
	struct ethtool_rxnfc info;
	memset(&info, 0, sizeof info);
	size_t size = r.cmd == ETHTOOL_CMD_GET_RX_FLOW_HASH ? RXNFC_OLD : sizeof info;
	if (copy_in(&info, r.uaddr, size))
		return -EFAULT;
	if (r.cmd == ETHTOOL_CMD_GET_RX_FLOW_HASH && (info.flow_type & FLOW_RSS)) {
		size = sizeof info;
		if (copy_in(&info, r.uaddr, size))
			return -EFAULT;
		if (!(info.flow_type & FLOW_RSS))
			return -EINVAL;
	}
	if (info.cmd != r.cmd)
		return -EINVAL;
	u32 *locs = nullptr;
	if (r.cmd == ETHTOOL_CMD_GET_RX_RULE_ALL && info.rule_cnt) {
		if (info.rule_cnt > ETHTOOL_RX_RULES_MAX)
			return -ENOMEM;
		locs = static_cast<u32 *>(kcalloc(info.rule_cnt, sizeof(u32), GFP_USER));
		if (!locs)
			return -ENOMEM;
	}
	u32 given = info.rule_cnt;
	int ret = ops->get_rxnfc(r.dev, &info, locs);
	if (ret >= 0) {
		ret = 0;
		if (copy_out(r.uaddr, &info, size))
			ret = -EFAULT;
		// A driver may lower the count, never raise it.
		else if (locs && copy_out(at(r.uaddr, __builtin_offsetof(struct ethtool_rxnfc, rule_locs)), locs,
					  size_t(info.rule_cnt < given ? info.rule_cnt : given) * sizeof(u32)))
			ret = -EFAULT;
	}
	kfree(locs);
	return ret;
}

int ethtool_ioctl_set_rxnfc(const struct ethtool_ioctl_req &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->set_rxnfc)
		return -EOPNOTSUPP;
	struct ethtool_rxnfc info;
	memset(&info, 0, sizeof info);
	size_t size = r.cmd == ETHTOOL_CMD_SET_RX_FLOW_HASH ? RXNFC_OLD : sizeof info;
	if (copy_in(&info, r.uaddr, size))
		return -EFAULT;
	int ret = ops->set_rxnfc(r.dev, &info);
	if (ret)
		return ret;
	if (r.cmd == ETHTOOL_CMD_INS_RX_RULE && copy_out(r.uaddr, &info, size))
		return -EFAULT;
	return 0;
}

extern "C" int ethtool_copy_validate_indir(u32 *indir, user_ptr<const void> src, u64 rings, u32 size)
{
	if (copy_from_user(indir, src, size_t(size) * sizeof(u32)))
		return -EFAULT;
	for (u32 i = 0; i < size; i++)
		if (indir[i] >= rings)
			return -EINVAL;
	return 0;
}

int ethtool_ioctl_get_rxfh_indir(const struct ethtool_ioctl_req &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->get_rxfh_indir_size || !ops->get_rxfh)
		return -EOPNOTSUPP;
	u32 dev_size = ops->get_rxfh_indir_size(r.dev);
	if (!dev_size)
		return -EOPNOTSUPP;
	u32 user_size;
	user_ptr<void> size_at = at(r.uaddr, __builtin_offsetof(struct ethtool_rxfh_indir, size));
	if (copy_in(&user_size, size_at, sizeof user_size))
		return -EFAULT;
	if (copy_out(size_at, &dev_size, sizeof dev_size))
		return -EFAULT;
	if (!user_size)
		return 0;
	if (user_size < dev_size)
		return -EINVAL;
	u32 *indir = static_cast<u32 *>(kcalloc(dev_size, sizeof(u32), GFP_USER));
	if (!indir)
		return -ENOMEM;
	int ret = ops->get_rxfh(r.dev, indir, nullptr, nullptr);
	if (!ret && copy_out(at(r.uaddr, sizeof(struct ethtool_rxfh_indir)), indir, dev_size * sizeof(u32)))
		ret = -EFAULT;
	kfree(indir);
	return ret;
}

int ethtool_ioctl_set_rxfh_indir(const struct ethtool_ioctl_req &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxfh_indir_size || !ops->set_rxfh || !ops->get_rxnfc)
		return -EOPNOTSUPP;
	u32 dev_size = ops->get_rxfh_indir_size(dev);
	if (!dev_size)
		return -EOPNOTSUPP;
	u32 user_size;
	if (copy_in(&user_size, at(r.uaddr, __builtin_offsetof(struct ethtool_rxfh_indir, size)), sizeof user_size))
		return -EFAULT;
	if (user_size && user_size != dev_size)
		return -EINVAL;
	u32 *indir = static_cast<u32 *>(kcalloc(dev_size, sizeof(u32), GFP_USER));
	if (!indir)
		return -ENOMEM;
	u64 rings;
	int ret = rx_rings(dev, &rings);
	if (!ret) {
		if (!user_size)
			ret = default_indir(indir, dev_size, rings);
		else
			ret = ethtool_copy_validate_indir(indir, at(r.uaddr, sizeof(struct ethtool_rxfh_indir)), rings,
							  dev_size);
	}
	if (!ret)
		ret = ops->set_rxfh(dev, indir, nullptr, 0);
	if (!ret) {
		if (user_size)
			dev->priv_flags |= IFF_RXFH_CONFIGURED;
		else
			dev->priv_flags &= ~IFF_RXFH_CONFIGURED;
	}
	kfree(indir);
	return ret;
}

int ethtool_ioctl_get_rxfh(const struct ethtool_ioctl_req &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxfh)
		return -EOPNOTSUPP;
	u32 dev_indir = ops->get_rxfh_indir_size ? ops->get_rxfh_indir_size(dev) : 0;
	u32 dev_key = ops->get_rxfh_key_size ? ops->get_rxfh_key_size(dev) : 0;
	struct ethtool_rxfh head;
	int ret = rxfh_head(r, &head);
	if (ret)
		return ret;
	if (head.rss_context && !ops->get_rxfh_context)
		return -EOPNOTSUPP;
	u32 user_indir = head.indir_size, user_key = head.key_size;
	head.indir_size = dev_indir;
	head.key_size = dev_key;
	if (copy_out(r.uaddr, &head, sizeof head))
		return -EFAULT;
	if ((user_indir && user_indir != dev_indir) || (user_key && user_key != dev_key))
		return -EINVAL;
	size_t table = size_t(user_indir) * sizeof(u32);
	u8 *buf = static_cast<u8 *>(kzalloc(table + user_key, GFP_USER));
	if (!buf)
		return -ENOMEM;
	u32 *indir = user_indir ? reinterpret_cast<u32 *>(buf) : nullptr;
	u8 *key = user_key ? buf + table : nullptr;
	u8 hfunc = 0;
	ret = head.rss_context ? ops->get_rxfh_context(dev, indir, key, &hfunc, head.rss_context)
			       : ops->get_rxfh(dev, indir, key, &hfunc);
	if (!ret) {
		if (copy_out(at(r.uaddr, __builtin_offsetof(struct ethtool_rxfh, hfunc)), &hfunc, 1) ||
		    copy_out(at(r.uaddr, sizeof head), buf, table + user_key))
			ret = -EFAULT;
	}
	kfree(buf);
	return ret;
}

int ethtool_ioctl_set_rxfh(const struct ethtool_ioctl_req &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxnfc || !ops->set_rxfh)
		return -EOPNOTSUPP;
	u32 dev_indir = ops->get_rxfh_indir_size ? ops->get_rxfh_indir_size(dev) : 0;
	u32 dev_key = ops->get_rxfh_key_size ? ops->get_rxfh_key_size(dev) : 0;
	struct ethtool_rxfh head;
	int ret = rxfh_head(r, &head);
	if (ret)
		return ret;
	if (head.rss_context && !ops->set_rxfh_context)
		return -EOPNOTSUPP;
	bool keep_table = head.indir_size == ETH_RXFH_INDIR_NO_CHANGE;
	if ((head.indir_size && !keep_table && head.indir_size != dev_indir) ||
	    (head.key_size && head.key_size != dev_key) || (keep_table && !head.key_size && !head.hfunc))
		return -EINVAL;
	size_t table = keep_table ? 0 : size_t(dev_indir) * sizeof(u32);
	u8 *buf = static_cast<u8 *>(kzalloc(table + head.key_size, GFP_USER));
	if (!buf)
		return -ENOMEM;
	u32 *indir = nullptr;
	u8 *key = nullptr;
	bool del = false;
	u64 rings;
	ret = rx_rings(dev, &rings);
	if (ret)
		goto out;
	if (head.indir_size == dev_indir && dev_indir) {
		indir = reinterpret_cast<u32 *>(buf);
		ret = ethtool_copy_validate_indir(indir, at(r.uaddr, sizeof head), rings, dev_indir);
		if (ret)
			goto out;
	} else if (!head.indir_size) {
		if (head.rss_context) {
			del = true;
		} else {
			indir = reinterpret_cast<u32 *>(buf);
			ret = default_indir(indir, dev_indir, rings);
			if (ret)
				goto out;
		}
	}
	if (head.key_size) {
		key = buf + table;
		if (copy_in(key, at(r.uaddr, sizeof head + table), head.key_size)) {
			ret = -EFAULT;
			goto out;
		}
	}
	ret = head.rss_context ? ops->set_rxfh_context(dev, indir, key, head.hfunc, &head.rss_context, del)
			       : ops->set_rxfh(dev, indir, key, head.hfunc);
	if (ret)
		goto out;
	if (copy_out(at(r.uaddr, __builtin_offsetof(struct ethtool_rxfh, rss_context)), &head.rss_context,
		     sizeof head.rss_context))
		ret = -EFAULT;
	if (!head.rss_context) {
		if (!head.indir_size)
			dev->priv_flags &= ~IFF_RXFH_CONFIGURED;
		else if (!keep_table)
			dev->priv_flags |= IFF_RXFH_CONFIGURED;
	}
out:
	kfree(buf);
	return ret;
}
