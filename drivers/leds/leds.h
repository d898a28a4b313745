// What the LED class and its triggers share inside drivers/leds.
#pragma once

#include <ovrin/leds.h>
#include <ovrin/sysfs.h>
#include <ovrin/types.h>

struct file;
struct kobject;

__BEGIN_DECLS
// The binary "trigger" file of every LED class device.
ssize_t led_trigger_read(struct file *filp, struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t pos,
			 size_t count);
ssize_t led_trigger_write(struct file *filp, struct kobject *kobj, struct bin_attribute *attr, char *buf,
			  loff_t pos, size_t count);
extern struct list_head trigger_list;
// Makes the class "leds" (a subsystem initcall).
int leds_init(void);
extern struct rw_semaphore triggers_list_lock;
__END_DECLS
