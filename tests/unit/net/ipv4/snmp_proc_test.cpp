// The statistics files: /proc/net/snmp's groups and their values (the
// fixed TCP values, the IcmpMsg lines in sixteens, received types before
// sent ones), the extended names of /proc/net/netstat in display order,
// and /proc/net/sockstat's lines.
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"

#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <ovrin/string.h>

namespace {

// The text of line n (from 0) of text, in buf.
const char *line(const char *text, int n, char *buf, size_t size)
{
	while (n-- > 0) {
		text = strchr(text, '\n');
		if (!text)
			return "";
		text++;
	}
	const char *end = strchr(text, '\n');
	size_t len = end ? size_t(end - text) : strlen(text);
	if (len >= size)
		len = size - 1;
	memcpy(buf, text, len);
	buf[len] = '\0';
	return buf;
}

bool starts_with(const char *s, const char *prefix)
{
	return !strncmp(s, prefix, strlen(prefix));
}

char text[8192];
long got;
constinit const char *wanted = nullptr;

// Reads /proc/net/<name> as a process of the initial namespace sees it.
long read_net(const char *name)
{
	wanted = name;
	in_child([] {
		char path[32] = "net/";
		strlcat(path, wanted, sizeof path);
		got = proctest::pm->read(path, text, sizeof text);
	});
	return got;
}

} // namespace

OVTEST(ipv4_proc, snmp_shows_each_group_as_a_name_and_a_value_line)
{
	proctest::shared_mount m;
	auto *icmpmsg = static_cast<struct icmpmsg_mib *>(init_net.mib.icmpmsg_statistics);
	ASSERT_TRUE(read_net("snmp") > 0);
	char buf[1024];
	EXPECT_TRUE(starts_with(line(text, 0, buf, sizeof buf),
				"Ip: Forwarding DefaultTTL InReceives InHdrErrors InAddrErrors ForwDatagrams"));
	EXPECT_TRUE(starts_with(line(text, 1, buf, sizeof buf), "Ip: 2 64 "));
	EXPECT_TRUE(starts_with(line(text, 2, buf, sizeof buf), "Icmp: InMsgs InErrors InCsumErrors InDestUnreachs"));
	// No message type counted yet: no IcmpMsg group.
	EXPECT_TRUE(starts_with(line(text, 4, buf, sizeof buf), "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn"));
	EXPECT_TRUE(starts_with(line(text, 5, buf, sizeof buf), "Tcp: 1 200 120000 -1 0 "));
	EXPECT_TRUE(starts_with(line(text, 6, buf, sizeof buf), "Udp: InDatagrams NoPorts"));
	EXPECT_TRUE(starts_with(line(text, 8, buf, sizeof buf), "UdpLite: InDatagrams"));
	EXPECT_STREQ(line(text, 10, buf, sizeof buf), "");
	size_t len = strlen(text);
	EXPECT_TRUE(len && text[len - 1] == '\n' && text[len - 2] != '\n');

	// 17 message types: a line pair of 16 and one of 1; a received echo
	// request is InType8, a sent echo reply OutType0.
	for (int i = 0; i < 16; i++)
		atomic_long_set(&icmpmsg->mibs[i], i + 1);
	atomic_long_set(&icmpmsg->mibs[256 + 0], 7);
	ASSERT_TRUE(read_net("snmp") > 0);
	EXPECT_TRUE(starts_with(line(text, 4, buf, sizeof buf), "IcmpMsg: InType0 InType1 "));
	EXPECT_TRUE(strstr(buf, " InType15") != nullptr && strstr(buf, "OutType") == nullptr);
	EXPECT_TRUE(starts_with(line(text, 5, buf, sizeof buf), "IcmpMsg: 1 2 3 "));
	EXPECT_STREQ(line(text, 6, buf, sizeof buf), "IcmpMsg: OutType0");
	EXPECT_STREQ(line(text, 7, buf, sizeof buf), "IcmpMsg: 7");
	// The Icmp line takes the per-type columns from the same array.
	line(text, 3, buf, sizeof buf);
	EXPECT_TRUE(starts_with(buf, "Icmp: 0 0 0 4 12 13 5 6 9 1 14 15 0 0 0 0 0 0 0 0 0 0 7"));
	for (int i = 0; i < ICMPMSG_MIB_MAX; i++)
		atomic_long_set(&icmpmsg->mibs[i], 0);
}

OVTEST(ipv4_proc, netstat_and_sockstat_list_their_names_in_display_order)
{
	proctest::shared_mount m;
	auto *mib = static_cast<unsigned long *>(init_net.mib.net_statistics);
	mib[OVRIN_MIB_TCPBACKLOGCOALESCE] = 78;
	mib[OVRIN_MIB_TCPRCVCOLLAPSED] = 45;
	mib[OVRIN_MIB_TCPDSACKOLDSENT] = 46;
	ASSERT_TRUE(read_net("netstat") > 0);
	char buf[4096];
	line(text, 0, buf, sizeof buf);
	EXPECT_TRUE(starts_with(buf, "TcpExt: SyncookiesSent SyncookiesRecv"));
	EXPECT_TRUE(strstr(buf, " TCPRcvCollapsed TCPBacklogCoalesce TCPDSACKOldSent ") != nullptr);
	EXPECT_TRUE(strstr(buf, " TCPRcvCoalesce TCPOFOQueue ") != nullptr);
	EXPECT_TRUE(strstr(buf, " IPReversePathFilter ") != nullptr);
	line(text, 1, buf, sizeof buf);
	EXPECT_TRUE(strstr(buf, " 45 78 46 ") != nullptr);
	EXPECT_TRUE(starts_with(line(text, 2, buf, sizeof buf), "IpExt: InNoRoutes InTruncatedPkts"));
	EXPECT_TRUE(starts_with(line(text, 3, buf, sizeof buf), "IpExt: "));
	mib[OVRIN_MIB_TCPBACKLOGCOALESCE] = mib[OVRIN_MIB_TCPRCVCOLLAPSED] = mib[OVRIN_MIB_TCPDSACKOLDSENT] = 0;

	ASSERT_TRUE(read_net("sockstat") > 0);
	EXPECT_TRUE(starts_with(line(text, 0, buf, sizeof buf), "sockets: used "));
	EXPECT_STREQ(line(text, 1, buf, sizeof buf), "TCP: inuse 0 orphan 0 tw 0 alloc 0 mem 0");
	EXPECT_STREQ(line(text, 5, buf, sizeof buf), "FRAG: inuse 0 memory 0");
}
