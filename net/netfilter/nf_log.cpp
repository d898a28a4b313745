// Netfilter's logging core (see <ovrin/nf_log.h>): the registry of
// loggers per family and type, each namespace's choice per family shown
// in /proc/net/netfilter/nf_log and set through net.netfilter.nf_log.N,
// logging a packet through the chosen logger, and the line buffer.
#include <ovrin/atomic.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/interrupt.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/netfilter.h>
#include <ovrin/nf_log.h>
#include <ovrin/printk.h>
#include <ovrin/proc_net.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

namespace {

constinit const struct nf_logger *loggers[NFPROTO_NUMPROTO][NF_LOG_TYPE_MAX] = {};
constinit DEFINE_MUTEX(nf_log_mutex);

// The buffer handed out when memory is short, and who holds it (null
// while held).
constinit struct nf_log_buf emergency = {};
constinit struct nf_log_buf *emergency_ptr = nullptr;

// The first logger of the family (type order) whose name begins str,
// letter case aside.
const struct nf_logger *find_logger(int pf, const char *str)
{
	for (int i = 0; i < NF_LOG_TYPE_MAX; i++) {
		const struct nf_logger *log = loggers[pf][i];
		if (log && strncasecmp(str, log->name, strlen(log->name)) == 0)
			return log;
	}
	return nullptr;
}

const struct nf_logger *logger_of(struct net *net, int pf, const struct nf_loginfo *li)
{
	if (unsigned(pf) >= NFPROTO_NUMPROTO)
		return nullptr;
	if (li)
		return li->type < NF_LOG_TYPE_MAX ? READ_ONCE(loggers[pf][li->type]) : nullptr;
	return READ_ONCE(net->nf.nf_loggers[pf]);
}

void log_with(const struct nf_logger *logger, struct net *net, u8 pf, unsigned int hooknum, const struct sk_buff *skb,
	      const struct net_device *in, const struct net_device *out, const struct nf_loginfo *li, const char *fmt,
	      va_list args)
{
	char prefix[NF_LOG_PREFIXLEN];
	vsnprintf(prefix, sizeof prefix, fmt, args);
	logger->logfn(net, pf, hooknum, skb, in, out, li, prefix);
}

// ---------------------------------------------------------------------
// /proc/net/netfilter/nf_log: a line per family.

void *seq_start(struct seq_file *, loff_t *pos)
{
	mutex_lock(&nf_log_mutex);
	return *pos < NFPROTO_NUMPROTO ? pos : nullptr;
}

void *seq_next(struct seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return *pos < NFPROTO_NUMPROTO ? pos : nullptr;
}

void seq_stop(struct seq_file *, void *)
{
	mutex_unlock(&nf_log_mutex);
}

int seq_show(struct seq_file *s, void *v)
{
	loff_t pf = *static_cast<loff_t *>(v);
	const struct nf_logger *chosen = seq_file_net(s)->nf.nf_loggers[pf];
	if (chosen)
		seq_printf(s, "%2lld %s (", pf, chosen->name);
	else
		seq_printf(s, "%2lld NONE (", pf);
	if (seq_has_overflowed(s))
		return -ENOSPC;
	for (int i = 0; i < NF_LOG_TYPE_MAX; i++) {
		const struct nf_logger *log = loggers[pf][i];
		if (!log)
			continue;
		seq_puts(s, log->name);
		if (i == 0 && loggers[pf][i + 1])
			seq_puts(s, ",");
		if (seq_has_overflowed(s))
			return -ENOSPC;
	}
	seq_puts(s, ")\n");
	return seq_has_overflowed(s) ? -ENOSPC : 0;
}

constinit const struct seq_operations nflog_seq_ops = {
	.start = seq_start,
	.stop = seq_stop,
	.next = seq_next,
	.show = seq_show,
};

// ---------------------------------------------------------------------
// net.netfilter.nf_log.N and net.netfilter.nf_log_all_netns.

constinit char nf_log_sysctl_fnames[NFPROTO_NUMPROTO][3] = {};
constinit struct ctl_table nf_log_sysctl_table[NFPROTO_NUMPROTO + 1] = {};
constinit struct ctl_table nf_log_sysctl_ftable[2] = {};
constinit struct ctl_table_header *nf_log_sysctl_fhdr = nullptr;

int nf_log_proc_dostring(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char buf[NFLOGGER_NAME_LEN] = {};
	int pf = int(reinterpret_cast<unsigned long>(table->extra1));
	auto *net = static_cast<struct net *>(table->extra2);
	struct ctl_table tmp = *table;
	tmp.data = buf;
	if (write) {
		int r = proc_dostring(&tmp, write, buffer, lenp, ppos);
		if (r)
			return r;
		if (strcmp(buf, "NONE") == 0) {
			nf_log_unbind_pf(net, u8(pf));
			return 0;
		}
		ovrin::mutex_guard lock(nf_log_mutex);
		const struct nf_logger *logger = find_logger(pf, buf);
		if (!logger)
			return -ENOENT;
		WRITE_ONCE(net->nf.nf_loggers[pf], logger);
		return 0;
	}
	{
		ovrin::mutex_guard lock(nf_log_mutex);
		const struct nf_logger *logger = net->nf.nf_loggers[pf];
		strscpy(buf, logger ? logger->name : "NONE", sizeof buf);
	}
	return proc_dostring(&tmp, write, buffer, lenp, ppos);
}

int netfilter_log_sysctl_init(struct net *net)
{
	struct ctl_table *table = nf_log_sysctl_table;
	if (net_eq(net, &init_net)) {
		for (int i = 0; i < NFPROTO_NUMPROTO; i++) {
			snprintf(nf_log_sysctl_fnames[i], 3, "%d", i);
			table[i].procname = nf_log_sysctl_fnames[i];
			table[i].maxlen = NFLOGGER_NAME_LEN;
			table[i].mode = 0644;
			table[i].proc_handler = nf_log_proc_dostring;
			table[i].extra1 = reinterpret_cast<void *>(static_cast<unsigned long>(i));
		}
		nf_log_sysctl_ftable[0].procname = "nf_log_all_netns";
		nf_log_sysctl_ftable[0].data = &sysctl_nf_log_all_netns;
		nf_log_sysctl_ftable[0].maxlen = sizeof(int);
		nf_log_sysctl_ftable[0].mode = 0644;
		nf_log_sysctl_ftable[0].proc_handler = proc_dointvec;
		nf_log_sysctl_fhdr = register_net_sysctl(net, "net/netfilter", nf_log_sysctl_ftable);
		if (!nf_log_sysctl_fhdr)
			return -ENOMEM;
	} else {
		table = static_cast<struct ctl_table *>(
			kmemdup(nf_log_sysctl_table, sizeof nf_log_sysctl_table, GFP_KERNEL));
		if (!table)
			return -ENOMEM;
	}
	for (int i = 0; i < NFPROTO_NUMPROTO; i++)
		table[i].extra2 = net;
	net->nf.nf_log_dir_header = register_net_sysctl(net, "net/netfilter/nf_log", table);
	if (net->nf.nf_log_dir_header)
		return 0;
	if (net_eq(net, &init_net)) {
		unregister_net_sysctl_table(nf_log_sysctl_fhdr);
		nf_log_sysctl_fhdr = nullptr;
	} else {
		kfree(table);
	}
	return -ENOMEM;
}

void netfilter_log_sysctl_exit(struct net *net)
{
	struct ctl_table *table = net->nf.nf_log_dir_header->ctl_table_arg;
	unregister_net_sysctl_table(net->nf.nf_log_dir_header);
	if (net_eq(net, &init_net)) {
		unregister_net_sysctl_table(nf_log_sysctl_fhdr);
		nf_log_sysctl_fhdr = nullptr;
	} else {
		kfree(table);
	}
}

int nf_log_net_init(struct net *net)
{
	struct proc_dir_entry *pde = proc_create_net_data("nf_log", 0444, net->nf.proc_netfilter, &nflog_seq_ops,
							  sizeof(struct seq_net_private), nullptr);
	if (!pde)
		return -ENOMEM;
	if (netfilter_log_sysctl_init(net)) {
		remove_proc_entry("nf_log", net->nf.proc_netfilter);
		return -ENOMEM;
	}
	return 0;
}

void nf_log_net_exit(struct net *net)
{
	netfilter_log_sysctl_exit(net);
	remove_proc_entry("nf_log", net->nf.proc_netfilter);
	for (auto &chosen : net->nf.nf_loggers)
		WRITE_ONCE(chosen, nullptr);
}

// Filled in at start-up: no initialised data.
constinit struct pernet_operations nf_log_net_ops = {};

} // namespace

