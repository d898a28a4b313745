// Device core dumps: a driver whose device crashed hands over a memory
// image of the device's state; it shows as /sys/class/devcoredump/devcdN
// with a raw "data" file until user space writes to that file or five
// minutes pass.  One dump per failing device at a time.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct device;
struct module;
struct scatterlist;

__BEGIN_DECLS
// Each takes the dump over whatever happens: on any refusal it is freed
// before the call returns.
void dev_coredumpm(struct device *dev, struct module *owner, void *data, size_t datalen, gfp_t gfp,
		   ssize_t (*read)(char *buffer, loff_t offset, size_t count, void *data, size_t datalen),
		   void (*free)(void *data));
// A flat dump in virtually contiguous memory (vmalloc).
void dev_coredumpv(struct device *dev, void *data, size_t datalen, gfp_t gfp);
// A dump in a scatter list whose pages and chained arrays are all the
// dump's own.
void dev_coredumpsg(struct device *dev, struct scatterlist *table, size_t datalen, gfp_t gfp);
int devcoredump_init(void);
void devcoredump_exit(void);
__END_DECLS
