// The SPI bus: controllers and the devices behind their chip selects,
// drivers, messages of transfers and the core's message queue, message
// resources and transfer splitting, and the board records that describe
// devices before their controller exists.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/completion.h>
#include <ovrin/device.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/kthread.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/scatterlist.h>
#include <ovrin/spinlock.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>
#include <uapi/ovrin/spidev.h>

#define SPI_NAME_SIZE 32

// Device mode word: the bits user programs see, and which of them ask for
// more than one data line.
#define SPI_MULTI_LINE_BITS (SPI_TX_DUAL | SPI_TX_QUAD | SPI_RX_DUAL | SPI_RX_QUAD | SPI_TX_OCTAL | SPI_RX_OCTAL)

// Controller flags.
#define SPI_CONTROLLER_HALF_DUPLEX 0x01
#define SPI_CONTROLLER_NO_RX 0x02
#define SPI_CONTROLLER_NO_TX 0x04
#define SPI_CONTROLLER_MUST_RX 0x08
#define SPI_CONTROLLER_MUST_TX 0x10
#define SPI_CONTROLLER_GPIO_SS 0x20

#define SPI_NBITS_SINGLE 1
#define SPI_NBITS_DUAL 2
#define SPI_NBITS_QUAD 4

#define SPI_TRANS_FAIL_NO_START 0x0001

#define SPI_BPW_MASK(bits) (1U << ((bits)-1))
#define SPI_BPW_RANGE_MASK(min, max) ((~0U >> (32 - (max))) & ~((1U << (min)) - 1))

#define SPI_STATISTICS_HISTO_SIZE 17

struct spi_delay {
#define SPI_DELAY_UNIT_USECS 0
#define SPI_DELAY_UNIT_NSECS 1
#define SPI_DELAY_UNIT_SCK 2
	u16 value;
	u8 unit;
};

// Counters of a controller or a device; every change holds lock.
struct spi_statistics {
	spinlock_t lock;
	unsigned long messages;
	unsigned long transfers;
	unsigned long errors;
	unsigned long timedout;
	unsigned long spi_sync;
	unsigned long spi_sync_immediate;
	unsigned long spi_async;
	u64 bytes;
	u64 bytes_rx;
	u64 bytes_tx;
	unsigned long transfer_bytes_histo[SPI_STATISTICS_HISTO_SIZE];
	unsigned long transfers_split_maxsize;
};

#define SPI_STATISTICS_INCREMENT_FIELD(stats, field)             \
	do {                                                     \
		unsigned long __flags;                           \
		spin_lock_irqsave(&(stats)->lock, __flags);      \
		(stats)->field++;                                \
		spin_unlock_irqrestore(&(stats)->lock, __flags); \
	} while (0)

struct ptp_system_timestamp {
	struct timespec64 pre_ts;
	struct timespec64 post_ts;
};

struct spi_controller;
struct spi_message;
struct spi_transfer;
struct spi_controller_mem_ops;

struct spi_device {
	struct device dev;
	struct spi_controller *controller;
	struct spi_controller *master;
	u32 max_speed_hz;
	u8 chip_select;
	u8 bits_per_word;
	bool rt;
	u32 mode;
	int irq;
	void *controller_state;
	void *controller_data;
	char modalias[SPI_NAME_SIZE];
	const char *driver_override;
	int cs_gpio;
	struct gpio_desc *cs_gpiod;
	struct spi_delay word_delay;
	struct spi_statistics statistics;
};

inline struct spi_device *to_spi_device(const struct device *dev)
{
	return dev ? container_of(const_cast<struct device *>(dev), struct spi_device, dev) : nullptr;
}

inline struct spi_device *spi_dev_get(struct spi_device *spi)
{
	return (spi && get_device(&spi->dev)) ? spi : nullptr;
}

inline void spi_dev_put(struct spi_device *spi)
{
	if (spi)
		put_device(&spi->dev);
}

inline void spi_set_drvdata(struct spi_device *spi, void *data)
{
	dev_set_drvdata(&spi->dev, data);
}

inline void *spi_get_drvdata(struct spi_device *spi)
{
	return dev_get_drvdata(&spi->dev);
}

