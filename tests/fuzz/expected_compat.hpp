// Forced into every translation unit of the fuzz build and of the clang-tidy check: clang 14
// and 16 compile the C++23 library headers of g++ 12 but not their std::expected, which the
// shell's interfaces are made of.
// When the library offers none, this supplies the subset the code base uses.
#pragma once

#include <version>

#if !defined(__cpp_lib_expected)

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
public:
    // Excluding unexpected itself leaves copying and moving to the implicit constructors, which
    // this template would otherwise take over for a non-const source.
    template <class G = E>
    requires(!is_same_v<remove_cvref_t<G>, unexpected> && is_constructible_v<E, G>) constexpr explicit unexpected(G&& e)
        : value_(std::forward<G>(e)) {}
    constexpr const E& error() const& noexcept { return value_; }
    constexpr E& error() & noexcept { return value_; }
    constexpr E&& error() && noexcept { return std::move(value_); }
    friend constexpr bool operator==(const unexpected& a, const unexpected& b) { return a.value_ == b.value_; }

private:
    E value_;
};
// The constructor's parameter is G, from which E cannot be deduced, so this guide supplies it;
// taking E by value turns a string literal into const char*.
template <class E>
unexpected(E) -> unexpected<E>;

// Tag that picks the constructor building the error in place; the explicit default constructor
// keeps a bare {} from turning into it.
struct unexpect_t {
    explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

// Thrown by value() when an error is held; it owns a copy of the error, so it can outlive the
// expected it came from.
template <class E>
class bad_expected_access : public exception {
public:
    explicit bad_expected_access(E e) : error_(std::move(e)) {}
    const char* what() const noexcept override { return "bad expected access"; }
    const E& error() const& noexcept { return error_; }

private:
    E error_;
};

template <class T, class E>
class expected;

namespace compat_detail {
// Lets the converting constructor and the comparison with a plain value step aside when they are
// given another expected.
template <class T>
struct is_expected : false_type {};
template <class T, class E>
struct is_expected<expected<T, E>> : true_type {};
// Takes the place of void in the variant, which cannot hold void itself.
struct void_value {
    friend constexpr bool operator==(void_value, void_value) { return true; }
};
template <class T>
using stored_t = conditional_t<is_void_v<T>, void_value, T>;
}  // namespace compat_detail

// Holds a value or an error in a variant, where index 0 is the value and index 1 the error. Access
// goes by index and not by type, so T and E may be the same type, as in expected<std::string,
// std::string>. For a non-void T, reading the wrong side with *, -> or error() makes std::get
// throw bad_variant_access, while value() throws bad_expected_access.
template <class T, class E>
class expected {
    using V = compat_detail::stored_t<T>;

public:
    using value_type = T;
    using error_type = E;
    using unexpected_type = unexpected<E>;
    template <class U>
    using rebind = expected<U, E>;

    constexpr expected() requires(is_void_v<T> || is_default_constructible_v<V>) : data_(in_place_index<0>) {}
    // Implicit, so that a function can return a plain value. The exclusions leave the tags and
    // other expected types to their own constructors: without them an expected<bool, E> could be
    // built from an expected<int, E> through its explicit operator bool, and would record whether
    // there was a value in place of the value.
    template <class U = V>
    requires(!is_void_v<T> && !is_same_v<remove_cvref_t<U>, expected> && !is_same_v<remove_cvref_t<U>, in_place_t> &&
             !is_same_v<remove_cvref_t<U>, unexpect_t> && !compat_detail::is_expected<remove_cvref_t<U>>::value &&
             is_constructible_v<V, U>) constexpr expected(U&& v)
        : data_(in_place_index<0>, std::forward<U>(v)) {}
    template <class G>
    requires is_constructible_v<E, const G&>
    constexpr expected(const unexpected<G>& u) : data_(in_place_index<1>, u.error()) {}
    template <class G>
    requires is_constructible_v<E, G>
    constexpr expected(unexpected<G>&& u) : data_(in_place_index<1>, std::move(u).error()) {}
    template <class... A>
    constexpr explicit expected(in_place_t, A&&... a) : data_(in_place_index<0>, std::forward<A>(a)...) {}
    template <class... A>
    constexpr explicit expected(unexpect_t, A&&... a) : data_(in_place_index<1>, std::forward<A>(a)...) {}
    // Converts by copy, even from an rvalue; both value types must be void or neither.
    // compat_value() works for void too, and naming the variant in both branches gives the
    // conditional a single type.
    template <class U, class G>
    requires(!is_same_v<expected<U, G>, expected> &&
             (is_void_v<T> == is_void_v<U>)) constexpr expected(const expected<U, G>& other)
        : data_(other.has_value() ? variant<V, E>(in_place_index<0>, other.compat_value())
                                  : variant<V, E>(in_place_index<1>, other.error())) {}

