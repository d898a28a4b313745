// The IPv4 counter blocks of every namespace and the files that show
// them: /proc/net/snmp, /proc/net/netstat and /proc/net/sockstat.
#include <ovrin/ip.h>
#include <ovrin/errno.h>
#include <ovrin/inet_frag.h>
#include <ovrin/inetdevice.h>
#include <ovrin/proc_fs.h>
#include <ovrin/proc_net.h>
#include <ovrin/raw.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <ovrin/udp.h>

namespace {

#define SNMP_MIB_ITEM(name, entry) \
	{                          \
		name, entry        \
	}
#define SNMP_MIB_SENTINEL  \
	{                  \
		nullptr, 0 \
	}

constexpr struct snmp_mib snmp4_ipstats_list[] = {
	SNMP_MIB_ITEM("InReceives", IPSTATS_MIB_INPKTS),
	SNMP_MIB_ITEM("InHdrErrors", IPSTATS_MIB_INHDRERRORS),
	SNMP_MIB_ITEM("InAddrErrors", IPSTATS_MIB_INADDRERRORS),
	SNMP_MIB_ITEM("ForwDatagrams", IPSTATS_MIB_OUTFORWDATAGRAMS),
	SNMP_MIB_ITEM("InUnknownProtos", IPSTATS_MIB_INUNKNOWNPROTOS),
	SNMP_MIB_ITEM("InDiscards", IPSTATS_MIB_INDISCARDS),
	SNMP_MIB_ITEM("InDelivers", IPSTATS_MIB_INDELIVERS),
	SNMP_MIB_ITEM("OutRequests", IPSTATS_MIB_OUTPKTS),
	SNMP_MIB_ITEM("OutDiscards", IPSTATS_MIB_OUTDISCARDS),
	SNMP_MIB_ITEM("OutNoRoutes", IPSTATS_MIB_OUTNOROUTES),
	SNMP_MIB_ITEM("ReasmTimeout", IPSTATS_MIB_REASMTIMEOUT),
	SNMP_MIB_ITEM("ReasmReqds", IPSTATS_MIB_REASMREQDS),
	SNMP_MIB_ITEM("ReasmOKs", IPSTATS_MIB_REASMOKS),
	SNMP_MIB_ITEM("ReasmFails", IPSTATS_MIB_REASMFAILS),
	SNMP_MIB_ITEM("FragOKs", IPSTATS_MIB_FRAGOKS),
	SNMP_MIB_ITEM("FragFails", IPSTATS_MIB_FRAGFAILS),
	SNMP_MIB_ITEM("FragCreates", IPSTATS_MIB_FRAGCREATES),
	SNMP_MIB_SENTINEL,
};

constexpr struct snmp_mib snmp4_ipextstats_list[] = {
	SNMP_MIB_ITEM("InNoRoutes", IPSTATS_MIB_INNOROUTES),
	SNMP_MIB_ITEM("InTruncatedPkts", IPSTATS_MIB_INTRUNCATEDPKTS),
	SNMP_MIB_ITEM("InMcastPkts", IPSTATS_MIB_INMCASTPKTS),
	SNMP_MIB_ITEM("OutMcastPkts", IPSTATS_MIB_OUTMCASTPKTS),
	SNMP_MIB_ITEM("InBcastPkts", IPSTATS_MIB_INBCASTPKTS),
	SNMP_MIB_ITEM("OutBcastPkts", IPSTATS_MIB_OUTBCASTPKTS),
	SNMP_MIB_ITEM("InOctets", IPSTATS_MIB_INOCTETS),
	SNMP_MIB_ITEM("OutOctets", IPSTATS_MIB_OUTOCTETS),
	SNMP_MIB_ITEM("InMcastOctets", IPSTATS_MIB_INMCASTOCTETS),
	SNMP_MIB_ITEM("OutMcastOctets", IPSTATS_MIB_OUTMCASTOCTETS),
	SNMP_MIB_ITEM("InBcastOctets", IPSTATS_MIB_INBCASTOCTETS),
	SNMP_MIB_ITEM("OutBcastOctets", IPSTATS_MIB_OUTBCASTOCTETS),
	SNMP_MIB_ITEM("InCsumErrors", IPSTATS_MIB_CSUMERRORS),
	SNMP_MIB_ITEM("InNoECTPkts", IPSTATS_MIB_NOECTPKTS),
	SNMP_MIB_ITEM("InECT1Pkts", IPSTATS_MIB_ECT1PKTS),
	SNMP_MIB_ITEM("InECT0Pkts", IPSTATS_MIB_ECT0PKTS),
	SNMP_MIB_ITEM("InCEPkts", IPSTATS_MIB_CEPKTS),
	SNMP_MIB_ITEM("ReasmOverlaps", IPSTATS_MIB_REASM_OVERLAPS),
	SNMP_MIB_SENTINEL,
};

struct icmp_mib_name {
	const char *name;
	int index;
};

constexpr struct icmp_mib_name icmpmibmap[] = {
	{"DestUnreachs", 3},   {"TimeExcds", 11}, {"ParmProbs", 12},	{"SrcQuenchs", 4},
	{"Redirects", 5},      {"Echos", 8},	  {"EchoReps", 0},	{"Timestamps", 13},
	{"TimestampReps", 14}, {"AddrMasks", 17}, {"AddrMaskReps", 18}, {nullptr, 0},
};

constexpr struct snmp_mib snmp4_tcp_list[] = {
	SNMP_MIB_ITEM("RtoAlgorithm", TCP_MIB_RTOALGORITHM),
	SNMP_MIB_ITEM("RtoMin", TCP_MIB_RTOMIN),
	SNMP_MIB_ITEM("RtoMax", TCP_MIB_RTOMAX),
	SNMP_MIB_ITEM("MaxConn", TCP_MIB_MAXCONN),
	SNMP_MIB_ITEM("ActiveOpens", TCP_MIB_ACTIVEOPENS),
	SNMP_MIB_ITEM("PassiveOpens", TCP_MIB_PASSIVEOPENS),
	SNMP_MIB_ITEM("AttemptFails", TCP_MIB_ATTEMPTFAILS),
	SNMP_MIB_ITEM("EstabResets", TCP_MIB_ESTABRESETS),
	SNMP_MIB_ITEM("CurrEstab", TCP_MIB_CURRESTAB),
	SNMP_MIB_ITEM("InSegs", TCP_MIB_INSEGS),
	SNMP_MIB_ITEM("OutSegs", TCP_MIB_OUTSEGS),
	SNMP_MIB_ITEM("RetransSegs", TCP_MIB_RETRANSSEGS),
	SNMP_MIB_ITEM("InErrs", TCP_MIB_INERRS),
	SNMP_MIB_ITEM("OutRsts", TCP_MIB_OUTRSTS),
	SNMP_MIB_ITEM("InCsumErrors", TCP_MIB_CSUMERRORS),
	SNMP_MIB_SENTINEL,
};

constexpr struct snmp_mib snmp4_udp_list[] = {
	SNMP_MIB_ITEM("InDatagrams", UDP_MIB_INDATAGRAMS),
	SNMP_MIB_ITEM("NoPorts", UDP_MIB_NOPORTS),
	SNMP_MIB_ITEM("InErrors", UDP_MIB_INERRORS),
	SNMP_MIB_ITEM("OutDatagrams", UDP_MIB_OUTDATAGRAMS),
	SNMP_MIB_ITEM("RcvbufErrors", UDP_MIB_RCVBUFERRORS),
	SNMP_MIB_ITEM("SndbufErrors", UDP_MIB_SNDBUFERRORS),
	SNMP_MIB_ITEM("InCsumErrors", UDP_MIB_CSUMERRORS),
	SNMP_MIB_ITEM("IgnoredMulti", UDP_MIB_IGNOREDMULTI),
	SNMP_MIB_SENTINEL,
};

// The extended names in display order (TCPBacklogCoalesce follows
// TCPRcvCollapsed, the rest is slot order).
constexpr const char *net_names[] = {
	"SyncookiesSent",
	"SyncookiesRecv",
	"SyncookiesFailed",
	"EmbryonicRsts",
	"PruneCalled",
	"RcvPruned",
	"OfoPruned",
	"OutOfWindowIcmps",
	"LockDroppedIcmps",
	"ArpFilter",
	"TW",
	"TWRecycled",
	"TWKilled",
	"PAWSActive",
	"PAWSEstab",
	"DelayedACKs",
	"DelayedACKLocked",
	"DelayedACKLost",
	"ListenOverflows",
	"ListenDrops",
	"TCPHPHits",
	"TCPPureAcks",
	"TCPHPAcks",
	"TCPRenoRecovery",
	"TCPSackRecovery",
	"TCPSACKReneging",
	"TCPSACKReorder",
	"TCPRenoReorder",
	"TCPTSReorder",
	"TCPFullUndo",
	"TCPPartialUndo",
	"TCPDSACKUndo",
	"TCPLossUndo",
	"TCPLostRetransmit",
	"TCPRenoFailures",
	"TCPSackFailures",
	"TCPLossFailures",
	"TCPFastRetrans",
	"TCPSlowStartRetrans",
	"TCPTimeouts",
	"TCPLossProbes",
	"TCPLossProbeRecovery",
	"TCPRenoRecoveryFail",
	"TCPSackRecoveryFail",
	"TCPRcvCollapsed",
	"TCPBacklogCoalesce",
	"TCPDSACKOldSent",
	"TCPDSACKOfoSent",
	"TCPDSACKRecv",
	"TCPDSACKOfoRecv",
	"TCPAbortOnData",
	"TCPAbortOnClose",
	"TCPAbortOnMemory",
	"TCPAbortOnTimeout",
	"TCPAbortOnLinger",
	"TCPAbortFailed",
	"TCPMemoryPressures",
	"TCPMemoryPressuresChrono",
	"TCPSACKDiscard",
	"TCPDSACKIgnoredOld",
	"TCPDSACKIgnoredNoUndo",
	"TCPSpuriousRTOs",
	"TCPMD5NotFound",
	"TCPMD5Unexpected",
	"TCPMD5Failure",
	"TCPSackShifted",
	"TCPSackMerged",
	"TCPSackShiftFallback",
	"TCPBacklogDrop",
	"PFMemallocDrop",
	"TCPMinTTLDrop",
	"TCPDeferAcceptDrop",
	"IPReversePathFilter",
	"TCPTimeWaitOverflow",
	"TCPReqQFullDoCookies",
	"TCPReqQFullDrop",
	"TCPRetransFail",
	"TCPRcvCoalesce",
	"TCPOFOQueue",
	"TCPOFODrop",
	"TCPOFOMerge",
	"TCPChallengeACK",
	"TCPSYNChallenge",
	"TCPFastOpenActive",
	"TCPFastOpenActiveFail",
	"TCPFastOpenPassive",
	"TCPFastOpenPassiveFail",
	"TCPFastOpenListenOverflow",
	"TCPFastOpenCookieReqd",
	"TCPFastOpenBlackhole",
	"TCPSpuriousRtxHostQueues",
	"BusyPollRxPackets",
	"TCPAutoCorking",
	"TCPFromZeroWindowAdv",
	"TCPToZeroWindowAdv",
	"TCPWantZeroWindowAdv",
	"TCPSynRetrans",
	"TCPOrigDataSent",
	"TCPHystartTrainDetect",
	"TCPHystartTrainCwnd",
	"TCPHystartDelayDetect",
	"TCPHystartDelayCwnd",
	"TCPACKSkippedSynRecv",
	"TCPACKSkippedPAWS",
	"TCPACKSkippedSeq",
	"TCPACKSkippedFinWait2",
	"TCPACKSkippedTimeWait",
	"TCPACKSkippedChallenge",
	"TCPWinProbe",
	"TCPKeepAlive",
	"TCPMTUPFail",
	"TCPMTUPSuccess",
	"TCPDelivered",
	"TCPDeliveredCE",
	"TCPAckCompressed",
	"TCPZeroWindowDrop",
	"TCPRcvQDrop",
	"TCPWqueueTooBig",
	"TCPFastOpenPassiveAltKey",
	"TcpTimeoutRehash",
	"TcpDuplicateDataRehash",
	"TCPDSACKRecvSegs",
	"TCPDSACKIgnoredDubious",
};
static_assert(sizeof net_names / sizeof net_names[0] == __OVRIN_MIB_MAX - 1, "extended counter names");

// The slot of the extended counter shown at position i (from 0).
int net_slot(int i)
{
	constexpr int collapsed = OVRIN_MIB_TCPRCVCOLLAPSED; // shown at index collapsed - 1
	if (i < collapsed)
		return i + 1;
	if (i == collapsed)
		return OVRIN_MIB_TCPBACKLOGCOALESCE;
	if (i < OVRIN_MIB_TCPBACKLOGCOALESCE)
		return i;
	return i + 1;
}

unsigned long fold(void *block, int slot)
{
	return block ? static_cast<unsigned long *>(block)[slot] : 0;
}

u64 fold64(struct net *net, int slot)
{
	auto *mib = static_cast<struct ipstats_mib *>(net->mib.ip_statistics);
	return mib ? mib->mibs[slot] : 0;
}

long icmpmsg(struct net *net, int index)
{
	auto *mib = static_cast<struct icmpmsg_mib *>(net->mib.icmpmsg_statistics);
	return mib ? atomic_long_read(&mib->mibs[index]) : 0;
}

bool ip_forwarding_on(struct net *net)
{
	return net->ipv4.devconf_all && IPV4_DEVCONF_ALL(net, FORWARDING);
}

void icmpmsg_put_line(struct seq_file *seq, const unsigned long *vals, const unsigned short *type, int count)
{
	seq_puts(seq, "\nIcmpMsg:");
	for (int j = 0; j < count; ++j)
		seq_printf(seq, " %sType%u", type[j] & 0x100 ? "Out" : "In", type[j] & 0xff);
	seq_puts(seq, "\nIcmpMsg:");
	for (int j = 0; j < count; ++j)
		seq_printf(seq, " %lu", vals[j]);
}

void icmpmsg_put(struct seq_file *seq, struct net *net)
{
	constexpr int PERLINE = 16;
	unsigned short type[PERLINE];
	unsigned long vals[PERLINE];
	int count = 0;
	for (int i = 0; i < ICMPMSG_MIB_MAX; i++) {
		long val = icmpmsg(net, i);
		if (!val)
			continue;
		type[count] = (unsigned short)i;
		vals[count++] = (unsigned long)val;
		if (count == PERLINE) {
			icmpmsg_put_line(seq, vals, type, count);
			count = 0;
		}
	}
	if (count)
		icmpmsg_put_line(seq, vals, type, count);
}

void icmp_put(struct seq_file *seq, struct net *net)
{
	void *icmp = net->mib.icmp_statistics;
	seq_puts(seq, "\nIcmp: InMsgs InErrors InCsumErrors");
	for (int i = 0; icmpmibmap[i].name; i++)
		seq_printf(seq, " In%s", icmpmibmap[i].name);
	seq_puts(seq, " OutMsgs OutErrors");
	for (int i = 0; icmpmibmap[i].name; i++)
		seq_printf(seq, " Out%s", icmpmibmap[i].name);
	seq_printf(seq, "\nIcmp: %lu %lu %lu", fold(icmp, ICMP_MIB_INMSGS), fold(icmp, ICMP_MIB_INERRORS),
		   fold(icmp, ICMP_MIB_CSUMERRORS));
	for (int i = 0; icmpmibmap[i].name; i++)
		seq_printf(seq, " %lu", (unsigned long)icmpmsg(net, icmpmibmap[i].index));
	seq_printf(seq, " %lu %lu", fold(icmp, ICMP_MIB_OUTMSGS), fold(icmp, ICMP_MIB_OUTERRORS));
	for (int i = 0; icmpmibmap[i].name; i++)
		seq_printf(seq, " %lu", (unsigned long)icmpmsg(net, icmpmibmap[i].index | 0x100));
}

void put_group(struct seq_file *seq, const char *label, const struct snmp_mib *list, void *block)
{
	seq_printf(seq, "\n%s:", label);
	for (int i = 0; list[i].name; i++)
		seq_printf(seq, " %s", list[i].name);
	seq_printf(seq, "\n%s:", label);
	for (int i = 0; list[i].name; i++)
		seq_printf(seq, " %lu", fold(block, list[i].entry));
}

int snmp_seq_show(struct seq_file *seq, void *v)
{
	struct net *net = seq_file_single_net(seq);
	seq_puts(seq, "Ip: Forwarding DefaultTTL");
	for (int i = 0; snmp4_ipstats_list[i].name; i++)
		seq_printf(seq, " %s", snmp4_ipstats_list[i].name);
	seq_printf(seq, "\nIp: %d %d", ip_forwarding_on(net) ? 1 : 2, READ_ONCE(net->ipv4.sysctl_ip_default_ttl));
	u64 buff64[__IPSTATS_MIB_MAX] = {};
	for (int i = 0; snmp4_ipstats_list[i].name; i++)
		buff64[i] = fold64(net, snmp4_ipstats_list[i].entry);
	for (int i = 0; snmp4_ipstats_list[i].name; i++)
		seq_printf(seq, " %llu", buff64[i]);

	icmp_put(seq, net);
	icmpmsg_put(seq, net);

	seq_puts(seq, "\nTcp:");
	for (int i = 0; snmp4_tcp_list[i].name; i++)
		seq_printf(seq, " %s", snmp4_tcp_list[i].name);
	seq_puts(seq, "\nTcp:");
	unsigned long buff[__TCP_MIB_MAX] = {};
	for (int i = 0; snmp4_tcp_list[i].name; i++)
		buff[i] = fold(net->mib.tcp_statistics, snmp4_tcp_list[i].entry);
	for (int i = 0; snmp4_tcp_list[i].name; i++) {
		if (snmp4_tcp_list[i].entry == TCP_MIB_MAXCONN)
			seq_printf(seq, " %ld", long(buff[i]));
		else
			seq_printf(seq, " %lu", buff[i]);
	}
	put_group(seq, "Udp", snmp4_udp_list, net->mib.udp_statistics);
	put_group(seq, "UdpLite", snmp4_udp_list, net->mib.udplite_statistics);
	seq_putc(seq, '\n');
	return 0;
}

int netstat_seq_show(struct seq_file *seq, void *v)
{
	struct net *net = seq_file_single_net(seq);
	seq_puts(seq, "TcpExt:");
	for (const char *name : net_names)
		seq_printf(seq, " %s", name);
	seq_puts(seq, "\nTcpExt:");
	for (int i = 0; i < __OVRIN_MIB_MAX - 1; i++)
		seq_printf(seq, " %lu", fold(net->mib.net_statistics, net_slot(i)));
	seq_puts(seq, "\nIpExt:");
	for (int i = 0; snmp4_ipextstats_list[i].name; i++)
		seq_printf(seq, " %s", snmp4_ipextstats_list[i].name);
	seq_puts(seq, "\nIpExt:");
	for (int i = 0; snmp4_ipextstats_list[i].name; i++)
		seq_printf(seq, " %llu", fold64(net, snmp4_ipextstats_list[i].entry));
	seq_putc(seq, '\n');
	return 0;
}

// The namespace's sockets in use and queues, the protocols' system-wide
// allocation and memory counters.
int sockstat_seq_show(struct seq_file *seq, void *v)
{
	struct net *net = seq_file_single_net(seq);
	socket_seq_show(seq);
	seq_printf(seq, "TCP: inuse %d orphan %d tw %d alloc %d mem %ld\n", sock_prot_inuse_get(net, &tcp_prot),
		   tcp_orphan_count_sum(), atomic_read(&net->ipv4.tcp_death_row.tw_count),
		   atomic_read(&tcp_sockets_allocated), atomic_long_read(&tcp_memory_allocated));
	seq_printf(seq, "UDP: inuse %d mem %ld\n", sock_prot_inuse_get(net, &udp_prot),
		   atomic_long_read(&udp_memory_allocated));
	seq_printf(seq, "UDPLITE: inuse %d\n", sock_prot_inuse_get(net, &udplite_prot));
	seq_printf(seq, "RAW: inuse %d\n", sock_prot_inuse_get(net, &raw_prot));
	struct fqdir *fq = net->ipv4.fqdir;
	seq_printf(seq, "FRAG: inuse %u memory %lu\n", fq ? unsigned(atomic_read(&fq->rhashtable.nelems)) : 0U,
		   fq ? (unsigned long)frag_mem_limit(fq) : 0UL);
	return 0;
}

int ip_proc_init_net(struct net *net)
{
	if (!proc_create_net_single("sockstat", 0444, net->proc_net, sockstat_seq_show, nullptr))
		return -ENOMEM;
	if (!proc_create_net_single("netstat", 0444, net->proc_net, netstat_seq_show, nullptr))
		goto out_netstat;
	if (!proc_create_net_single("snmp", 0444, net->proc_net, snmp_seq_show, nullptr))
		goto out_snmp;
	return 0;
out_snmp:
	remove_proc_entry("netstat", net->proc_net);
out_netstat:
	remove_proc_entry("sockstat", net->proc_net);
	return -ENOMEM;
}

void ip_proc_exit_net(struct net *net)
{
	remove_proc_entry("snmp", net->proc_net);
	remove_proc_entry("netstat", net->proc_net);
	remove_proc_entry("sockstat", net->proc_net);
}

constinit struct pernet_operations ip_proc_ops = {
	.init = ip_proc_init_net,
	.exit = ip_proc_exit_net,
};

} // namespace

