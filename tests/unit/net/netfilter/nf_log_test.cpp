// The logging core with nf-test's loggers: registration for one family or
// all, the nf_log file's lines, the nf_log.N settings (names matched as
// prefixes in any letter case, NONE, unknown names, a user refused),
// logging a packet through the chosen or the asked-for logger, loading a
// logger on demand, and the line buffer's limit.
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"
#include "../../kernel/time/time_fixture.h"
#include "../../security/cred_fixture.h"
#include "../core/netdev_fixture.h"
#include "../netlink_fixture.h"
#include "../../image/image.h"

#include <ovrin/errno.h>
#include <ovrin/nf_log.h>
#include <ovrin/string.h>
#include <tests/fixtures/netfilter/nf_test.h>

using netdevtest::own_net;

namespace {

// The test's loggers registered for a family while this lives.
struct registered {
	explicit registered(u8 pf, bool ulog = true)
	{
		nf_test::logged = {};
		BUG_ON(nf_log_register(pf, &nf_test::logger));
		if (ulog)
			BUG_ON(nf_log_register(pf, &nf_test::ulogger));
	}
	~registered()
	{
		nf_log_unregister(&nf_test::logger);
		nf_log_unregister(&nf_test::ulogger);
	}
	registered(const registered &) = delete;
};

// Reads or writes a file of /proc as seen from net.
long in_net(struct net *net, const char *path, char *out, size_t size, const char *text = nullptr)
{
	proctest::mount m;
	long r = -1;
	// /proc/net leads through the reader's own process directory.
	child_fixture::in_child([&] {
		nltest::in_net there(net);
		r = text ? m.write(path, text) : m.read(path, out, size);
	});
	return r;
}

} // namespace

OVTEST(nf_log, a_logger_for_every_family_needs_every_slot_free)
{
	static struct nf_logger other = {.name = "other", .type = NF_LOG_TYPE_LOG};
	{
		registered r(NFPROTO_IPV4, false);
		EXPECT_EQ(nf_log_register(NFPROTO_UNSPEC, &other), -EEXIST);
		EXPECT_EQ(nf_log_register(NFPROTO_IPV4, &other), -EEXIST);
		// Another type has slots of its own.
		EXPECT_EQ(nf_log_register(NFPROTO_UNSPEC, &nf_test::ulogger), 0);
		EXPECT_EQ(nf_log_register(NFPROTO_NUMPROTO, &other), -EINVAL);
		// "other" went nowhere.
		for (u8 pf = 1; pf < NFPROTO_NUMPROTO; pf++)
			EXPECT_EQ(nf_log_bind_pf(&init_net, pf, &other), -ENOENT);
		EXPECT_EQ(nf_log_bind_pf(&init_net, NFPROTO_ARP, &nf_test::ulogger), 0);
		nf_log_unbind_pf(&init_net, NFPROTO_ARP);
	}
	// Unregistered from every family.
	EXPECT_EQ(nf_log_bind_pf(&init_net, NFPROTO_ARP, &nf_test::ulogger), -ENOENT);
	EXPECT_EQ(nf_log_register(NFPROTO_UNSPEC, &other), 0);
	nf_log_unregister(&other);
}

OVTEST(nf_log, the_file_shows_the_choice_and_the_loggers_of_each_family)
{
	own_net n;
	registered r(NFPROTO_IPV4);
	static struct nf_logger arp_ulog = {.name = "arpu", .type = NF_LOG_TYPE_ULOG};
	ASSERT_EQ(nf_log_register(NFPROTO_ARP, &arp_ulog), 0);
	ASSERT_EQ(nf_log_bind_pf(n.net, NFPROTO_IPV4, &nf_test::logger), 0);
	char text[1024];
	ASSERT_TRUE(in_net(n.net, "net/netfilter/nf_log", text, sizeof text) > 0);
	EXPECT_STREQ(text, " 0 NONE ()\n"
			   " 1 NONE ()\n"
			   " 2 nftest (nftest,nfulog)\n"
			   " 3 NONE (arpu)\n"
			   " 4 NONE ()\n"
			   " 5 NONE ()\n"
			   " 6 NONE ()\n"
			   " 7 NONE ()\n"
			   " 8 NONE ()\n"
			   " 9 NONE ()\n"
			   "10 NONE ()\n"
			   "11 NONE ()\n"
			   "12 NONE ()\n");
	nf_log_unregister(&arp_ulog);
	// Another namespace chose nothing.
	ASSERT_TRUE(in_net(&init_net, "net/netfilter/nf_log", text, sizeof text) > 0);
	EXPECT_TRUE(strstr(text, " 2 NONE (nftest,nfulog)\n") != nullptr);
}

