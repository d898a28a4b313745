// The input core: devices that report events (keys, axes, switches, ...),
// handlers that consume them, and the handles binding one handler to one
// device.  A driver describes its device's capabilities, registers it and
// feeds it events; the core filters them against the capabilities and the
// current state, batches them into packets ended by a synchronisation
// event and hands the packets to the device's open handles.
#pragma once

#include <ovrin/bitmap.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/ktime.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/workqueue.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/input.h>

struct file;
struct input_handle;

// One event of a packet.
struct input_value {
	__u16 type;
	__u16 code;
	__s32 value;
};

enum input_clock_type { INPUT_CLK_REAL = 0, INPUT_CLK_MONO, INPUT_CLK_BOOT, INPUT_CLK_MAX };

struct input_mt;
struct input_dev_poller;
struct ff_device;

struct input_dev {
	const char *name;
	const char *phys;
	const char *uniq;
	struct input_id id;

	unsigned long propbit[BITS_TO_LONGS(INPUT_PROP_CNT)];
	unsigned long evbit[BITS_TO_LONGS(EV_CNT)];
	unsigned long keybit[BITS_TO_LONGS(KEY_CNT)];
	unsigned long relbit[BITS_TO_LONGS(REL_CNT)];
	unsigned long absbit[BITS_TO_LONGS(ABS_CNT)];
	unsigned long mscbit[BITS_TO_LONGS(MSC_CNT)];
	unsigned long ledbit[BITS_TO_LONGS(LED_CNT)];
	unsigned long sndbit[BITS_TO_LONGS(SND_CNT)];
	unsigned long ffbit[BITS_TO_LONGS(FF_CNT)];
	unsigned long swbit[BITS_TO_LONGS(SW_CNT)];

	unsigned int hint_events_per_packet;

	unsigned int keycodemax;
	unsigned int keycodesize;
	void *keycode;
	int (*setkeycode)(struct input_dev *dev, const struct input_keymap_entry *ke, unsigned int *old_keycode);
	int (*getkeycode)(struct input_dev *dev, struct input_keymap_entry *ke);

	unsigned int repeat_key;
	struct timer_list timer;
	int rep[REP_CNT];

	struct input_absinfo *absinfo;
	// Slot state of a multi-touch device (input_mt_init_slots), or NULL.
	struct input_mt *mt;
	// A device the core polls (input_setup_polling), or NULL.
	struct input_dev_poller *poller;
	// Force-feedback state (input_ff_create), or NULL.
	struct ff_device *ff;

	unsigned long key[BITS_TO_LONGS(KEY_CNT)];
	unsigned long led[BITS_TO_LONGS(LED_CNT)];
	unsigned long snd[BITS_TO_LONGS(SND_CNT)];
	unsigned long sw[BITS_TO_LONGS(SW_CNT)];

	int (*open)(struct input_dev *dev);
	void (*close)(struct input_dev *dev);
	int (*flush)(struct input_dev *dev, struct file *file);
	int (*event)(struct input_dev *dev, unsigned int type, unsigned int code, int value);

	struct input_handle *grab;
	spinlock_t event_lock;
	struct mutex mutex;
	unsigned int users;
	bool going_away;

	struct device dev;
	struct list_head h_list;
	struct list_head node;

	unsigned int num_vals;
	unsigned int max_vals;
	struct input_value *vals;

	bool devres_managed;
	ktime_t timestamp[INPUT_CLK_MAX];
};

#define to_input_dev(d) container_of(d, struct input_dev, dev)

// Which identity fields an ID entry compares; its bitmaps are always
// compared.
#define INPUT_DEVICE_ID_MATCH_BUS 1
#define INPUT_DEVICE_ID_MATCH_VENDOR 2
#define INPUT_DEVICE_ID_MATCH_PRODUCT 4
#define INPUT_DEVICE_ID_MATCH_VERSION 8
#define INPUT_DEVICE_ID_MATCH_EVBIT 0x0010
#define INPUT_DEVICE_ID_MATCH_KEYBIT 0x0020

