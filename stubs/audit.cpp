// Stand-in for the audit subsystem until it is built: records are
// formatted into one buffer and kept (the last one) for tests instead of
// going to a log daemon.  Records are off until a test switches them on.
#include <ovrin/audit.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>
#include "audit.h"

struct audit_buffer {
	char text[8192];
	size_t len;
	int type;
};

namespace {
constinit struct audit_buffer the_buffer = {};
constinit bool busy = false;

void append(struct audit_buffer *ab, const char *s, size_t n)
{
	while (n-- && ab->len + 1 < sizeof ab->text)
		ab->text[ab->len++] = *s++;
	ab->text[ab->len] = '\0';
}
} // namespace

extern "C" {
constinit u32 audit_enabled = 0;
constinit char stub_audit_last[8192] = {};
constinit int stub_audit_type = 0;
constinit unsigned int stub_audit_records = 0;
constinit unsigned int stub_audit_lost = 0;

struct audit_buffer *audit_log_start(struct audit_context *, gfp_t, int type)
{
	if (!audit_enabled || busy)
		return nullptr;
	busy = true;
	the_buffer.len = 0;
	the_buffer.text[0] = '\0';
	the_buffer.type = type;
	return &the_buffer;
}

void audit_log_format(struct audit_buffer *ab, const char *fmt, ...)
{
	char tmp[512];
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(tmp, sizeof tmp, fmt, args);
	va_end(args);
	append(ab, tmp, n < int(sizeof tmp) ? size_t(n) : sizeof tmp - 1);
}

void audit_log_n_hex(struct audit_buffer *ab, const unsigned char *buf, size_t len)
{
	static const char hex[] = "0123456789ABCDEF";
	for (size_t i = 0; i < len; i++) {
		char two[2] = {hex[buf[i] >> 4], hex[buf[i] & 15]};
		append(ab, two, 2);
	}
}

void audit_log_n_untrustedstring(struct audit_buffer *ab, const char *string, size_t n)
{
	append(ab, string, strnlen(string, n));
}

void audit_log_end(struct audit_buffer *ab)
{
	if (!ab)
		return;
	memcpy(stub_audit_last, ab->text, ab->len + 1);
	stub_audit_type = ab->type;
	stub_audit_records++;
	busy = false;
}

void audit_log_lost(const char *)
{
	stub_audit_lost++;
}

unsigned int audit_get_loginuid(struct task_struct *)
{
	return unsigned(-1);
}

unsigned int audit_get_sessionid(struct task_struct *)
{
	return unsigned(-1);
}
}