struct spi_device_id {
	char name[SPI_NAME_SIZE];
	unsigned long driver_data;
};

struct spi_driver {
	const struct spi_device_id *id_table;
	int (*probe)(struct spi_device *spi);
	int (*remove)(struct spi_device *spi);
	void (*shutdown)(struct spi_device *spi);
	struct device_driver driver;
};

inline struct spi_driver *to_spi_driver(struct device_driver *drv)
{
	return drv ? container_of(drv, struct spi_driver, driver) : nullptr;
}

struct spi_controller {
	struct device dev;
	struct list_head list;
	s16 bus_num;
	u16 num_chipselect;
	u16 dma_alignment;
	u32 mode_bits;
	u32 buswidth_override_bits;
	u32 bits_per_word_mask;
	u32 min_speed_hz;
	u32 max_speed_hz;
	u16 flags;
	bool devm_allocated;
	bool slave;
	size_t (*max_transfer_size)(struct spi_device *spi);
	size_t (*max_message_size)(struct spi_device *spi);
	struct mutex io_mutex;
	struct mutex add_lock;
	// Guards bus_lock_flag and a submission into the queue.
	spinlock_t bus_lock_spinlock;
	struct mutex bus_lock_mutex;
	bool bus_lock_flag;
	int (*setup)(struct spi_device *spi);
	int (*set_cs_timing)(struct spi_device *spi, struct spi_delay *setup, struct spi_delay *hold,
			     struct spi_delay *inactive);
	int (*transfer)(struct spi_device *spi, struct spi_message *mesg);
	void (*cleanup)(struct spi_device *spi);
	bool (*can_dma)(struct spi_controller *ctlr, struct spi_device *spi, struct spi_transfer *xfer);
	bool queued;
	struct kthread_worker *kworker;
	struct kthread_work pump_messages;
	// Guards queue, cur_msg, idling, busy, running and cur_msg_prepared.
	spinlock_t queue_lock;
	struct list_head queue;
	struct spi_message *cur_msg;
	bool idling;
	bool busy;
	bool running;
	bool rt;
	bool auto_runtime_pm;
	bool cur_msg_prepared;
	bool cur_msg_mapped;
	bool last_cs_enable;
	bool last_cs_mode_high;
	bool fallback;
	struct completion xfer_completion;
	size_t max_dma_len;
	int (*prepare_transfer_hardware)(struct spi_controller *ctlr);
	int (*transfer_one_message)(struct spi_controller *ctlr, struct spi_message *mesg);
	int (*unprepare_transfer_hardware)(struct spi_controller *ctlr);
	int (*prepare_message)(struct spi_controller *ctlr, struct spi_message *message);
	int (*unprepare_message)(struct spi_controller *ctlr, struct spi_message *message);
	int (*slave_abort)(struct spi_controller *ctlr);
	void (*set_cs)(struct spi_device *spi, bool enable);
	int (*transfer_one)(struct spi_controller *ctlr, struct spi_device *spi, struct spi_transfer *transfer);
	void (*handle_err)(struct spi_controller *ctlr, struct spi_message *message);
	const struct spi_controller_mem_ops *mem_ops;
	struct spi_delay cs_setup;
	struct spi_delay cs_hold;
	struct spi_delay cs_inactive;
	int *cs_gpios;
	struct gpio_desc **cs_gpiods;
	bool use_gpio_descriptors;
	s8 unused_native_cs;
	s8 max_native_cs;
	struct spi_statistics statistics;
	struct dma_chan *dma_tx;
	struct dma_chan *dma_rx;
	void *dummy_rx;
	void *dummy_tx;
	int (*fw_translate_cs)(struct spi_controller *ctlr, unsigned cs);
	bool ptp_sts_supported;
	unsigned long irq_flags;
};

inline void *spi_controller_get_devdata(struct spi_controller *ctlr)
{
	return dev_get_drvdata(&ctlr->dev);
}

inline struct spi_controller *spi_controller_get(struct spi_controller *ctlr)
{
	return (ctlr && get_device(&ctlr->dev)) ? ctlr : nullptr;
}

