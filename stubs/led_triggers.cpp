// Stand-in for the LED class and its triggers until they are built: a
// trigger is kept in a list by name (a second one of the same name is
// refused with -EEXIST) with the brightness last reported, for tests to
// read; no LED follows it.
#include <ovrin/errno.h>
#include <ovrin/leds.h>
#include <ovrin/mutex.h>
#include <ovrin/string.h>

#include "led_triggers.h"

namespace {

struct entry {
	struct led_trigger *trigger;
	enum led_brightness brightness;
};

constexpr unsigned int MAX_TRIGGERS = 32;
DEFINE_MUTEX(triggers_lock);
// Guarded by triggers_lock.
struct entry triggers[MAX_TRIGGERS];

struct entry *find(const char *name)
{
	for (auto &e : triggers)
		if (e.trigger && !strcmp(e.trigger->name, name))
			return &e;
	return nullptr;
}

} // namespace

extern "C" {

int led_trigger_register(struct led_trigger *trigger)
{
	ovrin::mutex_guard g(triggers_lock);
	if (find(trigger->name))
		return -EEXIST;
	if (stub_led_trigger_fail_at && --stub_led_trigger_fail_at == 0)
		return -ENOMEM;
	for (auto &e : triggers) {
		if (!e.trigger) {
			e = {trigger, LED_OFF};
			return 0;
		}
	}
	return -ENOMEM;
}

void led_trigger_unregister(struct led_trigger *trigger)
{
	ovrin::mutex_guard g(triggers_lock);
	for (auto &e : triggers)
		if (e.trigger == trigger)
			e = {};
}

void led_trigger_event(struct led_trigger *trigger, enum led_brightness brightness)
{
	ovrin::mutex_guard g(triggers_lock);
	for (auto &e : triggers)
		if (e.trigger == trigger)
			e.brightness = brightness;
}

constinit unsigned int stub_led_trigger_fail_at;

int stub_led_trigger_brightness(const char *name)
{
	ovrin::mutex_guard g(triggers_lock);
	struct entry *e = find(name);
	return e ? int(e->brightness) : -1;
}

int stub_led_trigger_count(void)
{
	ovrin::mutex_guard g(triggers_lock);
	int n = 0;
	for (auto &e : triggers)
		n += e.trigger != nullptr;
	return n;
}

const char *stub_led_trigger_name(unsigned int i)
{
	ovrin::mutex_guard g(triggers_lock);
	for (auto &e : triggers)
		if (e.trigger && i-- == 0)
			return e.trigger->name;
	return nullptr;
}

} // extern "C"
