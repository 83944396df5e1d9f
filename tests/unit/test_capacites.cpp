/*
 * Checks the generated access table twice over: its stored contents, key by key and rule by rule,
 * and the answers that resolve gives for concrete calls. The tests read one authority, built on
 * first use by autorite() and left unchanged, so their order does not matter. Expected keys come
 * from cles_attendues(), while origine_texte() turns a rule's origin into text so that whole rule
 * lists can be compared in order. Calls are described by a command key, a window label, a web-view
 * label and an origin made by locale() or distante(). The last test builds a separate table from
 * no manifests to reach the failure path.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/capacites.hpp"
#include "context/contexte.hpp"
#include "context/manifestes.hpp"

namespace {

using webshell::acl::Authority;
using webshell::acl::MessageOrigin;
using webshell::acl::RemoteUrlPattern;

// The domain comes from the build, so expectations follow whatever domain was configured. The two
// patterns below are built from this string, which works because globals of one source file are
// initialised in the order of their definitions; moving it below them would make them read an
// unconstructed string.
const std::string DOMAINE = VELNARIS_DOMAIN;
const std::string MOTIF_DOMAINE = "https://" + DOMAINE + "/*";
// The bare domain is not covered by this pattern: in AccessCheck a page on the domain itself
// yields MOTIF_DOMAINE alone, and a page on app. or a.b. under it yields this one alone.
const std::string MOTIF_SOUS_DOMAINES = "https://*." + DOMAINE + "/*";

// The context is a function-local static because the returned reference points inside it; a plain
// local would leave callers with a dangling reference. It also means the table is generated once
// for the tests here.
const Authority& autorite() {
    static const velnaris::ContexteApplication contexte = velnaris::contexte_genere(velnaris::TableFichiers{});
    return contexte.authority;
}

// Gives the full list of granted keys in byte order, ready to be compared with the table's own
// iteration order. A newly granted command must be added here, and the counts of 93 keys and 99
// rules then change too.
std::vector<std::string> cles_attendues() {
    const std::vector<std::pair<std::string, std::vector<std::string>>> modules = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "start_dragging",
          "theme",
          "title"}},
    };
    // The set does the sorting, so the lists above need not be in order: shell_version is written
    // after version under app, yet comes out before it. It would also merge a name entered twice.
    std::set<std::string> cles;
    // A key joins module and command, so module app with command name gives plugin:app|name.
    for (const auto& [module, commandes] : modules)
        for (const auto& c : commandes) cles.insert("plugin:" + module + "|" + c);
    // Set iterators do not convert to strings, so the braces select the vector's range constructor
    // and copy the keys, not a two-element list.
    return {cles.begin(), cles.end()};
}

// A null result from get_if means the origin holds another alternative than a remote pattern, and
// that is reported as local.
std::string origine_texte(const webshell::acl::RuleOrigin& origine) {
    if (const auto* distante = std::get_if<RemoteUrlPattern>(&origine)) return distante->text;
    return "local";
}

// The expected total follows from the keys: 91 commands with one local rule each, plus two window
// commands with four rules each, makes 91 + 8 = 99.
TEST(Capacites, TableHoldsNinetyThreeKeysInByteOrderAndNinetyNineRules) {
    const auto& table = autorite().allowed;
    std::vector<std::string> cles;
    std::size_t regles = 0;
    for (const auto& [cle, liste] : table) {
        cles.push_back(cle);
        regles += liste.size();
        for (const auto& regle : liste) {
            // This has to be an ASSERT, since the next line indexes the first window pattern and
            // would read out of bounds on an empty list.
            ASSERT_EQ(regle.windows.size(), 1u) << cle;
            EXPECT_EQ(regle.windows[0].text, "principale");
            EXPECT_TRUE(regle.webviews.empty());
            EXPECT_FALSE(regle.scope_id.has_value());
        }
        // These two commands also carry remote origins and have their own test below; every other
        // key must hold exactly one rule, of local origin.
        if (cle != "plugin:window|start_dragging" && cle != "plugin:window|internal_toggle_maximize") {
            ASSERT_EQ(liste.size(), 1u) << cle;
            EXPECT_EQ(origine_texte(liste[0].origin), "local") << cle;
        }
    }
    // Comparing vectors checks order as well as content, so the table must iterate in byte order.
    EXPECT_EQ(cles, cles_attendues());
    EXPECT_EQ(regles, 99u);
    EXPECT_TRUE(autorite().denied.empty());
    EXPECT_TRUE(autorite().command_scopes.empty());
    EXPECT_TRUE(autorite().global_scopes.empty());
}

TEST(Capacites, DragCommandsHoldLocalTwiceThenBothPatternsSharingTheirCompiledForm) {
    const auto& table = autorite().allowed;
    // The repeated local entry is expected: duplicates are kept in the table, not merged, and
    // resolve returns both of them for a local call.
    const std::vector<std::string> attendu = {"local", "local", MOTIF_DOMAINE, MOTIF_SOUS_DOMAINES};
    for (const char* cle : {"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"}) {
        std::vector<std::string> origines;
        for (const auto& regle : table.at(cle)) origines.push_back(origine_texte(regle.origin));
        EXPECT_EQ(origines, attendu) << cle;
    }
    // Index 2 is the first remote rule, after the two local ones. std::get throws if that rule is
    // not a remote pattern.
    const auto& a = std::get<RemoteUrlPattern>(table.at("plugin:window|start_dragging")[2].origin);
    const auto& b = std::get<RemoteUrlPattern>(table.at("plugin:window|internal_toggle_maximize")[2].origin);
    // Compares addresses, not pattern text: both commands must point at the same compiled object,
    // so two equal but separately compiled patterns would fail.
    EXPECT_EQ(a.compiled.get(), b.compiled.get());
}

// A value-initialised origin stands for the program's own pages; it has no URL, which is why the
// trace text in AccessCheck prints local for it.
MessageOrigin locale() {
    return {};
}

MessageOrigin distante(const std::string& url) {
    auto analysee = webshell::Url::parse(url);
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. A URL that
    // fails to parse is recorded as a failure, and the caller still gets a remote origin, without
    // a URL.
    EXPECT_TRUE(analysee.has_value()) << url;
    return {MessageOrigin::Kind::Remote, analysee ? std::optional(*analysee) : std::nullopt};
}

// One call and its expected outcome; regles lists the origins of the returned rules as
// origine_texte() writes them, in table order.
struct Appel {
    std::string cle;
    std::string fenetre;
    std::string vue;
    MessageOrigin origine;
    std::vector<std::string> regles;  // empty: refused
};

TEST(Capacites, AccessCheck) {
    const std::string glisser = "plugin:window|start_dragging";
    const std::string maximiser = "plugin:window|internal_toggle_maximize";
    const std::string page = "https://" + DOMAINE + "/";
    // The refused rows each change one thing about an accepted call. Scheme and host must fit the
    // pattern, so http, a suffix after the domain, or evil glued to its front without a dot are
    // refused. Window labels and command keys match whole and case-sensitively, with no trimming:
    // principale2, Principale and a key with a leading space all fail.
    const Appel appels[] = {
        {glisser, "principale", "principale", locale(), {"local", "local"}},
        {maximiser, "principale", "principale", locale(), {"local", "local"}},
        {"plugin:window|title", "principale", "principale", locale(), {"local"}},
        {glisser, "principale", "principale", distante(page), {MOTIF_DOMAINE}},
        {maximiser, "principale", "principale", distante(page + "dossiers/12"), {MOTIF_DOMAINE}},
        {glisser, "principale", "principale", distante("https://app." + DOMAINE + "/"), {MOTIF_SOUS_DOMAINES}},
        {glisser, "principale", "principale", distante("https://a.b." + DOMAINE + "/x"), {MOTIF_SOUS_DOMAINES}},
        {glisser, "principale", "principale", distante(page + "page?q=1#haut"), {MOTIF_DOMAINE}},
        {glisser, "principale", "principale", distante(page + "?q=1"), {MOTIF_DOMAINE}},
        {glisser, "principale", "principale", distante(page + "#haut"), {MOTIF_DOMAINE}},
        // Web-view labels play no part: no rule has web-view patterns.
        {glisser, "principale", "autre", locale(), {"local", "local"}},
        {"plugin:window|title", "principale", "principale", distante(page), {}},
        {glisser, "principale", "principale", distante("http://" + DOMAINE + "/"), {}},
        {glisser, "principale", "principale", distante("https://" + DOMAINE + ".example.com/"), {}},
        {glisser, "principale", "principale", distante("https://" + DOMAINE + "x/"), {}},
        {glisser, "principale", "principale", distante("https://evil" + DOMAINE + "/"), {}},
        {glisser, "principale", "principale", distante("about:blank"), {}},
        {glisser, "principale", "principale", distante("blob:" + page + "0f6e"), {}},
        {glisser, "principale", "principale", distante("data:text/html,x"), {}},
        {glisser, "autre", "principale", locale(), {}},
        {glisser, "Principale", "principale", locale(), {}},
        {glisser, "principale2", "principale", locale(), {}},
        {"plugin:window|title", "autre", "autre", locale(), {}},
        {"plugin:Window|start_dragging", "principale", "principale", locale(), {}},
        {"plugin:window|Start_dragging", "principale", "principale", locale(), {}},
        {" plugin:window|start_dragging", "principale", "principale", locale(), {}},
        // What the shell's and the facilities' own page scripts call.
        {"plugin:webview|print", "principale", "principale", locale(), {}},
        {"plugin:dialog|confirm", "principale", "principale", locale(), {}},
        {"plugin:opener|open_url", "principale", "principale", distante(page), {}},
    };
    for (const Appel& appel : appels) {
        // Attaches the call to any failure inside this iteration, as the assertions themselves do
        // not say which row was running.
        SCOPED_TRACE(appel.cle + " from " + appel.fenetre + "/" + appel.vue + " " +
                     (appel.origine.url ? appel.origine.url->to_string() : "local"));
        const auto resultat = autorite().resolve(appel.cle, appel.fenetre, appel.vue, appel.origine);
        // A refusal is an empty result, so the row ends here, before the code below dereferences
        // it.
        if (appel.regles.empty()) {
            EXPECT_FALSE(resultat.has_value());
            continue;
        }
        ASSERT_TRUE(resultat.has_value());
        std::vector<std::string> regles;
        // The result holds just the rules that fit the origin: a local drag call gets two of the
        // four stored rules, a page on the domain gets one.
        for (const auto& regle : *resultat) regles.push_back(origine_texte(regle.origin));
        EXPECT_EQ(regles, appel.regles);
    }
    EXPECT_EQ(webshell::acl::refusal_text("plugin:window|title"), "Command plugin:window|title not allowed by ACL");
}

TEST(Capacites, FacilityCommandsAreRefusedToEveryPage) {
    // The two remote origins fit the two granted patterns, so a refusal here comes from the
    // command and not from an unknown host.
    const std::vector<MessageOrigin> origines = {locale(), distante("https://" + DOMAINE + "/"),
                                                 distante("https://app." + DOMAINE + "/")};
    std::size_t verifiees = 0;
    for (const auto& [nom, manifeste] : autorite().manifests) {
        // This is a prefix test, so any manifest whose name begins with core is left out, whatever
        // follows.
        if (nom.starts_with("core")) continue;
        for (const auto& [id, permission] : manifeste.permissions)
            for (const auto& commande : permission.commands.allow)
                for (const auto& origine : origines) {
                    EXPECT_FALSE(
                        autorite().resolve("plugin:" + nom + "|" + commande, "principale", "principale", origine))
                        << nom << " " << commande;
                    ++verifiees;
                }
    }
    // Without this count the test would pass with nothing checked if the manifests or their
    // allowed commands were empty.
    EXPECT_GT(verifiees, 0u);
}

TEST(Capacites, GrantNamingAMissingManifestFails) {
    // With no manifests at all, the first grant cannot be resolved, and the error must name what
    // was looked up. The ASSERT comes first because the error is read next.
    const auto table = velnaris::commandes_autorisees({}, DOMAINE);
    ASSERT_FALSE(table.has_value());
    EXPECT_NE(table.error().message.find("core"), std::string::npos);
}

}  // namespace
