// The generator's settings under /proc/sys/kernel/random: the pool size
// and the bits credited so far, two settings kept only for old programs
// (a write is accepted and changes nothing), the boot id drawn on its
// first read and a fresh UUID on every read.
#include "random_internal.h"

#include <ovrin/errno.h>
#include <ovrin/random.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysctl.h>
#include <ovrin/uuid.h>

namespace {

constinit int sysctl_poolsize = POOL_BITS;
constinit int sysctl_random_write_wakeup_bits = POOL_READY_BITS;
constinit int sysctl_random_min_urandom_seed = 60;
constinit u8 sysctl_bootid[16];

// A version 4 UUID as text: the row's own buffer keeps the first one
// drawn (the boot id), a row without one gets a fresh one each time.
int proc_do_uuid(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write)
		return -EPERM;
	u8 tmp_uuid[16];
	u8 *uuid = static_cast<u8 *>(table->data);
	if (!uuid) {
		uuid = tmp_uuid;
		generate_random_uuid(uuid);
	} else if (!uuid[8]) {
		// Byte 8 of a drawn UUID has its variant bit set, never 0.
		generate_random_uuid(uuid);
	}
	char buf[37];
	snprintf(buf, sizeof(buf), "%pU", uuid);
	struct ctl_table fake_table = {.data = buf, .maxlen = sizeof(buf) - 1};
	return proc_dostring(&fake_table, 0, buffer, lenp, ppos);
}

// Shown like an integer; a write succeeds without storing anything.
int proc_do_rointvec(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return write ? 0 : proc_dointvec(table, 0, buffer, lenp, ppos);
}

} // namespace

extern "C" {

constinit struct ctl_table random_table[] = {
	{.procname = "poolsize",
	 .data = &sysctl_poolsize,
	 .maxlen = sizeof(int),
	 .mode = 0444,
	 .proc_handler = proc_dointvec},
	{.procname = "entropy_avail",
	 .data = &input_pool.init_bits,
	 .maxlen = sizeof(int),
	 .mode = 0444,
	 .proc_handler = proc_dointvec},
	{.procname = "write_wakeup_threshold",
	 .data = &sysctl_random_write_wakeup_bits,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_do_rointvec},
	{.procname = "urandom_min_reseed_secs",
	 .data = &sysctl_random_min_urandom_seed,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_do_rointvec},
	{.procname = "boot_id", .data = &sysctl_bootid, .maxlen = 16, .mode = 0444, .proc_handler = proc_do_uuid},
	{.procname = "uuid", .maxlen = 16, .mode = 0444, .proc_handler = proc_do_uuid},
	{},
};

} // extern "C"
