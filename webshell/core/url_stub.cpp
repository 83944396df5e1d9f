// Stands in for the URL parser until it is written: every text is refused.
#include "webshell/url.hpp"

namespace webshell {

Result<Url> Url::parse(std::string_view) {
    return fail("the URL parser is not available in this build");
}

}  // namespace webshell
