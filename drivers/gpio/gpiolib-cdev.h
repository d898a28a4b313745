// The GPIO character device's inner calls: the checks and translations of
// requests, the line-information record, and the file objects of line
// handles, line events and line requests, as the unit cases reach them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/interrupt.h>
#include <ovrin/notifier.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/gpio.h>

struct gpio_desc;
struct gpio_device;
struct work_struct;

__BEGIN_DECLS
extern const struct file_operations gpio_fileops;

int gpio_chrdev_open(struct inode *inode, struct file *file);
int gpio_chrdev_release(struct inode *inode, struct file *file);
long gpio_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
ssize_t lineinfo_watch_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *off);
__poll_t lineinfo_watch_poll(struct file *file, struct poll_table_struct *wait);
int lineinfo_changed_notify(struct notifier_block *nb, unsigned long action, void *data);

void gpio_desc_to_lineinfo(struct gpio_desc *desc, struct gpio_v2_line_info *info);
void gpio_v2_line_info_to_v1(const struct gpio_v2_line_info *info_v2, struct gpioline_info *info_v1);
int linehandle_validate_flags(u32 flags);
int gpio_v2_line_flags_validate(u64 flags);
int gpio_v2_line_config_validate(const struct gpio_v2_line_config *lc, unsigned int num_lines);
u64 gpio_v2_line_config_flags(const struct gpio_v2_line_config *lc, unsigned int line_idx);
int gpio_v2_line_config_output_value(const struct gpio_v2_line_config *lc, unsigned int line_idx);
bool gpio_v2_line_config_debounced(const struct gpio_v2_line_config *lc, unsigned int line_idx);
u32 gpio_v2_line_config_debounce_period(const struct gpio_v2_line_config *lc, unsigned int line_idx);

int linehandle_create(struct gpio_device *gdev, user_ptr<void> ip);
int lineevent_create(struct gpio_device *gdev, user_ptr<void> ip);
int linereq_create(struct gpio_device *gdev, user_ptr<void> ip);

irqreturn_t lineevent_irq_handler(int irq, void *p);
irqreturn_t lineevent_irq_thread(int irq, void *p);
irqreturn_t edge_irq_handler(int irq, void *p);
irqreturn_t edge_irq_thread(int irq, void *p);
irqreturn_t debounce_irq_handler(int irq, void *p);
void debounce_work_func(struct work_struct *work);
__END_DECLS