extern "C" int ip_misc_proc_init(void)
{
	return register_pernet_subsys(&ip_proc_ops);
}

extern "C" unsigned long snmp_fold_field(void __percpu *mib, int offt)
{
	return fold(mib, offt);
}

extern "C" u64 snmp_fold_field64(void __percpu *mib, int offt, size_t syncp_offset)
{
	return mib ? static_cast<u64 *>(mib)[offt] : 0;
}

extern "C" int ipv4_mib_init_net(struct net *net)
{
	struct netns_mib *m = &net->mib;
	m->tcp_statistics = kzalloc(sizeof(struct tcp_mib), GFP_KERNEL);
	m->ip_statistics = kzalloc(sizeof(struct ipstats_mib), GFP_KERNEL);
	m->net_statistics = kzalloc(sizeof(struct ovrin_mib), GFP_KERNEL);
	m->udp_statistics = kzalloc(sizeof(struct udp_mib), GFP_KERNEL);
	m->udplite_statistics = kzalloc(sizeof(struct udp_mib), GFP_KERNEL);
	m->icmp_statistics = kzalloc(sizeof(struct icmp_mib), GFP_KERNEL);
	m->icmpmsg_statistics = kzalloc(sizeof(struct icmpmsg_mib), GFP_KERNEL);
	if (!m->tcp_statistics || !m->ip_statistics || !m->net_statistics || !m->udp_statistics ||
	    !m->udplite_statistics || !m->icmp_statistics || !m->icmpmsg_statistics) {
		ipv4_mib_exit_net(net);
		return -ENOMEM;
	}
	auto *tcp = static_cast<struct tcp_mib *>(m->tcp_statistics);
	tcp->mibs[TCP_MIB_RTOALGORITHM] = 1;
	tcp->mibs[TCP_MIB_RTOMIN] = 200;
	tcp->mibs[TCP_MIB_RTOMAX] = 120000;
	tcp->mibs[TCP_MIB_MAXCONN] = (unsigned long)-1;
	return 0;
}

extern "C" void ipv4_mib_exit_net(struct net *net)
{
	struct netns_mib *m = &net->mib;
	void **blocks[] = {&m->tcp_statistics,	   &m->ip_statistics,	&m->net_statistics,    &m->udp_statistics,
			   &m->udplite_statistics, &m->icmp_statistics, &m->icmpmsg_statistics};
	for (void **b : blocks) {
		kfree(*b);
		*b = nullptr;
	}
}
