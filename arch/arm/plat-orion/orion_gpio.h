// The Orion GPIO banks' records, for the banks' own tests (gpio.cpp).
#pragma once

#include <ovrin/gpio_driver.h>
#include <ovrin/irq.h>
#include <ovrin/spinlock.h>

struct irq_domain;

struct orion_gpio_chip {
	struct gpio_chip chip;
	spinlock_t lock;
	void __iomem *base;
	unsigned long valid_input;
	unsigned long valid_output;
	int mask_offset;
	int secondary_irq_base;
	struct irq_domain *domain;
};

// Directions a pin may be used in (orion_gpio_set_valid's mode bits).
#define GPIO_INPUT_OK (1 << 0)
#define GPIO_OUTPUT_OK (1 << 1)

__BEGIN_DECLS
// The banks made so far (at most two).
extern struct orion_gpio_chip orion_gpio_chips[2];
extern int orion_gpio_chip_count;
// The bank holding a global GPIO number, or null.
struct orion_gpio_chip *orion_gpio_chip_find(int pin);
bool orion_gpio_is_valid(struct orion_gpio_chip *ochip, unsigned int pin, int mode);
// The chip operations (pins relative to the bank).
int orion_gpio_request(struct gpio_chip *chip, unsigned int pin);
int orion_gpio_direction_input(struct gpio_chip *chip, unsigned int pin);
int orion_gpio_get(struct gpio_chip *chip, unsigned int pin);
int orion_gpio_direction_output(struct gpio_chip *chip, unsigned int pin, int value);
void orion_gpio_set(struct gpio_chip *chip, unsigned int pin, int value);
int orion_gpio_to_irq(struct gpio_chip *chip, unsigned int pin);
void orion_gpio_dbg_show(struct seq_file *s, struct gpio_chip *chip);
// The pins' interrupt chips and the banks' summary handler.
int gpio_irq_set_type(struct irq_data *d, unsigned int type);
void gpio_irq_handler(struct irq_desc *desc);
void orion_gpio_mask_irq(struct irq_data *d);
void orion_gpio_unmask_irq(struct irq_data *d);
__END_DECLS
