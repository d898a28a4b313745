// The I2C bus: adapters (one per controller) and the clients on them,
// drivers, transfers of messages under the bus lock with the adapters'
// quirks and bus recovery, and the board records that describe clients
// before their bus exists.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/completion.h>
#include <ovrin/device.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rtmutex.h>
#include <ovrin/types.h>

#define I2C_NAME_SIZE 20

// Client flags.
#define I2C_CLIENT_PEC 0x04
#define I2C_CLIENT_TEN 0x10
#define I2C_CLIENT_SLAVE 0x20
#define I2C_CLIENT_HOST_NOTIFY 0x40
#define I2C_CLIENT_WAKE 0x80

// Encoded addresses: the kind of address in the bits above it.
#define I2C_ADDR_OFFSET_TEN_BIT 0xa000
#define I2C_ADDR_OFFSET_SLAVE 0x1000

// Adapter classes.
#define I2C_CLASS_HWMON (1 << 0)
#define I2C_CLASS_DDC (1 << 3)
#define I2C_CLASS_SPD (1 << 7)
#define I2C_CLASS_DEPRECATED (1 << 8)

// Message flags.
#define I2C_M_RD 0x0001
#define I2C_M_TEN 0x0010
#define I2C_M_DMA_SAFE 0x0200
#define I2C_M_RECV_LEN 0x0400
#define I2C_M_NO_RD_ACK 0x0800
#define I2C_M_IGNORE_NAK 0x1000
#define I2C_CLIENT_SCCB 0x9000
#define I2C_M_REV_DIR_ADDR 0x2000
#define I2C_M_NOSTART 0x4000
#define I2C_M_STOP 0x8000

// Functionality bits.
#define I2C_FUNC_I2C 0x00000001
#define I2C_FUNC_10BIT_ADDR 0x00000002
#define I2C_FUNC_PROTOCOL_MANGLING 0x00000004
#define I2C_FUNC_SMBUS_PEC 0x00000008
#define I2C_FUNC_NOSTART 0x00000010
#define I2C_FUNC_SLAVE 0x00000020
#define I2C_FUNC_SMBUS_BLOCK_PROC_CALL 0x00008000
#define I2C_FUNC_SMBUS_QUICK 0x00010000
#define I2C_FUNC_SMBUS_READ_BYTE 0x00020000
#define I2C_FUNC_SMBUS_WRITE_BYTE 0x00040000
#define I2C_FUNC_SMBUS_READ_BYTE_DATA 0x00080000
#define I2C_FUNC_SMBUS_WRITE_BYTE_DATA 0x00100000
#define I2C_FUNC_SMBUS_READ_WORD_DATA 0x00200000
#define I2C_FUNC_SMBUS_WRITE_WORD_DATA 0x00400000
#define I2C_FUNC_SMBUS_PROC_CALL 0x00800000
#define I2C_FUNC_SMBUS_READ_BLOCK_DATA 0x01000000
#define I2C_FUNC_SMBUS_WRITE_BLOCK_DATA 0x02000000
#define I2C_FUNC_SMBUS_READ_I2C_BLOCK 0x04000000
#define I2C_FUNC_SMBUS_WRITE_I2C_BLOCK 0x08000000
#define I2C_FUNC_SMBUS_HOST_NOTIFY 0x10000000
#define I2C_FUNC_SMBUS_BYTE (I2C_FUNC_SMBUS_READ_BYTE | I2C_FUNC_SMBUS_WRITE_BYTE)
#define I2C_FUNC_SMBUS_BYTE_DATA (I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_BYTE_DATA)
#define I2C_FUNC_SMBUS_WORD_DATA (I2C_FUNC_SMBUS_READ_WORD_DATA | I2C_FUNC_SMBUS_WRITE_WORD_DATA)
#define I2C_FUNC_SMBUS_BLOCK_DATA (I2C_FUNC_SMBUS_READ_BLOCK_DATA | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA)
#define I2C_FUNC_SMBUS_I2C_BLOCK (I2C_FUNC_SMBUS_READ_I2C_BLOCK | I2C_FUNC_SMBUS_WRITE_I2C_BLOCK)
#define I2C_FUNC_SMBUS_EMUL                                                                                 \
	(I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA | \
	 I2C_FUNC_SMBUS_PROC_CALL | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK | I2C_FUNC_SMBUS_PEC)

// Lock flags.
#define I2C_LOCK_ROOT_ADAPTER 0x01
#define I2C_LOCK_SEGMENT 0x02

