// /dev/spidevB.C: a character device (major 153) for each SPI device this
// driver binds, through which a program drives the chip itself: reads and
// writes are half-duplex transfers through per-device bounce buffers, and
// the ioctls read and set the mode, bit order, word size and clock or run
// a full-duplex message of several transfers.
#define MODULE_PARAM_PREFIX "spidev."
#include <ovrin/bitops.h>
#include <ovrin/cdev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/list.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spi.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/spidev.h>
#include <ovrin/moduleparam.h>

static_assert(sizeof(struct spi_ioc_transfer) == 32 && offsetof(struct spi_ioc_transfer, len) == 16 &&
	      offsetof(struct spi_ioc_transfer, delay_usecs) == 24 &&
	      offsetof(struct spi_ioc_transfer, word_delay_usecs) == 30);
static_assert(SPI_IOC_MESSAGE(1) == 0x40206b00u && SPI_IOC_RD_MODE32 == 0x80046b05u &&
	      SPI_IOC_WR_MAX_SPEED_HZ == 0x40046b04u);

namespace {

constexpr unsigned SPIDEV_MAJOR = 153;
constexpr unsigned N_SPI_MINORS = 32;
constexpr u32 user_mode_mask = SPI_MODE_USER_MASK;

struct spidev_data {
	dev_t devt;
	spinlock_t spi_lock;
	struct spi_device *spi;
	struct list_head device_entry;
	struct mutex buf_lock;
	unsigned users;
	u8 *tx_buffer;
	u8 *rx_buffer;
	u32 speed_hz;
};

// Guards device_list, minors and every users count; serialises binding,
// unbinding, open and close.  Zero until start-up.
constinit struct list_head device_list;
BSS_INIT_LIST_HEAD(spidev_device_list_init, &device_list);
constinit struct mutex device_list_lock;
constinit unsigned long minors[BITS_TO_LONGS(N_SPI_MINORS)];
constinit struct class_ *spidev_class;

// Set only on the kernel command line; its default comes in at start-up
// so that it costs no initialised data.
constinit unsigned bufsiz;
BSS_INIT_WORD(spidev_bufsiz_init, reinterpret_cast<unsigned long *>(&bufsiz), 4096);

// The device while it is there (none once it was removed).
struct spi_device *current_spi(struct spidev_data *spidev)
{
	ovrin::spin_lock_irqsave_guard lock(spidev->spi_lock);
	return spidev->spi;
}

ssize_t spidev_sync(struct spidev_data *spidev, struct spi_message *message)
{
	struct spi_device *spi = current_spi(spidev);
	if (!spi)
		return -ESHUTDOWN;
	int status = spi_sync(spi, message);
	if (status)
		return status;
	return message->actual_length;
}

ssize_t spidev_sync_one(struct spidev_data *spidev, const void *tx, void *rx, size_t len)
{
	struct spi_transfer t = {};
	t.tx_buf = tx;
	t.rx_buf = rx;
	t.len = unsigned(len);
	t.speed_hz = spidev->speed_hz;
	struct spi_message m;
	spi_message_init(&m);
	spi_message_add_tail(&t, &m);
	return spidev_sync(spidev, &m);
}

ssize_t spidev_read(struct file *filp, user_ptr<char> buf, size_t count, loff_t *)
{
	if (count > bufsiz)
		return -EMSGSIZE;
	auto *spidev = static_cast<struct spidev_data *>(filp->private_data);
	mutex_lock(&spidev->buf_lock);
	ssize_t status = spidev_sync_one(spidev, nullptr, spidev->rx_buffer, count);
	if (status > 0) {
		unsigned long missing = copy_to_user(buf.cast<void>(), spidev->rx_buffer, size_t(status));
		if (missing == size_t(status))
			status = -EFAULT;
		else
			status -= ssize_t(missing);
	}
	mutex_unlock(&spidev->buf_lock);
	return status;
}

ssize_t spidev_write(struct file *filp, user_ptr<const char> buf, size_t count, loff_t *)
{
	if (count > bufsiz)
		return -EMSGSIZE;
	auto *spidev = static_cast<struct spidev_data *>(filp->private_data);
	mutex_lock(&spidev->buf_lock);
	ssize_t status;
	if (copy_from_user(spidev->tx_buffer, buf.cast<const void>(), count))
		status = -EFAULT;
	else
		status = spidev_sync_one(spidev, spidev->tx_buffer, nullptr, count);
	mutex_unlock(&spidev->buf_lock);
	return status;
}

// Runs the records as one message through the bounce buffers; each
// record's share of a buffer is its length rounded up to 32 bytes.
int spidev_message(struct spidev_data *spidev, const struct spi_ioc_transfer *u_xfers, unsigned n_xfers)
{
	auto *k_xfers = static_cast<struct spi_transfer *>(kcalloc(n_xfers, sizeof(struct spi_transfer), GFP_KERNEL));
	if (!k_xfers)
		return -ENOMEM;
	struct spi_message msg;
	spi_message_init(&msg);
	u8 *tx_buf = spidev->tx_buffer, *rx_buf = spidev->rx_buffer;
	u64 total = 0, rx_total = 0, tx_total = 0;
	int status = 0;
	for (unsigned i = 0; i < n_xfers; i++) {
		const struct spi_ioc_transfer *u = &u_xfers[i];
		struct spi_transfer *k = &k_xfers[i];
		u64 share = (u64(u->len) + 31) & ~u64(31);
		total += u->len;
		if (total > 2147483647u || u->len > 2147483647u) {
			status = -EMSGSIZE;
			goto done;
		}
		if (u->rx_buf) {
			rx_total += share;
			if (rx_total > bufsiz) {
				status = -EMSGSIZE;
				goto done;
			}
			k->rx_buf = rx_buf;
			rx_buf += share;
		}
		if (u->tx_buf) {
			tx_total += share;
			if (tx_total > bufsiz) {
				status = -EMSGSIZE;
				goto done;
			}
			k->tx_buf = tx_buf;
			if (copy_from_user(tx_buf, user_ptr<const void>(static_cast<unsigned long>(u32(u->tx_buf))),
					   u->len)) {
				status = -EFAULT;
				goto done;
			}
			tx_buf += share;
		}
		k->len = u->len;
		k->cs_change = !!u->cs_change;
		k->tx_nbits = u->tx_nbits & 7;
		k->rx_nbits = u->rx_nbits & 7;
		k->bits_per_word = u->bits_per_word;
		k->delay.value = u->delay_usecs;
		k->delay.unit = SPI_DELAY_UNIT_USECS;
		k->speed_hz = u->speed_hz ? u->speed_hz : spidev->speed_hz;
		k->word_delay.value = u->word_delay_usecs;
		k->word_delay.unit = SPI_DELAY_UNIT_USECS;
		spi_message_add_tail(k, &msg);
	}

	{
		ssize_t r = spidev_sync(spidev, &msg);
		if (r < 0) {
			status = int(r);
			goto done;
		}
	}
	for (unsigned i = 0; i < n_xfers; i++) {
		if (!u_xfers[i].rx_buf)
			continue;
		if (copy_to_user(user_ptr<void>(static_cast<unsigned long>(u32(u_xfers[i].rx_buf))), k_xfers[i].rx_buf,
				 u_xfers[i].len)) {
			status = -EFAULT;
			goto done;
		}
	}
	status = int(total);
done:
	kfree(k_xfers);
	return status;
}

// The mode as a program sees it: where a GPIO line carries the chip
// select, the line's own polarity stands for the high-select bit.
u32 user_visible_mode(struct spi_device *spi)
{
	struct spi_controller *ctlr = spi->controller;
	u32 mode = spi->mode;
	if (ctlr->use_gpio_descriptors && ctlr->cs_gpiods && ctlr->cs_gpiods[spi->chip_select])
		mode &= ~u32(SPI_CS_HIGH);
	return mode;
}

int set_mode(struct spi_device *spi, u32 value)
{
	struct spi_controller *ctlr = spi->controller;
	if (ctlr->use_gpio_descriptors && ctlr->cs_gpiods && ctlr->cs_gpiods[spi->chip_select])
		value |= SPI_CS_HIGH;
	u32 save = spi->mode;
	spi->mode = (value | (save & ~user_mode_mask)) & 0xffff;
	int ret = spi_setup(spi);
	if (ret < 0)
		spi->mode = save;
	else
		dev_dbg(&spi->dev, "spi mode %x\n", value);
	return ret;
}

long spidev_dispatch(struct spidev_data *spidev, struct spi_device *spi, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case SPI_IOC_RD_MODE:
		return put_user(u8(user_visible_mode(spi)), user_ptr<u8>(arg));
	case SPI_IOC_RD_MODE32:
		return put_user(user_visible_mode(spi) & user_mode_mask, user_ptr<u32>(arg));
	case SPI_IOC_RD_LSB_FIRST:
		return put_user(u8((spi->mode & SPI_LSB_FIRST) ? 1 : 0), user_ptr<u8>(arg));
	case SPI_IOC_RD_BITS_PER_WORD:
		return put_user(spi->bits_per_word, user_ptr<u8>(arg));
	case SPI_IOC_RD_MAX_SPEED_HZ:
		return put_user(spidev->speed_hz, user_ptr<u32>(arg));
	case SPI_IOC_WR_MODE: {
		u8 v;
		if (get_user(v, user_ptr<const u8>(arg)))
			return -EFAULT;
		return set_mode(spi, v);
	}
	case SPI_IOC_WR_MODE32: {
		u32 v;
		if (get_user(v, user_ptr<const u32>(arg)))
			return -EFAULT;
		if (v & ~user_mode_mask)
			return -EINVAL;
		return set_mode(spi, v);
	}
	case SPI_IOC_WR_LSB_FIRST: {
		u8 v;
		if (get_user(v, user_ptr<const u8>(arg)))
			return -EFAULT;
		u32 save = spi->mode;
		if (v)
			spi->mode |= SPI_LSB_FIRST;
		else
			spi->mode &= ~u32(SPI_LSB_FIRST);
		int ret = spi_setup(spi);
		if (ret < 0)
			spi->mode = save;
		else
			dev_dbg(&spi->dev, "%csb first\n", v ? 'l' : 'm');
		return ret;
	}
	case SPI_IOC_WR_BITS_PER_WORD: {
		u8 v;
		if (get_user(v, user_ptr<const u8>(arg)))
			return -EFAULT;
		u8 save = spi->bits_per_word;
		spi->bits_per_word = v;
		int ret = spi_setup(spi);
		if (ret < 0)
			spi->bits_per_word = save;
		else
			dev_dbg(&spi->dev, "%d bits per word\n", v);
		return ret;
	}
	case SPI_IOC_WR_MAX_SPEED_HZ: {
		u32 v;
		if (get_user(v, user_ptr<const u32>(arg)))
			return -EFAULT;
		// Only this open device's clock changes: the device keeps its own.
		u32 save = spi->max_speed_hz;
		spi->max_speed_hz = v;
		int ret = spi_setup(spi);
		if (ret == 0) {
			spidev->speed_hz = v;
			dev_dbg(&spi->dev, "%d Hz (max)\n", v);
		}
		spi->max_speed_hz = save;
		return ret;
	}
	default:
		break;
	}
	if (_IOC_NR(cmd) != _IOC_NR(SPI_IOC_MESSAGE(0)) || _IOC_DIR(cmd) != _IOC_WRITE)
		return -ENOTTY;
	unsigned size = _IOC_SIZE(cmd);
	if (size % sizeof(struct spi_ioc_transfer))
		return -EINVAL;
	unsigned n = size / sizeof(struct spi_ioc_transfer);
	if (!n)
		return 0;
	void *records = memdup_user(user_ptr<const void>(arg), size);
	if (IS_ERR(records))
		return PTR_ERR(records);
	int ret = spidev_message(spidev, static_cast<const struct spi_ioc_transfer *>(records), n);
	kfree(records);
	return ret;
}

