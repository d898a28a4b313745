// Modem-control lines carried on GPIOs.  A UART driver asks for its set
// once when it registers a port and passes it to each modem-line call;
// changes of the input lines reach the serial core's modem-status counts
// from their interrupts, which stay off until the driver enables them.
#include <ovrin/serial_mctrl_gpio.h>

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/irq.h>
#include <ovrin/printk.h>
#include <ovrin/serial_core.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/wait.h>

namespace {

struct mctrl_gpio_row {
	const char *name;
	unsigned int mctrl;
	enum gpiod_flags flags;
};

constexpr struct mctrl_gpio_row mctrl_gpios_desc[UART_GPIO_MAX] = {
	{"cts", TIOCM_CTS, GPIOD_IN}, {"dsr", TIOCM_DSR, GPIOD_IN},	 {"dcd", TIOCM_CD, GPIOD_IN},
	{"rng", TIOCM_RI, GPIOD_IN},  {"rts", TIOCM_RTS, GPIOD_OUT_LOW}, {"dtr", TIOCM_DTR, GPIOD_OUT_LOW},
};

bool mctrl_gpio_flags_is_dir_out(unsigned int idx)
{
	return mctrl_gpios_desc[idx].flags & GPIOD_DIR_OUTPUT;
}

// The input lines (or the output lines) into the caller's word.
unsigned int read_lines(struct mctrl_gpios *gpios, unsigned int *mctrl, bool outputs)
{
	for (unsigned int i = 0; i < UART_GPIO_MAX; i++) {
		if (!gpios->gpio[i] || mctrl_gpio_flags_is_dir_out(i) != outputs)
			continue;
		if (gpiod_get_value(gpios->gpio[i]))
			*mctrl |= mctrl_gpios_desc[i].mctrl;
		else
			*mctrl &= ~mctrl_gpios_desc[i].mctrl;
	}
	return *mctrl;
}

} // namespace

