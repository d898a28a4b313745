/* Builders more than one family uses: socket addresses, texts, and the
 * open-then-write of a control file. */
#include <ovrin/fcntl.h>
#include <ovrin/socket.h>

#include "calls.h"

__u32 fz_decimal(char *buf, __u32 v)
{
	char tmp[12];
	__u32 n = 0, len = 0;
	do
		tmp[n++] = (char)('0' + v % 10);
	while ((v /= 10) != 0);
	while (n)
		buf[len++] = tmp[--n];
	buf[len] = 0;
	return len;
}

__u32 fz_text(struct fz_gen *g, struct fz_call *c, const char *const *list, unsigned int n, __u32 *len)
{
	char b[512];
	const char *t = list[fz_below(g, n)];
	__u32 l = (__u32)strlen(t);
	if (l > sizeof b)
		l = sizeof b;
	memcpy(b, t, l);
	/* Garbled now and then: a byte changed, cut short, or no end. */
	switch (fz_below(g, 12)) {
	case 0:
		if (l) {
			__u32 at = fz_below(g, l);
			b[at] = (char)fz_rand(g);
		}
		break;
	case 1:
		l = fz_below(g, l + 1);
		break;
	case 2:
		if (l < sizeof b - 1)
			b[l++] = '\n';
		break;
	}
	__u32 at = fz_space(g, c, l ? l : 1);
	fz_put(c, at, b, l);
	*len = l;
	return at;
}

void fz_write_file(struct fz_gen *g, struct fz_call *c, const char *path, const void *text, __u32 len)
{
	static const struct fz_desc *write_desc, *close_desc;
	if (!write_desc) {
		write_desc = fz_named(g, "write");
		close_desc = fz_named(g, "close");
	}
	fz_arg(c, 0, (__u32)AT_FDCWD);
	fz_arg(c, 1, fz_string(g, c, path));
	__u32 flags = fz_chance(g, 85) ? O_WRONLY : O_RDWR;
	flags |= fz_chance(g, 30) ? O_NONBLOCK : 0;
	flags |= fz_chance(g, 10) ? O_TRUNC : 0;
	fz_arg(c, 2, flags);
	int s = fz_ret_new(g, c, FZ_K_SYSFILE, 0);
	struct fz_call *w = fz_step_more(g, write_desc);
	if (!w)
		return;
	fz_arg_slot(w, 0, (unsigned int)s);
	__u32 at = fz_space(g, w, len ? len : 1);
	fz_put(w, at, text, len);
	fz_arg(w, 1, fz_ptr_or_bad(g, w, at, len));
	fz_arg(w, 2, len);
	/* A process list takes the text as a process to move. */
	const char *file = path;
	for (const char *p = path; *p; p++)
		if (*p == '/')
			file = p + 1;
	if (!strcmp(file, "cgroup.procs") || !strcmp(file, "cgroup.threads"))
		fz_keep_write_from_monitor(w);
	if (fz_chance(g, 60)) {
		struct fz_call *cl = fz_step_more(g, close_desc);
		if (cl) {
			fz_arg_slot(cl, 0, (unsigned int)s);
			g->kind[s] = FZ_K_NONE;
		}
	}
}

__u32 fz_sockaddr(struct fz_gen *g, struct fz_call *c, unsigned int fam, __u32 *len)
{
	struct fz_buf b;
	b.len = 0;
	if (fz_chance(g, 5))
		fam = fz_below(g, FZ_SOCK_KINDS);
	switch (fam) {
	case FZ_SOCK_UNIX: {
		static const char *const names[] = {"s0", "s1", "/tmp/fz/shared/sock", "d0/s", "f0", "nonexistent/s"};
		fz_buf_put16(&b, AF_UNIX);
		switch (fz_below(g, 6)) {
		case 0: /* unnamed: autobind */
			break;
		case 1:
		case 2: { /* abstract */
			fz_buf_put8(&b, 0);
			char n[4] = {'f', 'z', (char)('0' + fz_below(g, 4)), 0};
			fz_buf_put(&b, n, 3);
			break;
		}
		case 3: { /* the longest path and past it */
			char n[112];
			memset(n, 'u', sizeof n);
			fz_buf_put(&b, n, 107 + fz_below(g, 4));
			break;
		}
		default: {
			const char *n = names[fz_below(g, sizeof names / sizeof names[0])];
			fz_buf_put(&b, n, (__u32)strlen(n) + 1);
			break;
		}
		}
		break;
	}
	case FZ_SOCK_INET: {
		static const __u32 addrs[] = {0x0100007f, 0,	      0xffffffff, 0x010000e0,
					      0x0100000a, 0x0200007f, 0xfb0000e0};
		static const __u16 ports[] = {0, 7, 0x3412, 0x3512, 0x3612, 0xffff, 0x5000};
		fz_buf_put16(&b, fz_chance(g, 95) ? AF_INET : AF_INET6);
		fz_buf_put16(&b, ports[fz_below(g, sizeof ports / sizeof ports[0])]);
		fz_buf_put32(&b, addrs[fz_below(g, sizeof addrs / sizeof addrs[0])]);
		fz_buf_put64(&b, 0);
		break;
	}
	case FZ_SOCK_NETLINK:
		fz_buf_put16(&b, AF_NETLINK);
		fz_buf_put16(&b, 0);
		fz_buf_put32(&b, fz_chance(g, 70) ? 0 : fz_word(g));
		fz_buf_put32(&b, fz_chance(g, 60) ? 0 : fz_chance(g, 50) ? 1u << fz_below(g, 32) : fz_rand(g));
		break;
	default:
		for (unsigned int i = 0; i < 16; i++)
			fz_buf_put8(&b, fz_rand(g));
		break;
	}
	__u32 at = fz_buf_blob(g, c, &b);
	*len = fz_chance(g, 92) ? b.len : fz_len(g, 128);
	if (fam == FZ_SOCK_INET && fz_chance(g, 50))
		*len = 16;
	return at;
}

const char *fz_choice(struct fz_gen *g, const char *list, char *buf, unsigned int size)
{
	unsigned int n = 1;
	for (const char *p = list; *p; p++)
		n += *p == '|';
	unsigned int k = fz_below(g, n);
	const char *p = list;
	while (k && *p)
		if (*p++ == '|')
			k--;
	unsigned int len = 0;
	while (p[len] && p[len] != '|' && len + 1 < size) {
		buf[len] = p[len];
		len++;
	}
	buf[len] = 0;
	return buf;
}
