// A pointer into user space: an address the kernel may hand only to the
// user-access routines (copy_from_user, get_user, ...), never dereference.
//
// It is its own type, so a kernel pointer passed where a user one belongs,
// or the other way round, does not compile.  It is one word and trivially
// copyable, so it travels in a register exactly as a pointer would: a
// C-linkage function may take or return one without any change to its
// symbol or calling convention.  A system call takes its user pointers as
// user_ptr parameters; the raw register value becomes one on the way in.
//
// Arithmetic moves it by elements of T, as on a pointer; user_member gives
// the address of a member of the object it points at.
#pragma once

#include <ovrin/type_traits.h>
#include <ovrin/types.h>

template <class T>
class user_ptr {
public:
	using element_type = T;

	// Uninitialised, as a pointer would be (user_ptr<T>() is null), so that
	// user-visible structures and unions keep trivial constructors.
	user_ptr() = default;
	constexpr explicit user_ptr(unsigned long addr) : addr_(addr) {}
	// As a pointer converts: to const, and to (const) void.
	template <class U>
	requires requires(U *u, void (*f)(T *)) { f(u); }
	constexpr user_ptr(user_ptr<U> other) : addr_(other.addr()) {}

	constexpr unsigned long addr() const { return addr_; }
	constexpr explicit operator bool() const { return addr_ != 0; }

	// The same address as a pointer to another type.
	template <class U>
	constexpr user_ptr<U> cast() const
	{
		return user_ptr<U>(addr_);
	}

	constexpr user_ptr operator+(long n) const { return user_ptr(addr_ + n * long(step())); }
	constexpr user_ptr operator-(long n) const { return user_ptr(addr_ - n * long(step())); }
	constexpr user_ptr &operator+=(long n) { return *this = *this + n; }
	constexpr user_ptr &operator-=(long n) { return *this = *this - n; }
	constexpr user_ptr &operator++() { return *this += 1; }
	constexpr user_ptr &operator--() { return *this -= 1; }
	constexpr user_ptr operator++(int)
	{
		user_ptr old = *this;
		*this += 1;
		return old;
	}
	constexpr long operator-(user_ptr other) const { return long(addr_ - other.addr_) / long(step()); }
	constexpr bool operator==(const user_ptr &) const = default;
	// Addresses compare whatever they point at.
	template <class U>
	constexpr bool operator==(user_ptr<U> other) const
	{
		return addr_ == other.addr();
	}

private:
	// Element size; void moves by bytes.
	static constexpr unsigned long step()
	{
		if constexpr (ovrin::is_same_v<ovrin::remove_cv_t<T>, void>)
			return 1;
		else
			return sizeof(T);
	}

	unsigned long addr_;
};

static_assert(sizeof(user_ptr<char>) == sizeof(long) && __is_trivial(user_ptr<char>),
	      "a user pointer travels in one register and is as trivial as a pointer");

// The user address of member (a member path such as uc.uc_sigmask) of the
// object p points at.
#define user_member(p, member)                                                                                \
	(user_ptr<__typeof__(((typename ovrin::remove_cv_t<__typeof__(p)>::element_type *)nullptr)->member)>( \
		(p).addr() + __builtin_offsetof(typename ovrin::remove_cv_t<__typeof__(p)>::element_type, member)))