long spidev_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	if (_IOC_TYPE(cmd) != SPI_IOC_MAGIC)
		return -ENOTTY;
	auto *spidev = static_cast<struct spidev_data *>(filp->private_data);
	struct spi_device *spi;
	{
		ovrin::spin_lock_irqsave_guard lock(spidev->spi_lock);
		spi = spi_dev_get(spidev->spi);
	}
	if (!spi)
		return -ESHUTDOWN;
	mutex_lock(&spidev->buf_lock);
	long ret = spidev_dispatch(spidev, spi, cmd, arg);
	mutex_unlock(&spidev->buf_lock);
	spi_dev_put(spi);
	return ret;
}

int spidev_open(struct inode *inode, struct file *filp)
{
	mutex_lock(&device_list_lock);
	struct spidev_data *spidev = nullptr, *entry;
	list_for_each_entry(entry, &device_list, device_entry) {
		if (entry->devt == inode->i_rdev) {
			spidev = entry;
			break;
		}
	}
	int status = 0;
	if (!spidev) {
		pr_debug("spidev: nothing for minor %d\n", int(MINOR(inode->i_rdev)));
		status = -ENXIO;
		goto out;
	}
	if (!spidev->tx_buffer) {
		spidev->tx_buffer = static_cast<u8 *>(kmalloc(bufsiz, GFP_KERNEL));
		if (!spidev->tx_buffer) {
			status = -ENOMEM;
			goto out;
		}
	}
	if (!spidev->rx_buffer) {
		spidev->rx_buffer = static_cast<u8 *>(kmalloc(bufsiz, GFP_KERNEL));
		if (!spidev->rx_buffer) {
			kfree(spidev->tx_buffer);
			spidev->tx_buffer = nullptr;
			status = -ENOMEM;
			goto out;
		}
	}
	spidev->users++;
	filp->private_data = spidev;
	stream_open(inode, filp);
out:
	mutex_unlock(&device_list_lock);
	return status;
}

