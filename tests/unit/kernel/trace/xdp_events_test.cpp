// The "xdp" events: each class's writer fed known arguments and read back
// as its "trace" line (redirects with and without a map, through a device
// map and another kind, an action without a name), and the layout the
// redirect class publishes, its formats' constants numbered by the
// image's eval maps.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "events_fixture.h"

#include <ovrin/bpf.h>
#include <ovrin/filter.h>
#include <ovrin/netdevice.h>
#include <ovrin/xdp.h>

using namespace traceevtest;

namespace {

char trace_text[4096];

} // namespace

OVTEST(xdp_events, each_class_renders_its_record)
{
	instance e("xdp-classes");
	ASSERT_TRUE(e.tr);
	static struct net_device rx = {}, tx = {};
	rx.ifindex = 3;
	tx.ifindex = 5;
	static struct bpf_prog_aux aux = {};
	aux.id = 42;
	static struct bpf_prog prog = {};
	prog.aux = &aux;
	static struct bpf_map devmap = {}, hash = {};
	devmap.map_type = BPF_MAP_TYPE_DEVMAP;
	devmap.id = 7;
	hash.map_type = BPF_MAP_TYPE_HASH;
	hash.id = 8;
	// A device map's entry: its first word names the device.
	static struct net_device *entry = &tx;
	static const struct xdp_cpumap_stats stats = {.redirect = 1, .pass = 2, .drop = 3};
	static struct xdp_rxq_info rxq = {&rx, 0};
	static int allocator;
	static struct xdp_mem_allocator xa = {{MEM_TYPE_PAGE_POOL, 9}, &allocator};
	static const struct xdp_mem_info odd = {7, 2};
	auto *page = reinterpret_cast<const struct page *>(0x1000);
	const void *none = nullptr;
	const struct bpf_map *no_map = nullptr;
	const struct {
		const char *name;
		bool fired;
		const char *line;
	} cases[] = {
		{"xdp_exception", fire(e.tr, "xdp", "xdp_exception", &rx, &prog, 0u), "prog_id=42 action=ABORTED ifindex=3\n"},
		// An action without a name prints as a number.
		{"xdp_exception", fire(e.tr, "xdp", "xdp_exception", &rx, &prog, 9u), "prog_id=42 action=0x9 ifindex=3\n"},
		{"xdp_bulk_tx", fire(e.tr, "xdp", "xdp_bulk_tx", &rx, 14, 2, -12),
		 "ifindex=3 action=TX sent=14 drops=2 err=-12\n"},
		// Without a map the index is the target device's.
		{"xdp_redirect", fire(e.tr, "xdp", "xdp_redirect", &rx, &prog, none, 0, no_map, 7u),
		 "prog_id=42 action=REDIRECT ifindex=3 to_ifindex=7 err=0 map_id=0 map_index=0\n"},
		{"xdp_redirect_err", fire(e.tr, "xdp", "xdp_redirect_err", &rx, &prog, none, -6, no_map, 4u),
		 "prog_id=42 action=REDIRECT ifindex=3 to_ifindex=4 err=-6 map_id=0 map_index=0\n"},
		{"xdp_redirect_map",
		 fire(e.tr, "xdp", "xdp_redirect_map", &rx, &prog, static_cast<const void *>(&entry), 0,
		      static_cast<const struct bpf_map *>(&devmap), 2u),
		 "prog_id=42 action=REDIRECT ifindex=3 to_ifindex=5 err=0 map_id=7 map_index=2\n"},
		// Another kind of map names no device.
		{"xdp_redirect_map_err",
		 fire(e.tr, "xdp", "xdp_redirect_map_err", &rx, &prog, static_cast<const void *>(&entry), -22,
		      static_cast<const struct bpf_map *>(&hash), 11u),
		 "prog_id=42 action=REDIRECT ifindex=3 to_ifindex=0 err=-22 map_id=8 map_index=11\n"},
		{"xdp_cpumap_kthread", fire(e.tr, "xdp", "xdp_cpumap_kthread", 4, 8u, 1u, 1, &stats),
		 "kthread cpu=0 map_id=4 action=REDIRECT processed=8 drops=1 sched=1 xdp_pass=2 xdp_drop=3 "
		 "xdp_redirect=1\n"},
		{"xdp_cpumap_enqueue", fire(e.tr, "xdp", "xdp_cpumap_enqueue", 4, 8u, 0u, 0),
		 "enqueue cpu=0 map_id=4 action=REDIRECT processed=8 drops=0 to_cpu=0\n"},
		{"xdp_devmap_xmit", fire(e.tr, "xdp", "xdp_devmap_xmit", &rx, &tx, 16, 0, 0),
		 "ndo_xdp_xmit from_ifindex=3 to_ifindex=5 action=REDIRECT sent=16 drops=0 err=0\n"},
		{"mem_connect", fire(e.tr, "xdp", "mem_connect", static_cast<const struct xdp_mem_allocator *>(&xa),
				     static_cast<const struct xdp_rxq_info *>(&rxq)),
		 "mem_id=9 mem_type=PAGE_POOL allocator="},
		{"mem_disconnect", fire(e.tr, "xdp", "mem_disconnect", static_cast<const struct xdp_mem_allocator *>(&xa)),
		 "mem_id=9 mem_type=PAGE_POOL allocator="},
		{"mem_return_failed", fire(e.tr, "xdp", "mem_return_failed", &odd, page),
		 "mem_id=2 mem_type=0x7 page="},
	};
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	// Pointers print as the trace options say: the lines are matched up
	// to them, and the connecting queue's device after.
	expect_lines_in_order(t, trace_text, cases);
	const char *connect = strstr(trace_text, " mem_connect: ");
	ASSERT_TRUE(connect);
	const char *end = strchr(connect, '\n');
	const char *dev = strstr(connect, " ifindex=3\n");
	EXPECT_TRUE(dev && dev < end);
}

