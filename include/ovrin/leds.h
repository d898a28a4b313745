// LEDs: the LED class devices (/sys/class/leds), their software blink and
// deferred brightness changes, and the triggers LEDs follow.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

// Events of the CPU activity trigger.
enum cpu_led_event {
	CPU_LED_IDLE_START,
	CPU_LED_IDLE_END,
	CPU_LED_START,
	CPU_LED_STOP,
	CPU_LED_HALTED,
};

__BEGIN_DECLS
// Activity reports of the built-in triggers: a processor's state, a disk
// transfer, a flash transfer.
void ledtrig_cpu(enum cpu_led_event evt);
void ledtrig_disk_activity(bool write);
void ledtrig_mtd_activity(void);
__END_DECLS

struct attribute_group;
struct device;
struct device_node;
struct fwnode_handle;
struct kernfs_node;
struct led_trigger;

enum led_brightness {
	LED_OFF = 0,
	LED_ON = 1,
	LED_HALF = 127,
	LED_FULL = 255,
};

// Bits of led_classdev::flags.
#define LED_FLAG_SUSPENDED (1 << 0)
#define LED_FLAG_UNREGISTERING (1 << 1)
#define LED_FLAG_SYSFS_DISABLE (1 << 17)
#define LED_FLAG_HW_PLUGGABLE (1 << 19)
#define LED_FLAG_PANIC_INDICATOR (1 << 20)
#define LED_FLAG_BRIGHT_HW_CHANGED (1 << 21)
#define LED_FLAG_INIT_DEFAULT_TRIGGER (1 << 23)

// Bit numbers of led_classdev::work_flags.
#define LED_WORK_BLINK_SW 0
#define LED_WORK_BLINK_ONESHOT 1
#define LED_WORK_BLINK_ONESHOT_STOP 2
#define LED_WORK_BLINK_INVERT 3
#define LED_WORK_BLINK_BRIGHTNESS_CHANGE 4
#define LED_WORK_BLINK_DISABLE 5
// A brightness asked for after the switch-off that stops the blink:
// delayed_set_value holds it for the work that stops the blink.
#define LED_WORK_SET_AFTER_BLINK 6

// An LED as its driver registers it with the LED class.
struct led_classdev {
	const char *name;
	unsigned int brightness;
	unsigned int max_brightness;
	int flags;
	unsigned long work_flags;
	void (*brightness_set)(struct led_classdev *led_cdev, enum led_brightness brightness);
	int (*brightness_set_blocking)(struct led_classdev *led_cdev, enum led_brightness brightness);
	enum led_brightness (*brightness_get)(struct led_classdev *led_cdev);
	int (*blink_set)(struct led_classdev *led_cdev, unsigned long *delay_on, unsigned long *delay_off);
	int (*pattern_set)(struct led_classdev *led_cdev, void *pattern, u32 len, int repeat);
	int (*pattern_clear)(struct led_classdev *led_cdev);
	struct device *dev;
	const struct attribute_group **groups;
	struct list_head node;
	const char *default_trigger;
	unsigned long blink_delay_on, blink_delay_off;
	struct timer_list blink_timer;
	int blink_brightness;
	int new_blink_brightness;
	void (*flash_resume)(struct led_classdev *led_cdev);
	struct work_struct set_brightness_work;
	int delayed_set_value;
	struct rw_semaphore trigger_lock;
	struct led_trigger *trigger;
	struct list_head trig_list;
	void *trigger_data;
	bool activated;
	int trigger_type;
	int brightness_hw_changed;
	struct kernfs_node *brightness_hw_changed_kn;
	struct mutex led_access;
};

struct led_init_data {
	struct fwnode_handle *fwnode;
	const char *default_label;
	const char *devicename;
	bool devname_mandatory;
};

// A named source of LED activity.
struct led_trigger {
	const char *name;
	int (*activate)(struct led_classdev *led_cdev);
	void (*deactivate)(struct led_classdev *led_cdev);
	int trigger_type;
	spinlock_t leddev_list_lock;
	struct list_head led_cdevs;
	struct list_head next_trig;
	const struct attribute_group **groups;
};

__BEGIN_DECLS
extern struct list_head leds_list;
extern struct rw_semaphore leds_list_lock;
extern struct class_ *leds_class;
extern const char *const led_colors[10];

void led_set_brightness(struct led_classdev *led_cdev, unsigned int brightness);
void led_set_brightness_nosleep(struct led_classdev *led_cdev, unsigned int value);
void led_set_brightness_nopm(struct led_classdev *led_cdev, unsigned int value);
int led_set_brightness_sync(struct led_classdev *led_cdev, unsigned int value);
int led_update_brightness(struct led_classdev *led_cdev);
void led_blink_set(struct led_classdev *led_cdev, unsigned long *delay_on, unsigned long *delay_off);
void led_blink_set_oneshot(struct led_classdev *led_cdev, unsigned long *delay_on, unsigned long *delay_off,
			   int invert);
void led_stop_software_blink(struct led_classdev *led_cdev);
void led_sysfs_disable(struct led_classdev *led_cdev);
void led_sysfs_enable(struct led_classdev *led_cdev);
void led_init_core(struct led_classdev *led_cdev);
int led_compose_name(struct device *parent, struct led_init_data *init_data, char *led_classdev_name);
// The u32 array "led-pattern" of the LED's firmware node, its length in
// *size; null when there is none.  The caller frees it.
u32 *led_get_default_pattern(struct led_classdev *led_cdev, unsigned int *size);

int led_classdev_register_ext(struct device *parent, struct led_classdev *led_cdev, struct led_init_data *init_data);
int devm_led_classdev_register_ext(struct device *parent, struct led_classdev *led_cdev,
				   struct led_init_data *init_data);
void led_classdev_unregister(struct led_classdev *led_cdev);
void devm_led_classdev_unregister(struct device *parent, struct led_classdev *led_cdev);
void led_classdev_notify_brightness_hw_changed(struct led_classdev *led_cdev, unsigned int brightness);
void led_classdev_suspend(struct led_classdev *led_cdev);
struct led_classdev *of_led_get(struct device_node *np, int index);
void led_put(struct led_classdev *led_cdev);
struct led_classdev *devm_of_led_get(struct device *dev, int index);
void led_classdev_resume(struct led_classdev *led_cdev);

int led_trigger_register(struct led_trigger *trigger);
void led_trigger_unregister(struct led_trigger *trigger);
void led_trigger_register_simple(const char *name, struct led_trigger **tp);
void led_trigger_unregister_simple(struct led_trigger *trigger);
int led_trigger_set(struct led_classdev *led_cdev, struct led_trigger *trigger);
void led_trigger_remove(struct led_classdev *led_cdev);
void led_trigger_set_default(struct led_classdev *led_cdev);
void led_trigger_rename_static(const char *name, struct led_trigger *trig);
void led_trigger_event(struct led_trigger *trigger, enum led_brightness brightness);
void led_trigger_blink(struct led_trigger *trigger, unsigned long *delay_on, unsigned long *delay_off);
void led_trigger_blink_oneshot(struct led_trigger *trigger, unsigned long *delay_on, unsigned long *delay_off,
			       int invert);
__END_DECLS