    constexpr bool has_value() const noexcept { return data_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // U repeats T so that the signature depends on a template parameter: with T void, a plain T&
    // would fail as soon as the class is instantiated.
    template <class U = T>
    requires(!is_void_v<U>) constexpr U& operator*() & { return std::get<0>(data_); }
    template <class U = T>
    requires(!is_void_v<U>) constexpr const U& operator*() const& { return std::get<0>(data_); }
    template <class U = T>
    requires(!is_void_v<U>) constexpr U&& operator*() && { return std::move(std::get<0>(data_)); }
    template <class U = T>
    requires(!is_void_v<U>) constexpr U* operator->() { return &std::get<0>(data_); }
    template <class U = T>
    requires(!is_void_v<U>) constexpr const U* operator->() const { return &std::get<0>(data_); }
    constexpr void operator*() const requires is_void_v<T> {}

    constexpr decltype(auto) value() & { return checked(*this); }
    constexpr decltype(auto) value() const& { return checked(*this); }
    constexpr decltype(auto) value() && { return checked(std::move(*this)); }

    constexpr E& error() & { return std::get<1>(data_); }
    constexpr const E& error() const& { return std::get<1>(data_); }
    constexpr E&& error() && { return std::move(std::get<1>(data_)); }

    template <class U>
    requires(!is_void_v<T>) constexpr T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    requires(!is_void_v<T>) constexpr T value_or(U&& fallback) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

    // f must itself return an expected with a compatible error type; on an error f is not called
    // and the error is copied into that type.
    template <class F>
    constexpr auto and_then(F&& f) const& {
        using R = remove_cvref_t<decltype(call(f, *this))>;
        if (has_value()) return call(f, *this);
        return R(unexpect, error());
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        using R = remove_cvref_t<decltype(call(f, std::move(*this)))>;
        if (has_value()) return call(f, std::move(*this));
        return R(unexpect, std::move(*this).error());
    }
    // Wraps what f returns, where and_then passes it on: holding 2, with a doubling f, the result
    // holds 4. A void f is called for its effect and gives an expected<void, E>.
    template <class F>
    constexpr auto transform(F&& f) const& {
        using U = remove_cv_t<decltype(call(f, *this))>;
        if (!has_value()) return expected<U, E>(unexpect, error());
        if constexpr (is_void_v<U>) {
            call(f, *this);
            return expected<U, E>();
        } else {
            return expected<U, E>(in_place, call(f, *this));
        }
    }
    // A value passes through without a call to f, so f's result type must be constructible from
    // this expected.
    template <class F>
    constexpr auto or_else(F&& f) const& {
        using R = remove_cvref_t<invoke_result_t<F, const E&>>;
        if (has_value()) return R(*this);
        return std::invoke(std::forward<F>(f), error());
    }
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = remove_cv_t<invoke_result_t<F, const E&>>;
        if (has_value()) {
            if constexpr (is_void_v<T>)
                return expected<T, G>();
            else
                return expected<T, G>(in_place, **this);
        }
        return expected<T, G>(unexpect, std::invoke(std::forward<F>(f), error()));
    }

    template <class... A>
    constexpr V& emplace(A&&... a) {
        return data_.template emplace<0>(std::forward<A>(a)...);
    }

    template <class U, class G>
    friend constexpr bool operator==(const expected& a, const expected<U, G>& b) {
        if (a.has_value() != b.has_value()) return false;
        if (!a.has_value()) return a.error() == b.error();
        if constexpr (is_void_v<T>)
            return true;
        else
            return *a == *b;
    }
    template <class U>
    requires(!compat_detail::is_expected<U>::value && !is_void_v<T>) friend constexpr bool operator==(const expected& a,
                                                                                                      const U& v) {
        return a.has_value() && *a == v;
    }
    template <class G>
    friend constexpr bool operator==(const expected& a, const unexpected<G>& u) {
        return !a.has_value() && a.error() == u.error();
    }

    // Public because other instantiations of expected, which have no access to private members,
    // read it while converting.
    constexpr const V& compat_value() const { return std::get<0>(data_); }

private:
    // Forwarding self keeps its constness and value category, so value() gives a reference that
    // matches the object it is called on.
    template <class Self>
    static constexpr decltype(auto) checked(Self&& self) {
        if (!self.has_value()) throw bad_expected_access<E>(self.error());
        if constexpr (is_void_v<T>)
            return;
        else
            return std::get<0>(std::forward<Self>(self).data_);
    }
    // Calls f with the value, or with no argument when T is void. The callers deduce their result
    // type from this same function, so the deduced type and the real call cannot differ.
    template <class F, class Self>
    static constexpr decltype(auto) call(F& f, Self&& self) {
        if constexpr (is_void_v<T>)
            return std::invoke(f);
        else
            return std::invoke(f, std::get<0>(std::forward<Self>(self).data_));
    }

    variant<V, E> data_;
};

}  // namespace std

#endif
