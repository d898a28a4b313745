/* /proc/net/sockstat as the socket test programs read it: one count of
 * one protocol's line. */
#pragma once

#include <user/string.h>
#include <user/test.h>

/* The number after the word label on the line of proto ("TCP", "UDP",
 * "RAW", ...), or -1 when there is none. */
static long sockstat(const char *proto, const char *label)
{
	static char text[1024];
	if (utest_read_file("/proc/net/sockstat", text, sizeof text) <= 0)
		return -1;
	unsigned long plen = strlen(proto), llen = strlen(label);
	for (const char *line = text; *line;) {
		const char *end = strchr(line, '\n');
		if (!end)
			return -1;
		if (!strncmp(line, proto, plen) && line[plen] == ':') {
			for (const char *p = line + plen; p < end; p++) {
				if (p[0] != ' ' || strncmp(p + 1, label, llen) || p[1 + llen] != ' ')
					continue;
				long v = 0;
				for (p += 2 + llen; *p >= '0' && *p <= '9'; p++)
					v = v * 10 + (*p - '0');
				return v;
			}
			return -1;
		}
		line = end + 1;
	}
	return -1;
}
