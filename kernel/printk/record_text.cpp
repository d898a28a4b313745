// The two text renderings of a log record: the plain line format of the
// consoles, syslog and the dumpers, and the extended format of /dev/kmsg
// and extended consoles.
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "internal.h"

namespace {

size_t print_syslog(unsigned int level, char *buf)
{
	return sprintf(buf, "<%u>", level);
}

size_t print_time(u64 ts, char *buf)
{
	unsigned long rem_nsec = (unsigned long)(ts % 1000000000);
	unsigned long secs = (unsigned long)(ts / 1000000000);
	return sprintf(buf, "[%5lu.%06lu]", secs, rem_nsec / 1000);
}

void append_char(char **pp, char *e, char c)
{
	if (*pp < e)
		*(*pp)++ = c;
}

// Bytes below 0x20, above 0x7e and the backslash are escaped, so a record
// always reads as one line per field.
void append_escaped(char **pp, char *e, const char *text, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		unsigned char c = text[i];
		if (c < ' ' || c >= 127 || c == '\\')
			*pp += scnprintf(*pp, e - *pp, "\\x%02x", c);
		else
			append_char(pp, e, char(c));
	}
}

} // namespace

extern "C" size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;

	if (syslog)
		len = print_syslog((unsigned(info->facility) << 3) | info->level, buf);
	if (time) {
		len += print_time(info->ts_nsec, buf + len);
		buf[len++] = ' ';
		buf[len] = 0;
	}
	return len;
}

// Rewrites the record's text in place, one prefixed output line per text
// line; cuts the text when the buffer is too small (see the header).
extern "C" size_t record_print_text(struct printk_record *r, bool syslog, bool time)
{
	size_t text_len = r->info->text_len;
	size_t buf_size = r->text_buf_size;
	char *text = r->text_buf;
	char prefix[PREFIX_MAX];
	bool truncated = false;
	size_t len = 0;

	// A text cut short by the reader's buffer counts as the whole text.
	if (text_len > buf_size)
		text_len = buf_size;

	size_t prefix_len = info_print_prefix(r->info, syslog, time, prefix);

	// Each pass: prefix, the line, its newline; the space for the closing
	// zero is always kept.
	for (;;) {
		size_t line_len;
		char *next = static_cast<char *>(memchr(text, '\n', text_len));
		if (next) {
			line_len = next - text;
		} else {
			if (truncated)
				break; // a cut line is not printed
			line_len = text_len;
		}

		if (len + prefix_len + text_len + 1 + 1 > buf_size) {
			if (len + prefix_len + line_len + 1 + 1 > buf_size)
				break; // not even this line fits
			text_len = buf_size - len - prefix_len - 1 - 1;
			truncated = true;
		}

		memmove(text + prefix_len, text, text_len);
		memcpy(text, prefix, prefix_len);
		len += prefix_len + line_len + 1;

		if (text_len == line_len) {
			// The last line: it gets back the newline that storing removed.
			text[prefix_len + line_len] = '\n';
			break;
		}

		text += prefix_len + line_len + 1;
		text_len -= line_len + 1;
	}

	if (buf_size > 0)
		r->text_buf[len] = 0;
	return len;
}

extern "C" size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog, bool time)
{
	char prefix[PREFIX_MAX];
	size_t prefix_len = info_print_prefix(info, syslog, time, prefix);

	return prefix_len * line_count + info->text_len + 1;
}

extern "C" size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info)
{
	u64 ts_usec = info->ts_nsec / 1000;

	return scnprintf(buf, size, "%u,%llu,%llu,%c%s;", (unsigned(info->facility) << 3) | info->level, info->seq,
			 ts_usec, (info->flags & LOG_CONT) ? 'c' : '-', "");
}

extern "C" size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len,
				     struct dev_printk_info *dev_info)
{
	char *p = buf, *e = buf + size;

	append_escaped(&p, e, text, text_len);
	append_char(&p, e, '\n');

	if (dev_info) {
		const struct {
			const char *key;
			const char *value;
			size_t max;
		} fields[] = {
			{"SUBSYSTEM", dev_info->subsystem, sizeof dev_info->subsystem},
			{"DEVICE", dev_info->device, sizeof dev_info->device},
		};
		for (const auto &f : fields) {
			if (!f.value[0])
				continue;
			append_char(&p, e, ' ');
			p += scnprintf(p, e - p, "%s=", f.key);
			append_escaped(&p, e, f.value, strnlen(f.value, f.max));
			append_char(&p, e, '\n');
		}
	}
	return p - buf;
}
