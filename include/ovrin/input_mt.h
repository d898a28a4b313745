// Multi-touch slots: the contacts a touch device tracks at once, each with
// its absolute axes (codes ABS_MT_FIRST to ABS_MT_LAST) and a tracking ID
// for as long as it touches; a single pointer emulated from them, and
// in-kernel contact tracking by the least total squared distance.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/input.h>
#include <ovrin/types.h>

#define ABS_MT_FIRST ABS_MT_TOUCH_MAJOR
#define ABS_MT_LAST ABS_MT_TOOL_Y

#define INPUT_MT_POINTER 0x0001 // pointer device, e.g. a track pad
#define INPUT_MT_DIRECT 0x0002	// direct device, e.g. a touch screen
#define INPUT_MT_DROP_UNUSED 0x0004
#define INPUT_MT_TRACK 0x0008
#define INPUT_MT_SEMI_MT 0x0010

#define TRKID_MAX 0xffff

struct input_mt_slot {
	int abs[ABS_MT_LAST - ABS_MT_FIRST + 1];
	unsigned int frame;
	unsigned int key;
};

struct input_mt {
	int trkid;
	int num_slots;
	int slot;
	unsigned int flags;
	unsigned int frame;
	int *red;
	struct input_mt_slot slots[];
};

struct input_mt_pos {
	s16 x, y;
};

inline void input_mt_set_value(struct input_mt_slot *slot, unsigned int code, int value)
{
	slot->abs[code - ABS_MT_FIRST] = value;
}

inline int input_mt_get_value(const struct input_mt_slot *slot, unsigned int code)
{
	return slot->abs[code - ABS_MT_FIRST];
}

inline bool input_mt_is_active(const struct input_mt_slot *slot)
{
	return input_mt_get_value(slot, ABS_MT_TRACKING_ID) >= 0;
}

inline bool input_mt_is_used(const struct input_mt *mt, const struct input_mt_slot *slot)
{
	return slot->frame == mt->frame;
}

inline void input_mt_slot(struct input_dev *dev, int slot)
{
	input_event(dev, EV_ABS, ABS_MT_SLOT, slot);
}

__BEGIN_DECLS
int input_mt_init_slots(struct input_dev *dev, unsigned int num_slots, unsigned int flags);
void input_mt_destroy_slots(struct input_dev *dev);
bool input_mt_report_slot_state(struct input_dev *dev, unsigned int tool_type, bool active);
void input_mt_report_finger_count(struct input_dev *dev, int count);
void input_mt_report_pointer_emulation(struct input_dev *dev, bool use_count);
void input_mt_drop_unused(struct input_dev *dev);
void input_mt_sync_frame(struct input_dev *dev);
int input_mt_assign_slots(struct input_dev *dev, int *slots, const struct input_mt_pos *pos, int num_pos, int dmax);
int input_mt_get_slot_by_key(struct input_dev *dev, int key);
__END_DECLS
