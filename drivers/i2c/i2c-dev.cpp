// /dev/i2c-N: a character device per adapter (major 89, the minor its
// bus number) giving user programs plain reads and writes to one slave,
// combined transfers, SMBus transactions and the per-file settings of
// address, ten-bit mode and PEC, with the adapter's retries and time-out.
#include <ovrin/cdev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/i2c.h>
#include <ovrin/i2c_smbus.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kdev_t.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/i2c-dev.h>

#include "i2c-core.h"

static_assert(sizeof(struct i2c_dev_msg) == 12 && offsetof(struct i2c_dev_msg, buf) == 8);
static_assert(sizeof(struct i2c_rdwr_ioctl_data) == 8);
static_assert(sizeof(struct i2c_smbus_ioctl_data) == 12 && offsetof(struct i2c_smbus_ioctl_data, size) == 4 &&
	      offsetof(struct i2c_smbus_ioctl_data, data) == 8);
static_assert(sizeof(union i2c_smbus_data) == 34);

namespace {

constexpr unsigned I2C_MAJOR = 89;
constexpr unsigned I2C_MINORS = 1u << 20;
constexpr size_t MAX_IO = 8192;

struct i2c_dev {
	struct list_head list;
	struct i2c_adapter *adap;
	struct device dev;
	struct cdev cdev;
};

// Guards i2c_dev_list.
constinit spinlock_t i2c_dev_list_lock;
constinit struct list_head i2c_dev_list;
BSS_INIT_LIST_HEAD(i2c_dev_list_init, &i2c_dev_list);
constinit struct class_ *i2c_dev_class;

struct i2c_dev *i2c_dev_get_by_minor(unsigned index)
{
	struct i2c_dev *i2c_dev;
	ovrin::spin_lock_guard lock(i2c_dev_list_lock);
	list_for_each_entry(i2c_dev, &i2c_dev_list, list)
		if (unsigned(i2c_dev->adap->nr) == index)
			return i2c_dev;
	return nullptr;
}

ssize_t name_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct i2c_dev *i2c_dev = i2c_dev_get_by_minor(MINOR(dev->devt));
	if (!i2c_dev)
		return -ENODEV;
	return sysfs_emit(buf, "%s\n", i2c_dev->adap->name);
}

constexpr struct device_attribute dev_attr_name_ro = __ATTR(name, 0444, name_show, nullptr);
// Filled at start-up from the read-only record above.
struct attribute *i2c_attrs[2];
constinit const struct attribute_group i2c_group = {.attrs = i2c_attrs};
constinit const struct attribute_group *const i2c_groups[] = {&i2c_group, nullptr};

ssize_t i2cdev_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	auto *client = static_cast<struct i2c_client *>(file->private_data);
	if (count > MAX_IO)
		count = MAX_IO;
	auto *tmp = static_cast<char *>(kzalloc(count, GFP_KERNEL));
	if (!tmp)
		return -ENOMEM;
	pr_debug("i2c-dev: i2c-%d reading %zu bytes.\n", client->adapter->nr, count);
	int ret = i2c_master_recv(client, tmp, int(count));
	if (ret >= 0 && copy_to_user(buf, tmp, count))
		ret = -EFAULT;
	kfree(tmp);
	return ret;
}

ssize_t i2cdev_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *)
{
	auto *client = static_cast<struct i2c_client *>(file->private_data);
	if (count > MAX_IO)
		count = MAX_IO;
	void *tmp = memdup_user(buf.cast<const void>(), count);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);
	pr_debug("i2c-dev: i2c-%d writing %zu bytes.\n", client->adapter->nr, count);
	int ret = i2c_master_send(client, static_cast<const char *>(tmp), int(count));
	kfree(tmp);
	return ret;
}

int i2cdev_check(struct device *dev, void *addrp)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client || client->addr != *static_cast<unsigned *>(addrp))
		return 0;
	return dev->driver ? -EBUSY : 0;
}

int i2cdev_check_mux_children(struct device *dev, void *addrp)
{
	if (dev->type == &i2c_adapter_type)
		return device_for_each_child(dev, addrp, i2cdev_check_mux_children);
	return i2cdev_check(dev, addrp);
}

int i2cdev_check_mux_parents(struct i2c_adapter *adapter, unsigned addr)
{
	struct i2c_adapter *parent = i2c_parent_is_i2c_adapter(adapter);
	int result = device_for_each_child(&adapter->dev, &addr, i2cdev_check);
	if (!result && parent)
		result = i2cdev_check_mux_parents(parent, addr);
	return result;
}

