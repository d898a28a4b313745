// The "blk" tracer: block I/O records taken into the trace buffer instead
// of the relay channels, printed as text lines (after the usual context
// columns, or in the classic columns with "blk_classic") or as binary
// records in the relay format; and the operation letters the block
// layer's own events print (blk_fill_rwbs).
#include <ovrin/bio.h>
#include <ovrin/blktrace.h>
#include <ovrin/cgroup.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/math64.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/trace.h>
#include <ovrin/trace_block.h>
#include <ovrin/trace_events.h>
#include <ovrin/trace_seq.h>

namespace {

constinit struct tracer_opt blk_tracer_opts[4];
BSS_INIT_FIELD(blk_opt_classic, blk_tracer_opts[0].name, "blk_classic");
BSS_INIT_FIELD(blk_opt_classic_bit, blk_tracer_opts[0].bit, TRACE_BLK_OPT_CLASSIC);
BSS_INIT_FIELD(blk_opt_cgroup, blk_tracer_opts[1].name, "blk_cgroup");
BSS_INIT_FIELD(blk_opt_cgroup_bit, blk_tracer_opts[1].bit, TRACE_BLK_OPT_CGROUP);
BSS_INIT_FIELD(blk_opt_cgname, blk_tracer_opts[2].name, "blk_cgname");
BSS_INIT_FIELD(blk_opt_cgname_bit, blk_tracer_opts[2].bit, TRACE_BLK_OPT_CGNAME);

} // namespace

extern "C" {
constinit struct tracer_flags blk_tracer_flags;
}
BSS_INIT_FIELD(blk_tracer_flags_opts, blk_tracer_flags.opts, blk_tracer_opts);

