/* Audit's netlink requests: its status, rules, user messages, the tty
 * and feature switches, and types it does not take, each with the body
 * its type reads.  Written with the builder of calls_netlink.c. */
#include <ovrin/audit.h>
#include <ovrin/netlink.h>
#include <ovrin/socket.h>

#include "calls.h"
#include "calls_netlink.h"

/* Audit: status, rules, user messages, the tty and feature switches.
 * The failure mode is never set to panic: a backlog that overflowed
 * would take the board down on purpose. */
void fz_b_audit(struct fz_gen *g, struct fz_call *c)
{
	static const __u16 types[] = {AUDIT_REQ_GET_STATUS,
				      AUDIT_REQ_SET_STATUS,
				      AUDIT_REQ_LIST_RULES,
				      AUDIT_REQ_ADD_RULE,
				      AUDIT_REQ_DEL_RULE,
				      AUDIT_REQ_USER,
				      AUDIT_REQ_SIGNAL_INFO,
				      AUDIT_REQ_TTY_GET,
				      AUDIT_REQ_TTY_SET,
				      AUDIT_REQ_SET_FEATURE,
				      AUDIT_REQ_GET_FEATURE,
				      AUDIT_REQ_TRIM,
				      AUDIT_REQ_MAKE_EQUIV,
				      AUDIT_FIRST_USER_MSG,
				      AUDIT_REC_USER_AVC,
				      AUDIT_REC_USER_TTY,
				      AUDIT_FIRST_USER_MSG2,
				      1300,
				      999};
	int slot;
	struct fz_call *m = nl_socket(g, c, NETLINK_AUDIT, &slot);
	if (!m)
		return;
	struct nl *n = (struct nl *)g->scratch;
	n->b.len = 0;
	__u16 type = types[fz_below(g, sizeof types / sizeof types[0])];
	__u32 at = nl_msg_begin(g, n, type, 0);
	switch (type) {
	case AUDIT_REQ_SET_STATUS: {
		__u32 mask = fz_rand(g) & 0x7f, where = n->b.len;
		fz_buf_put32(&n->b, mask);
		fz_buf_put32(&n->b, fz_below(g, 2)); /* enabled: never the locked 2 */
		fz_buf_put32(&n->b, fz_below(g, 2)); /* failure: silent or printk */
		fz_buf_put32(&n->b, 0);		     /* pid: this socket's, below */
		fz_buf_put32(&n->b, fz_chance(g, 50) ? 0 : fz_word(g));
		fz_buf_put32(&n->b, fz_chance(g, 50) ? 64 : fz_word(g));
		fz_buf_put32(&n->b, 0);
		fz_buf_put32(&n->b, 0);
		fz_buf_put32(&n->b, fz_word(g));
		/* The backlog's wait: under a second, or past what is taken.  A
		 * longer one holds every sender of an audit message asleep and
		 * unkillable while a worker registered as the daemon reads
		 * nothing, which is what it is for, and no fault to find. */
		fz_buf_put32(&n->b,
			     fz_chance(g, 50) ? fz_below(g, 250) : AUDIT_BACKLOG_WAIT_TIME_MAX + 1 + fz_below(g, 1000));
		if (mask & AUDIT_STATUS_PID)
			fz_fix_in(m, 0x80000000u | (where + 12), FZ_S_PID, FZ_FIX_IN);
		break;
	}
	case AUDIT_REQ_ADD_RULE:
	case AUDIT_REQ_DEL_RULE: {
		unsigned int fields = fz_below(g, 5);
		fz_buf_put32(&n->b, fz_chance(g, 80) ? fz_below(g, 8) : fz_word(g)); /* list */
		fz_buf_put32(&n->b, fz_chance(g, 80) ? fz_below(g, 3) : fz_word(g)); /* action */
		fz_buf_put32(&n->b, fz_chance(g, 95) ? fields : fz_word(g));
		for (int i = 0; i < 64; i++) /* the call mask: a few calls */
			fz_buf_put32(&n->b, i < 4 && fz_chance(g, 40) ? 1u << fz_below(g, 32) : 0);
		__u32 f[64], v[64], ff[64];
		memset(f, 0, sizeof f);
		memset(v, 0, sizeof v);
		memset(ff, 0, sizeof ff);
		__u32 buflen = 0;
		for (unsigned int i = 0; i < fields; i++) {
			static const __u32 kinds[] = {0 /* pid */,   1,	  2,   11 /* arch */, 13 /* ppid */,
						      41 /* path */, 102, 104, 106,	      9 /* loginuid */};
			f[i] = kinds[fz_below(g, sizeof kinds / sizeof kinds[0])];
			v[i] = (f[i] == 41 || f[i] >= 100) ? 4 : fz_word(g);
			if (f[i] == 41 || f[i] >= 100)
				buflen += 4;
			ff[i] = fz_chance(g, 80) ? 0x40000000 /* equal */ : fz_word(g) & 0x78000000;
		}
		for (int i = 0; i < 64; i++)
			fz_buf_put32(&n->b, f[i]);
		for (int i = 0; i < 64; i++)
			fz_buf_put32(&n->b, v[i]);
		for (int i = 0; i < 64; i++)
			fz_buf_put32(&n->b, ff[i]);
		fz_buf_put32(&n->b, fz_chance(g, 90) ? buflen : fz_word(g));
		for (__u32 i = 0; i < buflen; i++)
			fz_buf_put8(&n->b, i % 4 == 0 ? '/' : 'a' + fz_below(g, 3));
		break;
	}
	case AUDIT_REQ_TTY_SET:
		fz_buf_put32(&n->b, fz_below(g, 3));
		fz_buf_put32(&n->b, fz_below(g, 3));
		break;
	case AUDIT_REQ_SET_FEATURE:
		fz_buf_put32(&n->b, 1);
		fz_buf_put32(&n->b, fz_below(g, 4));
		fz_buf_put32(&n->b, fz_below(g, 4));
		fz_buf_put32(&n->b, fz_chance(g, 80) ? 0 : fz_below(g, 4));
		break;
	default: {
		/* User messages and the rest: text. */
		static const char *const texts[] = {"fz user message", "op=login acct=\"x\" res=success", "",
						    "\x01\x02\x03\x1b[1m"};
		const char *t = texts[fz_below(g, 4)];
		fz_buf_put(&n->b, t, (__u32)strlen(t));
		break;
	}
	}
	nl_msg_end(g, n, at);
	nl_send(g, m, slot, n);
}