OVTEST(xdp_events, the_redirect_layout_is_published)
{
	instance e("xdp-formats");
	ASSERT_TRUE(e.tr);
	static char buf[2048];
	ASSERT_TRUE(e.read("events/xdp/xdp_redirect_map/format", buf, sizeof buf) > 0);
	static const char *const parts[] = {
		"\tfield:int prog_id;\toffset:8;\tsize:4;\tsigned:1;\n",
		"\tfield:int to_ifindex;\toffset:24;\tsize:4;\tsigned:1;\n",
		"\tfield:u32 map_id;\toffset:28;\tsize:4;\tsigned:0;\n",
		"\tfield:int map_index;\toffset:32;\tsize:4;\tsigned:1;\n",
		"print fmt: \"prog_id=%d action=%s ifindex=%d to_ifindex=%d err=%d map_id=%d map_index=%d\", "
		"REC->prog_id, __print_symbolic(REC->act, { 0, \"ABORTED\" },",
	};
	for (const char *part : parts) {
		t->context = part;
		EXPECT_TRUE(strstr(buf, part));
	}
}

// The image carries the system's eval maps, on the pointer its classes
// name; once tracing is up no format names a constant.
OVTEST(xdp_events, the_image_eval_maps_number_the_formats)
{
	instance e("xdp-evals");
	ASSERT_TRUE(e.tr);
	const char *sys = nullptr;
	for (struct trace_event_call *const *it = __start_ftrace_events; it < __stop_ftrace_events; it++)
		if (!strcmp(trace_event_name(*it), "xdp_exception"))
			sys = (*it)->event_class->system;
	ASSERT_TRUE(sys);
	static const struct {
		const char *name;
		unsigned long value;
	} maps[] = {{"XDP_ABORTED", 0},          {"XDP_DROP", 1},
		    {"XDP_PASS", 2},             {"XDP_TX", 3},
		    {"XDP_REDIRECT", 4},         {"MEM_TYPE_PAGE_SHARED", 0},
		    {"MEM_TYPE_PAGE_ORDER0", 1}, {"MEM_TYPE_PAGE_POOL", 2},
		    {"MEM_TYPE_XSK_BUFF_POOL", 3}};
	for (const auto &m : maps) {
		t->context = m.name;
		const struct trace_eval_map *found = nullptr;
		for (auto *const *it = __start_ftrace_eval_maps; it < __stop_ftrace_eval_maps; it++)
			if (!strcmp((*it)->eval_string, m.name))
				found = *it;
		ASSERT_TRUE(found);
		EXPECT_EQ(found->system, sys);
		EXPECT_EQ(found->eval_value, m.value);
	}
	t->context = nullptr;
	static char buf[2048];
	ASSERT_TRUE(e.read("events/xdp/xdp_exception/format", buf, sizeof buf) > 0);
	EXPECT_TRUE(strstr(buf, "__print_symbolic(REC->act, { 0, \"ABORTED\" }, { 1, \"DROP\" }, { 2, \"PASS\" }, "
				"{ 3, \"TX\" }, { 4, \"REDIRECT\" })"));
	EXPECT_FALSE(strstr(buf, "XDP_"));
	ASSERT_TRUE(e.read("events/xdp/mem_return_failed/format", buf, sizeof buf) > 0);
	EXPECT_TRUE(strstr(buf, "{ 0, \"PAGE_SHARED\" }, { 1, \"PAGE_ORDER0\" }, { 2, \"PAGE_POOL\" }, "
				"{ 3, \"XSK_BUFF_POOL\" })"));
	EXPECT_FALSE(strstr(buf, "MEM_TYPE_"));
}
// clang-format on