// Only a client with a bound driver makes the address busy.
int i2cdev_check_addr(struct i2c_adapter *adapter, unsigned addr)
{
	struct i2c_adapter *parent = i2c_parent_is_i2c_adapter(adapter);
	int result = 0;
	if (parent)
		result = i2cdev_check_mux_parents(parent, addr);
	if (!result)
		result = device_for_each_child(&adapter->dev, &addr, i2cdev_check_mux_children);
	return result;
}

int i2cdev_ioctl_rdwr(struct i2c_client *client, unsigned nmsgs, struct i2c_msg *msgs, const struct i2c_dev_msg *umsgs)
{
	unsigned i;
	int res = 0;
	for (i = 0; i < nmsgs; i++) {
		if (msgs[i].len > MAX_IO) {
			res = -EINVAL;
			break;
		}
		user_ptr<const void> ubuf = user_ptr<const void>(umsgs[i].buf);
		void *copy = memdup_user(ubuf, msgs[i].len);
		if (IS_ERR(copy)) {
			res = int(PTR_ERR(copy));
			break;
		}
		msgs[i].buf = static_cast<u8 *>(copy);
		msgs[i].flags |= I2C_M_DMA_SAFE;
		if (msgs[i].flags & I2C_M_RECV_LEN) {
			if (!(msgs[i].flags & I2C_M_RD) || msgs[i].len < 1 || msgs[i].buf[0] < 1 ||
			    msgs[i].len < msgs[i].buf[0] + I2C_SMBUS_BLOCK_MAX) {
				i++;
				res = -EINVAL;
				break;
			}
			msgs[i].len = msgs[i].buf[0];
		}
	}
	if (res < 0) {
		for (unsigned j = 0; j < i; j++)
			kfree(msgs[j].buf);
		return res;
	}

	res = i2c_transfer(client->adapter, msgs, int(nmsgs));
	while (i-- > 0) {
		if (res >= 0 && (msgs[i].flags & I2C_M_RD)) {
			if (copy_to_user(user_ptr<void>(umsgs[i].buf), msgs[i].buf, msgs[i].len))
				res = -EFAULT;
		}
		kfree(msgs[i].buf);
	}
	return res;
}

int i2cdev_ioctl_smbus(struct i2c_client *client, u8 read_write, u8 command, u32 size, u32 udata)
{
	union i2c_smbus_data temp = {};
	if (size > I2C_SMBUS_I2C_BLOCK_DATA) {
		dev_dbg(&client->adapter->dev, "size out of range (%x) in ioctl I2C_SMBUS.\n", size);
		return -EINVAL;
	}
	if (read_write != I2C_SMBUS_READ && read_write != I2C_SMBUS_WRITE) {
		dev_dbg(&client->adapter->dev, "read_write out of range (%x) in ioctl I2C_SMBUS.\n", read_write);
		return -EINVAL;
	}
	if (size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && read_write == I2C_SMBUS_WRITE))
		return i2c_smbus_xfer(client->adapter, client->addr, client->flags, char(read_write), command,
				      int(size), nullptr);
	if (!udata) {
		dev_dbg(&client->adapter->dev, "data is NULL pointer in ioctl I2C_SMBUS.\n");
		return -EINVAL;
	}
	size_t datasize = (size == I2C_SMBUS_BYTE_DATA || size == I2C_SMBUS_BYTE)	 ? 1
			  : (size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL) ? 2
											 : sizeof(temp.block);
	user_ptr<void> data = user_ptr<void>(udata);
	if (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL || size == I2C_SMBUS_I2C_BLOCK_DATA ||
	    read_write == I2C_SMBUS_WRITE) {
		if (copy_from_user(&temp, data, datasize))
			return -EFAULT;
	}
	if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
		size = I2C_SMBUS_I2C_BLOCK_DATA;
		if (read_write == I2C_SMBUS_READ)
			temp.block[0] = I2C_SMBUS_BLOCK_MAX;
	}
	int res = i2c_smbus_xfer(client->adapter, client->addr, client->flags, char(read_write), command, int(size),
				 &temp);
	if (!res &&
	    (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL || read_write == I2C_SMBUS_READ)) {
		if (copy_to_user(data, &temp, datasize))
			return -EFAULT;
	}
	return res;
}