int spidev_release(struct inode *, struct file *filp)
{
	mutex_lock(&device_list_lock);
	auto *spidev = static_cast<struct spidev_data *>(filp->private_data);
	filp->private_data = nullptr;
	struct spi_device *spi = current_spi(spidev);
	if (--spidev->users == 0) {
		kfree(spidev->tx_buffer);
		spidev->tx_buffer = nullptr;
		kfree(spidev->rx_buffer);
		spidev->rx_buffer = nullptr;
		if (!spi)
			kfree(spidev);
		else
			spidev->speed_hz = spi->max_speed_hz;
	}
	mutex_unlock(&device_list_lock);
	return 0;
}

constexpr struct file_operations spidev_fops = {
	.llseek = no_llseek,
	.read = spidev_read,
	.write = spidev_write,
	.unlocked_ioctl = spidev_ioctl,
	.open = spidev_open,
	.release = spidev_release,
};

constexpr struct of_device_id spidev_dt_ids[] = {
	{.compatible = "rohm,dh2228fv"}, {.compatible = "lineartechnology,ltc2488"},
	{.compatible = "ge,achc"},	 {.compatible = "semtech,sx1301"},
	{.compatible = "lwn,bk4"},	 {.compatible = "dh,dhcom-board"},
	{.compatible = "menlo,m53cpld"}, {},
};

