/* Generic netlink's messages: the controller asked for a family's id by
 * name, and requests to the families by the id it gave (ethtool with a
 * header naming a device, devlink, taskstats by pid, tgid or processor
 * mask, and families nobody knows), with their attributes.  Written with
 * the builder of calls_netlink.c. */
#include <ovrin/genetlink.h>
#include <ovrin/netlink.h>
#include <ovrin/socket.h>

#include "calls.h"
#include "calls_netlink.h"

/* Generic netlink: the controller, then the families by the id it
 * gives (looked up by an operation into a slot of its own). */
static const char *const genl_families[] = {"nlctrl", "ethtool", "devlink", "TASKSTATS", "VFS_DQUOT", "bogus"};

void fz_b_genl_family(struct fz_gen *g, struct fz_call *c)
{
	unsigned int f = fz_below(g, sizeof genl_families / sizeof genl_families[0]);
	fz_arg(c, 0, fz_string(g, c, genl_families[f]));
	fz_ret_new(g, c, FZ_K_GENL, f);
}

static void genl_attrs(struct fz_gen *g, struct fz_call *m, struct nl *n, unsigned int family, __u8 cmd)
{
	switch (family) {
	case 0: /* nlctrl */
		if (fz_chance(g, 70))
			nl_str(g, n, CTRL_ATTR_FAMILY_NAME, genl_families[fz_below(g, 6)]);
		if (fz_chance(g, 30))
			nl_u32(g, n, CTRL_ATTR_FAMILY_ID, fz_chance(g, 50) ? GENL_ID_CTRL : fz_word(g) & 0xffff);
		break;
	case 1: { /* ethtool: a header naming the device, then more */
		__u32 h = nl_attr_begin(n, 1 | NLA_F_NESTED);
		if (fz_chance(g, 60))
			nl_u32(g, n, 1, fz_chance(g, 70) ? 1 : fz_word(g));
		if (fz_chance(g, 60))
			nl_str(g, n, 2, nl_ifname(g));
		if (fz_chance(g, 40))
			nl_u32(g, n, 3, fz_below(g, 8));
		nl_attr_end(g, n, h);
		nl_random_nest(g, n, 1);
		break;
	}
	case 2: /* devlink: bus and device names */
		nl_str(g, n, 1, fz_chance(g, 50) ? "netdevsim" : "platform");
		nl_str(g, n, 2, fz_chance(g, 50) ? "netdevsim0" : "fz");
		nl_random_nest(g, n, 1);
		break;
	case 3: { /* taskstats: by pid, by tgid, or a cpu mask */
		unsigned int what = fz_below(g, 4);
		if (what < 2) {
			__u32 at = nl_attr_begin(n, 1 + what);
			__u32 where = n->b.len;
			fz_buf_put32(&n->b, 1);
			nl_attr_end(g, n, at);
			fz_fix_in(m, 0x80000000u | where, FZ_S_PID, FZ_FIX_IN);
		} else {
			nl_str(g, n, 3 + (what - 2), fz_chance(g, 50) ? "0" : "0-3,bogus");
		}
		break;
	}
	default:
		nl_random_nest(g, n, 1);
		break;
	}
	(void)cmd;
}

void fz_b_genl(struct fz_gen *g, struct fz_call *c)
{
	int slot;
	struct fz_call *m = nl_socket(g, c, NETLINK_GENERIC, &slot);
	if (!m)
		return;
	struct nl *n = (struct nl *)g->scratch;
	n->b.len = 0;
	int fam = fz_slot_of(g, FZ_KM(FZ_K_GENL));
	unsigned int family = fam >= 0 ? g->sub[fam] : 0;
	__u32 at = nl_msg_begin(g, n, GENL_ID_CTRL, 0);
	if (fam >= 0 && fz_chance(g, 85))
		fz_fix_in(m, 0x80000000u | (at + 4), (unsigned int)fam, FZ_FIX_IN16);
	else
		family = 0;
	__u8 cmd = (__u8)(family == 0	     ? (fz_chance(g, 80) ? CTRL_CMD_GETFAMILY : fz_below(g, 12))
			  : fz_chance(g, 85) ? 1 + fz_below(g, 48)
					     : fz_rand(g));
	fz_buf_put8(&n->b, cmd);
	fz_buf_put8(&n->b, fz_chance(g, 80) ? 1 : fz_rand(g));
	fz_buf_put16(&n->b, 0);
	genl_attrs(g, m, n, family, cmd);
	nl_msg_end(g, n, at);
	nl_send(g, m, slot, n);
}