namespace {

const struct blk_io_trace *te_blk_io_trace(const struct trace_entry *ent)
{
	return reinterpret_cast<const struct blk_io_trace *>(ent);
}

const unsigned char *pdu_start(const struct trace_entry *ent, bool has_cg)
{
	return reinterpret_cast<const unsigned char *>(te_blk_io_trace(ent) + 1) + (has_cg ? sizeof(u64) : 0);
}

unsigned int pdu_len(const struct trace_entry *ent, bool has_cg)
{
	return te_blk_io_trace(ent)->pdu_len - (has_cg ? sizeof(u64) : 0);
}

u64 pdu_be64(const struct trace_entry *ent, bool has_cg)
{
	u64 v;
	memcpy(&v, pdu_start(ent, has_cg), sizeof(v));
	return __builtin_bswap64(v);
}

void fill_rwbs(char *rwbs, const struct blk_io_trace *t)
{
	int i = 0;
	const u32 tc = t->action >> BLK_TC_SHIFT;
	if ((t->action & ~__BLK_TN_CGROUP) == BLK_TN_MESSAGE) {
		rwbs[i++] = 'N';
	} else {
		if (tc & BLK_TC_FLUSH)
			rwbs[i++] = 'F';
		if (tc & BLK_TC_DISCARD)
			rwbs[i++] = 'D';
		else if (tc & BLK_TC_WRITE)
			rwbs[i++] = 'W';
		else if (t->bytes)
			rwbs[i++] = 'R';
		else
			rwbs[i++] = 'N';
		if (tc & BLK_TC_FUA)
			rwbs[i++] = 'F';
		if (tc & BLK_TC_AHEAD)
			rwbs[i++] = 'A';
		if (tc & BLK_TC_SYNC)
			rwbs[i++] = 'S';
		if (tc & BLK_TC_META)
			rwbs[i++] = 'M';
	}
	rwbs[i] = '\0';
}

void log_action(struct trace_iterator *iter, const char *act, bool has_cg, bool classic)
{
	const struct blk_io_trace *t = te_blk_io_trace(iter->ent);
	char rwbs[8];
	fill_rwbs(rwbs, t);
	const int major = int(MAJOR(t->device)), minor = int(MINOR(t->device));
	if (classic) {
		u64 ts = iter->ts;
		unsigned long nsec_rem = do_div(ts, 1000000000u);
		trace_seq_printf(&iter->seq, "%3d,%-3d %2d %5d.%09lu %5u %2s %3s ", major, minor, iter->cpu, int(ts),
				 nsec_rem, unsigned(iter->ent->pid), act, rwbs);
	} else if (has_cg && (blk_tracer_flags.val & TRACE_BLK_OPT_CGNAME)) {
		// The group's path now, as its id names it; "<...>" for one gone.
		char path[256] = "<...>";
		u64 id;
		memcpy(&id, te_blk_io_trace(iter->ent) + 1, sizeof(id));
		cgroup_path_from_kernfs_id(id, path, sizeof path);
		trace_seq_printf(&iter->seq, "%3d,%-3d %s %2s %3s ", major, minor, path, act, rwbs);
	} else if (has_cg) {
		u64 id;
		memcpy(&id, te_blk_io_trace(iter->ent) + 1, sizeof(id));
		trace_seq_printf(&iter->seq, "%3d,%-3d %llx,%-llx %2s %3s ", major, minor,
				 (unsigned long long)(id & 0xffffffff), (unsigned long long)(id >> 32), act, rwbs);
	} else {
		trace_seq_printf(&iter->seq, "%3d,%-3d %2s %3s ", major, minor, act, rwbs);
	}
}

// The payload's bytes up to the first of its trailing zeros.
void log_dump_pdu(struct trace_seq *s, const struct trace_entry *ent, bool has_cg)
{
	const unsigned char *buf = pdu_start(ent, has_cg);
	const int len = int(pdu_len(ent, has_cg));
	if (!len)
		return;
	int end = len - 1;
	while (end >= 0 && !buf[end])
		end--;
	end++;
	trace_seq_putc(s, '(');
	for (int i = 0; i < len; i++) {
		trace_seq_printf(s, "%s%02x", i == 0 ? "" : " ", buf[i]);
		if (i == end && end != len - 1) {
			trace_seq_puts(s, " ..) ");
			return;
		}
	}
	trace_seq_puts(s, ") ");
}

enum line_kind : unsigned char { GENERIC, WITH_ERROR, PLUG, UNPLUG, SPLIT, REMAP };

void log_line(struct trace_seq *s, const struct trace_entry *ent, bool has_cg, line_kind kind)
{
	const struct blk_io_trace *t = te_blk_io_trace(ent);
	char cmd[16];
	trace_find_cmdline(ent->pid, cmd);
	const unsigned long long sector = t->sector;
	const unsigned int sectors = t->bytes >> 9;
	const bool pc = t->action & BLK_TC_ACT(BLK_TC_PC);
	switch (kind) {
	case GENERIC:
		if (pc) {
			trace_seq_printf(s, "%u ", t->bytes);
			log_dump_pdu(s, ent, has_cg);
			trace_seq_printf(s, "[%s]\n", cmd);
		} else if (sectors) {
			trace_seq_printf(s, "%llu + %u [%s]\n", sector, sectors, cmd);
		} else {
			trace_seq_printf(s, "[%s]\n", cmd);
		}
		return;
	case WITH_ERROR:
		if (pc) {
			log_dump_pdu(s, ent, has_cg);
			trace_seq_printf(s, "[%d]\n", t->error);
		} else if (sectors) {
			trace_seq_printf(s, "%llu + %u [%d]\n", sector, sectors, t->error);
		} else {
			trace_seq_printf(s, "%llu [%d]\n", sector, t->error);
		}
		return;
	case PLUG:
		trace_seq_printf(s, "[%s]\n", cmd);
		return;
	case UNPLUG:
		trace_seq_printf(s, "[%s] %llu\n", cmd, (unsigned long long)pdu_be64(ent, has_cg));
		return;
	case SPLIT:
		trace_seq_printf(s, "%llu / %llu [%s]\n", sector, (unsigned long long)pdu_be64(ent, has_cg), cmd);
		return;
	case REMAP: {
		struct blk_io_trace_remap r;
		memcpy(&r, pdu_start(ent, has_cg), sizeof(r));
		const u32 from = __builtin_bswap32(r.device_from);
		trace_seq_printf(s, "%llu + %u <- (%d,%d) %llu\n", sector, sectors, int(MAJOR(from)), int(MINOR(from)),
				 (unsigned long long)__builtin_bswap64(r.sector_from));
		return;
	}
	}
}

struct what2act_entry {
	char short_name[3];
	line_kind kind;
	const char *long_name;
};

constexpr what2act_entry what2act[] = {
	{"", GENERIC, ""},
	{"Q", GENERIC, "queue"},
	{"M", GENERIC, "backmerge"},
	{"F", GENERIC, "frontmerge"},
	{"G", GENERIC, "getrq"},
	{"S", GENERIC, "sleeprq"},
	{"R", WITH_ERROR, "requeue"},
	{"D", GENERIC, "issue"},
	{"C", WITH_ERROR, "complete"},
	{"P", PLUG, "plug"},
	{"U", UNPLUG, "unplug_io"},
	{"UT", UNPLUG, "unplug_timer"},
	{"I", GENERIC, "insert"},
	{"X", SPLIT, "split"},
	{"B", GENERIC, "bounce"},
	{"A", REMAP, "remap"},
};

enum print_line_t print_one_line(struct trace_iterator *iter, bool classic)
{
	struct trace_seq *s = &iter->seq;
	const struct blk_io_trace *t = te_blk_io_trace(iter->ent);
	const u32 what = (t->action & 0xffff) & ~u32(__BLK_TA_CGROUP);
	const bool long_act = iter->tr->trace_flags & TRACE_ITER_VERBOSE;
	const bool has_cg = t->action & __BLK_TA_CGROUP;
	if ((t->action & ~u32(__BLK_TN_CGROUP)) == BLK_TN_MESSAGE) {
		log_action(iter, long_act ? "message" : "m", has_cg, classic);
		trace_seq_putmem(s, pdu_start(iter->ent, has_cg), pdu_len(iter->ent, has_cg));
		trace_seq_putc(s, '\n');
		return trace_handle_return(s);
	}
	if (what == 0 || what >= ARRAY_SIZE(what2act)) {
		trace_seq_printf(s, "Unknown action %x\n", what);
	} else {
		log_action(iter, long_act ? what2act[what].long_name : what2act[what].short_name, has_cg, classic);
		log_line(s, iter->ent, has_cg, what2act[what].kind);
	}
	return trace_handle_return(s);
}

} // namespace