struct input_device_id {
	unsigned long flags;
	__u16 bustype;
	__u16 vendor;
	__u16 product;
	__u16 version;
	unsigned long evbit[BITS_TO_LONGS(EV_CNT)];
	unsigned long keybit[BITS_TO_LONGS(KEY_CNT)];
	unsigned long relbit[BITS_TO_LONGS(REL_CNT)];
	unsigned long absbit[BITS_TO_LONGS(ABS_CNT)];
	unsigned long mscbit[BITS_TO_LONGS(MSC_CNT)];
	unsigned long ledbit[BITS_TO_LONGS(LED_CNT)];
	unsigned long sndbit[BITS_TO_LONGS(SND_CNT)];
	unsigned long ffbit[BITS_TO_LONGS(FF_CNT)];
	unsigned long swbit[BITS_TO_LONGS(SW_CNT)];
	unsigned long propbit[BITS_TO_LONGS(INPUT_PROP_CNT)];
	unsigned long driver_info;
};

struct input_handler {
	void *private_;
	void (*event)(struct input_handle *handle, unsigned int type, unsigned int code, int value);
	void (*events)(struct input_handle *handle, const struct input_value *vals, unsigned int count);
	// True swallows the event: no later handle sees it.
	bool (*filter)(struct input_handle *handle, unsigned int type, unsigned int code, int value);
	bool (*match)(struct input_handler *handler, struct input_dev *dev);
	int (*connect)(struct input_handler *handler, struct input_dev *dev, const struct input_device_id *id);
	void (*disconnect)(struct input_handle *handle);
	void (*start)(struct input_handle *handle);
	bool legacy_minors;
	int minor;
	const char *name;
	// Ended by an entry with zero flags and zero driver_info.
	const struct input_device_id *id_table;
	struct list_head h_list;
	struct list_head node;
};

struct input_handle {
	void *private_;
	// Events flow through the handle while it is open.
	int open;
	const char *name;
	struct input_dev *dev;
	struct input_handler *handler;
	struct list_head d_node;
	struct list_head h_node;
};

__BEGIN_DECLS
// The class of input devices ("input", nodes "input/NAME") and the
// device type with their attributes and uevent.
extern struct class_ input_class;
extern const struct device_type input_dev_type;
// The highest code of each event type (0: none, so every code is refused).
extern const unsigned int input_max_code[EV_CNT];

struct input_dev *input_allocate_device(void);
struct input_dev *devm_input_allocate_device(struct device *parent);
void input_free_device(struct input_dev *dev);
int input_register_device(struct input_dev *dev);
void input_unregister_device(struct input_dev *dev);
void input_reset_device(struct input_dev *dev);

void input_set_capability(struct input_dev *dev, unsigned int type, unsigned int code);
void input_alloc_absinfo(struct input_dev *dev);
void input_set_abs_params(struct input_dev *dev, unsigned int axis, int min, int max, int fuzz, int flat);
void input_enable_softrepeat(struct input_dev *dev, int delay, int period);
void input_set_timestamp(struct input_dev *dev, ktime_t timestamp);
ktime_t *input_get_timestamp(struct input_dev *dev);
unsigned int input_estimate_events_per_packet(struct input_dev *dev);

void input_event(struct input_dev *dev, unsigned int type, unsigned int code, int value);
void input_inject_event(struct input_handle *handle, unsigned int type, unsigned int code, int value);

int input_register_handler(struct input_handler *handler);
void input_unregister_handler(struct input_handler *handler);
int input_handler_for_each_handle(struct input_handler *handler, void *data,
				  int (*fn)(struct input_handle *handle, void *data));
bool input_match_device_id(const struct input_dev *dev, const struct input_device_id *id);
int input_register_handle(struct input_handle *handle);
void input_unregister_handle(struct input_handle *handle);
int input_grab_device(struct input_handle *handle);
void input_release_device(struct input_handle *handle);
int input_open_device(struct input_handle *handle);
void input_close_device(struct input_handle *handle);
int input_flush_device(struct input_handle *handle, struct file *file);

