// Multi-touch slots: the slot state a driver asks for, contacts reported
// per slot with tracking IDs, the single pointer emulated from them, and
// contact tracking that gives new positions the slots whose contacts are
// nearest (least total squared distance).
#include <ovrin/input_mt.h>

#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>

namespace {

void copy_abs(struct input_dev *dev, unsigned int dst, unsigned int src)
{
	if (dev->absinfo && test_bit(src, dev->absbit)) {
		dev->absinfo[dst] = dev->absinfo[src];
		dev->absinfo[dst].fuzz = 0;
		__set_bit(dst, dev->absbit);
	}
}

void set_key(struct input_dev *dev, unsigned int code)
{
	input_set_capability(dev, EV_KEY, code);
}

void mt_report_dropped(struct input_dev *dev, struct input_mt *mt)
{
	for (int i = 0; i < mt->num_slots; i++) {
		if (!input_mt_is_used(mt, &mt->slots[i])) {
			input_mt_slot(dev, i);
			input_event(dev, EV_ABS, ABS_MT_TRACKING_ID, -1);
		}
	}
}

int adjust_dual(int *begin, int step, int *end, int eq, int mu)
{
	int f, *p, s, c;
	if (begin == end)
		return 0;
	f = *begin;
	p = begin + step;
	s = p == end ? f + 1 : *p;
	for (; p != end; p += step) {
		if (*p < f) {
			s = f;
			f = *p;
		} else if (*p < s) {
			s = *p;
		}
	}
	c = (f + s + 1) / 2;
	if (c == 0 || (c > mu && (!eq || mu > 0)))
		return 0;
	// Improve convergence for positive matrices by penalising overcovers.
	if (s < 0 && mu <= 0)
		c *= 2;
	for (p = begin; p != end; p += step)
		*p -= c;
	return (c < s && s <= 0) || (f >= 0 && f < c);
}

void find_reduced_matrix(int *w, int nr, int nc, int nrc, int mu)
{
	for (int k = 0; k < nrc; k++) {
		for (int i = 0; i < nr; i++)
			adjust_dual(w + i, nr, w + i + nrc, nr <= nc, mu);
		int sum = 0;
		for (int i = 0; i < nrc; i += nr)
			sum += adjust_dual(w + i, 1, w + i + nr, nc <= nr, mu);
		if (!sum)
			break;
	}
}

int input_mt_set_matrix(struct input_mt *mt, const struct input_mt_pos *pos, int num_pos, int mu)
{
	int *w = mt->red;
	for (int i = 0; i < mt->num_slots; i++) {
		const struct input_mt_slot *s = &mt->slots[i];
		if (!input_mt_is_active(s))
			continue;
		int x = input_mt_get_value(s, ABS_MT_POSITION_X);
		int y = input_mt_get_value(s, ABS_MT_POSITION_Y);
		for (const struct input_mt_pos *p = pos; p != pos + num_pos; p++) {
			int dx = x - p->x, dy = y - p->y;
			*w++ = dx * dx + dy * dy - mu;
		}
	}
	return int(w - mt->red);
}

void input_mt_set_slots(struct input_mt *mt, int *slots, int num_pos)
{
	for (int j = 0; j < num_pos; j++)
		slots[j] = -1;
	// Each active slot's row: its first negative entry names its position.
	const int *row = mt->red;
	for (int i = 0; i < mt->num_slots; i++) {
		if (!input_mt_is_active(&mt->slots[i]))
			continue;
		for (int j = 0; j < num_pos; j++) {
			if (row[j] < 0) {
				slots[j] = i;
				break;
			}
		}
		row += num_pos;
	}
	for (int i = 0; i < mt->num_slots; i++) {
		if (input_mt_is_active(&mt->slots[i]))
			continue;
		bool taken = false;
		for (int j = 0; j < num_pos; j++)
			taken = taken || slots[j] == i;
		if (taken)
			continue;
		for (int j = 0; j < num_pos; j++) {
			if (slots[j] < 0) {
				slots[j] = i;
				break;
			}
		}
	}
}

} // namespace