int spidev_probe(struct spi_device *spi)
{
	if (spi->dev.of_node && of_device_is_compatible(spi->dev.of_node, "spidev"))
		WARN(1, "%pOF: buggy DT: spidev listed directly in DT\n", spi->dev.of_node);

	auto *spidev = static_cast<struct spidev_data *>(kzalloc(sizeof(struct spidev_data), GFP_KERNEL));
	if (!spidev)
		return -ENOMEM;
	spidev->spi = spi;
	spin_lock_init(&spidev->spi_lock);
	mutex_init(&spidev->buf_lock);
	INIT_LIST_HEAD(&spidev->device_entry);

	mutex_lock(&device_list_lock);
	int status;
	unsigned minor = unsigned(find_first_zero_bit(minors, N_SPI_MINORS));
	if (minor < N_SPI_MINORS) {
		spidev->devt = MKDEV(SPIDEV_MAJOR, minor);
		struct device *dev = device_create(spidev_class, &spi->dev, spidev->devt, spidev, "spidev%d.%d",
						   spi->controller->bus_num, spi->chip_select);
		status = IS_ERR(dev) ? int(PTR_ERR(dev)) : 0;
	} else {
		dev_dbg(&spi->dev, "no minor number available!\n");
		status = -ENODEV;
	}
	if (status == 0) {
		__set_bit(minor, minors);
		list_add(&spidev->device_entry, &device_list);
	}
	mutex_unlock(&device_list_lock);

	spidev->speed_hz = spi->max_speed_hz;
	if (status == 0)
		spi_set_drvdata(spi, spidev);
	else
		kfree(spidev);
	return status;
}

int spidev_remove(struct spi_device *spi)
{
	auto *spidev = static_cast<struct spidev_data *>(spi_get_drvdata(spi));
	mutex_lock(&device_list_lock);
	{
		// Open files fail cleanly from here on.
		ovrin::spin_lock_irqsave_guard lock(spidev->spi_lock);
		spidev->spi = nullptr;
	}
	list_del(&spidev->device_entry);
	device_destroy(spidev_class, spidev->devt);
	__clear_bit(MINOR(spidev->devt), minors);
	if (spidev->users == 0)
		kfree(spidev);
	mutex_unlock(&device_list_lock);
	return 0;
}

// Filled at start-up: zero until then.
constinit struct spi_driver spidev_spi_driver;

} // namespace

extern "C" int spidev_init(void)
{
	mutex_init(&device_list_lock);
	spidev_spi_driver.driver.name = "spidev";
	spidev_spi_driver.driver.of_match_table = spidev_dt_ids;
	spidev_spi_driver.probe = spidev_probe;
	spidev_spi_driver.remove = spidev_remove;
	int status = __register_chrdev(SPIDEV_MAJOR, 0, 256, "spi", &spidev_fops);
	if (status < 0)
		return status;
	spidev_class = class_create(THIS_MODULE, "spidev");
	if (IS_ERR(spidev_class)) {
		unregister_chrdev(SPIDEV_MAJOR, "spi");
		return int(PTR_ERR(spidev_class));
	}
	status = spi_register_driver(&spidev_spi_driver);
	if (status < 0) {
		class_destroy(spidev_class);
		unregister_chrdev(SPIDEV_MAJOR, "spi");
	}
	return status;
}

extern "C" void spidev_exit(void)
{
	spi_unregister_driver(&spidev_spi_driver);
	class_destroy(spidev_class);
	unregister_chrdev(SPIDEV_MAJOR, "spi");
}

namespace {

int __init spidev_initcall()
{
	return spidev_init();
}
device_initcall(spidev_initcall);

} // namespace

module_param(bufsiz, uint, 0444);
