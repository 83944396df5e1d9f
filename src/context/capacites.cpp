#include "context/capacites.hpp"

#include "context/configuration.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velnaris {

namespace {

using webshell::acl::AccessRule;
using webshell::acl::CommandTable;
using webshell::acl::LabelPattern;
using webshell::acl::LocalOrigin;
using webshell::acl::ManifestMap;
using webshell::acl::RemoteUrlPattern;
using webshell::acl::RuleOrigin;

// A grant gives every command that its permissions allow to each of its origins, in order.
struct Octroi {
    std::vector<std::string_view> permissions;  // "manifest:identifier"
    std::vector<RuleOrigin> origines;
};

struct Commande {
    std::string_view manifeste;
    std::string nom;
};

std::pair<std::string_view, std::string_view> separer(std::string_view reference) {
    const auto deux_points = reference.rfind(':');
    if (deux_points == std::string_view::npos) return {{}, reference};
    return {reference.substr(0, deux_points), reference.substr(deux_points + 1)};
}

// Follows a permission or a set down to the commands it allows. A set member with a manifest
// prefix names a set of another manifest ("core:window:default"); a bare one names a
// permission of the same manifest.
webshell::Result<void> developper(const ManifestMap& manifestes, std::string_view nom_manifeste,
                                  std::string_view identifiant, std::vector<Commande>& commandes) {
    const auto m = manifestes.find(std::string(nom_manifeste));
    if (m == manifestes.end())
        return webshell::fail("unknown permission manifest \"" + std::string(nom_manifeste) + "\"");
    const auto& manifeste = m->second;

    const webshell::acl::PermissionSet* ensemble = nullptr;
    if (manifeste.default_set && manifeste.default_set->identifier == identifiant)
        ensemble = &*manifeste.default_set;
    else if (auto s = manifeste.permission_sets.find(std::string(identifiant)); s != manifeste.permission_sets.end())
        ensemble = &s->second;
    if (ensemble) {
        for (const std::string& membre : ensemble->permissions) {
            auto [autre, id] = separer(membre);
            auto fait = developper(manifestes, autre.empty() ? nom_manifeste : autre, id, commandes);
            if (!fait) return fait;
        }
        return {};
    }

    const auto p = manifeste.permissions.find(std::string(identifiant));
    if (p == manifeste.permissions.end())
        return webshell::fail("unknown permission \"" + std::string(nom_manifeste) + ":" + std::string(identifiant) +
                              "\"");
    for (const std::string& commande : p->second.commands.allow) commandes.push_back({m->first, commande});
    return {};
}

// "plugin:" + module + "|" + command, where a core module is named without its "core:".
std::string cle_commande(const Commande& commande) {
    std::string_view module = commande.manifeste;
    if (module.starts_with("core:")) module.remove_prefix(5);
    return "plugin:" + std::string(module) + "|" + commande.nom;
}

webshell::Result<RuleOrigin> origine_distante(std::string texte) {
    auto motif = webshell::UrlPattern::compile_for_acl(texte);
    if (!motif) return std::unexpected(motif.error());
    return RemoteUrlPattern{std::make_shared<const webshell::UrlPattern>(std::move(*motif)), std::move(texte)};
}

webshell::Result<void> accorder(const ManifestMap& manifestes, const Octroi& octroi, CommandTable& table) {
    std::vector<std::string> cles;
    for (std::string_view reference : octroi.permissions) {
        auto [manifeste, id] = separer(reference);
        std::vector<Commande> commandes;
        auto fait = developper(manifestes, manifeste, id, commandes);
        if (!fait) return fait;
        for (const Commande& c : commandes) {
            std::string cle = cle_commande(c);
            if (std::find(cles.begin(), cles.end(), cle) == cles.end()) cles.push_back(std::move(cle));
        }
    }
    for (const std::string& cle : cles) {
        auto& regles = table[cle];
        for (const RuleOrigin& origine : octroi.origines)
            regles.push_back(AccessRule{origine, {LabelPattern{std::string(LIBELLE_PRINCIPALE)}}, {}, std::nullopt});
    }
    return {};
}

}  // namespace

webshell::Result<CommandTable> commandes_autorisees(const ManifestMap& manifestes, std::string_view domaine) {
    auto domaine_meme = origine_distante("https://" + std::string(domaine) + "/*");
    if (!domaine_meme) return std::unexpected(domaine_meme.error());
    auto sous_domaines = origine_distante("https://*." + std::string(domaine) + "/*");
    if (!sous_domaines) return std::unexpected(sous_domaines.error());

    // The start-up screen gets the core modules' defaults and may drag the window; the
    // service's pages may only drag the window and toggle it maximised, which is what the
    // shell's drag regions send.
    const Octroi octrois[] = {
        {{"core:default", "core:window:allow-start-dragging"}, {LocalOrigin{}}},
        {{"core:window:allow-start-dragging", "core:window:allow-internal-toggle-maximize"},
         {LocalOrigin{}, *domaine_meme, *sous_domaines}},
    };

    CommandTable table;
    for (const Octroi& octroi : octrois) {
        auto fait = accorder(manifestes, octroi, table);
        if (!fait) return std::unexpected(fait.error());
    }
    return table;
}

}  // namespace velnaris
