// /dev/kmsg: the per-file reader state and the reader core that the
// character device's file operations call.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/printk_ringbuffer.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

#define DEVKMSG_LOG_MASK_ON 1	// writes are never rate limited
#define DEVKMSG_LOG_MASK_OFF 2	// writes are dropped, opening is refused
#define DEVKMSG_LOG_MASK_LOCK 4 // given at boot: cannot be changed
#define DEVKMSG_LOG_MASK_DEFAULT 0
#define DEVKMSG_STR_MAX_SIZE 10

// The write rate limit of one file: interval 5 s, burst 10.
struct devkmsg_ratelimit {
	unsigned long interval;
	int burst;
	int printed;
	int missed; // suppressed writes, reported at release
	unsigned long begin;
};

struct devkmsg_user {
	u64 seq; // next record to read
	struct devkmsg_ratelimit rs;
	char buf[8192]; // the rendered record
	struct printk_info info;
	char text_buf[8192];
	struct printk_record record;
};

struct file_operations;

struct ctl_table;

__BEGIN_DECLS
// The file operations of /dev/kmsg (character device 1:11).
extern const struct file_operations kmsg_fops;

extern int devkmsg_log;
extern char devkmsg_log_str[DEVKMSG_STR_MAX_SIZE];

int devkmsg_user_open(struct devkmsg_user *user, bool reading);
ssize_t devkmsg_user_read(struct devkmsg_user *user, user_ptr<char> buf, size_t count, bool nonblock);
ssize_t devkmsg_user_write(struct devkmsg_user *user, user_ptr<const char> buf, size_t len);
loff_t devkmsg_user_llseek(struct devkmsg_user *user, loff_t offset, int whence);
unsigned int devkmsg_user_poll(struct devkmsg_user *user);
void devkmsg_user_release(struct devkmsg_user *user);

int __control_devkmsg(char *str);
// The handler of kernel.printk_devkmsg (its table's data is
// devkmsg_log_str).
int devkmsg_sysctl_set_loglvl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
__END_DECLS
