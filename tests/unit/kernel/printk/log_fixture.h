// Test fixture for the kernel log: runs a test against a private, small
// ring buffer with an empty console list and command-line table, and puts
// back the image's own log, consoles and settings afterwards.
#pragma once

#include "ovtest.h"

#include <ovrin/console.h>
#include <ovrin/devkmsg.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/syslog.h>

#include "../../../../kernel/printk/internal.h"

namespace logtest {

template <unsigned TextBits, unsigned DescBits>
struct ring_storage {
	char text[1U << TextBits] __aligned(4);
	prb_desc descs[1U << DescBits];
	printk_info infos[1U << DescBits];
};

class isolated_log {
public:
	template <unsigned T, unsigned D>
	explicit isolated_log(ring_storage<T, D> &s)
	{
		save();
		prb_init(&rb_, s.text, T, s.descs, D, s.infos);
		prb = &rb_;
		log_buf_len = 1U << T;
		log_buf = s.text;
		console_drivers = nullptr;
		console_seq = 0;
		console_dropped = 0;
		exclusive_console = nullptr;
		exclusive_console_stop_seq = 0;
		nr_ext_console_drivers = 0;
		memset(console_cmdline, 0, sizeof saved_.cmdline);
		preferred_console = -1;
		has_preferred_console = false;
		console_set_on_cmdline = 0;
		syslog_seq = 0;
		syslog_partial = 0;
		clear_seq = 0;
		printk_time = true;
		ignore_loglevel = false;
		keep_bootcon = 0;
		console_msg_format = 0;
		console_printk[0] = 7;
		console_printk[1] = 4;
		console_printk[2] = 1;
		console_printk[3] = 7;
		devkmsg_log = DEVKMSG_LOG_MASK_DEFAULT;
		dmesg_restrict = 1;
	}

	~isolated_log()
	{
		prb = saved_.prb;
		log_buf_len = saved_.log_buf_len;
		log_buf = saved_.log_buf;
		console_drivers = saved_.drivers;
		console_seq = saved_.console_seq;
		console_dropped = saved_.console_dropped;
		exclusive_console = saved_.exclusive;
		exclusive_console_stop_seq = saved_.exclusive_stop;
		nr_ext_console_drivers = saved_.nr_ext;
		memcpy(console_cmdline, saved_.cmdline, sizeof saved_.cmdline);
		preferred_console = saved_.preferred;
		has_preferred_console = saved_.has_preferred;
		console_set_on_cmdline = saved_.set_on_cmdline;
		syslog_seq = saved_.syslog_seq;
		syslog_partial = saved_.syslog_partial;
		clear_seq = saved_.clear_seq;
		printk_time = saved_.time;
		ignore_loglevel = saved_.ignore;
		keep_bootcon = saved_.keep_bootcon;
		console_msg_format = saved_.msg_format;
		memcpy(console_printk, saved_.levels, sizeof saved_.levels);
		devkmsg_log = saved_.devkmsg;
		dmesg_restrict = saved_.restrict;
	}

	isolated_log(const isolated_log &) = delete;
	isolated_log &operator=(const isolated_log &) = delete;

	printk_ringbuffer *ring() { return &rb_; }

private:
	void save()
	{
		saved_.prb = prb;
		saved_.log_buf_len = log_buf_len;
		saved_.log_buf = log_buf;
		saved_.drivers = console_drivers;
		saved_.console_seq = console_seq;
		saved_.console_dropped = console_dropped;
		saved_.exclusive = exclusive_console;
		saved_.exclusive_stop = exclusive_console_stop_seq;
		saved_.nr_ext = nr_ext_console_drivers;
		memcpy(saved_.cmdline, console_cmdline, sizeof saved_.cmdline);
		saved_.preferred = preferred_console;
		saved_.has_preferred = has_preferred_console;
		saved_.set_on_cmdline = console_set_on_cmdline;
		saved_.syslog_seq = syslog_seq;
		saved_.syslog_partial = syslog_partial;
		saved_.clear_seq = clear_seq;
		saved_.time = printk_time;
		saved_.ignore = ignore_loglevel;
		saved_.keep_bootcon = keep_bootcon;
		saved_.msg_format = console_msg_format;
		memcpy(saved_.levels, console_printk, sizeof saved_.levels);
		saved_.devkmsg = devkmsg_log;
		saved_.restrict = dmesg_restrict;
	}

	printk_ringbuffer rb_;
	struct {
		printk_ringbuffer *prb;
		u32 log_buf_len;
		char *log_buf;
		console *drivers;
		u64 console_seq;
		unsigned long console_dropped;
		console *exclusive;
		u64 exclusive_stop;
		int nr_ext;
		struct console_cmdline cmdline[MAX_CMDLINECONSOLES];
		int preferred;
		bool has_preferred;
		int set_on_cmdline;
		u64 syslog_seq;
		size_t syslog_partial;
		u64 clear_seq;
		bool time;
		bool ignore;
		int keep_bootcon;
		int msg_format;
		int levels[4];
		int devkmsg;
		int restrict;
	} saved_;
};

// A console that records what it is given.
struct recording_console {
	console con;
	char out[8192];
	unsigned len;
	unsigned writes;

	void clear()
	{
		len = 0;
		writes = 0;
		out[0] = 0;
	}
	bool saw(const char *text) const { return strstr(out, text) != nullptr; }
};

inline void recording_write(console *c, const char *s, unsigned n)
{
	recording_console *r = container_of(c, recording_console, con);
	r->writes++;
	for (unsigned i = 0; i < n && r->len < sizeof r->out - 1; i++)
		r->out[r->len++] = s[i];
	r->out[r->len] = 0;
}

// A console record with the given name, index and flags, writing to the
// recorder; the rest of the record empty.
inline void make_console(recording_console *r, const char *name, short index, short flags)
{
	memset(r, 0, sizeof *r);
	strscpy(r->con.name, name, sizeof r->con.name);
	r->con.write = recording_write;
	r->con.index = index;
	r->con.flags = flags;
}

// Reads record seq of the ring into caller storage; false when there is none.
inline bool read_record(printk_ringbuffer *rb, u64 seq, printk_info *info, char *text, unsigned size)
{
	printk_record r;
	prb_rec_init_rd(&r, info, text, size);
	if (!prb_read_valid(rb, seq, &r))
		return false;
	unsigned n = info->text_len < size - 1 ? info->text_len : size - 1;
	text[n] = 0;
	return true;
}

} // namespace logtest