// Adapter locked_flags bits.
#define I2C_ALF_IS_SUSPENDED 0
#define I2C_ALF_SUSPEND_REPORTED 1

// Quirk flags.
#define I2C_AQ_COMB 0x01
#define I2C_AQ_COMB_WRITE_FIRST 0x02
#define I2C_AQ_COMB_READ_SECOND 0x04
#define I2C_AQ_COMB_SAME_ADDR 0x08
#define I2C_AQ_NO_ZERO_LEN_READ 0x20
#define I2C_AQ_NO_ZERO_LEN_WRITE 0x40

struct i2c_msg {
	u16 addr;
	u16 flags;
	u16 len;
	u8 *buf;
};

struct i2c_adapter;
struct i2c_client;
union i2c_smbus_data;
struct property_entry;
struct resource;
struct fwnode_handle;
struct device_node;
struct gpio_desc;
struct pinctrl;
struct pinctrl_state;
struct irq_domain;
struct module;

struct i2c_algorithm {
	int (*master_xfer)(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
	int (*master_xfer_atomic)(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
	int (*smbus_xfer)(struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
			  int size, union i2c_smbus_data *data);
	int (*smbus_xfer_atomic)(struct i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
				 int size, union i2c_smbus_data *data);
	u32 (*functionality)(struct i2c_adapter *adap);
};

struct i2c_lock_operations {
	void (*lock_bus)(struct i2c_adapter *adap, unsigned int flags);
	int (*trylock_bus)(struct i2c_adapter *adap, unsigned int flags);
	void (*unlock_bus)(struct i2c_adapter *adap, unsigned int flags);
};

struct i2c_adapter_quirks {
	u64 flags;
	int max_num_msgs;
	u16 max_write_len;
	u16 max_read_len;
	u16 max_comb_1st_msg_len;
	u16 max_comb_2nd_msg_len;
};

struct i2c_bus_recovery_info {
	int (*recover_bus)(struct i2c_adapter *adap);
	int (*get_scl)(struct i2c_adapter *adap);
	void (*set_scl)(struct i2c_adapter *adap, int val);
	int (*get_sda)(struct i2c_adapter *adap);
	void (*set_sda)(struct i2c_adapter *adap, int val);
	int (*get_bus_free)(struct i2c_adapter *adap);
	void (*prepare_recovery)(struct i2c_adapter *adap);
	void (*unprepare_recovery)(struct i2c_adapter *adap);
	struct gpio_desc *scl_gpiod;
	struct gpio_desc *sda_gpiod;
	struct pinctrl *pinctrl;
	struct pinctrl_state *pins_default;
	struct pinctrl_state *pins_gpio;
};

struct i2c_adapter {
	struct module *owner;
	unsigned int class_;
	const struct i2c_algorithm *algo;
	void *algo_data;
	const struct i2c_lock_operations *lock_ops;
	// The bus lock: held for the whole of one transfer.  Its holder runs
	// at the priority of its most urgent waiter, so that a low-priority
	// transfer in progress does not hold a real-time one up indefinitely.
	struct rt_mutex bus_lock;
	struct mutex mux_lock;
	int timeout; // in jiffies
	int retries;
	struct device dev;
	unsigned long locked_flags;
	int nr;
	char name[48];
	struct completion dev_released;
	// Guards userspace_clients.
	struct mutex userspace_clients_lock;
	struct list_head userspace_clients;
	struct i2c_bus_recovery_info *bus_recovery_info;
	const struct i2c_adapter_quirks *quirks;
	struct irq_domain *host_notify_domain;
};

inline void *i2c_get_adapdata(const struct i2c_adapter *adap)
{
	return dev_get_drvdata(&adap->dev);
}

inline void i2c_set_adapdata(struct i2c_adapter *adap, void *data)
{
	dev_set_drvdata(&adap->dev, data);
}

struct i2c_client {
	unsigned short flags;
	unsigned short addr;
	char name[I2C_NAME_SIZE];
	struct i2c_adapter *adapter;
	struct device dev;
	int init_irq;
	int irq;
	struct list_head detected;
};

inline struct i2c_client *to_i2c_client(const struct device *dev)
{
	return container_of(const_cast<struct device *>(dev), struct i2c_client, dev);
}

inline void *i2c_get_clientdata(const struct i2c_client *client)
{
	return dev_get_drvdata(&client->dev);
}

inline void i2c_set_clientdata(struct i2c_client *client, void *data)
{
	dev_set_drvdata(&client->dev, data);
}

struct i2c_board_info {
	char type[I2C_NAME_SIZE];
	unsigned short flags;
	unsigned short addr;
	const char *dev_name;
	void *platform_data;
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	const struct property_entry *properties;
	const struct resource *resources;
	unsigned int num_resources;
	int irq;
};

#define I2C_BOARD_INFO(dev_type, dev_addr) .type = dev_type, .addr = (dev_addr)

struct i2c_device_id {
	char name[I2C_NAME_SIZE];
	unsigned long driver_data;
};

struct i2c_driver {
	unsigned int class_;
	int (*probe)(struct i2c_client *client, const struct i2c_device_id *id);
	int (*remove)(struct i2c_client *client);
	int (*probe_new)(struct i2c_client *client);
	void (*shutdown)(struct i2c_client *client);
	void (*alert)(struct i2c_client *client, unsigned int data);
	int (*command)(struct i2c_client *client, unsigned int cmd, void *arg);
	struct device_driver driver;
	const struct i2c_device_id *id_table;
	int (*detect)(struct i2c_client *client, struct i2c_board_info *info);
	const unsigned short *address_list;
	struct list_head clients;
};

inline struct i2c_driver *to_i2c_driver(struct device_driver *drv)
{
	return container_of(drv, struct i2c_driver, driver);
}

#define I2C_ADDR_DEVICE_ID 0x7c
#define I2C_MAX_STANDARD_MODE_FREQ 100000
#define I2C_MAX_FAST_MODE_FREQ 400000

struct i2c_device_identity {
	u16 manufacturer_id;
	u16 part_id;
	u8 die_revision;
};

struct i2c_timings {
	u32 bus_freq_hz;
	u32 scl_rise_ns;
	u32 scl_fall_ns;
	u32 scl_int_delay_ns;
	u32 sda_fall_ns;
	u32 sda_hold_ns;
	u32 digital_filter_width_ns;
	u32 analog_filter_cutoff_freq_hz;
};

__BEGIN_DECLS
extern struct bus_type i2c_bus_type;
extern const struct device_type i2c_adapter_type;
extern const struct device_type i2c_client_type;
extern const struct i2c_lock_operations i2c_adapter_lock_ops;

// Adapters.
int i2c_add_adapter(struct i2c_adapter *adap);
// A bus driver's report of an SMBus host-notify event from addr: runs the
// handlers of the interrupt mapped for that address (-ENXIO when none).
int i2c_handle_smbus_host_notify(struct i2c_adapter *adap, unsigned short addr);
int i2c_add_numbered_adapter(struct i2c_adapter *adap);
void i2c_del_adapter(struct i2c_adapter *adap);
struct i2c_adapter *i2c_verify_adapter(struct device *dev);
struct i2c_client *i2c_verify_client(struct device *dev);
struct i2c_adapter *i2c_parent_is_i2c_adapter(const struct i2c_adapter *adapter);
unsigned int i2c_adapter_depth(struct i2c_adapter *adapter);
struct i2c_adapter *i2c_get_adapter(int nr);
void i2c_put_adapter(struct i2c_adapter *adap);
int i2c_for_each_dev(void *data, int (*fn)(struct device *dev, void *data));
void i2c_clients_command(struct i2c_adapter *adap, unsigned int cmd, void *arg);
u32 i2c_get_functionality(struct i2c_adapter *adap);

// Clients.
struct i2c_client *i2c_new_client_device(struct i2c_adapter *adap, const struct i2c_board_info *info);
void i2c_unregister_device(struct i2c_client *client);
struct i2c_client *i2c_new_dummy_device(struct i2c_adapter *adapter, u16 address);
struct i2c_client *devm_i2c_new_dummy_device(struct device *dev, struct i2c_adapter *adap, u16 address);
int i2c_check_7bit_addr_validity_strict(unsigned short addr);
// The address with its kind in the bits above it.
unsigned short i2c_encode_flags_to_addr(const struct i2c_client *client);
// 0 when no client below or directly above adap has the encoded address,
// else -EBUSY.
int i2c_check_addr_busy(struct i2c_adapter *adapter, int addr);

// A client at the first address of addr_list (ended by I2C_CLIENT_END)
// that is a valid 7-bit address, free, and accepted by probe (none: the
// default probe); ERR_PTR(-ENODEV) when none is.
struct i2c_client *i2c_new_scanned_device(struct i2c_adapter *adap, struct i2c_board_info *info,
					  const unsigned short *addr_list,
					  bool (*probe)(struct i2c_adapter *adap, unsigned short addr));
bool i2c_probe_func_quick_read(struct i2c_adapter *adap, unsigned short addr);
// A dummy client at a secondary address of client: the "reg" entry named
// name in its node's "reg-names", else default_addr.
struct i2c_client *i2c_new_ancillary_device(struct i2c_client *client, const char *name, u16 default_addr);
// Look-ups by device-tree node, each holding a device reference on
// success (the _get_ form also one on the adapter's module).
struct i2c_client *of_find_i2c_device_by_node(struct device_node *node);
struct i2c_adapter *of_find_i2c_adapter_by_node(struct device_node *node);
struct i2c_adapter *of_get_i2c_adapter_by_node(struct device_node *node);
// The firmware match data of the client's device, else the driver_data of
// its bound driver's matching id entry, else none.
const void *i2c_get_match_data(const struct i2c_client *client);
// The client's SMBus device ID (read at the reserved address 0x7c): 0 or
// -errno (-EOPNOTSUPP without I2C-block reads).
int i2c_get_device_id(const struct i2c_client *client, struct i2c_device_identity *id);
// Bus timings from the device's firmware properties; a missing one keeps
// its field, or takes its default with use_defaults.
void i2c_parse_fw_timings(struct device *dev, struct i2c_timings *t, bool use_defaults);

// Drivers.
int i2c_register_driver(struct module *owner, struct i2c_driver *driver);
void i2c_del_driver(struct i2c_driver *driver);
const struct i2c_device_id *i2c_match_id(const struct i2c_device_id *id, const struct i2c_client *client);

// Transfers.
int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
int __i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
int i2c_transfer_buffer_flags(const struct i2c_client *client, char *buf, int count, u16 flags);
u8 *i2c_get_dma_safe_msg_buf(struct i2c_msg *msg, unsigned int threshold);
void i2c_put_dma_safe_msg_buf(u8 *buf, struct i2c_msg *msg, bool xferred);
int i2c_recover_bus(struct i2c_adapter *adap);
int i2c_generic_scl_recovery(struct i2c_adapter *adap);

// Copies the records for bus busnum: 0, or -ENOMEM.
int i2c_register_board_info(int busnum, const struct i2c_board_info *info, unsigned int n);
__END_DECLS

#define i2c_add_driver(driver) i2c_register_driver(THIS_MODULE, driver)

inline void i2c_lock_bus(struct i2c_adapter *adapter, unsigned int flags)
{
	adapter->lock_ops->lock_bus(adapter, flags);
}

inline int i2c_trylock_bus(struct i2c_adapter *adapter, unsigned int flags)
{
	return adapter->lock_ops->trylock_bus(adapter, flags);
}

inline void i2c_unlock_bus(struct i2c_adapter *adapter, unsigned int flags)
{
	adapter->lock_ops->unlock_bus(adapter, flags);
}

inline bool i2c_check_functionality(struct i2c_adapter *adap, u32 func)
{
	return (func & i2c_get_functionality(adap)) == func;
}

inline int i2c_master_send(const struct i2c_client *client, const char *buf, int count)
{
	return i2c_transfer_buffer_flags(client, const_cast<char *>(buf), count, 0);
}

inline int i2c_master_recv(const struct i2c_client *client, char *buf, int count)
{
	return i2c_transfer_buffer_flags(client, buf, count, I2C_M_RD);
}

inline u8 i2c_8bit_addr_from_msg(const struct i2c_msg *msg)
{
	return u8((msg->addr << 1) | (msg->flags & I2C_M_RD));
}

// Marks an adapter suspended (transfers refused) or resumed.
inline void i2c_mark_adapter_suspended(struct i2c_adapter *adap)
{
	i2c_lock_bus(adap, I2C_LOCK_ROOT_ADAPTER);
	__atomic_fetch_or(&adap->locked_flags, 1ul << I2C_ALF_IS_SUSPENDED, __ATOMIC_SEQ_CST);
	i2c_unlock_bus(adap, I2C_LOCK_ROOT_ADAPTER);
}

inline void i2c_mark_adapter_resumed(struct i2c_adapter *adap)
{
	i2c_lock_bus(adap, I2C_LOCK_ROOT_ADAPTER);
	__atomic_store_n(&adap->locked_flags, 0ul, __ATOMIC_SEQ_CST);
	i2c_unlock_bus(adap, I2C_LOCK_ROOT_ADAPTER);
}