long i2cdev_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *client = static_cast<struct i2c_client *>(file->private_data);
	dev_dbg(&client->adapter->dev, "ioctl, cmd=0x%02x, arg=0x%02lx\n", cmd, arg);

	switch (cmd) {
	case I2C_SLAVE:
	case I2C_SLAVE_FORCE:
		if (arg > 0x3ff || ((client->flags & I2C_M_TEN) == 0 && arg > 0x7f))
			return -EINVAL;
		if (cmd == I2C_SLAVE && i2cdev_check_addr(client->adapter, unsigned(arg)))
			return -EBUSY;
		client->addr = u16(arg);
		return 0;
	case I2C_TENBIT:
		if (arg)
			client->flags |= I2C_M_TEN;
		else
			client->flags &= u16(~I2C_M_TEN);
		return 0;
	case I2C_PEC:
		if (arg)
			client->flags |= I2C_CLIENT_PEC;
		else
			client->flags &= u16(~I2C_CLIENT_PEC);
		return 0;
	case I2C_FUNCS: {
		u32 funcs = i2c_get_functionality(client->adapter);
		return put_user(funcs, user_ptr<u32>(arg));
	}
	case I2C_RDWR: {
		struct i2c_rdwr_ioctl_data rdwr_arg;
		if (copy_from_user(&rdwr_arg, user_ptr<const struct i2c_rdwr_ioctl_data>(arg), sizeof(rdwr_arg)))
			return -EFAULT;
		if (!rdwr_arg.msgs || rdwr_arg.nmsgs == 0 || rdwr_arg.nmsgs > I2C_RDWR_IOCTL_MAX_MSGS)
			return -EINVAL;
		auto *umsgs = static_cast<struct i2c_dev_msg *>(
			memdup_user(user_ptr<const void>(rdwr_arg.msgs), rdwr_arg.nmsgs * sizeof(struct i2c_dev_msg)));
		if (IS_ERR(umsgs))
			return PTR_ERR(umsgs);
		auto *msgs = static_cast<struct i2c_msg *>(kcalloc(rdwr_arg.nmsgs, sizeof(struct i2c_msg), GFP_KERNEL));
		if (!msgs) {
			kfree(umsgs);
			return -ENOMEM;
		}
		for (unsigned i = 0; i < rdwr_arg.nmsgs; i++)
			msgs[i] = {.addr = umsgs[i].addr, .flags = umsgs[i].flags, .len = umsgs[i].len, .buf = nullptr};
		int ret = i2cdev_ioctl_rdwr(client, rdwr_arg.nmsgs, msgs, umsgs);
		kfree(msgs);
		kfree(umsgs);
		return ret;
	}
	case I2C_SMBUS: {
		struct i2c_smbus_ioctl_data data_arg;
		if (copy_from_user(&data_arg, user_ptr<const struct i2c_smbus_ioctl_data>(arg), sizeof(data_arg)))
			return -EFAULT;
		return i2cdev_ioctl_smbus(client, data_arg.read_write, data_arg.command, data_arg.size, data_arg.data);
	}
	case I2C_RETRIES:
		if (arg > 2147483647ul)
			return -EINVAL;
		client->adapter->retries = int(arg);
		return 0;
	case I2C_TIMEOUT:
		if (arg > 2147483647ul)
			return -EINVAL;
		client->adapter->timeout = i2c_dev_timeout_jiffies(arg);
		return 0;
	default:
		return -ENOTTY;
	}
}

int i2cdev_open(struct inode *inode, struct file *file)
{
	unsigned minor = MINOR(inode->i_rdev);
	struct i2c_adapter *adap = i2c_get_adapter(int(minor));
	if (!adap)
		return -ENODEV;
	auto *client = static_cast<struct i2c_client *>(kzalloc(sizeof(struct i2c_client), GFP_KERNEL));
	if (!client) {
		i2c_put_adapter(adap);
		return -ENOMEM;
	}
	snprintf(client->name, I2C_NAME_SIZE, "i2c-dev %d", adap->nr);
	client->adapter = adap;
	file->private_data = client;
	return 0;
}

int i2cdev_release(struct inode *, struct file *file)
{
	auto *client = static_cast<struct i2c_client *>(file->private_data);
	i2c_put_adapter(client->adapter);
	kfree(client);
	file->private_data = nullptr;
	return 0;
}

constexpr struct file_operations i2cdev_fops = {
	.llseek = no_llseek,
	.read = i2cdev_read,
	.write = i2cdev_write,
	.unlocked_ioctl = i2cdev_ioctl,
	.open = i2cdev_open,
	.release = i2cdev_release,
};

void i2cdev_dev_release(struct device *dev)
{
	kfree(container_of(dev, struct i2c_dev, dev));
}