extern "C" enum print_line_t blk_trace_event_print(struct trace_iterator *iter, int, struct trace_event *)
{
	return print_one_line(iter, false);
}

extern "C" enum print_line_t blk_trace_event_print_binary(struct trace_iterator *iter, int, struct trace_event *)
{
	struct trace_seq *s = &iter->seq;
	const struct blk_io_trace *t = te_blk_io_trace(iter->ent);
	const u32 head[2] = {BLK_IO_TRACE_MAGIC | BLK_IO_TRACE_VERSION, 0};
	const u64 ts = iter->ts;
	trace_seq_putmem(s, head, sizeof(head));
	trace_seq_putmem(s, &ts, sizeof(ts));
	trace_seq_putmem(s, &t->sector, sizeof(*t) - __builtin_offsetof(struct blk_io_trace, sector) + t->pdu_len);
	return trace_handle_return(s);
}

namespace {

constexpr struct trace_event_functions trace_blk_event_funcs = {
	.trace = blk_trace_event_print,
	.binary = blk_trace_event_print_binary,
};

constinit struct trace_event trace_blk_event;
BSS_INIT_FIELD(trace_blk_event_type, trace_blk_event.type, TRACE_BLK);
BSS_INIT_FIELD(trace_blk_event_funcs_ptr, trace_blk_event.funcs, &trace_blk_event_funcs);

int blk_tracer_init(struct trace_array *tr)
{
	blk_tr = tr;
	blk_tracer_enabled = true;
	return 0;
}

void blk_tracer_start(struct trace_array *)
{
	blk_tracer_enabled = true;
}

void blk_tracer_stop(struct trace_array *)
{
	blk_tracer_enabled = false;
}

} // namespace