extern "C" {

int input_mt_init_slots(struct input_dev *dev, unsigned int num_slots, unsigned int flags)
{
	struct input_mt *mt = dev->mt;
	if (!num_slots)
		return 0;
	if (mt)
		return mt->num_slots == int(num_slots) ? 0 : -EINVAL;
	// Keep the matrix and the allocation well within range.
	if (num_slots > 1024)
		return -EINVAL;
	mt = static_cast<struct input_mt *>(
		kzalloc(sizeof(struct input_mt) + num_slots * sizeof(struct input_mt_slot), GFP_KERNEL));
	if (!mt)
		return -ENOMEM;
	mt->num_slots = int(num_slots);
	mt->flags = flags;
	input_set_abs_params(dev, ABS_MT_SLOT, 0, int(num_slots) - 1, 0, 0);
	input_set_abs_params(dev, ABS_MT_TRACKING_ID, 0, TRKID_MAX, 0, 0);

	if (flags & (INPUT_MT_POINTER | INPUT_MT_DIRECT)) {
		__set_bit(EV_KEY, dev->evbit);
		__set_bit(BTN_TOUCH, dev->keybit);
		copy_abs(dev, ABS_X, ABS_MT_POSITION_X);
		copy_abs(dev, ABS_Y, ABS_MT_POSITION_Y);
		copy_abs(dev, ABS_PRESSURE, ABS_MT_PRESSURE);
	}
	if (flags & INPUT_MT_POINTER) {
		set_key(dev, BTN_TOOL_FINGER);
		set_key(dev, BTN_TOOL_DOUBLETAP);
		if (num_slots >= 3)
			set_key(dev, BTN_TOOL_TRIPLETAP);
		if (num_slots >= 4)
			set_key(dev, BTN_TOOL_QUADTAP);
		if (num_slots >= 5)
			set_key(dev, BTN_TOOL_QUINTTAP);
		__set_bit(INPUT_PROP_POINTER, dev->propbit);
	}
	if (flags & INPUT_MT_DIRECT)
		__set_bit(INPUT_PROP_DIRECT, dev->propbit);
	if (flags & INPUT_MT_SEMI_MT)
		__set_bit(INPUT_PROP_SEMI_MT, dev->propbit);
	if (flags & INPUT_MT_TRACK) {
		mt->red = static_cast<int *>(kcalloc(num_slots * num_slots, sizeof(int), GFP_KERNEL));
		if (!mt->red) {
			kfree(mt);
			return -ENOMEM;
		}
	}
	// Every slot starts out inactive.
	for (unsigned int i = 0; i < num_slots; i++)
		input_mt_set_value(&mt->slots[i], ABS_MT_TRACKING_ID, -1);
	mt->frame = 1;
	dev->mt = mt;
	return 0;
}

void input_mt_destroy_slots(struct input_dev *dev)
{
	if (dev->mt) {
		kfree(dev->mt->red);
		kfree(dev->mt);
	}
	dev->mt = nullptr;
}

bool input_mt_report_slot_state(struct input_dev *dev, unsigned int tool_type, bool active)
{
	struct input_mt *mt = dev->mt;
	if (!mt)
		return false;
	struct input_mt_slot *slot = &mt->slots[mt->slot];
	slot->frame = mt->frame;
	if (!active) {
		input_event(dev, EV_ABS, ABS_MT_TRACKING_ID, -1);
		return false;
	}
	int id = input_mt_get_value(slot, ABS_MT_TRACKING_ID);
	if (id < 0)
		id = mt->trkid++ & TRKID_MAX;
	input_event(dev, EV_ABS, ABS_MT_TRACKING_ID, id);
	input_event(dev, EV_ABS, ABS_MT_TOOL_TYPE, int(tool_type));
	return true;
}

void input_mt_report_finger_count(struct input_dev *dev, int count)
{
	input_event(dev, EV_KEY, BTN_TOOL_FINGER, count == 1);
	input_event(dev, EV_KEY, BTN_TOOL_DOUBLETAP, count == 2);
	input_event(dev, EV_KEY, BTN_TOOL_TRIPLETAP, count == 3);
	input_event(dev, EV_KEY, BTN_TOOL_QUADTAP, count == 4);
	input_event(dev, EV_KEY, BTN_TOOL_QUINTTAP, count == 5);
}

void input_mt_report_pointer_emulation(struct input_dev *dev, bool use_count)
{
	struct input_mt *mt = dev->mt;
	if (!mt)
		return;
	struct input_mt_slot *oldest = nullptr;
	int oldid = mt->trkid;
	int count = 0;
	for (int i = 0; i < mt->num_slots; i++) {
		struct input_mt_slot *ps = &mt->slots[i];
		int id = input_mt_get_value(ps, ABS_MT_TRACKING_ID);
		if (id < 0)
			continue;
		// The smallest ID in wrap-around order, counted from the next one.
		if ((id - oldid) & 0x8000) {
			oldest = ps;
			oldid = id;
		}
		count++;
	}
	input_event(dev, EV_KEY, BTN_TOUCH, count > 0);
	if (use_count) {
		// A hovering tool counts as one contact.
		if (count == 0 && !test_bit(ABS_MT_DISTANCE, dev->absbit) && test_bit(ABS_DISTANCE, dev->absbit) &&
		    dev->absinfo[ABS_DISTANCE].value != 0)
			count = 1;
		input_mt_report_finger_count(dev, count);
	}
	if (oldest) {
		input_event(dev, EV_ABS, ABS_X, input_mt_get_value(oldest, ABS_MT_POSITION_X));
		input_event(dev, EV_ABS, ABS_Y, input_mt_get_value(oldest, ABS_MT_POSITION_Y));
		if (test_bit(ABS_MT_PRESSURE, dev->absbit))
			input_event(dev, EV_ABS, ABS_PRESSURE, input_mt_get_value(oldest, ABS_MT_PRESSURE));
	} else if (test_bit(ABS_MT_PRESSURE, dev->absbit)) {
		input_event(dev, EV_ABS, ABS_PRESSURE, 0);
	}
}

void input_mt_drop_unused(struct input_dev *dev)
{
	struct input_mt *mt = dev->mt;
	if (mt) {
		mt_report_dropped(dev, mt);
		mt->frame++;
	}
}

void input_mt_sync_frame(struct input_dev *dev)
{
	struct input_mt *mt = dev->mt;
	if (!mt)
		return;
	if (mt->flags & INPUT_MT_DROP_UNUSED)
		mt_report_dropped(dev, mt);
	bool use_count = (mt->flags & INPUT_MT_POINTER) && !(mt->flags & INPUT_MT_SEMI_MT);
	input_mt_report_pointer_emulation(dev, use_count);
	mt->frame++;
}

int input_mt_assign_slots(struct input_dev *dev, int *slots, const struct input_mt_pos *pos, int num_pos, int dmax)
{
	struct input_mt *mt = dev->mt;
	if (!mt || !mt->red)
		return -ENXIO;
	if (num_pos > mt->num_slots)
		return -EINVAL;
	if (num_pos < 1)
		return 0;
	int mu = 2 * dmax * dmax;
	int nrc = input_mt_set_matrix(mt, pos, num_pos, mu);
	find_reduced_matrix(mt->red, num_pos, nrc / num_pos, nrc, mu);
	input_mt_set_slots(mt, slots, num_pos);
	return 0;
}

int input_mt_get_slot_by_key(struct input_dev *dev, int key)
{
	struct input_mt *mt = dev->mt;
	if (!mt)
		return -1;
	for (int i = 0; i < mt->num_slots; i++) {
		struct input_mt_slot *s = &mt->slots[i];
		if (input_mt_is_active(s) && s->key == unsigned(key))
			return i;
	}
	for (int i = 0; i < mt->num_slots; i++) {
		struct input_mt_slot *s = &mt->slots[i];
		if (!input_mt_is_active(s) && !input_mt_is_used(mt, s)) {
			s->key = unsigned(key);
			return i;
		}
	}
	return -1;
}

} // extern "C"
