// What the serial core's files share among themselves: the global attach
// mutex, the port references that let a port be removed under an open
// line, and the guards built on them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mutex.h>
#include <ovrin/serial_core.h>
#include <ovrin/spinlock.h>

__BEGIN_DECLS
// Serialises attaching and removing ports of all drivers.
extern struct mutex port_mutex;

// A reference on the line's attached port, or none once removal started.
struct uart_port *uart_port_ref(struct uart_state *state);
void uart_port_deref(struct uart_port *uport);
void uart_port_dtr_rts(struct uart_port *uport, bool raise);
void uart_port_shutdown(struct tty_port *port);
void uart_flush_buffer(struct tty_struct *tty);
__END_DECLS

// The attached port of a line whose port mutex the caller holds.
inline struct uart_port *uart_port_check(struct uart_state *state)
{
	return state->uart_port;
}

namespace serial_detail {

// A port reference for the scope.
class port_ref {
public:
	explicit port_ref(struct uart_state *state) : port_(uart_port_ref(state)) {}
	~port_ref()
	{
		if (port_)
			uart_port_deref(port_);
	}
	port_ref(const port_ref &) = delete;
	port_ref &operator=(const port_ref &) = delete;
	struct uart_port *get() const { return port_; }
	explicit operator bool() const { return port_ != nullptr; }
	struct uart_port *operator->() const { return port_; }

private:
	struct uart_port *port_;
};

// "Locking the port": a reference and, when a port came back, its lock
// with interrupts saved.
class port_locked {
public:
	explicit port_locked(struct uart_state *state) : port_(uart_port_ref(state))
	{
		if (port_)
			flags_ = _spin_lock_irqsave(&port_->lock);
	}
	~port_locked()
	{
		if (port_) {
			spin_unlock_irqrestore(&port_->lock, flags_);
			uart_port_deref(port_);
		}
	}
	port_locked(const port_locked &) = delete;
	port_locked &operator=(const port_locked &) = delete;
	struct uart_port *get() const { return port_; }
	explicit operator bool() const { return port_ != nullptr; }
	struct uart_port *operator->() const { return port_; }

private:
	struct uart_port *port_;
	unsigned long flags_ = 0;
};

} // namespace serial_detail