// Key maps: the entry a request names, through the device's own calls.
int input_get_keycode(struct input_dev *dev, struct input_keymap_entry *ke);
int input_set_keycode(struct input_dev *dev, const struct input_keymap_entry *ke);
int input_scancode_to_scalar(const struct input_keymap_entry *ke, unsigned int *scancode);

// One record to and from user memory (-EFAULT on a fault); an effect of
// any size but its own is -EINVAL.
int input_event_from_user(user_ptr<const char> buffer, struct input_event *event);
int input_event_to_user(user_ptr<char> buffer, const struct input_event *event);
int input_ff_effect_from_user(user_ptr<const char> buffer, size_t size, struct ff_effect *effect);

// Polled devices: the core calls the driver's poll function every
// interval (500 ms unless set) while the device is open.
struct input_dev_poller {
	void (*poll)(struct input_dev *dev);
	unsigned int poll_interval; // ms; 0 polls never
	unsigned int poll_interval_max;
	unsigned int poll_interval_min;
	struct input_dev *input;
	struct delayed_work work;
};

int input_setup_polling(struct input_dev *dev, void (*poll_fn)(struct input_dev *dev));
void input_set_poll_interval(struct input_dev *dev, unsigned int interval);
void input_set_min_poll_interval(struct input_dev *dev, unsigned int interval);
void input_set_max_poll_interval(struct input_dev *dev, unsigned int interval);
int input_get_poll_interval(struct input_dev *dev);
extern const struct attribute_group input_poller_attribute_group;

// Force feedback: the effects a device can play, uploaded and erased per
// open file, and the FF events of the input stream turned into driver
// calls.
#define FF_MAX_EFFECTS 96

struct ff_device {
	int (*upload)(struct input_dev *dev, struct ff_effect *effect, struct ff_effect *old);
	int (*erase)(struct input_dev *dev, int effect_id);
	int (*playback)(struct input_dev *dev, int effect_id, int value);
	void (*set_gain)(struct input_dev *dev, u16 gain);
	void (*set_autocenter)(struct input_dev *dev, u16 magnitude);
	void (*destroy)(struct ff_device *);
	void *private_;
	unsigned long ffbit[BITS_TO_LONGS(FF_CNT)];
	struct mutex mutex;
	int max_effects;
	struct ff_effect *effects;
	struct file *effect_owners[];
};

int input_ff_create(struct input_dev *dev, unsigned int max_effects);
void input_ff_destroy(struct input_dev *dev);
int input_ff_upload(struct input_dev *dev, struct ff_effect *effect, struct file *file);
int input_ff_erase(struct input_dev *dev, int effect_id, struct file *file);
int input_ff_flush(struct input_dev *dev, struct file *file);
int input_ff_event(struct input_dev *dev, unsigned int type, unsigned int code, int value);

// The LED handler "leds": an LED class device per named LED of a device.
int input_leds_init(void);
void input_leds_exit(void);

// The views (/proc/bus/input, minors, class): a change of the device or
// handler lists wakes the pollers of "devices".
void input_wakeup_procfs_readers(void);
int input_get_new_minor(int legacy_base, unsigned int legacy_num, bool allow_dynamic);
void input_free_minor(unsigned int minor);
int input_init(void);
void input_exit(void);
__END_DECLS

inline void input_report_key(struct input_dev *dev, unsigned int code, int value)
{
	input_event(dev, EV_KEY, code, !!value);
}

inline void input_report_abs(struct input_dev *dev, unsigned int code, int value)
{
	input_event(dev, EV_ABS, code, value);
}

inline void input_sync(struct input_dev *dev)
{
	input_event(dev, EV_SYN, SYN_REPORT, 0);
}

inline void input_set_drvdata(struct input_dev *dev, void *data)
{
	dev_set_drvdata(&dev->dev, data);
}

inline void *input_get_drvdata(struct input_dev *dev)
{
	return dev_get_drvdata(&dev->dev);
}