inline void spi_controller_put(struct spi_controller *ctlr)
{
	if (ctlr)
		put_device(&ctlr->dev);
}

struct spi_transfer {
	const void *tx_buf;
	void *rx_buf;
	unsigned len;
	dma_addr_t tx_dma;
	dma_addr_t rx_dma;
	struct sg_table tx_sg;
	struct sg_table rx_sg;
	unsigned cs_change : 1;
	unsigned tx_nbits : 3;
	unsigned rx_nbits : 3;
	u8 bits_per_word;
	u16 delay_usecs;
	struct spi_delay delay;
	struct spi_delay cs_change_delay;
	struct spi_delay word_delay;
	u32 speed_hz;
	u32 effective_speed_hz;
	unsigned int ptp_sts_word_pre;
	unsigned int ptp_sts_word_post;
	struct ptp_system_timestamp *ptp_sts;
	bool timestamped;
	struct list_head transfer_list;
	u16 error;
};

struct spi_message {
	struct list_head transfers;
	struct spi_device *spi;
	unsigned is_dma_mapped : 1;
	void (*complete)(void *context);
	void *context;
	unsigned frame_length;
	unsigned actual_length;
	int status;
	struct list_head queue;
	void *state;
	struct list_head resources;
};

inline void spi_message_init_no_memset(struct spi_message *m)
{
	INIT_LIST_HEAD(&m->transfers);
	INIT_LIST_HEAD(&m->resources);
}

inline void spi_message_init(struct spi_message *m)
{
	*m = {};
	spi_message_init_no_memset(m);
}

inline void spi_message_add_tail(struct spi_transfer *t, struct spi_message *m)
{
	list_add_tail(&t->transfer_list, &m->transfers);
}

// A message resource: release runs when the message is finalised.
typedef void (*spi_res_release_t)(struct spi_controller *ctlr, struct spi_message *msg, void *res);

struct spi_res {
	struct list_head entry;
	spi_res_release_t release;
	unsigned long long data[]; // 8-byte aligned
};

struct spi_replaced_transfers;
typedef void (*spi_replaced_release_t)(struct spi_controller *ctlr, struct spi_message *msg,
				       struct spi_replaced_transfers *res);

struct spi_replaced_transfers {
	spi_replaced_release_t release;
	void *extradata;
	struct list_head replaced_transfers;
	struct list_head *replaced_after;
	size_t inserted;
	struct spi_transfer inserted_transfers[];
};

struct spi_board_info {
	char modalias[SPI_NAME_SIZE];
	const void *platform_data;
	const struct property_entry *properties;
	void *controller_data;
	int irq;
	u32 max_speed_hz;
	u16 bus_num;
	u16 chip_select;
	u32 mode;
};

__BEGIN_DECLS
extern struct bus_type spi_bus_type;
extern struct class_ spi_master_class;

// Devices.
struct spi_device *spi_alloc_device(struct spi_controller *ctlr);
int spi_add_device(struct spi_device *spi);
struct spi_device *spi_new_device(struct spi_controller *ctlr, const struct spi_board_info *chip);
void spi_unregister_device(struct spi_device *spi);
int spi_setup(struct spi_device *spi);
int spi_set_cs_timing(struct spi_device *spi, struct spi_delay *setup, struct spi_delay *hold,
		      struct spi_delay *inactive);
int spi_delay_to_ns(struct spi_delay *_delay, struct spi_transfer *xfer);
int spi_delay_exec(struct spi_delay *_delay, struct spi_transfer *xfer);
// Drives the chip select of spi: enable true selects it.
void spi_set_cs(struct spi_device *spi, bool enable, bool force);

// Drivers.
int __spi_register_driver(struct module *owner, struct spi_driver *sdrv);
const struct spi_device_id *spi_get_device_id(const struct spi_device *sdev);