int i2cdev_attach_adapter(struct device *dev, void *)
{
	if (dev->type != &i2c_adapter_type)
		return 0;
	struct i2c_adapter *adap = container_of(dev, struct i2c_adapter, dev);
	if (unsigned(adap->nr) >= I2C_MINORS) {
		pr_err("i2c-dev: Out of device minors (%d)\n", adap->nr);
		return -ENODEV;
	}
	auto *i2c_dev = static_cast<struct i2c_dev *>(kzalloc(sizeof(struct i2c_dev), GFP_KERNEL));
	if (!i2c_dev)
		return -ENOMEM;
	i2c_dev->adap = adap;
	{
		ovrin::spin_lock_guard lock(i2c_dev_list_lock);
		list_add_tail(&i2c_dev->list, &i2c_dev_list);
	}
	cdev_init(&i2c_dev->cdev, &i2cdev_fops);
	i2c_dev->cdev.owner = THIS_MODULE;
	device_initialize(&i2c_dev->dev);
	i2c_dev->dev.devt = MKDEV(I2C_MAJOR, unsigned(adap->nr));
	i2c_dev->dev.class_ = i2c_dev_class;
	i2c_dev->dev.parent = &adap->dev;
	i2c_dev->dev.release = i2cdev_dev_release;
	int res = dev_set_name(&i2c_dev->dev, "i2c-%d", adap->nr);
	if (!res)
		res = cdev_device_add(&i2c_dev->cdev, &i2c_dev->dev);
	if (res) {
		{
			ovrin::spin_lock_guard lock(i2c_dev_list_lock);
			list_del(&i2c_dev->list);
		}
		put_device(&i2c_dev->dev);
		return res;
	}
	pr_debug("i2c-dev: adapter [%s] registered as minor %d\n", adap->name, adap->nr);
	return 0;
}

int i2cdev_detach_adapter(struct device *dev, void *)
{
	if (dev->type != &i2c_adapter_type)
		return 0;
	struct i2c_adapter *adap = container_of(dev, struct i2c_adapter, dev);
	struct i2c_dev *i2c_dev = i2c_dev_get_by_minor(unsigned(adap->nr));
	if (!i2c_dev)
		return 0;
	{
		ovrin::spin_lock_guard lock(i2c_dev_list_lock);
		list_del(&i2c_dev->list);
	}
	cdev_device_del(&i2c_dev->cdev, &i2c_dev->dev);
	put_device(&i2c_dev->dev);
	pr_debug("i2c-dev: adapter [%s] unregistered\n", adap->name);
	return 0;
}

int i2cdev_notifier_call(struct notifier_block *, unsigned long action, void *data)
{
	auto *dev = static_cast<struct device *>(data);
	switch (action) {
	case BUS_NOTIFY_ADD_DEVICE:
		return i2cdev_attach_adapter(dev, nullptr);
	case BUS_NOTIFY_DEL_DEVICE:
		return i2cdev_detach_adapter(dev, nullptr);
	}
	return 0;
}

// Zero until start-up fills it in.
constinit struct notifier_block i2cdev_notifier;

} // namespace

extern "C" int i2c_dev_timeout_jiffies(unsigned long tens_of_ms)
{
	// In 64 bits and clamped: a large argument must not wrap to a short
	// budget.
	u64 ms = u64(tens_of_ms) * 10;
	if (ms > 0x7fffffffu)
		ms = 0x7fffffffu;
	unsigned long j = msecs_to_jiffies(unsigned(ms));
	return j > 0x7fffffffu ? 0x7fffffff : int(j);
}

extern "C" int i2c_dev_init(void)
{
	pr_info("i2c /dev entries driver\n");
	i2c_attrs[0] = const_cast<struct attribute *>(&dev_attr_name_ro.attr);
	int res = register_chrdev_region(MKDEV(I2C_MAJOR, 0), I2C_MINORS, "i2c");
	if (res)
		goto out;
	i2c_dev_class = class_create(THIS_MODULE, "i2c-dev");
	if (IS_ERR(i2c_dev_class)) {
		res = int(PTR_ERR(i2c_dev_class));
		goto out_unreg_chrdev;
	}
	i2c_dev_class->dev_groups = const_cast<const struct attribute_group **>(i2c_groups);
	i2cdev_notifier.notifier_call = i2cdev_notifier_call;
	res = bus_register_notifier(&i2c_bus_type, &i2cdev_notifier);
	if (res)
		goto out_unreg_class;
	i2c_for_each_dev(nullptr, i2cdev_attach_adapter);
	return 0;
out_unreg_class:
	class_destroy(i2c_dev_class);
out_unreg_chrdev:
	unregister_chrdev_region(MKDEV(I2C_MAJOR, 0), I2C_MINORS);
out:
	pr_err("%s: Driver Initialisation failed\n", "drivers/i2c/i2c-dev.cpp");
	return res;
}

namespace {

int __init i2c_dev_initcall()
{
	return i2c_dev_init();
}
device_initcall(i2c_dev_initcall);

} // namespace