OVTEST(nf_log, settings_choose_a_logger_by_the_start_of_its_name)
{
	own_net n;
	registered r(NFPROTO_IPV4);
	const char *key = "sys/net/netfilter/nf_log/2";
	char text[80];
	const struct {
		const char *write;
		long ret;
		const char *reads;
	} rows[] = {
		{"NFTEST-and-more\n", 16, "nftest\n"},
		{"nope\n", -ENOENT, "nftest\n"},
		{"NONE\n", 5, "NONE\n"},
		{"nfulog", 6, "nfulog\n"},
		{"NFU", -ENOENT, "nfulog\n"},
		{"nftest", 6, "nftest\n"},
	};
	for (const auto &row : rows) {
		t->context = row.write;
		EXPECT_EQ(in_net(n.net, key, nullptr, 0, row.write), row.ret);
		ASSERT_TRUE(in_net(n.net, key, text, sizeof text) > 0);
		EXPECT_STREQ(text, row.reads);
	}
	t->context = nullptr;
	// The choice is the namespace's own.
	ASSERT_TRUE(in_net(&init_net, key, text, sizeof text) > 0);
	EXPECT_STREQ(text, "NONE\n");
	{
		qfxtest::as_cred as(qfxtest::user1000);
		EXPECT_EQ(in_net(n.net, key, nullptr, 0, "NONE\n"), -EACCES);
	}
	EXPECT_EQ(n.net->nf.nf_loggers[NFPROTO_IPV4], &nf_test::logger);
	ASSERT_TRUE(in_net(n.net, "sys/net/netfilter/nf_log_all_netns", text, sizeof text) < 0);
	ASSERT_TRUE(in_net(&init_net, "sys/net/netfilter/nf_log_all_netns", text, sizeof text) > 0);
	EXPECT_STREQ(text, "0\n");
}

OVTEST(nf_log, packets_go_to_the_chosen_or_the_asked_for_logger)
{
	own_net n;
	registered r(NFPROTO_IPV4);
	EXPECT_EQ(nf_log_set(n.net, NFPROTO_UNSPEC, &nf_test::logger), -EOPNOTSUPP);
	EXPECT_EQ(nf_log_set(n.net, NFPROTO_NUMPROTO, &nf_test::logger), -EOPNOTSUPP);
	// Nothing chosen: nothing logged.
	nf_log_packet(n.net, NFPROTO_IPV4, NF_INET_LOCAL_IN, nullptr, nullptr, nullptr, nullptr, "p%d", 1);
	EXPECT_EQ(nf_test::logged.calls, 0u);
	EXPECT_EQ(nf_log_set(n.net, NFPROTO_IPV4, &nf_test::logger), 0);
	// A family with a choice keeps it.
	EXPECT_EQ(nf_log_set(n.net, NFPROTO_IPV4, &nf_test::ulogger), 0);
	nf_log_packet(n.net, NFPROTO_IPV4, NF_INET_LOCAL_IN, nullptr, nullptr, nullptr, nullptr, "p%d", 2);
	EXPECT_EQ(nf_test::logged.calls, 1u);
	EXPECT_EQ(nf_test::logged.by, &nf_test::logger);
	EXPECT_STREQ(nf_test::logged.prefix, "p2");
	// A request of a type goes to the family's logger of that type.
	struct nf_loginfo li = {.type = NF_LOG_TYPE_ULOG};
	char longer[200];
	memset(longer, 'x', sizeof longer - 1);
	longer[sizeof longer - 1] = '\0';
	nf_log_packet(n.net, NFPROTO_IPV4, NF_INET_LOCAL_IN, nullptr, nullptr, nullptr, &li, "%s", longer);
	EXPECT_EQ(nf_test::logged.by, &nf_test::ulogger);
	EXPECT_EQ(strlen(nf_test::logged.prefix), size_t(NF_LOG_PREFIXLEN - 1));
	// Tracing always takes the namespace's choice.
	nf_log_trace(n.net, NFPROTO_IPV4, NF_INET_LOCAL_IN, nullptr, nullptr, nullptr, &li, "t");
	EXPECT_EQ(nf_test::logged.by, &nf_test::logger);
	nf_log_unset(n.net, &nf_test::logger);
	EXPECT_TRUE(n.net->nf.nf_loggers[NFPROTO_IPV4] == nullptr);
}

namespace {

void load_ipv4_logger(const char *name)
{
	if (strcmp(name, "nf-logger-2-0") == 0)
		nf_log_register(NFPROTO_IPV4, &nf_test::logger);
}

} // namespace

OVTEST(nf_log, loggers_load_on_demand_and_inet_needs_both_families)
{
	nf_test::logged = {};
	unit_module_request_action = load_ipv4_logger;
	unsigned int before = unit_module_request_count;
	EXPECT_EQ(nf_logger_find_get(NFPROTO_IPV4, NF_LOG_TYPE_LOG), 0);
	ASSERT_EQ(unit_module_request_count - before, 1u);
	EXPECT_STREQ(unit_module_requests[before % 8], "nf-logger-2-0");
	nf_logger_put(NFPROTO_IPV4, NF_LOG_TYPE_LOG);
	// IPv4's is there now; IPv6 has none.
	before = unit_module_request_count;
	EXPECT_EQ(nf_logger_find_get(NFPROTO_INET, NF_LOG_TYPE_LOG), -ENOENT);
	ASSERT_EQ(unit_module_request_count - before, 1u);
	EXPECT_STREQ(unit_module_requests[before % 8], "nf-logger-10-0");
	unit_module_request_action = nullptr;
	nf_log_unregister(&nf_test::logger);
}

OVTEST(nf_log, the_line_buffer_holds_1018_characters)
{
	static char text[1100];
	const struct {
		size_t len;
		int ret;
		u32 count;
	} rows[] = {
		{1018, 0, 1018},
		{1019, -1, 1019},
	};
	for (const auto &row : rows) {
		memset(text, 'a', row.len);
		text[row.len] = '\0';
		struct nf_log_buf *m = nf_log_buf_open();
		ASSERT_TRUE(m != nullptr);
		EXPECT_EQ(nf_log_buf_add(m, "%s", text), row.ret);
		EXPECT_EQ(m->count, row.count);
		// Full: later text is not added.
		if (row.ret)
			EXPECT_EQ(nf_log_buf_add(m, "b"), -1);
		nf_log_buf_close(m);
	}
}
