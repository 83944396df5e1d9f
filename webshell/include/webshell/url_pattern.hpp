// URL patterns after the WHATWG URL Pattern standard: constructor strings, per-component
// patterns with "*", named groups, regexp groups and modifiers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/error.hpp"
#include "webshell/url.hpp"

namespace webshell {

enum class UrlComponent { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };

class UrlPattern {
public:
    // Compiles a constructor string ("https://example.com/*"). Components that the string
    // leaves out follow the standard's constructor-string rules.
    static Result<UrlPattern> compile(std::string_view constructor_string);

    // Compiles with the capability tables' rule: an absent or empty search or hash becomes
    // "*", an absent or empty pathname, or one that is exactly "/", becomes "*".
    static Result<UrlPattern> compile_for_acl(std::string_view constructor_string);

    // The standard's test(): true when the whole URL matches every component.
    [[nodiscard]] bool test(std::string_view url) const;
    [[nodiscard]] bool test(const Url& url) const;

    // The component's normalised pattern text (as the standard's getters give it).
    [[nodiscard]] std::string component(UrlComponent which) const;

    struct Compiled;

private:
    explicit UrlPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace webshell
