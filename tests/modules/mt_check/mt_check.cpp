// A test module (never delivered): the checker of the delivered modules.
// A command written to its "cmd" parameter runs at once and reading the
// parameter gives its report, one line:
//
//   sensor VALUE        the simulator's thermal status register becomes
//                       VALUE (through its test register): "ok"
//   dev NAME            what a network device carries: flags, private
//                       flags, the three feature sets, address and its
//                       assignment, MTU limits, link kind and driver name
//   xmit NAME N LEN     brings NAME up and sends N packets of LEN bytes
//                       through the packet path; its counters after
//   carrier NAME 0|1    the carrier by request: the result and the carrier
//   validate NAME HEX   the link kind of NAME checks a link message whose
//                       address is the bytes HEX: the result
//   newlink NEW NAME    a device NEW of NAME's link kind, made and
//                       registered as a link message would: the result
//   refuse NAME         from now on the registration of a device NAME is
//                       refused ("refuse -": none is): "ok"
//
// A device that does not exist reports "no device".
#include <asm/io.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/ethtool.h>
#include <ovrin/kstrtox.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <uapi/ovrin/if_link.h>

namespace {

// The simulator's test register; target 2 is the thermal status.
constexpr phys_addr_t TEST_CONTROL = 0xf1020f04;
constexpr u32 TEST_TARGET_THERMAL = 2u << 24;

char report[256];
char argv_buf[128];
// The device name whose registration is refused (empty: none).
char refused[IFNAMSIZ];

int refuse_event(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	if (event == NETDEV_REGISTER && refused[0] && !strcmp(dev->name, refused))
		return NOTIFY_BAD;
	return NOTIFY_DONE;
}

constinit struct notifier_block refuse_nb = {
	.notifier_call = refuse_event,
};

// Splits the command into at most 4 words.
int split(const char *val, char *words[4])
{
	strscpy(argv_buf, val, sizeof argv_buf);
	int n = 0;
	char *p = argv_buf;
	while (*p && n < 4) {
		while (*p == ' ' || *p == '\n')
			*p++ = 0;
		if (!*p)
			break;
		words[n++] = p;
		while (*p && *p != ' ' && *p != '\n')
			p++;
	}
	while (*p) {
		if (*p == '\n')
			*p = 0;
		p++;
	}
	return n;
}

void say(const char *fmt, ...) __printf(1, 2);
void say(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vscnprintf(report, sizeof report, fmt, args);
	va_end(args);
}

int hexval(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

void cmd_sensor(const char *value)
{
	unsigned int v;
	if (kstrtouint(value, 0, &v) || v > 0xffffff) {
		say("bad value");
		return;
	}
	void __iomem *reg = ioremap(TEST_CONTROL, 4);
	if (!reg) {
		say("no mapping");
		return;
	}
	writel_relaxed(TEST_TARGET_THERMAL | v, reg);
	iounmap(reg);
	say("ok");
}

void cmd_dev(struct net_device *dev)
{
	struct ethtool_drvinfo info = {};
	if (dev->ethtool_ops && dev->ethtool_ops->get_drvinfo)
		dev->ethtool_ops->get_drvinfo(dev, &info);
	const u8 *a = dev->dev_addr;
	say("flags=%#x priv=%#x features=%#llx hw=%#llx enc=%#llx addr=%02x:%02x:%02x:%02x:%02x:%02x "
	    "assign=%u min_mtu=%u max_mtu=%u kind=%s driver=%s",
	    dev->flags, dev->priv_flags, static_cast<unsigned long long>(dev->features),
	    static_cast<unsigned long long>(dev->hw_features), static_cast<unsigned long long>(dev->hw_enc_features),
	    a[0], a[1], a[2], a[3], a[4], a[5], dev->addr_assign_type, dev->min_mtu, dev->max_mtu,
	    dev->rtnl_link_ops ? dev->rtnl_link_ops->kind : "-", info.driver[0] ? info.driver : "-");
}

void cmd_xmit(struct net_device *dev, const char *count, const char *length)
{
	unsigned int n, len;
	if (kstrtouint(count, 0, &n) || kstrtouint(length, 0, &len) || len > 1514) {
		say("bad count or length");
		return;
	}
	rtnl_lock();
	int err = dev_change_flags(dev, dev->flags | IFF_UP, nullptr);
	rtnl_unlock();
	if (err) {
		say("up: %d", err);
		return;
	}
	unsigned int sent = 0;
	for (unsigned int i = 0; i < n; i++) {
		struct sk_buff *skb = alloc_skb(len, GFP_KERNEL);
		if (!skb)
			break;
		memset(skb_put(skb, len), 0x5a, len);
		skb->dev = dev;
		if (dev_queue_xmit(skb) == 0)
			sent++;
	}
	struct rtnl_link_stats64 st = {};
	dev_get_stats(dev, &st);
	say("sent=%u tx_packets=%llu tx_bytes=%llu rx_packets=%llu rx_bytes=%llu", sent, st.tx_packets, st.tx_bytes,
	    st.rx_packets, st.rx_bytes);
}

void cmd_carrier(struct net_device *dev, const char *on)
{
	rtnl_lock();
	int ret = dev_change_carrier(dev, on[0] == '1');
	rtnl_unlock();
	say("ret=%d carrier=%d", ret, netif_carrier_ok(dev) ? 1 : 0);
}

void cmd_validate(struct net_device *dev, const char *hex)
{
	struct {
		struct nlattr nla;
		u8 data[16];
	} attr = {};
	size_t digits = strlen(hex);
	if (digits % 2 || digits / 2 > sizeof attr.data) {
		say("bad address");
		return;
	}
	for (size_t i = 0; i < digits / 2; i++) {
		int hi = hexval(hex[2 * i]), lo = hexval(hex[2 * i + 1]);
		if (hi < 0 || lo < 0) {
			say("bad address");
			return;
		}
		attr.data[i] = static_cast<u8>(hi << 4 | lo);
	}
	attr.nla.nla_len = static_cast<u16>(NLA_HDRLEN + digits / 2);
	attr.nla.nla_type = IFLA_ADDRESS;
	struct nlattr *tb[IFLA_MAX + 1] = {};
	tb[IFLA_ADDRESS] = &attr.nla;
	if (!dev->rtnl_link_ops || !dev->rtnl_link_ops->validate) {
		say("no link kind");
		return;
	}
	say("ret=%d", dev->rtnl_link_ops->validate(tb, nullptr, nullptr));
}

void cmd_newlink(const char *name, struct net_device *kind_dev)
{
	struct nlattr *tb[IFLA_MAX + 1] = {};
	if (!kind_dev->rtnl_link_ops) {
		say("no link kind");
		return;
	}
	rtnl_lock();
	struct net_device *dev = rtnl_create_link(&init_net, name, NET_NAME_USER, kind_dev->rtnl_link_ops, tb, nullptr);
	int ret = IS_ERR(dev) ? static_cast<int>(PTR_ERR(dev)) : register_netdevice(dev);
	if (ret && !IS_ERR(dev))
		free_netdev(dev);
	rtnl_unlock();
	say("ret=%d", ret);
}

int set_cmd(const char *val, const struct kernel_param *)
{
	char *w[4] = {};
	int n = split(val, w);
	if (n == 2 && !strcmp(w[0], "sensor")) {
		cmd_sensor(w[1]);
		return 0;
	}
	if (n == 2 && !strcmp(w[0], "refuse")) {
		strscpy(refused, strcmp(w[1], "-") ? w[1] : "", sizeof refused);
		say("ok");
		return 0;
	}
	// The device-named commands: NAME is the second word, but for
	// newlink the third.
	bool newlink = n == 3 && !strcmp(w[0], "newlink");
	struct net_device *dev = n >= 2 ? dev_get_by_name(&init_net, w[newlink ? 2 : 1]) : nullptr;
	if (!dev) {
		say(n >= 2 ? "no device" : "bad command");
		return 0;
	}
	if (n == 2 && !strcmp(w[0], "dev"))
		cmd_dev(dev);
	else if (n == 4 && !strcmp(w[0], "xmit"))
		cmd_xmit(dev, w[2], w[3]);
	else if (n == 3 && !strcmp(w[0], "carrier"))
		cmd_carrier(dev, w[2]);
	else if (n == 3 && !strcmp(w[0], "validate"))
		cmd_validate(dev, w[2]);
	else if (newlink)
		cmd_newlink(w[1], dev);
	else
		say("bad command");
	dev_put(dev);
	return 0;
}

int get_cmd(char *buffer, const struct kernel_param *)
{
	return scnprintf(buffer, 4096, "%s\n", report);
}

constinit const struct kernel_param_ops cmd_ops = {
	.set = set_cmd,
	.get = get_cmd,
};

__init int mt_check_init(void)
{
	return register_netdevice_notifier(&refuse_nb);
}

void mt_check_exit(void)
{
	unregister_netdevice_notifier(&refuse_nb);
}

} // namespace

module_init(mt_check_init);
module_exit(mt_check_exit);
module_param_cb(cmd, &cmd_ops, nullptr, 0644);
MODULE_LICENSE("GPL");
