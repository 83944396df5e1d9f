/*
 * Hands files to the page and checks the exact scripts that carry them. Paths enter a queue; the
 * first finished load of the service page empties it, and once the page is ready later arrivals
 * start a delivery thread. Each accepted file travels Base64-encoded in a script of its own, and a
 * closing script names the refused ones. The tests read those scripts back from the harness to
 * check size limits, order, content and memory use. The states PagePrete, EnAttente and Remise
 * link queue and delivery.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include "context/configuration.hpp"
#include "shell/remise.hpp"
#include "unit/appli_remise.hpp"
#include "unit/dossier_temporaire.hpp"

namespace velnaris {
namespace {

using test::AppliRemise;
using test::DossierTemporaire;
using test::Fenetre;
using test::OptionsAppli;

constexpr std::uint64_t MIO = 1024 * 1024;
// Fixed beginning of each hand-over script. It looks for the page function up to 240 times, 250 ms
// apart, which gives a page still starting about a minute (239 pauses, 59.75 s) before it gives
// up.
constexpr std::string_view DEBUT =
    "(function(l,t){var n=0;var f=function(){if(window.velnarisOuvrirFichiers){"
    "window.velnarisOuvrirFichiers(l,t);}else if(++n<240){setTimeout(f,250);}};f();})(";

// One call of the page function as a hand-over script carries it.
struct Appel {
    struct Fichier {
        std::string nom;
        std::string base64;
    };
    // First argument of the page function: the files handed over, at most one per script.
    std::vector<Fichier> l;
    // Second argument: the names of refused files, some followed by a reason.
    std::vector<std::string> t;
};

// Reads a script back; the Base64 text is cut out before the JSON is parsed, so that
// files of tens of MiB stay cheap to check. Fails the test when the text is not compact.
Appel lire_appel(const std::string& script) {
    Appel appel;
    EXPECT_TRUE(script.starts_with(DEBUT)) << script.substr(0, 200);
    EXPECT_TRUE(script.ends_with(");"));
    // What remains between the fixed beginning and the closing ");" is the two arguments, for
    // example [{"base64":"YWJj","nom":"document"}],[].
    std::string milieu = script.substr(DEBUT.size(), script.size() - DEBUT.size() - 2);
    std::string base64;
    // Relies on base64 being the first key of the object. With another order nothing would be cut
    // out and the returned content would stay empty.
    constexpr std::string_view ouverture = "[{\"base64\":\"";
    if (milieu.starts_with(ouverture)) {
        // Base64 text contains no double quote, so the next one ends the value; erasing what lies
        // between leaves an empty string and valid JSON.
        const auto fin = milieu.find('"', ouverture.size());
        base64 = milieu.substr(ouverture.size(), fin - ouverture.size());
        milieu.erase(ouverture.size(), fin - ouverture.size());
    }
    const auto listes = nlohmann::json::parse("[" + milieu + "]");
    // The brackets make one array of the two arguments. Writing it out again must give the same
    // text, which fails on stray spaces and also on keys out of alphabetical order, since
    // nlohmann's default object sorts them.
    EXPECT_EQ(listes.dump(), "[" + milieu + "]") << "not compact JSON";
    for (const auto& f : listes.at(0)) appel.l.push_back({f.at("nom").get<std::string>(), base64});
    // Only one Base64 text was cut out above, so a second file in the same script would be given
    // the wrong content; this check guards that assumption.
    EXPECT_LE(appel.l.size(), 1u);
    appel.t = listes.at(1).get<std::vector<std::string>>();
    return appel;
}

// Keeps the order in which the scripts were evaluated, which the tests compare with the order of
// the batch.
std::vector<Appel> appels(const AppliRemise& appli) {
    std::vector<Appel> out;
    for (const auto& script : appli.args_de("eval")) out.push_back(lire_appel(script));
    return out;
}

std::string creer(const DossierTemporaire& dossier, const std::string& nom, std::uint64_t taille) {
    const std::string chemin = dossier.sous(nom);
    const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT can only be used in a function that
    // returns nothing.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(taille)), 0);  // sparse: no disk, reads as zeros
    ::close(fd);
    return chemin;
}

std::string ecrire(const DossierTemporaire& dossier, const std::string& nom, const std::string& contenu) {
    // The temporary stream is closed at the end of the statement, so the content is complete
    // before the path is handed out.
    std::ofstream(dossier.sous(nom), std::ios::binary) << contenu;
    return dossier.sous(nom);
}

std::size_t longueur_base64(std::uint64_t octets) {
    // Padded Base64 uses four characters for each started group of three bytes: 0 bytes give 0, 1
    // gives 4 and 5 give 8.
    return (octets + 2) / 3 * 4;
}

// What bringing the window forward looks like in the harness, in order; a delivery does it once,
// before its first script.
const std::vector<std::string> EN_AVANT = {"unminimize", "show", "focus"};

struct Lot {
    const char* titre;
    std::vector<std::pair<std::string, std::uint64_t>> fichiers;  // created before the batch
    std::vector<std::string> lot;                                 // names, in the batch's order
    std::vector<std::pair<std::string, std::uint64_t>> remis;     // name, size handed over
    std::vector<std::string> refuses;
};

TEST(TransmettreFichiers, BatchLimitsAndRefusedNames) {
    // Sizes add up over accepted files only. 40 + 20 MiB fills the batch exactly, so one more byte
    // is refused while an empty file still fits. In the next case 30 + 35 would pass 60 MiB and is
    // refused, but 30 + 25 is accepted after it. A file listed twice is sent twice, and a missing
    // one is reported by name.
    const std::vector<Lot> lots = {
        {"exactly the file limit", {{"a.pdf", TAILLE_MAX_FICHIER}}, {"a.pdf"}, {{"a.pdf", TAILLE_MAX_FICHIER}}, {}},
        {"one byte over the file limit", {{"b.pdf", TAILLE_MAX_FICHIER + 1}}, {"b.pdf"}, {}, {"b.pdf"}},
        {"exactly the batch limit, then an empty file",
         {{"a.pdf", 40 * MIO}, {"b.pdf", 20 * MIO}, {"c.pdf", 1}, {"d.pdf", 0}},
         {"a.pdf", "b.pdf", "c.pdf", "d.pdf"},
         {{"a.pdf", 40 * MIO}, {"b.pdf", 20 * MIO}, {"d.pdf", 0}},
         {"c.pdf"}},
        {"a refused file does not stop the batch",
         {{"a.pdf", 30 * MIO}, {"b.pdf", 35 * MIO}, {"c.pdf", 25 * MIO}},
         {"a.pdf", "b.pdf", "c.pdf"},
         {{"a.pdf", 30 * MIO}, {"c.pdf", 25 * MIO}},
         {"b.pdf"}},
        {"the same file twice", {{"x.txt", 5}}, {"x.txt", "x.txt"}, {{"x.txt", 5}, {"x.txt", 5}}, {}},
        {"every file refused",
         {{"b.pdf", TAILLE_MAX_FICHIER + 1}},
         {"absent.pdf", "b.pdf"},
         {},
         {"absent.pdf", "b.pdf"}},
        {"an empty batch", {}, {}, {}, {}},
    };
    for (const auto& cas : lots) {
        SCOPED_TRACE(cas.titre);
        AppliRemise appli;
        DossierTemporaire dossier;
        // absent.pdf is in a batch but not in this list, so its path leads to nothing.
        for (const auto& [nom, taille] : cas.fichiers) creer(dossier, nom, taille);
        std::vector<std::string> lot;
        for (const auto& nom : cas.lot) lot.push_back(dossier.sous(nom));

        transmettre_fichiers(appli.app, lot);
        appli.harness.run_pending();

        const auto ops = appli.ops();
        // Must stop the test here if it fails: the next line takes the first three elements
        // without checking.
        ASSERT_GE(ops.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 3), EN_AVANT);
        const auto recus = appels(appli);
        // A closing call follows when something was refused, or when nothing was handed over at
        // all, so an empty batch still reaches the page once with two empty lists.
        const bool appel_final = !cas.refuses.empty() || cas.remis.empty();
        ASSERT_EQ(recus.size(), cas.remis.size() + (appel_final ? 1 : 0));
        for (std::size_t i = 0; i < cas.remis.size(); ++i) {
            ASSERT_EQ(recus[i].l.size(), 1u);
            EXPECT_EQ(recus[i].l[0].nom, cas.remis[i].first);
            // Comparing lengths is enough here and avoids decoding tens of MiB; the content itself
            // is checked in the next test.
            EXPECT_EQ(recus[i].l[0].base64.size(), longueur_base64(cas.remis[i].second));
            EXPECT_TRUE(recus[i].t.empty());
        }
        if (appel_final) {
            EXPECT_TRUE(recus.back().l.empty());
            EXPECT_EQ(recus.back().t, cas.refuses);
        }
    }
}

TEST(TransmettreFichiers, ScriptTextAndContentByteForByte) {
    AppliRemise appli;
    DossierTemporaire dossier;
    // Random bytes include zeros and values that are not text, and 100,000 is one more than a
    // multiple of three, so the padding at the end is exercised too.
    std::string octets(100'000, '\0');
    randombytes_buf(octets.data(), octets.size());
    const auto petit = ecrire(dossier, "été \"1\".txt", "hello");
    const auto gros = ecrire(dossier, "données.bin", octets);
    // These bytes are not valid UTF-8 and could not go into JSON; the file is still sent, under
    // the name "document".
    const auto sans_nom = ecrire(dossier, "\xff\xfe.pdf", "abc");

    transmettre_fichiers(appli.app, {petit, gros, sans_nom});
    appli.harness.run_pending();

    const auto scripts = appli.args_de("eval");
    ASSERT_EQ(scripts.size(), 3u);
    // Quotes in the name are escaped while accented letters stay as plain UTF-8, and "hello"
    // becomes aGVsbG8=.
    EXPECT_EQ(
        scripts[0],
        "(function(l,t){var n=0;var f=function(){if(window.velnarisOuvrirFichiers){window.velnarisOuvrirFichiers(l,"
        "t);}else if(++n<240){setTimeout(f,250);}};f();})([{\"base64\":\"aGVsbG8=\",\"nom\":\"été \\\"1\\\".txt\"}],"
        "[]);");
    const auto donnees = lire_appel(scripts[1]);
    ASSERT_EQ(donnees.l.size(), 1u);
    // One byte of spare room, so content that is one byte too long still decodes and shows up in
    // the comparison.
    std::string decode(octets.size() + 1, '\0');
    std::size_t longueur = 0;
    // With no end pointer given, libsodium also fails on characters left over after the Base64
    // text, so success means the whole text was valid.
    ASSERT_EQ(
        sodium_base642bin(reinterpret_cast<unsigned char*>(decode.data()), decode.size(), donnees.l[0].base64.data(),
                          donnees.l[0].base64.size(), nullptr, &longueur, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    decode.resize(longueur);
    // Compared inside EXPECT_TRUE so that a failure does not print 100,000 random bytes twice.
    EXPECT_TRUE(decode == octets);
    EXPECT_EQ(donnees.l[0].nom, "données.bin");
    const auto document = lire_appel(scripts[2]);
    ASSERT_EQ(document.l.size(), 1u);
    EXPECT_EQ(document.l[0].nom, "document");
    EXPECT_EQ(document.l[0].base64, "YWJj");
}

TEST(TransmettreFichiers, NoMainWindowDropsTheBatch) {
    AppliRemise appli({.fenetre = Fenetre::Absente});
    DossierTemporaire dossier;
    transmettre_fichiers(appli.app, {ecrire(dossier, "a.txt", "a")});
    // Not even an attempt to bring a window forward is made.
    EXPECT_TRUE(appli.harness.requests().empty());
}

// The superuser reads any file, so the unreadable file is read by a child (forked before any
// thread exists) that has given up those rights: the file's status still reads, since its
// folder is searchable, but opening it is refused.
TEST(TransmettreFichiersDeathTest, UnreadableFileCountsTowardTheBatch) {
    DossierTemporaire dossier;
    ::chmod(dossier.chemin.c_str(), 0755);
    // 35 MiB that can't be read still count toward the 60 MiB of the batch, so the 30 MiB file
    // after it is refused although it would fit alone.
    const auto illisible = creer(dossier, "verrouille.docx", 35 * MIO);
    const auto suivant = creer(dossier, "suivant.pdf", 30 * MIO);
    ::chmod(illisible.c_str(), 0);
    auto sans_droits = [&] {
        AppliRemise appli;
        // The group goes first: once the user id is given up, the process no longer has the right
        // to change its group. Exit code 2 separates a failed set-up from a wrong result, which is
        // 1.
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            std::_Exit(2);
        transmettre_fichiers(appli.app, {illisible, suivant});
        appli.harness.run_pending();
        const auto recus = appels(appli);
        const std::vector<std::string> attendus = {
            "verrouille.docx (illisible : fermez-le dans Word ou vérifiez vos droits)", "suivant.pdf"};
        // The child can only report through its exit code. _Exit ends it at once, without running
        // destructors or exit handlers inherited from the parent.
        std::_Exit(recus.size() == 1 && recus[0].l.empty() && recus[0].t == attendus ? 0 : 1);
    };
    EXPECT_EXIT(sans_droits(), ::testing::ExitedWithCode(0), "");
}

// ---- What the path names by the time of the read -----------------------------------------

std::string site(const std::string& reste = "") {
    return "https://" + std::string(DOMAINE_SERVICE) + "/" + reste;
}

// Peak resident memory of this process in KiB, as Linux reports it. stol skips the spaces after
// the six characters of "VmHWM:" and stops before the unit. Returns 0 when the line is not found.
long pic_kib() {
    std::ifstream statut("/proc/self/status");
    std::string ligne;
    while (std::getline(statut, ligne))
        if (ligne.starts_with("VmHWM:")) return std::stol(ligne.substr(6));
    return 0;
}

long remettre_pic() {
    // On Linux, writing 5 here resets the peak to the current resident size; otherwise memory used
    // by earlier tests would hide any growth measured afterwards.
    std::ofstream("/proc/self/clear_refs") << "5";
    return pic_kib();
}

// The two ways a queue gets delivered: from the page load, on the loop's own thread, or on a
// separate thread once the page is ready.
enum class Declencheur { ChargementDeLaPage, FilDeRemise };

// Files that passed the arrival check and were then swapped: a /proc file that says 0 bytes
// and never ends, a device, pipes with and without a writer. None may block the thread that
// reads them (the loop's, at the first page load) or grow memory past one file's script.
TEST(TransmettreFichiers, PathsSwappedBeforeTheReadAreRefusedWithoutBlockingOrGrowing) {
    for (const auto declencheur : {Declencheur::ChargementDeLaPage, Declencheur::FilDeRemise}) {
        SCOPED_TRACE(declencheur == Declencheur::ChargementDeLaPage ? "page load" : "delivery thread");
        DossierTemporaire dossier;
        std::vector<std::string> lot;
        for (const char* nom : {"pagemap.pdf", "zero.pdf", "tube.pdf", "tube-ouvert.pdf"})
            lot.push_back(ecrire(dossier, nom, "%PDF"));
        lot.push_back(ecrire(dossier, "suite.txt", "suite"));
        AppliRemise appli;
        // The page-load variant queues the files while they are still ordinary ones. The other
        // variant queues after the swap, because queueing starts the thread and it could otherwise
        // read the originals.
        if (declencheur == Declencheur::ChargementDeLaPage) mettre_en_attente(appli.app, lot);

        for (const auto& [nom, cible] : {std::pair{"pagemap.pdf", "/proc/self/pagemap"}, {"zero.pdf", "/dev/zero"}}) {
            ::unlink(dossier.sous(nom).c_str());
            ASSERT_EQ(::symlink(cible, dossier.sous(nom).c_str()), 0);
        }
        for (const char* nom : {"tube.pdf", "tube-ouvert.pdf"}) {
            ::unlink(dossier.sous(nom).c_str());
            ASSERT_EQ(::mkfifo(dossier.sous(nom).c_str(), 0600), 0);
        }
        // A writer that never writes: a read would wait for it for good.
        const int ecrivain = ::open(dossier.sous("tube-ouvert.pdf").c_str(), O_RDWR);
        // Opening a pipe for reading and writing returns at once on Linux, without a peer. While
        // this descriptor stays open the pipe has a writer, so a reader gets no end of file.
        ASSERT_GE(ecrivain, 0);

        const long avant = remettre_pic();
        if (declencheur == Declencheur::ChargementDeLaPage) {
            appli.harness.page_load("principale", site(), webshell::PageLoadEvent::Finished);
        } else {
            // Set by hand so that the queueing below starts the delivery thread without a page
            // load.
            webshell::app_state<PagePrete>(appli.app).valeur = true;
            mettre_en_attente(appli.app, lot);
        }
        // Two scripts are expected: the one good file, then the list of refusals. The time limit
        // turns a delivery thread stuck on a pipe into a failure instead of a hang.
        ASSERT_TRUE(appli.harness.wait_until([&] { return appels(appli).size() == 2; }, std::chrono::seconds(10)));
        const long pic = pic_kib() - avant;
        ::close(ecrivain);

        const auto recus = appels(appli);
        // The good file was last in the batch, so its arrival shows that the four bad paths before
        // it did not stop the delivery.
        ASSERT_EQ(recus[0].l.size(), 1u);
        EXPECT_EQ(recus[0].l[0].nom, "suite.txt");
        const std::string illisible(SUFFIXE_ILLISIBLE);
        ASSERT_EQ(recus[1].t.size(), 4u);
        // Past the limit, or refused by the kernel for a read that is not whole entries.
        EXPECT_TRUE(recus[1].t[0] == "pagemap.pdf" || recus[1].t[0] == "pagemap.pdf" + illisible) << recus[1].t[0];
        EXPECT_EQ(
            std::vector(recus[1].t.begin() + 1, recus[1].t.end()),
            (std::vector<std::string>{"zero.pdf" + illisible, "tube.pdf" + illisible, "tube-ouvert.pdf" + illisible}));
        // /proc/self/pagemap is read up to the limit, as one file's script at most.
        EXPECT_LT(pic, static_cast<long>(2 * TAILLE_MAX_FICHIER / 1024)) << "peak above the start, KiB";
    }
}

std::vector<std::string> noms_remis(const AppliRemise& appli) {
    std::vector<std::string> out;
    for (const auto& appel : appels(appli))
        for (const auto& f : appel.l) out.push_back(f.nom);
    return out;
}

// The second file does not exist yet while the page evaluates the first one's script: it is
// handed over whole only if it is opened after that evaluation has finished.
TEST(RemiseFile, TheNextFileIsReadOnlyOnceThePageHasEvaluatedTheLast) {
    for (const auto declencheur : {Declencheur::ChargementDeLaPage, Declencheur::FilDeRemise}) {
        SCOPED_TRACE(declencheur == Declencheur::ChargementDeLaPage ? "page load" : "delivery thread");
        DossierTemporaire dossier;
        const std::vector<std::string> lot = {ecrire(dossier, "a.txt", "premier"), dossier.sous("b.txt")};
        AppliRemise appli;
        // From here on the harness keeps back the completion of each script, as if the page were
        // still busy evaluating it.
        appli.harness.hold_script_completions(true);
        if (declencheur == Declencheur::ChargementDeLaPage) {
            mettre_en_attente(appli.app, lot);
            appli.harness.page_load("principale", site(), webshell::PageLoadEvent::Finished);
        } else {
            appli.harness.page_load("principale", site(), webshell::PageLoadEvent::Finished);
            mettre_en_attente(appli.app, lot);
        }
        ASSERT_TRUE(appli.harness.wait_until([&] { return appels(appli).size() == 1; }, std::chrono::seconds(3)));
        // A condition that is never true simply serves the loop for 300 ms, time enough for a
        // script sent too early to appear.
        appli.harness.wait_until([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(appels(appli).size(), 1u) << "the next script went before the page had the last";
        ecrire(dossier, "b.txt", "second");

        // Exactly one completion was being held, so no second script had been sent in the
        // meantime.
        EXPECT_EQ(appli.harness.complete_held_scripts(), 1u);
        ASSERT_TRUE(appli.harness.wait_until([&] { return appels(appli).size() == 2; }, std::chrono::seconds(3)));
        EXPECT_EQ(appli.harness.complete_held_scripts(), 1u);
        appli.harness.run_pending();

        const auto recus = appels(appli);
        ASSERT_EQ(recus.size(), 2u) << "every file went through: no closing call";
        EXPECT_EQ(noms_remis(appli), (std::vector<std::string>{"a.txt", "b.txt"}));
        // "second" in Base64: the content written after the first script was sent, which proves
        // that the file was opened late.
        EXPECT_EQ(recus[1].l[0].base64, "c2Vjb25k");
    }
}

// ---- The queue and its triggers --------------------------------------------------------

TEST(RemiseFile, QueuedBeforeThePageIsReadyGoAtTheFirstMatchingLoadAtOnce) {
    DossierTemporaire dossier;
    const auto a = ecrire(dossier, "a.pdf", "a");
    const auto b = ecrire(dossier, "b.pdf", "b");
    AppliRemise appli({.en_attente = {a}});
    mettre_en_attente(appli.app, {b});
    // Without a ready page no delivery may be under way; the flag staying down lets the later load
    // take charge of the queue.
    EXPECT_FALSE(webshell::app_state<Remise>(appli.app).valeur);
    // The start of a load is not enough: the page's function may not exist yet, so the queue must
    // stay untouched.
    appli.harness.page_load("principale", site("dossiers"), webshell::PageLoadEvent::Started);
    EXPECT_TRUE(appli.harness.requests().empty());

    appli.harness.page_load("principale", site("dossiers"), webshell::PageLoadEvent::Finished);
    appli.harness.run_pending();

    EXPECT_TRUE(webshell::app_state<PagePrete>(appli.app).valeur);
    // The window comes forward once for the whole queue, and a garbage collection follows each
    // file's script.
    EXPECT_EQ(appli.ops(), (std::vector<std::string>{"unminimize", "show", "focus", "eval", "collect_garbage", "eval",
                                                     "collect_garbage"}));
    EXPECT_EQ(noms_remis(appli), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_TRUE(webshell::app_state<EnAttente>(appli.app).chemins.lock()->empty());
    EXPECT_FALSE(webshell::app_state<Remise>(appli.app).valeur);
}

TEST(RemiseFile, OnlyTheServiceHostAndPortMakeThePageReady) {
    const std::string domaine(DOMAINE_SERVICE);
    // Stricter than the navigation rule: www and other ports are refused here. The scheme's
    // default port must match, so https with :443 is the plain address, whereas http with :443 is
    // another port.
    const std::vector<std::pair<std::string, bool>> pages = {
        {"https://" + domaine + "/", true},         {"http://" + domaine + "/accueil?x=1#y", true},
        {"https://" + domaine + ":443/", true},     {"https://www." + domaine + "/", false},
        {"https://" + domaine + ":8443/", false},   {"http://" + domaine + ":443/", false},
        {"velnaris://localhost/index.html", false}, {"about:blank", false},
    };
    for (const auto& [url, prete] : pages) {
        SCOPED_TRACE(url);
        DossierTemporaire dossier;
        AppliRemise appli({.en_attente = {ecrire(dossier, "a.pdf", "a")}});
        appli.harness.page_load("principale", url, webshell::PageLoadEvent::Finished);
        appli.harness.run_pending();
        EXPECT_EQ(webshell::app_state<PagePrete>(appli.app).valeur, prete);
        // On any other page the files stay queued for a later load instead of being lost or shown
        // to it.
        EXPECT_EQ(webshell::app_state<EnAttente>(appli.app).chemins.lock()->empty(), prete);
        EXPECT_EQ(noms_remis(appli).size(), prete ? 1u : 0u);
    }
}

TEST(RemiseFile, ArrivalsCloseTogetherTravelInOneBatch) {
    DossierTemporaire dossier;
    AppliRemise appli;
    appli.harness.page_load("principale", site(), webshell::PageLoadEvent::Finished);
    mettre_en_attente(appli.app, {ecrire(dossier, "a.pdf", "a")});
    // The raised flag means a delivery is already scheduled; an arrival that sees it only joins
    // the queue and starts no second thread.
    EXPECT_TRUE(webshell::app_state<Remise>(appli.app).valeur);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mettre_en_attente(appli.app, {ecrire(dossier, "b.pdf", "b")});

    ASSERT_TRUE(appli.harness.wait_until([&] { return noms_remis(appli).size() == 2; }, std::chrono::seconds(3)));
    // Long enough for a second thread, had one been started, to have shown itself.
    appli.harness.wait_until([] { return false; }, std::chrono::milliseconds(900));
    // One single group of unminimize, show and focus shows that both files went in the same batch.
    EXPECT_EQ(appli.ops(), (std::vector<std::string>{"unminimize", "show", "focus", "eval", "collect_garbage", "eval",
                                                     "collect_garbage"}));
    EXPECT_EQ(noms_remis(appli), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_FALSE(webshell::app_state<Remise>(appli.app).valeur);
}

TEST(RemiseFile, ConcurrentArrivalsAreEachHandedOverOnce) {
    DossierTemporaire dossier;
    AppliRemise appli;
    appli.harness.page_load("principale", site(), webshell::PageLoadEvent::Finished);
    std::vector<std::string> attendus;
    std::vector<std::thread> arrivees;
    for (int fil = 0; fil < 4; ++fil) {
        std::vector<std::string> chemins;
        for (int i = 0; i < 5; ++i) {
            const std::string nom = "f" + std::to_string(fil) + "-" + std::to_string(i) + ".txt";
            chemins.push_back(ecrire(dossier, nom, nom));
            attendus.push_back(nom);
        }
        // The paths are captured by value because the vector belongs to one turn of the loop and
        // is gone before the thread ends.
        arrivees.emplace_back([&appli, chemins] {
            for (const auto& c : chemins) mettre_en_attente(appli.app, {c});
        });
    }
    for (auto& a : arrivees) a.join();

    // At least, not exactly, 20: a file delivered twice must not make the wait fail, but show up
    // in the comparison below.
    ASSERT_TRUE(
        appli.harness.wait_until([&] { return noms_remis(appli).size() >= attendus.size(); }, std::chrono::seconds(3)));
    // Waits for the delivery to lower its flag before the names are read.
    ASSERT_TRUE(appli.harness.wait_until([&] { return !webshell::app_state<Remise>(appli.app).valeur; }));
    auto remis = noms_remis(appli);
    // Batches from four threads mix in no fixed order, so only the set of names and their number
    // can be compared.
    std::ranges::sort(remis);
    std::ranges::sort(attendus);
    EXPECT_EQ(remis, attendus);
}

TEST(RemiseFile, DeliveryFindingTheQueueEmptyStillCallsThePageOnce) {
    AppliRemise appli;
    // Raised by hand, as scheduling a delivery would have done, because fil_remise is called
    // directly and on this thread.
    webshell::app_state<Remise>(appli.app).valeur = true;
    fil_remise(appli.app);
    EXPECT_FALSE(webshell::app_state<Remise>(appli.app).valeur);
    // No garbage collection here: it follows a file's script, and this closing call carries none.
    EXPECT_EQ(appli.ops(), (std::vector<std::string>{"unminimize", "show", "focus", "eval"}));
    const auto recus = appels(appli);
    ASSERT_EQ(recus.size(), 1u);
    EXPECT_TRUE(recus[0].l.empty() && recus[0].t.empty());
}

TEST(RemiseSecondeInstance, FilesAreQueuedWindowComesForwardOnlyWithout) {
    DossierTemporaire dossier;
    const auto fichier = ecrire(dossier, "a.pdf", "a");
    ecrire(dossier, "programme.exe", "MZ");
    struct Cas {
        std::vector<std::string> args;
        std::string cwd;
        std::vector<std::string> file;
        std::vector<std::string> ops;
    };
    // The first argument is the program's name. Relative names are resolved against the second
    // instance's folder, while options and files of a type not accepted are ignored. With a file
    // queued the window is left alone for now, since the delivery brings it forward; with none it
    // comes forward at once.
    const std::vector<Cas> cas = {
        {{"Velnaris", "a.pdf"}, dossier.chemin, {fichier}, {}},
        {{"Velnaris", fichier, "--x"}, "", {fichier}, {}},
        {{"Velnaris", "programme.exe"}, dossier.chemin, {}, EN_AVANT},
        {{""}, "", {}, EN_AVANT},
    };
    for (const auto& c : cas) {
        AppliRemise appli;
        sur_seconde_instance(appli.app, c.args, c.cwd);
        EXPECT_EQ(*webshell::app_state<EnAttente>(appli.app).chemins.lock(), c.file);
        EXPECT_EQ(appli.ops(), c.ops);
    }
    AppliRemise sans_fenetre({.fenetre = Fenetre::Absente});
    // With neither a file nor a window the call must do nothing, and in particular not fail.
    sur_seconde_instance(sans_fenetre.app, {"Velnaris"}, "");
    EXPECT_TRUE(sans_fenetre.harness.requests().empty());
}

}  // namespace
}  // namespace velnaris