extern "C" {

constinit int sysctl_nf_log_all_netns = 0;
EXPORT_SYMBOL(sysctl_nf_log_all_netns);

int nf_log_register(u8 pf, struct nf_logger *logger)
{
	if (pf >= NFPROTO_NUMPROTO || unsigned(logger->type) >= NF_LOG_TYPE_MAX)
		return -EINVAL;
	ovrin::mutex_guard lock(nf_log_mutex);
	int from = pf, to = pf;
	if (pf == NFPROTO_UNSPEC)
		to = NFPROTO_NUMPROTO - 1;
	for (int i = from; i <= to; i++)
		if (loggers[i][logger->type])
			return -EEXIST;
	for (int i = from; i <= to; i++)
		WRITE_ONCE(loggers[i][logger->type], logger);
	return 0;
}
EXPORT_SYMBOL(nf_log_register);

void nf_log_unregister(struct nf_logger *logger)
{
	{
		ovrin::mutex_guard lock(nf_log_mutex);
		for (auto &row : loggers)
			if (unsigned(logger->type) < NF_LOG_TYPE_MAX && row[logger->type] == logger)
				WRITE_ONCE(row[logger->type], nullptr);
	}
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_log_unregister);

int nf_log_set(struct net *net, u8 pf, const struct nf_logger *logger)
{
	if (pf == NFPROTO_UNSPEC || pf >= NFPROTO_NUMPROTO)
		return -EOPNOTSUPP;
	ovrin::mutex_guard lock(nf_log_mutex);
	if (!net->nf.nf_loggers[pf])
		WRITE_ONCE(net->nf.nf_loggers[pf], logger);
	return 0;
}
EXPORT_SYMBOL(nf_log_set);

void nf_log_unset(struct net *net, const struct nf_logger *logger)
{
	ovrin::mutex_guard lock(nf_log_mutex);
	for (auto &chosen : net->nf.nf_loggers)
		if (chosen == logger)
			WRITE_ONCE(chosen, nullptr);
}
EXPORT_SYMBOL(nf_log_unset);

int nf_log_bind_pf(struct net *net, u8 pf, const struct nf_logger *logger)
{
	if (pf >= NFPROTO_NUMPROTO)
		return -EINVAL;
	ovrin::mutex_guard lock(nf_log_mutex);
	if (!find_logger(pf, logger->name))
		return -ENOENT;
	WRITE_ONCE(net->nf.nf_loggers[pf], logger);
	return 0;
}
EXPORT_SYMBOL(nf_log_bind_pf);

void nf_log_unbind_pf(struct net *net, u8 pf)
{
	if (pf >= NFPROTO_NUMPROTO)
		return;
	ovrin::mutex_guard lock(nf_log_mutex);
	WRITE_ONCE(net->nf.nf_loggers[pf], nullptr);
}
EXPORT_SYMBOL(nf_log_unbind_pf);

void nf_logger_request_module(int pf, enum nf_log_type type)
{
	if (unsigned(pf) < NFPROTO_NUMPROTO && unsigned(type) < NF_LOG_TYPE_MAX && !READ_ONCE(loggers[pf][type]))
		request_module("nf-logger-%u-%u", pf, type);
}
EXPORT_SYMBOL_GPL(nf_logger_request_module);

int nf_logger_find_get(int pf, enum nf_log_type type)
{
	if (pf == NFPROTO_INET) {
		int ret = nf_logger_find_get(NFPROTO_IPV4, type);
		if (ret < 0)
			return ret;
		ret = nf_logger_find_get(NFPROTO_IPV6, type);
		if (ret < 0)
			nf_logger_put(NFPROTO_IPV4, type);
		return ret;
	}
	if (unsigned(pf) >= NFPROTO_NUMPROTO || unsigned(type) >= NF_LOG_TYPE_MAX)
		return -ENOENT;
	nf_logger_request_module(pf, type);
	rcu_read_lock();
	const struct nf_logger *logger = READ_ONCE(loggers[pf][type]);
	int ret = logger && try_module_get(logger->me) ? 0 : -ENOENT;
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(nf_logger_find_get);

void nf_logger_put(int pf, enum nf_log_type type)
{
	if (pf == NFPROTO_INET) {
		nf_logger_put(NFPROTO_IPV4, type);
		nf_logger_put(NFPROTO_IPV6, type);
		return;
	}
	if (unsigned(pf) >= NFPROTO_NUMPROTO || unsigned(type) >= NF_LOG_TYPE_MAX)
		return;
	const struct nf_logger *logger = READ_ONCE(loggers[pf][type]);
	if (WARN_ON_ONCE(!logger))
		return;
	module_put(logger->me);
}
EXPORT_SYMBOL_GPL(nf_logger_put);

void nf_log_packet(struct net *net, u8 pf, unsigned int hooknum, const struct sk_buff *skb, const struct net_device *in,
		   const struct net_device *out, const struct nf_loginfo *li, const char *fmt, ...)
{
	rcu_read_lock();
	const struct nf_logger *logger = logger_of(net, pf, li);
	if (logger) {
		va_list args;
		va_start(args, fmt);
		log_with(logger, net, pf, hooknum, skb, in, out, li, fmt, args);
		va_end(args);
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL(nf_log_packet);

void nf_log_trace(struct net *net, u8 pf, unsigned int hooknum, const struct sk_buff *skb, const struct net_device *in,
		  const struct net_device *out, const struct nf_loginfo *li, const char *fmt, ...)
{
	rcu_read_lock();
	const struct nf_logger *logger = logger_of(net, pf, nullptr);
	if (logger) {
		va_list args;
		va_start(args, fmt);
		log_with(logger, net, pf, hooknum, skb, in, out, li, fmt, args);
		va_end(args);
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL(nf_log_trace);

struct nf_log_buf *nf_log_buf_open(void)
{
	auto *m = static_cast<struct nf_log_buf *>(kmalloc(sizeof(struct nf_log_buf), GFP_ATOMIC));
	if (unlikely(!m)) {
		local_bh_disable();
		do {
			m = xchg(&emergency_ptr, nullptr);
		} while (!m);
	}
	m->count = 0;
	return m;
}
EXPORT_SYMBOL_GPL(nf_log_buf_open);

int nf_log_buf_add(struct nf_log_buf *m, const char *f, ...)
{
	if (likely(m->count < NF_LOG_S_SIZE)) {
		va_list args;
		va_start(args, f);
		int len = vsnprintf(m->buf + m->count, NF_LOG_S_SIZE - m->count, f, args);
		va_end(args);
		if (likely(m->count + unsigned(len) < NF_LOG_S_SIZE)) {
			m->count += u32(len);
			return 0;
		}
	}
	m->count = NF_LOG_S_SIZE;
	printk_once(KERN_ERR "netfilter please increase S_SIZE\n");
	return -1;
}
EXPORT_SYMBOL_GPL(nf_log_buf_add);

void nf_log_buf_close(struct nf_log_buf *m)
{
	m->buf[m->count] = 0;
	printk("%s\n", m->buf);
	if (likely(m != &emergency)) {
		kfree(m);
	} else {
		WRITE_ONCE(emergency_ptr, m);
		local_bh_enable();
	}
}
EXPORT_SYMBOL_GPL(nf_log_buf_close);

int netfilter_log_init(void)
{
	emergency_ptr = &emergency;
	nf_log_net_ops.init = nf_log_net_init;
	nf_log_net_ops.exit = nf_log_net_exit;
	return register_pernet_subsys(&nf_log_net_ops);
}

} // extern "C"
