// Character devices: the registry of claimed device-number ranges with
// their driver names, and the objects drivers map onto those numbers.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kobject.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct device;
struct file;
struct file_operations;
struct inode;
struct module;
struct seq_file;

// Majors 0..CHRDEV_MAJOR_MAX; a dynamic major is taken from 254 down to
// 234, then from 511 down to 384.
#define CHRDEV_MAJOR_MAX 511
#define CHRDEV_MAJOR_HASH_SIZE 255
#define CHRDEV_MAJOR_DYN_END 234
#define CHRDEV_MAJOR_DYN_EXT_START 511
#define CHRDEV_MAJOR_DYN_EXT_END 384

struct cdev {
	struct kobject kobj;
	struct module *owner;
	const struct file_operations *ops;
	// The inodes that point at this object.
	struct list_head list;
	dev_t dev;
	unsigned int count;
};

__BEGIN_DECLS
// Makes the number-to-object map; at start-up, before any driver.
void chrdev_init(void);

int register_chrdev_region(dev_t from, unsigned count, const char *name);
int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned count);
// major 0: a dynamic major, which is returned; else 0; or a negative errno.
int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name,
		      const struct file_operations *fops);
void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name);

struct cdev *cdev_alloc(void);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
int cdev_add(struct cdev *p, dev_t dev, unsigned count);
void cdev_del(struct cdev *p);
void cdev_set_parent(struct cdev *p, struct kobject *kobj);
int cdev_device_add(struct cdev *cdev, struct device *dev);
void cdev_device_del(struct cdev *cdev, struct device *dev);
// Drops what an open took (the last close of a device file).
void cdev_put(struct cdev *p);
// Detaches an evicted inode from its cdev.
void cd_forget(struct inode *inode);
// The open of every character-device inode: switches the file to the
// driver's operations.
int chrdev_open(struct inode *inode, struct file *filp);
// The /proc/devices lines of one major.
void chrdev_show(struct seq_file *f, off_t offset);

__END_DECLS

inline int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops)
{
	return __register_chrdev(major, 0, 256, name, fops);
}

inline void unregister_chrdev(unsigned int major, const char *name)
{
	__unregister_chrdev(major, 0, 256, name);
}
