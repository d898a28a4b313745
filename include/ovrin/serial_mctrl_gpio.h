// Modem-control lines on GPIOs: a UART driver carries any of its six
// modem lines (CTS, DSR, DCD, RI in; RTS, DTR out) on the general-purpose
// lines its device names in "cts-gpios", "dsr-gpios", "dcd-gpios",
// "rng-gpios", "rts-gpios" and "dtr-gpios".  Every call takes a null set
// and then does nothing (reads hand the caller's word back).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/interrupt.h>
#include <ovrin/types.h>

struct device;
struct gpio_desc;
struct uart_port;

enum mctrl_gpio_idx {
	UART_GPIO_CTS,
	UART_GPIO_DSR,
	UART_GPIO_DCD,
	UART_GPIO_RNG,
	UART_GPIO_RI = UART_GPIO_RNG,
	UART_GPIO_RTS,
	UART_GPIO_DTR,
	UART_GPIO_MAX,
};

struct mctrl_gpios {
	struct uart_port *port;
	struct gpio_desc *gpio[UART_GPIO_MAX];
	int irq[UART_GPIO_MAX];
	u32 mctrl_prev;
	bool mctrl_on;
};

__BEGIN_DECLS
struct mctrl_gpios *mctrl_gpio_init_noauto(struct device *dev, unsigned int idx);
struct mctrl_gpios *mctrl_gpio_init(struct uart_port *port, unsigned int idx);
void mctrl_gpio_free(struct device *dev, struct mctrl_gpios *gpios);
struct gpio_desc *mctrl_gpio_to_gpiod(struct mctrl_gpios *gpios, enum mctrl_gpio_idx gidx);
void mctrl_gpio_set(struct mctrl_gpios *gpios, unsigned int mctrl);
unsigned int mctrl_gpio_get(struct mctrl_gpios *gpios, unsigned int *mctrl);
unsigned int mctrl_gpio_get_outputs(struct mctrl_gpios *gpios, unsigned int *mctrl);
void mctrl_gpio_enable_ms(struct mctrl_gpios *gpios);
void mctrl_gpio_disable_ms(struct mctrl_gpios *gpios);
irqreturn_t mctrl_gpio_irq_handle(int irq, void *context);
__END_DECLS
