// The "blk" tracer's text: block records laid out as the tracer's buffer
// holds them, printed through one iterator in the classic and the event
// style, with the operation letters, the pass-through payload dump, the
// long names of "verbose" and message notes.
#include "ovtest.h"

#include <ovrin/blktrace.h>
#include <ovrin/kdev_t.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_seq.h>

namespace {

constexpr u32 FLAG_CLASSIC = 0x1;

// Too large for a test's stack.
constinit struct trace_array line_tr, header_tr;
constinit struct trace_iterator line_iter;
alignas(8) constinit unsigned char line_rec[128];

// One record and the iterator that prints it.
struct blk_line {
	struct trace_array &tr = line_tr;
	struct trace_iterator &iter = line_iter;
	unsigned char *rec = line_rec;
	u32 saved_flags;
	char cmd[16];

	blk_line() : saved_flags(blk_tracer_flags.val)
	{
		memset(&tr, 0, sizeof tr);
		memset(&iter, 0, sizeof iter);
		memset(rec, 0, sizeof line_rec);
		tr.trace_flags = TRACE_ITER_CONTEXT_INFO;
		iter.tr = &tr;
		iter.ent = reinterpret_cast<struct trace_entry *>(rec);
		iter.ent->type = TRACE_BLK;
		iter.ent->pid = 321;
		iter.cpu = 0;
		iter.ts = 12345678901234ULL; // 12345.678901234 s
		trace_find_cmdline(321, cmd);
	}
	~blk_line() { blk_tracer_flags.val = saved_flags; }
	blk_line(const blk_line &) = delete;

	struct blk_io_trace *rec_t() { return reinterpret_cast<struct blk_io_trace *>(rec); }

	void set(u32 action, u64 sector, u32 bytes, const void *pdu = nullptr, u16 len = 0)
	{
		rec_t()->action = action;
		rec_t()->sector = sector;
		rec_t()->bytes = bytes;
		rec_t()->device = MKDEV(8, 17);
		rec_t()->pdu_len = len;
		if (len)
			memcpy(rec_t() + 1, pdu, len);
	}

	const char *print(bool classic, bool verbose = false)
	{
		blk_tracer_flags.val = classic ? FLAG_CLASSIC : 0;
		tr.trace_flags = verbose ? TRACE_ITER_VERBOSE : 0;
		trace_seq_init(&iter.seq);
		// A classic line the tracer refused would print nothing.
		if (classic)
			blk_tracer_print_line(&iter);
		else
			blk_trace_event_print(&iter, 0, nullptr);
		static char out[256];
		size_t n = iter.seq.seq.len < sizeof out - 1 ? iter.seq.seq.len : sizeof out - 1;
		memcpy(out, iter.seq.buffer, n);
		out[n] = '\0';
		return out;
	}
};

const char *fmt(const char *f, const char *cmd)
{
	static char buf[256];
	snprintf(buf, sizeof buf, f, cmd);
	return buf;
}

} // namespace

OVTEST(blk_output, classic_and_event_lines)
{
	blk_line l;
	// An issued 8-sector read at sector 1000, a synchronous write
	// queued, a discard completed with an error, a zero-byte read.
	l.set(BLK_TA_ISSUE | BLK_TC_ACT(BLK_TC_READ), 1000, 4096);
	EXPECT_STREQ(l.print(true), fmt("  8,17   0 12345.678901234   321  D   R 1000 + 8 [%s]\n", l.cmd));
	EXPECT_STREQ(l.print(false), fmt("  8,17   D   R 1000 + 8 [%s]\n", l.cmd));
	EXPECT_STREQ(l.print(false, true), fmt("  8,17  issue   R 1000 + 8 [%s]\n", l.cmd));

	struct row {
		u32 action;
		u64 sector;
		u32 bytes;
		const char *line; // after the event-style prefix "  8,17  "
	};
	static const row rows[] = {
		{BLK_TA_QUEUE | BLK_TC_ACT(BLK_TC_WRITE | BLK_TC_SYNC), 8, 512, " Q  WS 8 + 1 [%s]\n"},
		{BLK_TA_COMPLETE | BLK_TC_ACT(BLK_TC_WRITE | BLK_TC_DISCARD), 64, 0, " C   D 64 [0]\n"},
		{BLK_TA_PLUG | BLK_TC_ACT(BLK_TC_READ), 0, 0, " P   N [%s]\n"},
		{BLK_TA_INSERT | BLK_TC_ACT(BLK_TC_FLUSH | BLK_TC_WRITE | BLK_TC_FUA), 0, 0, " I FWF [%s]\n"},
		{BLK_TA_GETRQ | BLK_TC_ACT(BLK_TC_READ | BLK_TC_AHEAD | BLK_TC_META), 16, 1024, " G RAM 16 + 2 [%s]\n"},
		{16 | BLK_TC_ACT(BLK_TC_READ), 0, 0, "Unknown action 10\n"},
	};
	for (const row &r : rows) {
		l.set(r.action, r.sector, r.bytes);
		const char *got = l.print(false);
		char want[128];
		if (strncmp(r.line, "Unknown", 7) == 0) {
			snprintf(want, sizeof want, "%s", r.line);
		} else {
			snprintf(want, sizeof want, "  8,17  %s", fmt(r.line, l.cmd));
		}
		EXPECT_STREQ(got, want);
	}
}

