/* Input events: the event types with their highest codes, the codes the
 * kernel itself names, the 16-byte event record, device identities,
 * absolute-axis ranges, key-map requests and force-feedback effects. */
#pragma once

#include "types.h"

/* The record of one event. */
struct input_event {
	__u32 __sec;
	__u32 __usec;
	__u16 type;
	__u16 code;
	__s32 value;
};

struct input_id {
	__u16 bustype;
	__u16 vendor;
	__u16 product;
	__u16 version;
};

/* The range and filtering of one absolute axis. */
struct input_absinfo {
	__s32 value;
	__s32 minimum;
	__s32 maximum;
	__s32 fuzz;
	__s32 flat;
	__s32 resolution;
};

/* A key-map entry, found by scan code or (INPUT_KEYMAP_BY_INDEX) by its
 * index; the scan code is len bytes long. */
#define INPUT_KEYMAP_BY_INDEX (1 << 0)
struct input_keymap_entry {
	__u8 flags;
	__u8 len;
	__u16 index;
	__u32 keycode;
	__u8 scancode[32];
};

/* Force-feedback effects. */
struct ff_replay {
	__u16 length;
	__u16 delay;
};

struct ff_trigger {
	__u16 button;
	__u16 interval;
};

struct ff_envelope {
	__u16 attack_length;
	__u16 attack_level;
	__u16 fade_length;
	__u16 fade_level;
};

struct ff_constant_effect {
	__s16 level;
	struct ff_envelope envelope;
};

struct ff_ramp_effect {
	__s16 start_level;
	__s16 end_level;
	struct ff_envelope envelope;
};

struct ff_condition_effect {
	__u16 right_saturation;
	__u16 left_saturation;
	__s16 right_coeff;
	__s16 left_coeff;
	__u16 deadband;
	__s16 center;
};

struct ff_periodic_effect {
	__u16 waveform;
	__u16 period;
	__s16 magnitude;
	__s16 offset;
	__u16 phase;
	struct ff_envelope envelope;
	__u32 custom_len;
	__s16 *custom_data;
};

struct ff_rumble_effect {
	__u16 strong_magnitude;
	__u16 weak_magnitude;
};

struct ff_effect {
	__u16 type;
	__s16 id;
	__u16 direction;
	struct ff_trigger trigger;
	struct ff_replay replay;
	union {
		struct ff_constant_effect constant;
		struct ff_ramp_effect ramp;
		struct ff_periodic_effect periodic;
		struct ff_condition_effect condition[2];
		struct ff_rumble_effect rumble;
	} u;
};

/* Event types, and the highest code of each (0: no codes of its own). */
#define EV_SYN 0x00
#define EV_KEY 0x01
#define EV_REL 0x02
#define EV_ABS 0x03
#define EV_MSC 0x04
#define EV_SW 0x05
#define EV_LED 0x11
#define EV_SND 0x12
#define EV_REP 0x14
#define EV_FF 0x15
#define EV_PWR 0x16
#define EV_FF_STATUS 0x17
#define EV_MAX 0x1f
#define EV_CNT (EV_MAX + 1)

#define INPUT_PROP_POINTER 0x00
#define INPUT_PROP_DIRECT 0x01
#define INPUT_PROP_SEMI_MT 0x03
#define INPUT_PROP_MAX 0x1f
#define INPUT_PROP_CNT (INPUT_PROP_MAX + 1)

#define SYN_REPORT 0
#define SYN_CONFIG 1
#define SYN_MT_REPORT 2

#define KEY_RESERVED 0
#define KEY_ESC 1
#define KEY_1 2
#define KEY_H 35
#define KEY_A 30
#define KEY_S 31
#define KEY_T 20
#define KEY_LEFTSHIFT 42
#define KEY_RIGHTSHIFT 54
#define KEY_B 48
#define KEY_LEFTALT 56
#define KEY_SYSRQ 99
#define KEY_RIGHTALT 100
#define BTN_TOOL_FINGER 0x145
#define BTN_TOOL_QUINTTAP 0x148
#define BTN_TOUCH 0x14a
#define BTN_TOOL_DOUBLETAP 0x14d
#define BTN_TOOL_TRIPLETAP 0x14e
#define BTN_TOOL_QUADTAP 0x14f
#define KEY_MAX 0x2ff
#define KEY_CNT (KEY_MAX + 1)

#define REL_MAX 0x0f
#define REL_CNT (REL_MAX + 1)

#define ABS_X 0x00
#define ABS_Y 0x01
#define ABS_PRESSURE 0x18
#define ABS_DISTANCE 0x19
#define ABS_MT_SLOT 0x2f
#define ABS_MT_TOUCH_MAJOR 0x30
#define ABS_MT_POSITION_X 0x35
#define ABS_MT_POSITION_Y 0x36
#define ABS_MT_TOOL_TYPE 0x37
#define ABS_MT_TRACKING_ID 0x39
#define ABS_MT_PRESSURE 0x3a
#define ABS_MT_DISTANCE 0x3b
#define ABS_MT_TOOL_Y 0x3d

// Tool types of a contact.
#define MT_TOOL_FINGER 0x00
#define MT_TOOL_PEN 0x01
#define ABS_MAX 0x3f
#define ABS_CNT (ABS_MAX + 1)

#define MSC_MAX 0x07
#define MSC_CNT (MSC_MAX + 1)
#define SW_MAX 0x10
#define SW_CNT (SW_MAX + 1)
#define LED_MAX 0x0f
#define LED_CNT (LED_MAX + 1)
#define SND_MAX 0x07
#define SND_CNT (SND_MAX + 1)
#define FF_RUMBLE 0x50
#define FF_PERIODIC 0x51
#define FF_CONSTANT 0x52
#define FF_SPRING 0x53
#define FF_FRICTION 0x54
#define FF_DAMPER 0x55
#define FF_INERTIA 0x56
#define FF_RAMP 0x57
#define FF_EFFECT_MIN FF_RUMBLE
#define FF_EFFECT_MAX FF_RAMP
#define FF_SQUARE 0x58
#define FF_TRIANGLE 0x59
#define FF_SINE 0x5a
#define FF_SAW_UP 0x5b
#define FF_SAW_DOWN 0x5c
#define FF_CUSTOM 0x5d
#define FF_WAVEFORM_MIN FF_SQUARE
#define FF_WAVEFORM_MAX FF_CUSTOM
#define FF_GAIN 0x60
#define FF_AUTOCENTER 0x61
#define FF_MAX 0x7f
#define FF_CNT (FF_MAX + 1)

#define REP_DELAY 0x00
#define REP_PERIOD 0x01
#define REP_MAX 0x01
#define REP_CNT (REP_MAX + 1)

__uapi_check(sizeof(struct input_event) == 16, "input_event is 16 bytes");
__uapi_check(sizeof(struct ff_effect) == 44, "ff_effect is 44 bytes");
__uapi_check(sizeof(struct input_keymap_entry) == 40, "input_keymap_entry is 40 bytes");
