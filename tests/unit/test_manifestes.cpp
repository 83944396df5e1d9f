/*
 * Checks the permission manifests built by manifestes_permissions: their names, totals, pairing
 * rule, default sets and a few special cases. The tests read one shared map through carte and
 * manifeste, and commandes reduces a manifest to its distinct commands. The totals and the
 * per-module table describe the same data from two sides, so adding a command to a module changes
 * both.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/manifestes.hpp"

namespace {

using webshell::acl::Manifest;
using webshell::acl::ManifestMap;

// The map is built on the first call and kept until the program ends, so references taken from it
// stay valid across tests.
const ManifestMap& carte() {
    static const ManifestMap m = velnaris::manifestes_permissions();
    return m;
}

const Manifest& manifeste(const std::string& nom) {
    // An unknown name throws from at(), which fails the test instead of adding an empty manifest.
    return carte().at(nom);
}

// Allowed and denied commands go into one set, so a command named by both halves of an allow/deny
// pair counts once, and the result comes out sorted.
std::vector<std::string> commandes(const Manifest& m) {
    std::set<std::string> toutes;
    for (const auto& [id, p] : m.permissions) {
        toutes.insert(p.commands.allow.begin(), p.commands.allow.end());
        toutes.insert(p.commands.deny.begin(), p.commands.deny.end());
    }
    return {toutes.begin(), toutes.end()};
}

TEST(Manifestes, MapHoldsTheFourteenManifestsInByteOrder) {
    std::vector<std::string> noms;
    for (const auto& [nom, m] : carte()) noms.push_back(nom);
    EXPECT_EQ(noms, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                              "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                              "opener", "updater", "window-state"}));
    // Core modules are stored under their prefixed name, so the short form must not be found.
    EXPECT_FALSE(carte().contains("window"));
}

TEST(Manifestes, Totals) {
    std::size_t permissions = 0, permis = 0, refuses = 0, commandes_distinctes = 0, membres = 0, avec_portee = 0;
    for (const auto& [nom, m] : carte()) {
        for (const auto& [id, p] : m.permissions) {
            // An identifier that does not start with allow- is counted as a refusal, so the two
            // counts add up to this one.
            ++permissions;
            (id.starts_with("allow-") ? permis : refuses) += 1;
            EXPECT_EQ(id, p.identifier);
            EXPECT_FALSE(p.description.has_value());
            EXPECT_FALSE(p.platforms.has_value());
            EXPECT_FALSE(p.version.has_value());
            EXPECT_FALSE(p.scope.deny.has_value());
            if (p.scope.allow) ++avec_portee;
        }
        commandes_distinctes += commandes(m).size();
        // Must stop here if the set is absent, because the lines below dereference it.
        ASSERT_TRUE(m.default_set.has_value()) << nom;
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        membres += m.default_set->permissions.size();
        EXPECT_TRUE(m.permission_sets.empty());
        EXPECT_FALSE(m.global_scope_schema.has_value());
    }
    // These are sums over the table in the next test. The 361 permissions are 180 allow/deny pairs
    // plus allow-default-urls, which has no deny half. The 114 members are 92 from the core
    // modules, 13 from the other four manifests and the 9 set names listed by core itself.
    EXPECT_EQ(permissions, 361u);
    EXPECT_EQ(permis, 181u);
    EXPECT_EQ(refuses, 180u);
    EXPECT_EQ(commandes_distinctes, 178u);
    EXPECT_EQ(membres, 114u);
    EXPECT_EQ(avec_portee, 1u);
}

TEST(Manifestes, EachModuleHasItsPairsAndDefaultSet) {
    struct Cas {
        std::string nom;
        std::size_t permissions, commandes, defaut;
    };
    // Permissions are usually twice the commands. The dialog module has 10 for 3 because ask,
    // confirm and message share one command, and opener has 7 for 3 because allow-default-urls
    // stands outside the pairs. The core manifest is absent, having no permissions of its own.
    const Cas cas[] = {
        {"core:app", 32, 16, 8},   {"core:event", 8, 4, 4},     {"core:image", 10, 5, 5},
        {"core:menu", 44, 22, 22}, {"core:path", 16, 8, 8},     {"core:resources", 2, 1, 1},
        {"core:tray", 24, 12, 12}, {"core:webview", 36, 18, 4}, {"core:window", 158, 79, 28},
        {"dialog", 10, 3, 3},      {"opener", 7, 3, 3},         {"updater", 8, 4, 4},
        {"window-state", 6, 3, 3},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const Manifest& m = manifeste(c.nom);
        EXPECT_EQ(m.permissions.size(), c.permissions);
        EXPECT_EQ(commandes(m).size(), c.commandes);
        EXPECT_EQ(m.default_set->permissions.size(), c.defaut);
        for (const std::string& membre : m.default_set->permissions) {
            EXPECT_TRUE(membre.starts_with("allow-")) << membre;
            // A default set refers to permissions by identifier, so a misspelt member would point
            // at nothing.
            EXPECT_TRUE(m.permissions.contains(membre)) << membre;
        }
        // The pair rule: "allow-"/"deny-" and the command with "-" for "_", one command each.
        for (const std::string& commande : commandes(m)) {
            // The command shell_version, for example, gives the suffix shell-version and so the
            // identifiers allow-shell-version and deny-shell-version. The loop starts from
            // commands, so allow-ask, which maps to message, is not visited here.
            std::string suffixe = commande;
            for (char& ch : suffixe)
                if (ch == '_') ch = '-';
            const auto& allow = m.permissions.at("allow-" + suffixe);
            const auto& deny = m.permissions.at("deny-" + suffixe);
            EXPECT_EQ(allow.commands.allow, std::vector<std::string>{commande});
            EXPECT_TRUE(allow.commands.deny.empty());
            EXPECT_EQ(deny.commands.deny, std::vector<std::string>{commande});
            EXPECT_TRUE(deny.commands.allow.empty());
        }
    }
}

TEST(Manifestes, CoreGathersTheNineDefaultSetsInStoredOrder) {
    const Manifest& core = manifeste("core");
    EXPECT_TRUE(core.permissions.empty());
    // Core grants nothing directly: its default set names the default sets of its modules,
    // compared in stored order rather than sorted.
    EXPECT_EQ(core.default_set->permissions,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));

    std::size_t permis = 0;
    for (const std::string& membre : core.default_set->permissions) {
        // Cuts at the last colon, so core:path:default becomes core:path; cutting at the first
        // would leave just core.
        const Manifest& m = manifeste(membre.substr(0, membre.rfind(':')));
        // Started afresh for each module, because two modules may allow a command of the same
        // name, such as new in core:image and core:menu.
        std::set<std::string> vus;
        for (const std::string& id : m.default_set->permissions) {
            const auto& p = m.permissions.at(id);
            ASSERT_EQ(p.commands.allow.size(), 1u) << id;
            EXPECT_TRUE(p.commands.deny.empty());
            // insert reports false for a command already seen, so this fails if two members of one
            // default set allow the same command.
            EXPECT_TRUE(vus.insert(p.commands.allow[0]).second) << id;
            ++permis;
        }
    }
    // In stored order the modules contribute 8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12 = 92.
    EXPECT_EQ(permis, 92u);
}

TEST(Manifestes, ShellVersionCommandSitsInCoreApp) {
    const Manifest& app = manifeste("core:app");
    // The identifier is written with hyphens while the command keeps its underscore.
    EXPECT_EQ(app.permissions.at("allow-shell-version").commands.allow, std::vector<std::string>{"shell_version"});
    EXPECT_TRUE(app.permissions.contains("deny-shell-version"));
    EXPECT_EQ(app.default_set->permissions,
              (std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                                        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                        "allow-supports-multiple-windows"}));
}

TEST(Manifestes, WindowDefaultSetTogglesMaximizeButDoesNotDrag) {
    const auto& defaut = manifeste("core:window").default_set->permissions;
    EXPECT_NE(std::find(defaut.begin(), defaut.end(), "allow-internal-toggle-maximize"), defaut.end());
    EXPECT_EQ(std::find(defaut.begin(), defaut.end(), "allow-start-dragging"), defaut.end());
    // The first and last entries pin the ends of the stored order without listing all 28 members.
    EXPECT_EQ(defaut.front(), "allow-get-all-windows");
    EXPECT_EQ(defaut.back(), "allow-internal-toggle-maximize");
}

// All three identifiers lead to the command message, so allowing or denying any one of them acts
// on the same command as the other two. This is why the default set needs allow-message but
// neither allow-ask nor allow-confirm.
TEST(Manifestes, DialogAskAndConfirmGoThroughMessage) {
    const Manifest& dialog = manifeste("dialog");
    for (const char* id : {"allow-ask", "allow-confirm", "allow-message"})
        EXPECT_EQ(dialog.permissions.at(id).commands.allow, std::vector<std::string>{"message"}) << id;
    for (const char* id : {"deny-ask", "deny-confirm", "deny-message"})
        EXPECT_EQ(dialog.permissions.at(id).commands.deny, std::vector<std::string>{"message"}) << id;
    EXPECT_EQ(dialog.default_set->permissions, (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
}

TEST(Manifestes, OpenerDefaultUrlsCarryTheOnlyScopeEntries) {
    const Manifest& opener = manifeste("opener");
    std::vector<std::string> ids;
    for (const auto& [id, p] : opener.permissions) ids.push_back(id);
    // The map yields identifiers sorted, so this list is alphabetical, unlike the default set
    // below, which keeps its stored order.
    EXPECT_EQ(ids, (std::vector<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url",
                                             "allow-reveal-item-in-dir", "deny-open-path", "deny-open-url",
                                             "deny-reveal-item-in-dir"}));
    const auto& urls = opener.permissions.at("allow-default-urls");
    // This permission names no command and carries just a list of URL patterns; the command itself
    // comes from allow-open-url, which sits beside it in the default set.
    EXPECT_TRUE(urls.commands.allow.empty());
    EXPECT_TRUE(urls.commands.deny.empty());
    ASSERT_TRUE(urls.scope.allow.has_value());
    // Comparing the serialised text checks the key, the patterns and their order at once.
    EXPECT_EQ(nlohmann::json(*urls.scope.allow).dump(),
              R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
    EXPECT_EQ(opener.default_set->permissions,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
}

// An identifier is unique only within its manifest, so looking up a permission takes the module
// name as well.
TEST(Manifestes, SameIdentifierInSeveralModulesAllowsEachModulesOwnCommand) {
    for (const char* nom : {"core:resources", "core:window"})
        EXPECT_EQ(manifeste(nom).permissions.at("allow-close").commands.allow, std::vector<std::string>{"close"});
    for (const char* nom : {"core:image", "core:menu", "core:tray"})
        EXPECT_EQ(manifeste(nom).permissions.at("allow-new").commands.allow, std::vector<std::string>{"new"});
}

}  // namespace
