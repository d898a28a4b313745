// The default line discipline's per-tty state and what its input half
// (receiving, editing, signals) and its output half (echo, writing,
// reading) share.
#pragma once

#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/mutex.h>
#include <ovrin/tty.h>
#include <uapi/ovrin/termios.h>

#define N_TTY_BUF_SIZE 4096
#define ECHO_OP_START 0xff
#define ECHO_OP_MOVE_BACK_COL 0x80
#define ECHO_OP_SET_CANON_COL 0x81
#define ECHO_OP_ERASE_TAB 0x82
#define ECHO_COMMIT_WATERMARK 256
#define ECHO_BLOCK 256
#define ECHO_DISCARD_WATERMARK (N_TTY_BUF_SIZE - (ECHO_BLOCK + 32))
#define TTY_THRESHOLD_THROTTLE 128
#define TTY_THRESHOLD_UNTHROTTLE 128
#define WAKEUP_CHARS 256

struct n_tty_data {
	size_t read_head;
	size_t commit_head;
	size_t canon_head;
	size_t echo_head;
	size_t echo_commit;
	size_t echo_mark;
	unsigned long char_map[256 / BITS_PER_LONG];
	unsigned long overrun_time;
	int num_overrun;
	bool no_room;
	unsigned char lnext : 1, erasing : 1, raw : 1, real_raw : 1, icanon : 1;
	unsigned char read_buf[N_TTY_BUF_SIZE];
	unsigned long read_flags[N_TTY_BUF_SIZE / BITS_PER_LONG];
	unsigned char echo_buf[N_TTY_BUF_SIZE];
	size_t read_tail;
	unsigned int column;
	unsigned int canon_column;
	size_t echo_tail;
	struct mutex atomic_read_lock;
	struct mutex output_lock;
};

// Settings tests, on the tty's current termios.
#define I_FLAG(tty, f) ((tty)->termios.c_iflag & (f))
#define O_FLAG(tty, f) ((tty)->termios.c_oflag & (f))
#define L_FLAG(tty, f) ((tty)->termios.c_lflag & (f))
#define CC(tty, i) ((tty)->termios.c_cc[i])

__BEGIN_DECLS
extern struct tty_ldisc_ops n_tty_ops;
// Input half.
void n_tty_kick_worker(struct tty_struct *tty);
void n_tty_check_unthrottle(struct tty_struct *tty);
void n_tty_process_echoes(struct tty_struct *tty);
void n_tty_packet_mode_flush(struct tty_struct *tty);
int n_tty_open(struct tty_struct *tty);
void n_tty_close(struct tty_struct *tty);
void n_tty_flush_buffer(struct tty_struct *tty);
void n_tty_set_termios(struct tty_struct *tty, struct ktermios *old);
void n_tty_receive_buf(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count);
int n_tty_receive_buf2(struct tty_struct *tty, const unsigned char *cp, const char *fp, int count);
void n_tty_write_wakeup(struct tty_struct *tty);
// Output half.
size_t n_tty_process_echoes_locked(struct tty_struct *tty);
int n_tty_do_output_char(unsigned char c, struct tty_struct *tty, int space);
ssize_t n_tty_write(struct tty_struct *tty, struct file *file, const unsigned char *buf, size_t nr);
ssize_t n_tty_read(struct tty_struct *tty, struct file *file, unsigned char *kbuf, size_t nr, void **cookie,
		   unsigned long offset);
__poll_t n_tty_poll(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait);
int n_tty_ioctl(struct tty_struct *tty, struct file *file, unsigned int cmd, unsigned long arg);
__END_DECLS

inline size_t n_tty_read_cnt(const struct n_tty_data *ldata)
{
	return ldata->read_head - ldata->read_tail;
}

inline unsigned char n_tty_read_buf(const struct n_tty_data *ldata, size_t i)
{
	return ldata->read_buf[i & (N_TTY_BUF_SIZE - 1)];
}

inline unsigned char *n_tty_read_buf_addr(struct n_tty_data *ldata, size_t i)
{
	return &ldata->read_buf[i & (N_TTY_BUF_SIZE - 1)];
}

inline unsigned char n_tty_echo_buf(const struct n_tty_data *ldata, size_t i)
{
	return ldata->echo_buf[i & (N_TTY_BUF_SIZE - 1)];
}

inline bool n_tty_is_utf8_continuation(unsigned char c)
{
	return (c & 0xc0) == 0x80;
}

inline bool n_tty_is_continuation(unsigned char c, const struct tty_struct *tty)
{
	return I_FLAG(tty, IUTF8) && n_tty_is_utf8_continuation(c);
}
