// Misc devices: single-node character devices on major 10, one minor each,
// registered by drivers and listed in /proc/misc.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct attribute_group;
struct device;
struct file_operations;

#define MISC_MAJOR 10
// Asks for a minor from the dynamic range, 63 downwards.
#define MISC_DYNAMIC_MINOR 255

struct miscdevice {
	int minor; // MISC_DYNAMIC_MINOR: registration writes the minor back
	const char *name;
	const struct file_operations *fops;
	struct list_head list;
	struct device *parent;
	struct device *this_device;
	const struct attribute_group **groups;
	const char *nodename; // the node's path below /dev, when not name
	umode_t mode;	      // the node's permission; 0: the default
};

__BEGIN_DECLS
// The opener of every node of the major: hands the file to the device
// that holds the minor (-ENODEV when none does).
extern const struct file_operations misc_fops;
// The registry's start-up: the class, the major and /proc/misc.
int misc_init(void);
// 0, -EBUSY (minor taken, or no dynamic minor left) or the class device's
// error.
int misc_register(struct miscdevice *misc);
void misc_deregister(struct miscdevice *misc);
__END_DECLS
