// A power supply's LED triggers, named after it: a battery's
// "-charging-or-full", "-charging", "-full" and
// "-charging-blink-full-solid", any other supply's "-online", set on every
// change event.
#include <ovrin/errno.h>
#include <ovrin/leds.h>
#include <ovrin/power_supply.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

namespace {

// The triggers of a battery, in registration order, with their suffixes.
struct bat_trig {
	struct led_trigger *power_supply::*trig;
	char *power_supply::*name;
	const char *suffix;
};

constexpr bat_trig bat_trigs[] = {
	{&power_supply::charging_full_trig, &power_supply::charging_full_trig_name, "charging-or-full"},
	{&power_supply::charging_trig, &power_supply::charging_trig_name, "charging"},
	{&power_supply::full_trig, &power_supply::full_trig_name, "full"},
	{&power_supply::charging_blink_full_solid_trig, &power_supply::charging_blink_full_solid_trig_name,
	 "charging-blink-full-solid"},
};

constexpr bat_trig gen_trigs[] = {
	{&power_supply::online_trig, &power_supply::online_trig_name, "online"},
};

template <size_t N>
int create(struct power_supply *psy, const bat_trig (&trigs)[N])
{
	for (size_t i = 0; i < N; i++) {
		psy->*trigs[i].name = kasprintf(GFP_KERNEL, "%s-%s", psy->desc->name, trigs[i].suffix);
		if (!(psy->*trigs[i].name)) {
			while (i--) {
				kfree(psy->*trigs[i].name);
				psy->*trigs[i].name = nullptr;
			}
			return -ENOMEM;
		}
	}
	for (const bat_trig &t : trigs)
		led_trigger_register_simple(psy->*t.name, &(psy->*t.trig));
	return 0;
}

template <size_t N>
void remove(struct power_supply *psy, const bat_trig (&trigs)[N])
{
	for (const bat_trig &t : trigs) {
		led_trigger_unregister_simple(psy->*t.trig);
		psy->*t.trig = nullptr;
		kfree(psy->*t.name);
		psy->*t.name = nullptr;
	}
}

void power_supply_update_bat_leds(struct power_supply *psy)
{
	union power_supply_propval status;
	if (power_supply_get_property(psy, POWER_SUPPLY_PROP_STATUS, &status))
		return;
	dev_dbg(&psy->dev, "%s %d\n", __func__, status.intval);
	switch (status.intval) {
	case POWER_SUPPLY_STATUS_FULL:
		led_trigger_event(psy->charging_full_trig, LED_FULL);
		led_trigger_event(psy->charging_trig, LED_OFF);
		led_trigger_event(psy->full_trig, LED_FULL);
		// The off event stops a running blink first.
		led_trigger_event(psy->charging_blink_full_solid_trig, LED_OFF);
		led_trigger_event(psy->charging_blink_full_solid_trig, LED_FULL);
		break;
	case POWER_SUPPLY_STATUS_CHARGING: {
		led_trigger_event(psy->charging_full_trig, LED_FULL);
		led_trigger_event(psy->charging_trig, LED_FULL);
		led_trigger_event(psy->full_trig, LED_OFF);
		unsigned long delay_on = 0, delay_off = 0;
		led_trigger_blink(psy->charging_blink_full_solid_trig, &delay_on, &delay_off);
		break;
	}
	default:
		led_trigger_event(psy->charging_full_trig, LED_OFF);
		led_trigger_event(psy->charging_trig, LED_OFF);
		led_trigger_event(psy->full_trig, LED_OFF);
		led_trigger_event(psy->charging_blink_full_solid_trig, LED_OFF);
		break;
	}
}

void power_supply_update_gen_leds(struct power_supply *psy)
{
	union power_supply_propval online;
	if (power_supply_get_property(psy, POWER_SUPPLY_PROP_ONLINE, &online))
		return;
	dev_dbg(&psy->dev, "%s %d\n", __func__, online.intval);
	led_trigger_event(psy->online_trig, online.intval ? LED_FULL : LED_OFF);
}

} // namespace

extern "C" {

int power_supply_create_triggers(struct power_supply *psy)
{
	if (psy->desc->type == POWER_SUPPLY_TYPE_BATTERY)
		return create(psy, bat_trigs);
	return create(psy, gen_trigs);
}

void power_supply_remove_triggers(struct power_supply *psy)
{
	if (psy->desc->type == POWER_SUPPLY_TYPE_BATTERY)
		remove(psy, bat_trigs);
	else
		remove(psy, gen_trigs);
}

void power_supply_update_leds(struct power_supply *psy)
{
	if (psy->desc->type == POWER_SUPPLY_TYPE_BATTERY)
		power_supply_update_bat_leds(psy);
	else
		power_supply_update_gen_leds(psy);
}

} // extern "C"
