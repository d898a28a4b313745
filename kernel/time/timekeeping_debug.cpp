// The suspend-duration histogram: how long each system sleep lasted, in
// power-of-two bins of seconds, shown in debugfs as "sleep_time".
#include <ovrin/debugfs.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/seq_file.h>

#include "timekeeping_internal.h"

#define NUM_BINS 32

namespace {

unsigned int sleep_time_bin[NUM_BINS];

int tk_debug_sleep_time_show(struct seq_file *s, void *)
{
	seq_puts(s, "      time (secs)        count\n");
	seq_puts(s, "------------------------------\n");
	for (unsigned int bin = 0; bin < NUM_BINS; bin++) {
		if (sleep_time_bin[bin] == 0)
			continue;
		seq_printf(s, "%10u - %-10u %4u\n", bin ? 1u << (bin - 1) : 0u, 1u << bin, sleep_time_bin[bin]);
	}
	return 0;
}

int tk_debug_sleep_time_open(struct inode *inode, struct file *file)
{
	return single_open(file, tk_debug_sleep_time_show, inode->i_private);
}

} // namespace

extern "C" {

constinit const struct file_operations tk_debug_sleep_time_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tk_debug_sleep_time_open,
	.release = single_release,
};

void tk_debug_account_sleep_time(const struct timespec64 *t)
{
	// The highest set bit of the seconds' low word, counted from 1.
	unsigned int secs = unsigned(t->tv_sec);
	int bin = secs ? 32 - __builtin_clz(secs) : 0;
	if (bin > NUM_BINS - 1)
		bin = NUM_BINS - 1;
	sleep_time_bin[bin]++;
}

int __init tk_debug_sleep_time_init(void)
{
	debugfs_create_file("sleep_time", 0444, nullptr, nullptr, &tk_debug_sleep_time_fops);
	return 0;
}
late_initcall(tk_debug_sleep_time_init);

} // extern "C"
