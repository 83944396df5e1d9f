// Compiles arbitrary constructor strings and tests the compiled patterns against URLs, so
// that no input can crash the compiler, the matcher or the URL parser behind it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "webshell/url.hpp"
#include "webshell/url_pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the pattern, the rest the URL to test against it.
    auto newline = input.find('\n');
    std::string_view pattern_text = input.substr(0, newline);
    std::string_view url_text = newline == std::string_view::npos ? input : input.substr(newline + 1);

    if (auto url = webshell::Url::parse(url_text)) {
        auto again = webshell::Url::parse(url->to_string());
        if (!again || again->to_string() != url->to_string()) __builtin_trap();
    }
    for (auto compile : {&webshell::UrlPattern::compile, &webshell::UrlPattern::compile_for_acl}) {
        auto pattern = compile(pattern_text);
        if (!pattern) continue;
        (void)pattern->test(url_text);
        (void)pattern->test("https://velnaris.fr/a/b?c=d#e");
        for (auto component :
             {webshell::UrlComponent::Protocol, webshell::UrlComponent::Hostname, webshell::UrlComponent::Pathname})
            (void)pattern->component(component);
    }
    return 0;
}