extern "C" {

struct mctrl_gpios *mctrl_gpio_init_noauto(struct device *dev, unsigned int idx)
{
	auto *gpios = static_cast<struct mctrl_gpios *>(devm_kzalloc(dev, sizeof(struct mctrl_gpios), GFP_KERNEL));
	if (!gpios)
		return static_cast<struct mctrl_gpios *>(ERR_PTR(-ENOMEM));
	for (unsigned int i = 0; i < UART_GPIO_MAX; i++) {
		char *gpio_str = kasprintf(GFP_KERNEL, "%s-gpios", mctrl_gpios_desc[i].name);
		if (!gpio_str)
			continue;
		bool present = device_property_present(dev, gpio_str);
		kfree(gpio_str);
		if (!present)
			continue;
		gpios->gpio[i] =
			devm_gpiod_get_index_optional(dev, mctrl_gpios_desc[i].name, idx, mctrl_gpios_desc[i].flags);
		if (IS_ERR(gpios->gpio[i]))
			return static_cast<struct mctrl_gpios *>(ERR_PTR(PTR_ERR(gpios->gpio[i])));
	}
	return gpios;
}

struct mctrl_gpios *mctrl_gpio_init(struct uart_port *port, unsigned int idx)
{
	struct mctrl_gpios *gpios = mctrl_gpio_init_noauto(port->dev, idx);
	if (IS_ERR(gpios))
		return gpios;
	gpios->port = port;
	for (unsigned int i = 0; i < UART_GPIO_MAX; i++) {
		if (!gpios->gpio[i] || mctrl_gpio_flags_is_dir_out(i))
			continue;
		int ret = gpiod_to_irq(gpios->gpio[i]);
		if (ret <= 0) {
			dev_err(port->dev, "failed to find corresponding irq for %s (idx=%d, err=%d)\n",
				mctrl_gpios_desc[i].name, int(idx), ret);
			return static_cast<struct mctrl_gpios *>(ERR_PTR(ret));
		}
		gpios->irq[i] = ret;
		// Off until the driver asks for modem-status interrupts.
		irq_set_status_flags(unsigned(ret), IRQ_NOAUTOEN);
		ret = devm_request_threaded_irq(port->dev, unsigned(gpios->irq[i]), mctrl_gpio_irq_handle, nullptr,
						IRQ_TYPE_EDGE_BOTH, dev_name(port->dev), gpios);
		if (ret) {
			dev_err(port->dev, "failed to request irq for %s (idx=%d, err=%d)\n", mctrl_gpios_desc[i].name,
				int(idx), ret);
			return static_cast<struct mctrl_gpios *>(ERR_PTR(ret));
		}
	}
	return gpios;
}

void mctrl_gpio_free(struct device *dev, struct mctrl_gpios *gpios)
{
	if (!gpios)
		return;
	for (unsigned int i = 0; i < UART_GPIO_MAX; i++) {
		if (gpios->irq[i])
			devm_free_irq(gpios->port->dev, unsigned(gpios->irq[i]), gpios);
		if (gpios->gpio[i])
			devm_gpiod_put(dev, gpios->gpio[i]);
	}
	devm_kfree(dev, gpios);
}

struct gpio_desc *mctrl_gpio_to_gpiod(struct mctrl_gpios *gpios, enum mctrl_gpio_idx gidx)
{
	if (!gpios)
		return nullptr;
	return gpios->gpio[gidx];
}

void mctrl_gpio_set(struct mctrl_gpios *gpios, unsigned int mctrl)
{
	struct gpio_desc *desc_array[UART_GPIO_MAX];
	unsigned long values = 0;
	unsigned int count = 0;
	if (!gpios)
		return;
	for (unsigned int i = 0; i < UART_GPIO_MAX; i++) {
		if (!gpios->gpio[i] || !mctrl_gpio_flags_is_dir_out(i))
			continue;
		desc_array[count] = gpios->gpio[i];
		if (mctrl & mctrl_gpios_desc[i].mctrl)
			values |= 1ul << count;
		count++;
	}
	gpiod_set_array_value(count, desc_array, nullptr, &values);
}

unsigned int mctrl_gpio_get(struct mctrl_gpios *gpios, unsigned int *mctrl)
{
	if (!gpios)
		return *mctrl;
	return read_lines(gpios, mctrl, false);
}

unsigned int mctrl_gpio_get_outputs(struct mctrl_gpios *gpios, unsigned int *mctrl)
{
	if (!gpios)
		return *mctrl;
	return read_lines(gpios, mctrl, true);
}

void mctrl_gpio_enable_ms(struct mctrl_gpios *gpios)
{
	if (!gpios || gpios->mctrl_on)
		return;
	gpios->mctrl_on = true;
	// The state the first interrupt is compared with.
	mctrl_gpio_get(gpios, &gpios->mctrl_prev);
	for (unsigned int i = 0; i < UART_GPIO_MAX; i++) {
		if (gpios->irq[i])
			enable_irq(unsigned(gpios->irq[i]));
	}
}

void mctrl_gpio_disable_ms(struct mctrl_gpios *gpios)
{
	if (!gpios || !gpios->mctrl_on)
		return;
	gpios->mctrl_on = false;
	for (unsigned int i = 0; i < UART_GPIO_MAX; i++) {
		if (gpios->irq[i])
			disable_irq(unsigned(gpios->irq[i]));
	}
}

irqreturn_t mctrl_gpio_irq_handle(int, void *context)
{
	auto *gpios = static_cast<struct mctrl_gpios *>(context);
	struct uart_port *port = gpios->port;
	unsigned int mctrl = gpios->mctrl_prev;
	unsigned long flags;
	mctrl_gpio_get(gpios, &mctrl);

	uart_port_lock_irqsave(port, &flags);
	unsigned int mctrl_diff = mctrl ^ gpios->mctrl_prev;
	gpios->mctrl_prev = mctrl;
	if ((mctrl_diff & (TIOCM_CTS | TIOCM_CD | TIOCM_RI | TIOCM_DSR)) && port->state) {
		// RI and DSR count when they come on; CD and CTS both ways.
		if ((mctrl_diff & mctrl) & TIOCM_RI)
			port->icount.rng++;
		if ((mctrl_diff & mctrl) & TIOCM_DSR)
			port->icount.dsr++;
		if (mctrl_diff & TIOCM_CD)
			uart_handle_dcd_change(port, mctrl & TIOCM_CD);
		if (mctrl_diff & TIOCM_CTS)
			uart_handle_cts_change(port, mctrl & TIOCM_CTS);
		wake_up_interruptible(&port->state->port.delta_msr_wait);
	}
	uart_port_unlock_irqrestore(port, flags);
	return IRQ_HANDLED;
}

} // extern "C"
