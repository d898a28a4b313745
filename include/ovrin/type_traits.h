// The few type traits kernel templates need (there is no C++ library).
#pragma once

namespace ovrin {

template <class T, T v>
struct integral_constant {
	static constexpr T value = v;
};
using true_type = integral_constant<bool, true>;
using false_type = integral_constant<bool, false>;

template <class A, class B>
struct is_same : false_type {
};
template <class A>
struct is_same<A, A> : true_type {
};
template <class A, class B>
inline constexpr bool is_same_v = is_same<A, B>::value;

template <class T>
struct remove_cv {
	using type = T;
};
template <class T>
struct remove_cv<const T> {
	using type = T;
};
template <class T>
struct remove_cv<volatile T> {
	using type = T;
};
template <class T>
struct remove_cv<const volatile T> {
	using type = T;
};
template <class T>
using remove_cv_t = typename remove_cv<T>::type;

template <class T>
struct is_pointer_ : false_type {
};
template <class T>
struct is_pointer_<T *> : true_type {
};
template <class T>
inline constexpr bool is_pointer_v = is_pointer_<remove_cv_t<T>>::value;

template <class T>
inline constexpr bool is_enum_v = __is_enum(T);
template <class T>
struct is_array_ : false_type {
};
template <class T>
struct is_array_<T[]> : true_type {
};
template <class T, unsigned long N>
struct is_array_<T[N]> : true_type {
};
template <class T>
inline constexpr bool is_array_v = is_array_<T>::value;

// Arithmetic types only: signed when -1 converts to a negative value.
template <class T>
inline constexpr bool is_signed_v = T(-1) < T(0);

} // namespace ovrin
