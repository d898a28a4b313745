/* Pseudo-terminals: the master from /dev/ptmx, its slave by TIOCGPTPEER,
 * terminal settings and the line disciplines, sizes, process groups,
 * packet mode, flow control and hang-ups.  The console is never touched
 * (TIOCCONS would take the monitor's output away). */
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/termios.h>

#include "calls.h"

static void b_ptmx(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, (__u32)AT_FDCWD);
	fz_arg(c, 1, fz_string(g, c, fz_chance(g, 90) ? "/dev/ptmx" : "/dev/pts/ptmx"));
	__u32 flags = O_RDWR | (fz_chance(g, 80) ? O_NOCTTY : 0);
	fz_arg(c, 2, flags | (fz_chance(g, 60) ? O_NONBLOCK : 0));
	fz_ret_new(g, c, FZ_K_PTM, 0);
}

static void b_peer(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_PTM));
	fz_arg(c, 1, TIOCGPTPEER);
	__u32 flags = O_RDWR | (fz_chance(g, 70) ? O_NOCTTY : 0);
	fz_arg(c, 2, flags | (fz_chance(g, 60) ? O_NONBLOCK : 0));
	fz_ret_new(g, c, FZ_K_PTS, 0);
}

static __u32 termios(struct fz_gen *g, struct fz_call *c, int two)
{
	__u32 at = fz_space(g, c, 44);
	/* Flags: raw, cooked, or anything. */
	static const __u32 lflags[] = {0, ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN, ICANON, ECHO | ECHONL,
				       EXTPROC | ICANON};
	fz_put32(c, at, fz_chance(g, 70) ? (fz_chance(g, 50) ? (__u32)(ICRNL | IXON) : 0) : fz_rand(g));
	fz_put32(c, at + 4, fz_chance(g, 70) ? OPOST | ONLCR : fz_rand(g));
	fz_put32(c, at + 8, fz_chance(g, 70) ? (B38400 | CS8 | CREAD) : fz_rand(g));
	fz_put32(c, at + 12, fz_chance(g, 80) ? lflags[fz_below(g, 5)] : fz_rand(g));
	/* The line discipline, then the control characters. */
	__u8 cc[20];
	cc[0] = (__u8)(fz_chance(g, 90) ? 0 : fz_below(g, 30));
	for (int i = 1; i < 20; i++)
		cc[i] = (__u8)(fz_chance(g, 70) ? (__u32)i : fz_rand(g));
	fz_put(c, at + 16, cc, 20);
	if (two) {
		fz_put32(c, at + 36, fz_chance(g, 70) ? 9600 : fz_word(g));
		fz_put32(c, at + 40, fz_chance(g, 70) ? 9600 : fz_word(g));
	}
	return fz_ptr_or_bad(g, c, at, two ? 44 : 36);
}

static void b_tty_ioctl(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(cmds, TCGETS, TCSETS, TCSETSW, TCSETSF, TCGETA, TCSETA, TCSBRK, TCXONC, TCFLSH, TIOCEXCL, TIOCNXCL,
		    TIOCSCTTY, TIOCGPGRP, TIOCSPGRP, TIOCOUTQ, TIOCSTI, TIOCGWINSZ, TIOCSWINSZ, TIOCMGET, TIOCMBIS,
		    TIOCMBIC, TIOCMSET, TIOCGSOFTCAR, TIOCSSOFTCAR, FIONREAD, TIOCGSERIAL, TIOCSSERIAL, TIOCPKT,
		    FIONBIO, TIOCNOTTY, TIOCSETD, TIOCGETD, TCSBRKP, TIOCSBRK, TIOCCBRK, TIOCGSID, TCGETS2, TCSETS2,
		    TCSETSW2, TCSETSF2, TIOCGPTN, TIOCSPTLCK, TIOCGDEV, TIOCSIG, TIOCVHANGUP, TIOCGPKT, TIOCGPTLCK,
		    TIOCGEXCL, TIOCGLCKTRMIOS, TIOCSLCKTRMIOS, TIOCGICOUNT, TIOCGRS485, TIOCSRS485, FIOASYNC,
		    TIOCMIWAIT, TIOCSERGETLSR);
	__u32 cmd = fz_pick(g, &cmds);
	if (cmd == TIOCCONS)
		cmd = TIOCGSID;
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_PTM) | FZ_KM(FZ_K_PTS));
	fz_arg(c, 1, cmd);
	__u32 buf = fz_space(g, c, 64);
	fz_put_random(g, c, buf, 64);
	switch (cmd) {
	case TCSETS:
	case TCSETSW:
	case TCSETSF:
	case TCSETA:
	case TIOCSLCKTRMIOS:
		fz_arg(c, 2, termios(g, c, 0));
		break;
	case TCSETS2:
	case TCSETSW2:
	case TCSETSF2:
		fz_arg(c, 2, termios(g, c, 1));
		break;
	case TIOCSETD: {
		/* N_TTY mostly; the others this kernel may lack. */
		fz_put32(c, buf, fz_chance(g, 60) ? N_TTY : fz_below(g, 30));
		fz_arg(c, 2, fz_ptr_or_bad(g, c, buf, 4));
		break;
	}
	case TIOCSPGRP: {
		__u32 pg = fz_space(g, c, 4);
		if (fz_chance(g, 70))
			fz_fix_in(c, pg, FZ_S_PID, FZ_FIX_IN);
		else
			fz_put32(c, pg, fz_word(g));
		fz_arg(c, 2, fz_ptr_or_bad(g, c, pg, 4));
		break;
	}
	case TIOCSWINSZ:
		fz_put16(c, buf, fz_chance(g, 70) ? 24 : fz_rand(g));
		fz_put16(c, buf + 2, fz_chance(g, 70) ? 80 : fz_rand(g));
		fz_arg(c, 2, fz_ptr_or_bad(g, c, buf, 8));
		break;
	case TCSBRK:
	case TCXONC:
	case TCFLSH:
	case TCSBRKP:
	case TIOCSCTTY:
	case TIOCSIG:
		fz_arg(c, 2, fz_chance(g, 80) ? fz_below(g, 4) : fz_word(g));
		break;
	case TIOCSPTLCK:
	case TIOCPKT:
	case FIONBIO:
	case FIOASYNC:
		fz_put32(c, buf, fz_below(g, 2));
		fz_arg(c, 2, fz_ptr_or_bad(g, c, buf, 4));
		break;
	case TIOCMIWAIT:
		/* Waits for a modem line: a pty has none, and answers at once. */
		fz_arg(c, 2, fz_below(g, 0x1ff));
		break;
	default:
		fz_arg(c, 2, fz_ptr_or_bad(g, c, buf, 64));
		break;
	}
}

