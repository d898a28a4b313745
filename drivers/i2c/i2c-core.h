// What the I2C core's files share and no one else names.
#pragma once

#include <ovrin/i2c.h>

struct of_device_id;
struct ratelimit_state;

__BEGIN_DECLS
// Registers the bus, the compatibility class and the dummy driver (the
// start-up's step; tests call it).
int i2c_core_init(void);
// Registers the driver of the SMBus alert clients (the core's start-up).
int i2c_smbus_alert_init(void);
// The lowest bus number handed out dynamically.
extern int __i2c_first_dynamic_bus_num;
// Raises __i2c_first_dynamic_bus_num to at least floor.
void i2c_raise_first_dynamic(int floor);
// Adapter registration's steps: recovery set-up (0 or -EPROBE_DEFER),
// then the clients of the device tree and of the board records.
int i2c_init_recovery(struct i2c_adapter *adap);
void i2c_scan_clients(struct i2c_adapter *adap);
// Selects the GPIO (true) or normal (false) pin state around a recovery.
void i2c_recovery_pins(struct i2c_bus_recovery_info *bri, bool gpio);
// Limits the reports of transfers an adapter's quirks refuse.
extern struct ratelimit_state i2c_quirk_ratelimit;
// Class-based detection of driver on every adapter, and the removal of
// detected clients by adapter or by driver; core_lock held.
void i2c_detect_all(struct i2c_driver *driver);
void i2c_detect_adapter(struct i2c_adapter *adap);
void i2c_remove_detected(struct i2c_adapter *adap);
void i2c_forget_driver_clients(struct i2c_driver *driver);
// The entry of matches that fits client, by node or else by name.
const struct of_device_id *i2c_of_match_device(const struct of_device_id *matches, struct i2c_client *client);
// Registers the /dev/i2c-N devices and follows the adapters (the
// start-up's step; tests call it).
int i2c_dev_init(void);
// The adapter time-out I2C_TIMEOUT sets: tens_of_ms × 10 ms in jiffies.
int i2c_dev_timeout_jiffies(unsigned long tens_of_ms);
__END_DECLS
