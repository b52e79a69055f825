/*
 * Carries either the outcome of a call or the reason it failed, stored inside the object itself. A
 * flag names the union member that is alive, and the constructors, the assignments and destroy
 * keep flag and member in step by hand. Readers go through get and error, which check the flag
 * first. The void and Optional forms reuse this storage by filling the side they do not need with
 * an empty type.
 */
#pragma once

#include "asserts.h"

#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace HKV {

namespace detail {
struct NoResultData
{
};
struct OptionalNoErrorData
{
};
} // namespace detail

// Either a value or an error, never both. Reading the wrong side is a caller fault: it is
// reported, and a default value is returned rather than memory that holds the other side.
template<typename T, typename Error>
class Result
{
    // With equal types the value and error constructors would have the same signature.
    static_assert(!std::is_same_v<T, Error>, "the value and the error must be told apart by type");

public:
    // Not explicit, so a function can return a plain value or a plain error and the type picks the
    // side.
    Result(const T &value)
        : _result(value)
        , _isError(false)
    { }
    Result(T &&value)
        : _result(std::move(value))
        , _isError(false)
    { }
    Result(const Error &error)
        : _error(error)
        , _isError(true)
    { }
    Result(Error &&error)
        : _error(std::move(error))
        , _isError(true)
    { }
    Result(const Result &other)
        : _isError(other._isError)
    {
        if (_isError)
            new (&_error) Error(other._error);
        else
            new (&_result) T(other._result);
    }
    Result(Result &&other) noexcept(
            std::is_nothrow_move_constructible_v<T> &&std::is_nothrow_move_constructible_v<Error>)
        : _isError(other._isError)
    {
        if (_isError)
            new (&_error) Error(std::move(other._error));
        else
            new (&_result) T(std::move(other._result));
    }
    Result &operator=(const Result &other)
    {
        if (this != &other) {
            // Copying into a temporary first means that a throwing copy leaves the old content
            // untouched.
            Result copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Result &operator=(Result &&other) noexcept(
            std::is_nothrow_move_constructible_v<T> &&std::is_nothrow_move_constructible_v<Error>)
    {
        if (this != &other) {
            // The old member must go before the flag changes, since destroy reads the flag to
            // choose the destructor.
            destroy();
            _isError = other._isError;
            if (_isError)
                new (&_error) Error(std::move(other._error));
            else
                new (&_result) T(std::move(other._result));
        }
        return *this;
    }
    ~Result() { destroy(); }

    // Tells success, not the truth of the value: a Result holding false or 0 still converts to
    // true.
    explicit operator bool() const { return !_isError; }
    bool isValid() const { return !_isError; }

    const T &operator*() const { return get(); }
    const T *operator->() const { return &get(); }
    const T &get() const
    {
        HKV_ASSERT_X(!_isError, "the value of a failed result was read");
        if (Q_UNLIKELY(_isError))
            return fallback<T>();
        return _result;
    }

    const Error &error() const
    {
        HKV_ASSERT_X(_isError, "the error of a successful result was read");
        if (Q_UNLIKELY(!_isError))
            return fallback<Error>();
        return _error;
    }

private:
    template<typename U>
    static const U &fallback()
    {
        if constexpr (std::is_default_constructible_v<U>) {
            // One constant object per type, so the returned reference stays valid after the Result
            // is gone.
            static const U empty{};
            return empty;
        } else {
            HKV_ENFORCE_X(false, "no default value to return in place of the missing one");
            std::abort();
        }
    }

    // Leaves the flag as it was, so a new member must be built right after it unless the object
    // itself ends.
    void destroy()
    {
        if (_isError)
            _error.~Error();
        else
            _result.~T();
    }

    union
    {
        T _result;
        Error _error;
    };
    bool _isError;
};

// Success without a value, or an error.
template<typename Error>
class Result<void, Error> : public Result<detail::NoResultData, Error>
{
public:
    using Result<detail::NoResultData, Error>::Result;
    // Default construction means success here, whereas for Optional it means that nothing is held.
    Result()
        : Result<detail::NoResultData, Error>(detail::NoResultData{})
    { }
};

// A value or nothing: the error side carries no data.
template<typename T>
class Optional : public Result<T, detail::OptionalNoErrorData>
{
public:
    using Result<T, detail::OptionalNoErrorData>::Result;
    // Takes the error side, so an empty Optional converts to false.
    Optional()
        : Result<T, detail::OptionalNoErrorData>(detail::OptionalNoErrorData{})
    { }
};

} // namespace HKV