/* The planted fault's device (tests/modules/mt_deep, carried only by the
 * fuzzer's planted test's initramfs): its ioctl warns after three calls in
 * a row with the module's three keys in order, each within a tick of the
 * one before, all of one process.  The keys are 32-bit numbers the values
 * drawn here never are (their halves and near neighbours are among them):
 * the generator alone never gets past the first step, and a guided
 * campaign does from the values the module's compares are seen to take
 * (tools/sim/cov). */
#define FZDEEP_SUB 0xd1
#define FZDEEP_STEP 0x4644d001u

static void b_fzdeep_open(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, (__u32)AT_FDCWD);
	fz_arg(c, 1, fz_string(g, c, "/dev/fzdeep0"));
	fz_arg(c, 2, O_RDWR);
	fz_ret_new(g, c, FZ_K_SYSFILE, FZDEEP_SUB);
}

static void b_fzdeep_ioctl(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 values[] = {0x5a17, 0x2c4e, 0x7b93, 0, 1, 0x5a16c0de, 0x2c4fb00c, 0xffff};
	int slots[FZ_SLOTS], n = 0;
	for (unsigned int i = 0; i < FZ_SLOTS; i++)
		if (g->kind[i] == FZ_K_SYSFILE && g->sub[i] == FZDEEP_SUB)
			slots[n++] = (int)i;
	if (n)
		fz_arg_slot(c, 0, (unsigned int)slots[fz_below(g, (__u32)n)]);
	else
		fz_arg_fd(g, c, 0, FZ_KM(FZ_K_SYSFILE));
	fz_arg(c, 1, fz_chance(g, 95) ? FZDEEP_STEP : fz_word(g));
	fz_arg(c, 2, values[fz_below(g, sizeof values / sizeof values[0])]);
}

FZ_TABLE(fz_tty_table, "tty", {SV(openat, "ptmx"), .weight = 8, .nargs = 3, .build = b_ptmx},
	 {SV(ioctl, "ptpeer"), .weight = 6, .nargs = 3, .build = b_peer},
	 {SV(ioctl, "tty"), .weight = 30, .nargs = 3, .build = b_tty_ioctl},
	 {SV(write, "tty"), .weight = 10, ARGS(A_FD(FZ_KM(FZ_K_PTM) | FZ_KM(FZ_K_PTS)), A_IN(2, 4096), A_LEN)},
	 {SV(read, "tty"), .weight = 8, ARGS(A_FD(FZ_KM(FZ_K_PTM) | FZ_KM(FZ_K_PTS)), A_OUT(2, 4096), A_LEN)},
	 {SV(openat, "fzdeep"), .weight = 2, .phases = FZ_PLANTED | 1, .nargs = 3, .build = b_fzdeep_open},
	 {SV(ioctl, "fzdeep"), .weight = 2, .phases = FZ_PLANTED | 1, .nargs = 3, .build = b_fzdeep_ioctl}, );
