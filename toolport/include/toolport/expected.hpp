// toolport::expected and toolport::unexpected: the standard types where the
// library has them. libstdc++ 12 hides its <expected> from clang before 16 (it
// needs conditionally trivial destructors); there a small equivalent with the
// members this code uses stands in, so that the clang builds (fuzzing) compile
// the same sources.
#pragma once

#include <expected>

#if defined(__cpp_lib_expected)

namespace toolport {
using std::expected;
using std::unexpected;
}  // namespace toolport

#else

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace toolport {

// Wraps an error so that expected's constructors can tell a failure from a value.
template <class E>
class unexpected {
public:
    // The constraint keeps copying or moving an unexpected from being taken by this forwarding
    // constructor.
    template <class G = E>
        requires(!std::is_same_v<std::remove_cvref_t<G>, unexpected> && std::is_constructible_v<E, G>)
    constexpr explicit unexpected(G&& error) : error_(std::forward<G>(error)) {}

    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

// Deduces E from the argument taken by value, e.g. `unexpected(std::string("bad"))` gives
// `unexpected<std::string>`, and a string literal decays to `const char*`.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T>
inline constexpr bool is_unexpected_v = false;
template <class E>
inline constexpr bool is_unexpected_v<unexpected<E>> = true;

// Holds the value at variant index 0 and the error at index 1; has_value reads the index. Reading
// the side not held throws std::bad_variant_access through std::get.
template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;

    // A default-built expected holds a value-initialised T (an int one holds 0), never an error.
    constexpr expected()
        requires std::is_default_constructible_v<T>
        : held_(std::in_place_index<0>) {}
    template <class U = T>
        requires(!std::is_same_v<std::remove_cvref_t<U>, expected> && !is_unexpected_v<std::remove_cvref_t<U>> &&
                 !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> && std::is_constructible_v<T, U>)
    constexpr expected(U&& value) : held_(std::in_place_index<0>, std::forward<U>(value)) {}
    // Converts the wrapped G into E, so `unexpected("text")` can fill an `expected<T,
    // std::string>`.
    template <class G>
    constexpr expected(const unexpected<G>& failure) : held_(std::in_place_index<1>, failure.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& failure) : held_(std::in_place_index<1>, std::move(failure).error()) {}

    constexpr bool has_value() const noexcept { return held_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & { return std::get<0>(held_); }
    constexpr const T& value() const& { return std::get<0>(held_); }
    constexpr T&& value() && { return std::get<0>(std::move(held_)); }
    constexpr T& operator*() & { return std::get<0>(held_); }
    constexpr const T& operator*() const& { return std::get<0>(held_); }
    constexpr T&& operator*() && { return std::get<0>(std::move(held_)); }
    constexpr T* operator->() { return &std::get<0>(held_); }
    constexpr const T* operator->() const { return &std::get<0>(held_); }

    constexpr E& error() & { return std::get<1>(held_); }
    constexpr const E& error() const& { return std::get<1>(held_); }
    constexpr E&& error() && { return std::get<1>(std::move(held_)); }

    // The fallback is converted with static_cast to T. The const& overload copies a held value;
    // the && overload moves it out.
    template <class U>
    constexpr T value_or(U&& other) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(other));
    }
    template <class U>
    constexpr T value_or(U&& other) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(other));
    }

private:
    std::variant<T, E> held_;
};

// Here success has no value: an empty optional error means success, so a default-built one
// succeeds.
template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr expected() = default;
    template <class G>
    constexpr expected(const unexpected<G>& failure) : error_(failure.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& failure) : error_(std::move(failure).error()) {}

    constexpr bool has_value() const noexcept { return !error_; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // These do nothing; they let the same `*r` and `r.value()` call forms compile when T is void.
    constexpr void operator*() const noexcept {}
    constexpr void value() const {}

    constexpr E& error() & { return *error_; }
    constexpr const E& error() const& { return *error_; }
    constexpr E&& error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

}  // namespace toolport

#endif
