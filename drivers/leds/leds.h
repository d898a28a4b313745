// What the LED class and its triggers share inside drivers/leds.
#pragma once

#include <ovrin/leds.h>
#include <ovrin/sysfs.h>
#include <ovrin/types.h>

struct file;
struct kobject;
struct notifier_block;

__BEGIN_DECLS
// The binary "trigger" file of every LED class device.
ssize_t led_trigger_read(struct file *filp, struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t pos,
			 size_t count);
ssize_t led_trigger_write(struct file *filp, struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t pos,
			  size_t count);
extern struct list_head trigger_list;
// Makes the class "leds" (a subsystem initcall).
int leds_init(void);
extern struct rw_semaphore triggers_list_lock;
// The built-in triggers' registrations, in this order (one "device"
// initcall runs them all).
int ledtrig_builtin_init(void);
int timer_trig_init(void);
int ledtrig_disk_init(void);
int ledtrig_mtd_init(void);
int ledtrig_cpu_init(void);
int defon_trig_init(void);
int ledtrig_panic_init(void);
// Hands the panic indicators to the "panic" trigger as the kernel panics.
int led_trigger_panic_notifier(struct notifier_block *nb, unsigned long code, void *unused);
__END_DECLS
