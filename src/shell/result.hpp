/*
 * Lets a function return a plain value or err(...), both converting implicitly to its Result; the
 * caller tests ok() before reading either side.
 */
#pragma once
// Errors as values: a Result holds either the value or the error, never both.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace hvn {

template <class E> struct Err { E error; };
template <class E> Err<std::decay_t<E>> err(E&& e) {
    return {std::forward<E>(e)};
}
// A string literal picks this overload over the template, so the Err owns its text instead of a
// bare pointer; `e` must not be null.
inline Err<std::string> err(const char* e) {
    return {std::string(e)};
}

template <class T, class E = std::string> class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Alternatives are chosen by index, so Result<std::string> still tells a value (0) from an
    // error (1).
    template <class F> Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Throws std::bad_variant_access when the Result holds an error.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

struct Unit {};

template <class E> class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F> Result(Err<F> e) : e_(E(std::move(e.error))), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const& { return e_; }
    E&& error() && { return std::move(e_); }

private:
    // Stays default-constructed on success, so error() never throws here; failed_ alone decides,
    // and an empty error text still counts as failure.
    E e_{};
    bool failed_ = false;
};

using Status = Result<void>;

} // namespace hvn