OVTEST(blk_output, payloads_and_messages)
{
	blk_line l;
	// A pass-through request's 16-byte command: bytes up to the first of
	// the trailing zeros, then " ..) ".
	static const unsigned char cdb[16] = {0x28, 0, 0, 0, 0x10, 0, 0, 0x08};
	l.set(BLK_TA_ISSUE | BLK_TC_ACT(BLK_TC_READ | BLK_TC_PC), 0, 4096, cdb, sizeof cdb);
	EXPECT_STREQ(l.print(false), fmt("  8,17   D   R 4096 (28 00 00 00 10 00 00 08 00 ..) [%s]\n", l.cmd));
	static const unsigned char full[3] = {1, 2, 3};
	l.set(BLK_TA_COMPLETE | BLK_TC_ACT(BLK_TC_READ | BLK_TC_PC), 0, 4096, full, sizeof full);
	EXPECT_STREQ(l.print(false), "  8,17   C   R (01 02 03) [0]\n");
	// Unplug depth and split sector as big-endian payloads; a remap.
	u64 depth = __builtin_bswap64(3);
	l.set(BLK_TA_UNPLUG_IO | BLK_TC_ACT(BLK_TC_READ), 0, 0, &depth, sizeof depth);
	EXPECT_STREQ(l.print(false), fmt("  8,17   U   N [%s] 3\n", l.cmd));
	u64 at = __builtin_bswap64(2048);
	l.set(BLK_TA_SPLIT | BLK_TC_ACT(BLK_TC_WRITE), 1024, 8192, &at, sizeof at);
	EXPECT_STREQ(l.print(false), fmt("  8,17   X   W 1024 / 2048 [%s]\n", l.cmd));
	struct blk_io_trace_remap r = {__builtin_bswap32(MKDEV(8, 16)), __builtin_bswap32(MKDEV(8, 17)),
				       __builtin_bswap64(63)};
	l.set(BLK_TA_REMAP | BLK_TC_ACT(BLK_TC_READ), 2111, 4096, &r, sizeof r);
	EXPECT_STREQ(l.print(false), "  8,17   A   R 2111 + 8 <- (8,16) 63\n");
	// A message note carries the root group's id before its text.
	struct {
		u64 id;
		char text[5];
	} __attribute__((packed)) msg = {1, {'h', 'e', 'l', 'l', 'o'}};
	l.set(BLK_TN_MESSAGE | __BLK_TN_CGROUP, 0, 0, &msg, sizeof msg);
	EXPECT_STREQ(l.print(true), "  8,17   0 12345.678901234   321  m   N hello\n");
	// The event style shows the group's id, low and high halves.
	EXPECT_STREQ(l.print(false, true), "  8,17  1,0 message   N hello\n");
}

OVTEST(blk_output, classic_header_and_context_columns)
{
	blk_line l;
	struct trace_array &tr = header_tr;
	tr.trace_flags = TRACE_ITER_CONTEXT_INFO;
	EXPECT_EQ(blk_tracer_set_flag(&tr, 0, FLAG_CLASSIC, 1), 0);
	EXPECT_EQ(tr.trace_flags & TRACE_ITER_CONTEXT_INFO, 0u);
	EXPECT_EQ(blk_tracer_set_flag(&tr, FLAG_CLASSIC, FLAG_CLASSIC, 0), 0);
	EXPECT_EQ(tr.trace_flags & TRACE_ITER_CONTEXT_INFO, unsigned(TRACE_ITER_CONTEXT_INFO));
	// Without the classic option the tracer leaves lines to the event.
	l.set(BLK_TA_ISSUE | BLK_TC_ACT(BLK_TC_READ), 1000, 4096);
	blk_tracer_flags.val = 0;
	EXPECT_EQ(int(blk_tracer_print_line(&l.iter)), int(TRACE_TYPE_UNHANDLED));
	static char buf[256];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf;
	blk_tracer_print_header(&m);
	EXPECT_EQ(m.count, 0u);
	blk_tracer_flags.val = FLAG_CLASSIC;
	blk_tracer_print_header(&m);
	buf[m.count] = '\0';
	EXPECT_STREQ(buf, "# DEV   CPU TIMESTAMP     PID ACT FLG\n#  |     |     |           |   |   |\n");
}