extern "C" void blk_tracer_print_header(struct seq_file *m)
{
	if (!(blk_tracer_flags.val & TRACE_BLK_OPT_CLASSIC))
		return;
	seq_puts(m, "# DEV   CPU TIMESTAMP     PID ACT FLG\n"
		    "#  |     |     |           |   |   |\n");
}

extern "C" enum print_line_t blk_tracer_print_line(struct trace_iterator *iter)
{
	if (iter->ent->type != TRACE_BLK || !(blk_tracer_flags.val & TRACE_BLK_OPT_CLASSIC))
		return TRACE_TYPE_UNHANDLED;
	return print_one_line(iter, true);
}

// Classic lines carry their own context columns.
extern "C" int blk_tracer_set_flag(struct trace_array *tr, u32, u32 bit, int set)
{
	if (bit == TRACE_BLK_OPT_CLASSIC) {
		if (set)
			tr->trace_flags &= ~TRACE_ITER_CONTEXT_INFO;
		else
			tr->trace_flags |= TRACE_ITER_CONTEXT_INFO;
	}
	return 0;
}

namespace {

constinit struct tracer blk_tracer;
BSS_INIT_FIELD(blk_tracer_name, blk_tracer.name, "blk");
BSS_INIT_FIELD(blk_tracer_init_fn, blk_tracer.init, blk_tracer_init);
BSS_INIT_FIELD(blk_tracer_reset_fn, blk_tracer.reset, blk_tracer_stop);
BSS_INIT_FIELD(blk_tracer_start_fn, blk_tracer.start, blk_tracer_start);
BSS_INIT_FIELD(blk_tracer_stop_fn, blk_tracer.stop, blk_tracer_stop);
BSS_INIT_FIELD(blk_tracer_header_fn, blk_tracer.print_header, blk_tracer_print_header);
BSS_INIT_FIELD(blk_tracer_line_fn, blk_tracer.print_line, blk_tracer_print_line);
BSS_INIT_FIELD(blk_tracer_set_flag_fn, blk_tracer.set_flag, blk_tracer_set_flag);
BSS_INIT_FIELD(blk_tracer_flags_ptr, blk_tracer.flags, &blk_tracer_flags);

int init_blk_tracer()
{
	if (!register_trace_event(&trace_blk_event)) {
		pr_warn("blktrace: Warning: could not register block events\n");
		return 1;
	}
	if (register_tracer(&blk_tracer) != 0) {
		pr_warn("blktrace: Warning: could not register the block tracer\n");
		unregister_trace_event(&trace_blk_event);
		return 1;
	}
	return 0;
}

} // namespace

device_initcall(init_blk_tracer);

extern "C" void blk_fill_rwbs(char *rwbs, unsigned int op, int)
{
	int i = 0;
	if (op & REQ_PREFLUSH)
		rwbs[i++] = 'F';
	switch (op & REQ_OP_MASK) {
	case REQ_OP_WRITE:
	case REQ_OP_WRITE_SAME:
		rwbs[i++] = 'W';
		break;
	case REQ_OP_DISCARD:
		rwbs[i++] = 'D';
		break;
	case REQ_OP_SECURE_ERASE:
		rwbs[i++] = 'D';
		rwbs[i++] = 'E';
		break;
	case REQ_OP_FLUSH:
		rwbs[i++] = 'F';
		break;
	case REQ_OP_READ:
		rwbs[i++] = 'R';
		break;
	default:
		rwbs[i++] = 'N';
	}
	if (op & REQ_FUA)
		rwbs[i++] = 'F';
	if (op & REQ_RAHEAD)
		rwbs[i++] = 'A';
	if (op & REQ_SYNC)
		rwbs[i++] = 'S';
	if (op & REQ_META)
		rwbs[i++] = 'M';
	rwbs[i] = '\0';
}
EXPORT_SYMBOL_GPL(blk_fill_rwbs);
