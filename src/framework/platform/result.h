/*
 * Holds either a value of T or an Error in one std::variant, so a function can report failure
 * without exceptions. ok() tells which alternative is held, and value() or error() reads it;
 * asking for the one not held makes std::get throw std::bad_variant_access. Result<void> keeps
 * only a failed flag beside its Error. ZORV_TRY moves the error out of a failed result and returns
 * it, and the Error converts into the caller's own Result through its implicit constructor.
 */
#pragma once
// A small result type: g++ 12 in C++20 has no std::expected.

#include <string>
#include <utility>
#include <variant>

namespace zorv {

struct Error {
    std::string message;
};

template <class T> class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function returning Result<T> can return a T or
    // make_error(...) directly; in_place_index fixes which alternative is built.
    Result(T value)
        : m_value(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_value(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    // On an rvalue Result the value is moved out, and the variant is left holding a moved-from T.
    T&& value() && { return std::get<0>(std::move(m_value)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& { return std::get<1>(m_value); }
    Error&& error() && { return std::get<1>(std::move(m_value)); }

private:
    std::variant<T, Error> m_value;
};

template <> class [[nodiscard]] Result<void> {
public:
    // A default-built Result<void> is success; m_error stays empty and is read only after a
    // failure.
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return m_error; }
    Error&& error() && { return std::move(m_error); }

private:
    Error m_error;
    bool m_failed = false;
};

inline Error make_error(std::string message)
{
    return Error { std::move(message) };
}

} // namespace zorv

// Early return for a failed result, in a function that returns a Result itself.
#define ZORV_TRY(expr)                                                                                                 \
    do {                                                                                                               \
        auto&& zorv_try_result_ = (expr);                                                                              \
        if (!zorv_try_result_.ok())                                                                                    \
            return std::move(zorv_try_result_).error();                                                                \
    } while (0)