// Messages.
int spi_async(struct spi_device *spi, struct spi_message *message);
int spi_async_locked(struct spi_device *spi, struct spi_message *message);
int spi_sync(struct spi_device *spi, struct spi_message *message);
int spi_sync_locked(struct spi_device *spi, struct spi_message *message);
int spi_bus_lock(struct spi_controller *ctlr);
int spi_bus_unlock(struct spi_controller *ctlr);
int spi_write_then_read(struct spi_device *spi, const void *txbuf, unsigned n_tx, void *rxbuf, unsigned n_rx);
void spi_finalize_current_transfer(struct spi_controller *ctlr);
void spi_finalize_current_message(struct spi_controller *ctlr);
struct spi_message *spi_get_next_queued_message(struct spi_controller *ctlr);
void spi_take_timestamp_pre(struct spi_controller *ctlr, struct spi_transfer *xfer, size_t progress, bool irqs_off);
void spi_take_timestamp_post(struct spi_controller *ctlr, struct spi_transfer *xfer, size_t progress, bool irqs_off);
void spi_statistics_add_transfer_stats(struct spi_statistics *stats, struct spi_transfer *xfer,
				       struct spi_controller *ctlr);
int spi_controller_suspend(struct spi_controller *ctlr);
int spi_controller_resume(struct spi_controller *ctlr);
// Runs the message pump in the caller.
void spi_flush_queue(struct spi_controller *ctlr);

// Message resources and transfer replacement.
void *spi_res_alloc(struct spi_device *spi, spi_res_release_t release, size_t size, gfp_t gfp);
void spi_res_free(void *res);
void spi_res_add(struct spi_message *message, void *res);
void spi_res_release(struct spi_controller *ctlr, struct spi_message *message);
struct spi_replaced_transfers *spi_replace_transfers(struct spi_message *msg, struct spi_transfer *xfer_first,
						     size_t remove, size_t insert, spi_replaced_release_t release,
						     size_t extradatasize, gfp_t gfp);
int spi_split_transfers_maxsize(struct spi_controller *ctlr, struct spi_message *msg, size_t maxsize, gfp_t gfp);
int spi_map_buf(struct spi_controller *ctlr, struct device *dev, struct sg_table *sgt, void *buf, size_t len,
		enum dma_data_direction dir);
void spi_unmap_buf(struct spi_controller *ctlr, struct device *dev, struct sg_table *sgt, enum dma_data_direction dir);

// Controllers.
struct spi_controller *__spi_alloc_controller(struct device *dev, unsigned int size, bool slave);
struct spi_controller *__devm_spi_alloc_controller(struct device *dev, unsigned int size, bool slave);
int spi_register_controller(struct spi_controller *ctlr);
int devm_spi_register_controller(struct device *dev, struct spi_controller *ctlr);
void spi_unregister_controller(struct spi_controller *ctlr);
struct spi_controller *spi_busnum_to_master(u16 bus_num);
struct spi_device *of_find_spi_device_by_node(struct device_node *node);
// Copies the records; devices appear on their controllers: 0, or -ENOMEM.
int spi_register_board_info(const struct spi_board_info *info, unsigned n);

// The user-space device driver (/dev/spidevB.C): registered at start-up.
int spidev_init(void);
void spidev_exit(void);
__END_DECLS

inline struct spi_controller *spi_alloc_master(struct device *host, unsigned int size)
{
	return __spi_alloc_controller(host, size, false);
}

inline struct spi_controller *devm_spi_alloc_master(struct device *dev, unsigned int size)
{
	return __devm_spi_alloc_controller(dev, size, false);
}

inline void spi_unregister_driver(struct spi_driver *sdrv)
{
	if (sdrv)
		driver_unregister(&sdrv->driver);
}

#define spi_register_driver(driver) __spi_register_driver(THIS_MODULE, driver)

inline int spi_write(struct spi_device *spi, const void *buf, size_t len)
{
	struct spi_transfer t = {};
	struct spi_message m;
	t.tx_buf = buf;
	t.len = unsigned(len);
	spi_message_init(&m);
	spi_message_add_tail(&t, &m);
	return spi_sync(spi, &m);
}

inline int spi_read(struct spi_device *spi, void *buf, size_t len)
{
	struct spi_transfer t = {};
	struct spi_message m;
	t.rx_buf = buf;
	t.len = unsigned(len);
	spi_message_init(&m);
	spi_message_add_tail(&t, &m);
	return spi_sync(spi, &m);
}
