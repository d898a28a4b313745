// Kernel message dumpers: the registered clients, the dump walk, and the
// getters a dumper uses to copy its window of the log line by line or as
// one buffer of the newest records.
#define MODULE_PARAM_PREFIX "printk."

#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kmsg_dump.h>
#include <ovrin/list.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>

#include "internal.h"

extern "C" {
bool always_kmsg_dump;
}

namespace {

LIST_HEAD(dump_list);

bool getter_line(struct kmsg_dumper *dumper, bool syslog, char *line, size_t size, size_t *len)
{
	struct printk_info info;
	unsigned int line_count;
	struct printk_record r;
	size_t l = 0;
	bool ret = false;

	prb_rec_init_rd(&r, &info, line, unsigned(size));

	if (dumper->active) {
		if (line) {
			if (prb_read_valid(prb, dumper->cur_seq, &r)) {
				l = record_print_text(&r, syslog, printk_time);
				ret = true;
			}
		} else if (prb_read_valid_info(prb, dumper->cur_seq, &info, &line_count)) {
			// No buffer: only the size the line would need.
			l = get_record_print_text_size(&info, line_count, syslog, printk_time);
			ret = true;
		}
		if (ret)
			dumper->cur_seq = r.info->seq + 1;
	}
	if (len)
		*len = l;
	return ret;
}

} // namespace

extern "C" int kmsg_dump_register(struct kmsg_dumper *dumper)
{
	if (!dumper->dump)
		return -EINVAL;

	ovrin::irq_save_guard g;
	if (dumper->registered)
		return -EBUSY;
	dumper->registered = true;
	list_add_tail(&dumper->list, &dump_list);
	return 0;
}

extern "C" int kmsg_dump_unregister(struct kmsg_dumper *dumper)
{
	ovrin::irq_save_guard g;
	if (!dumper->registered)
		return -EINVAL;
	dumper->registered = false;
	list_del(&dumper->list);
	// A dump walk interrupted right here could still stand on the entry;
	// waiting for it is the RCU grace period's job, which has nothing to
	// wait for until RCU itself exists.
	return 0;
}

extern "C" const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason)
{
	switch (reason) {
	case KMSG_DUMP_PANIC:
		return "Panic";
	case KMSG_DUMP_OOPS:
		return "Oops";
	case KMSG_DUMP_EMERG:
		return "Emergency";
	case KMSG_DUMP_SHUTDOWN:
		return "Shutdown";
	default:
		return "Unknown";
	}
}

extern "C" void kmsg_dump(enum kmsg_dump_reason reason)
{
	struct kmsg_dumper *dumper;

	list_for_each_entry(dumper, &dump_list, list) {
		enum kmsg_dump_reason max_reason = dumper->max_reason;

		// An undefined limit means panics and oopses only, or everything
		// with printk.always_kmsg_dump.
		if (max_reason == KMSG_DUMP_UNDEF)
			max_reason = always_kmsg_dump ? KMSG_DUMP_MAX : KMSG_DUMP_OOPS;
		if (reason > max_reason)
			continue;

		dumper->active = true;
		{
			ovrin::irq_save_guard g;
			dumper->cur_seq = clear_seq;
			dumper->next_seq = prb_next_seq(prb);
		}
		dumper->dump(dumper, reason);
		dumper->active = false;
	}
}

extern "C" bool kmsg_dump_get_line_nolock(struct kmsg_dumper *dumper, bool syslog, char *line, size_t size, size_t *len)
{
	return getter_line(dumper, syslog, line, size, len);
}

extern "C" bool kmsg_dump_get_line(struct kmsg_dumper *dumper, bool syslog, char *line, size_t size, size_t *len)
{
	ovrin::irq_save_guard g;
	return getter_line(dumper, syslog, line, size, len);
}

// Fills the buffer with the newest records of the window that fit, and
// moves the window's end to the first of them, so the next call returns
// the older part.
extern "C" bool kmsg_dump_get_buffer(struct kmsg_dumper *dumper, bool syslog, char *buf, size_t size, size_t *len_out)
{
	struct printk_info info;
	unsigned int line_count;
	struct printk_record r;
	size_t l = 0;
	bool ret = false;
	u64 seq;

	if (!dumper->active || !buf || !size)
		goto out;

	{
		ovrin::irq_save_guard g;
		if (prb_read_valid_info(prb, dumper->cur_seq, &info, nullptr) && info.seq != dumper->cur_seq)
			dumper->cur_seq = info.seq;

		if (dumper->cur_seq >= dumper->next_seq)
			goto out;

		bool time = printk_time;
		for (seq = dumper->cur_seq; prb_read_valid_info(prb, seq, &info, &line_count); seq = info.seq + 1) {
			if (info.seq >= dumper->next_seq)
				break;
			l += get_record_print_text_size(&info, line_count, syslog, time);
		}
		for (seq = dumper->cur_seq; prb_read_valid_info(prb, seq, &info, &line_count); seq = info.seq + 1) {
			if (info.seq >= dumper->next_seq || l < size)
				break;
			l -= get_record_print_text_size(&info, line_count, syslog, time);
		}

		u64 next_seq = seq;
		l = 0;
		prb_rec_init_rd(&r, &info, buf, unsigned(size));
		for (; prb_read_valid(prb, seq, &r); seq = r.info->seq + 1) {
			if (r.info->seq >= dumper->next_seq)
				break;
			l += record_print_text(&r, syslog, time);
			prb_rec_init_rd(&r, &info, buf + l, unsigned(size - l));
		}

		dumper->next_seq = next_seq;
		ret = true;
	}
out:
	if (len_out)
		*len_out = l;
	return ret;
}

extern "C" void kmsg_dump_rewind_nolock(struct kmsg_dumper *dumper)
{
	dumper->cur_seq = clear_seq;
	dumper->next_seq = prb_next_seq(prb);
}

extern "C" void kmsg_dump_rewind(struct kmsg_dumper *dumper)
{
	ovrin::irq_save_guard g;
	kmsg_dump_rewind_nolock(dumper);
}

// printk.always_kmsg_dump
module_param_named(always_kmsg_dump, always_kmsg_dump, bool, 0644);
