// Any signature text and key: the check must end with an error or a pass, never a crash; the
// input is split at its first NUL byte into the signature text and the key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "webshell/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\0');
    std::string signature = input.substr(0, split);
    std::string key = split == std::string::npos ? std::string() : input.substr(split + 1);
    static const std::vector<std::uint8_t> package{'p', 'k', 'g'};
    (void)webshell::updater_detail::verify_signature(package, signature, key, "1.4.0");
    return 0;
}
