// The pointer extensions' writers, called by the "%p" dispatcher.  fmt
// points at the extension letter (just after the "p").
#pragma once

#include <ovrin/sprintf.h>

struct resource;
struct dentry;
struct file;
struct clk;
struct block_device;
struct device_node;
struct fwnode_handle;

namespace vsprintf_detail {

// vsprintf_net.cpp
char *ip_addr_string(char *buf, char *end, const void *ptr, struct printf_spec spec, const char *fmt);
char *mac_address_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt);
char *uuid_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt);

// vsprintf_objects.cpp
char *resource_string(char *buf, char *end, const struct resource *res, struct printf_spec spec, const char *fmt);
char *flags_string(char *buf, char *end, const void *flags_ptr, struct printf_spec spec, const char *fmt);
char *time_and_date(char *buf, char *end, const void *ptr, struct printf_spec spec, const char *fmt);
char *dentry_name(char *buf, char *end, const struct dentry *d, struct printf_spec spec, const char *fmt);
char *file_dentry_name(char *buf, char *end, const struct file *f, struct printf_spec spec, const char *fmt);
char *bdev_name(char *buf, char *end, struct block_device *bdev, struct printf_spec spec, const char *fmt);
char *clock_string(char *buf, char *end, struct clk *clk, struct printf_spec spec, const char *fmt);
char *device_node_string(char *buf, char *end, const struct device_node *dn, struct printf_spec spec, const char *fmt);
char *fwnode_string(char *buf, char *end, struct fwnode_handle *fwnode, struct printf_spec spec, const char *fmt);

} // namespace vsprintf_detail

__BEGIN_DECLS
// The pointer hash's key: not yet filled (hashes print "(ptrval)"), and
// "debug_boot_weak_hash", a cheap unkeyed hash for debugging only.
extern bool not_filled_random_ptr_key;
extern bool debug_boot_weak_hash;
int debug_boot_weak_hash_enable(char *str);
// Fills the key from the random pool (an early initcall).
int initialize_ptr_random(void);
__END_DECLS
