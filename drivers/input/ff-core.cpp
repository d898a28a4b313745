// Force feedback: the effect slots of a device, uploaded, updated and
// erased on behalf of the file that owns each one, rumble emulated with a
// sine wave on devices that only play periodic effects, and the FF events
// of the input stream (gain, auto-centre, playback) passed to the driver.
#include <ovrin/input.h>

#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

namespace {

int check_effect_access(struct ff_device *ff, int effect_id, struct file *file)
{
	if (effect_id < 0 || effect_id >= ff->max_effects || !ff->effect_owners[effect_id])
		return -EINVAL;
	if (file && ff->effect_owners[effect_id] != file)
		return -EACCES;
	return 0;
}

bool check_effects_compatible(const struct ff_effect *e1, const struct ff_effect *e2)
{
	return e1->type == e2->type && (e1->type != FF_PERIODIC || e1->u.periodic.waveform == e2->u.periodic.waveform);
}

// A rumble effect on a device that plays only periodic ones becomes a
// sine wave; other types pass as they are.
int compat_effect(struct ff_device *ff, struct ff_effect *effect)
{
	if (effect->type != FF_RUMBLE)
		return 0;
	if (!test_bit(FF_PERIODIC, ff->ffbit))
		return -EINVAL;
	effect->type = FF_PERIODIC;
	effect->u.periodic.waveform = FF_SINE;
	effect->u.periodic.period = 50;
	effect->u.periodic.magnitude = 0x7fff;
	effect->u.periodic.offset = 0;
	effect->u.periodic.phase = 0;
	effect->u.periodic.envelope = {};
	return 0;
}

int erase_effect(struct input_dev *dev, int effect_id, struct file *file)
{
	struct ff_device *ff = dev->ff;
	int error = check_effect_access(ff, effect_id, file);
	if (error)
		return error;
	{
		ovrin::spin_lock_irqsave_guard g(dev->event_lock);
		ff->playback(dev, effect_id, 0);
		ff->effect_owners[effect_id] = nullptr;
	}
	if (ff->erase) {
		error = ff->erase(dev, effect_id);
		if (error) {
			ovrin::spin_lock_irqsave_guard g(dev->event_lock);
			ff->effect_owners[effect_id] = file;
			return error;
		}
	}
	return 0;
}

} // namespace

extern "C" {

int input_ff_upload(struct input_dev *dev, struct ff_effect *effect, struct file *file)
{
	struct ff_device *ff = dev->ff;
	if (!test_bit(EV_FF, dev->evbit))
		return -ENOSYS;
	if (effect->type < FF_EFFECT_MIN || effect->type > FF_EFFECT_MAX || !test_bit(effect->type, dev->ffbit)) {
		dev_dbg(&dev->dev, "invalid or not supported effect type in upload\n");
		return -EINVAL;
	}
	if (effect->type == FF_PERIODIC &&
	    (effect->u.periodic.waveform < FF_WAVEFORM_MIN || effect->u.periodic.waveform > FF_WAVEFORM_MAX ||
	     !test_bit(effect->u.periodic.waveform, dev->ffbit))) {
		dev_dbg(&dev->dev, "invalid or not supported wave form in upload\n");
		return -EINVAL;
	}
	if (!test_bit(effect->type, ff->ffbit)) {
		int error = compat_effect(ff, effect);
		if (error)
			return error;
	}

	ovrin::mutex_guard g(ff->mutex);
	struct ff_effect *old;
	int id;
	if (effect->id == -1) {
		for (id = 0; id < ff->max_effects; id++)
			if (!ff->effect_owners[id])
				break;
		if (id >= ff->max_effects)
			return -ENOSPC;
		effect->id = s16(id);
		old = nullptr;
	} else {
		id = effect->id;
		int error = check_effect_access(ff, id, file);
		if (error)
			return error;
		old = &ff->effects[id];
		if (!check_effects_compatible(effect, old))
			return -EINVAL;
	}
	int error = ff->upload(dev, effect, old);
	if (error)
		return error;
	ovrin::spin_lock_irqsave_guard lock(dev->event_lock);
	ff->effects[id] = *effect;
	ff->effect_owners[id] = file;
	return 0;
}

int input_ff_erase(struct input_dev *dev, int effect_id, struct file *file)
{
	struct ff_device *ff = dev->ff;
	if (!test_bit(EV_FF, dev->evbit))
		return -ENOSYS;
	ovrin::mutex_guard g(ff->mutex);
	return erase_effect(dev, effect_id, file);
}

int input_ff_flush(struct input_dev *dev, struct file *file)
{
	struct ff_device *ff = dev->ff;
	dev_dbg(&dev->dev, "flushing now\n");
	ovrin::mutex_guard g(ff->mutex);
	// Another file's slots fail the access check and stay.
	for (int i = 0; i < ff->max_effects; i++)
		erase_effect(dev, i, file);
	return 0;
}

int input_ff_event(struct input_dev *dev, unsigned int type, unsigned int code, int value)
{
	struct ff_device *ff = dev->ff;
	if (type != EV_FF)
		return 0;
	switch (code) {
	case FF_GAIN:
		if (!test_bit(FF_GAIN, dev->ffbit) || unsigned(value) > 0xffffU)
			break;
		ff->set_gain(dev, u16(value));
		break;
	case FF_AUTOCENTER:
		if (!test_bit(FF_AUTOCENTER, dev->ffbit) || unsigned(value) > 0xffffU)
			break;
		ff->set_autocenter(dev, u16(value));
		break;
	default:
		if (check_effect_access(ff, int(code), nullptr) == 0)
			ff->playback(dev, int(code), value);
		break;
	}
	return 0;
}

int input_ff_create(struct input_dev *dev, unsigned int max_effects)
{
	if (!max_effects) {
		dev_err(&dev->dev, "cannot allocate device without any effects\n");
		return -EINVAL;
	}
	if (max_effects > FF_MAX_EFFECTS) {
		dev_err(&dev->dev, "cannot allocate more than FF_MAX_EFFECTS effects\n");
		return -EINVAL;
	}
	auto *ff = static_cast<struct ff_device *>(
		kzalloc(sizeof(struct ff_device) + max_effects * sizeof(struct file *), GFP_KERNEL));
	if (!ff)
		return -ENOMEM;
	ff->effects = static_cast<struct ff_effect *>(kcalloc(max_effects, sizeof(struct ff_effect), GFP_KERNEL));
	if (!ff->effects) {
		kfree(ff);
		return -ENOMEM;
	}
	ff->max_effects = int(max_effects);
	mutex_init(&ff->mutex);
	dev->ff = ff;
	dev->flush = input_ff_flush;
	dev->event = input_ff_event;
	__set_bit(EV_FF, dev->evbit);
	// What the driver plays itself; rumble is emulated with periodic waves.
	for (unsigned int i = 0; i < FF_CNT; i++)
		if (test_bit(i, dev->ffbit))
			__set_bit(i, ff->ffbit);
	if (test_bit(FF_PERIODIC, ff->ffbit))
		__set_bit(FF_RUMBLE, dev->ffbit);
	return 0;
}

void input_ff_destroy(struct input_dev *dev)
{
	struct ff_device *ff = dev->ff;
	__clear_bit(EV_FF, dev->evbit);
	if (ff) {
		if (ff->destroy)
			ff->destroy(ff);
		kfree(ff->private_);
		kfree(ff->effects);
		kfree(ff);
		dev->ff = nullptr;
	}
}

} // extern "C"
