/*
 * Decides whether a command may run for a message, and under which rules. Both rule tables are
 * searched by the command's key: resolve tries the denied rules first, and one that fits the
 * message's origin ends the search with no answer. It then gathers the allowed rules that fit both
 * the origin and a label, so a result that is present holds at least one rule.
 */
#include "webshell/acl.hpp"

#include <fnmatch.h>

namespace webshell::acl {
namespace {

bool origin_matches(const RuleOrigin& rule, const MessageOrigin& message) {
    if (std::holds_alternative<LocalOrigin>(rule)) return message.kind == MessageOrigin::Kind::Local;
    if (message.kind != MessageOrigin::Kind::Remote || !message.url) return false;
    const auto& pattern = std::get<RemoteUrlPattern>(rule).compiled;
    return pattern && pattern->test(*message.url);
}

bool any_matches(const std::vector<LabelPattern>& patterns, const std::string& label) {
    for (const auto& pattern : patterns)
        if (pattern.matches(label)) return true;
    return false;
}

}  // namespace

bool LabelPattern::matches(const std::string& label) const {
    // No flags: case-sensitive, and "*" runs over every character of the whole label.
    return fnmatch(text.c_str(), label.c_str(), 0) == 0;
}

std::optional<std::vector<AccessRule>> Authority::resolve(const std::string& key, const std::string& window_label,
                                                          const std::string& webview_label,
                                                          const MessageOrigin& origin) const {
    // Labels play no part here: a denied rule that fits the origin refuses the key for every
    // window.
    if (auto denied_rules = denied.find(key); denied_rules != denied.end())
        for (const auto& rule : denied_rules->second)
            if (origin_matches(rule.origin, origin)) return std::nullopt;

    auto allowed_rules = allowed.find(key);
    if (allowed_rules == allowed.end()) return std::nullopt;

    std::vector<AccessRule> passing;
    for (const auto& rule : allowed_rules->second) {
        if (!origin_matches(rule.origin, origin)) continue;
        // One matching label is enough, so a rule that names only windows covers each webview in
        // them; a rule with both lists empty never passes.
        if (any_matches(rule.webviews, webview_label) || any_matches(rule.windows, window_label))
            passing.push_back(rule);
    }
    if (passing.empty()) return std::nullopt;
    return passing;
}

std::string refusal_text(const std::string& key) {
    return "Command " + key + " not allowed by ACL";
}

}  // namespace webshell::acl
