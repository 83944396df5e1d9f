// A fresh directory under /tmp, removed with everything in it at the end of the test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velnaris::test {

struct DossierTemporaire {
    std::string chemin;

    DossierTemporaire() {
        std::string modele = "/tmp/velnaris-test-XXXXXX";
        // mkdtemp fills in the X's inside the buffer it is given, hence the local, writable
        // string.
        chemin = ::mkdtemp(modele.data());
    }
    ~DossierTemporaire() {
        std::error_code ignore;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(chemin, ignore);
    }
    // A copy would remove the directory while the first object still used it.
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;

    [[nodiscard]] std::string sous(const std::string& nom) const { return chemin + "/" + nom; }
    std::string fichier(const std::string& nom) const {
        // The temporary stream closes at the semicolon, so the byte is written before the path is
        // returned.
        std::ofstream(sous(nom)) << "x";
        return sous(nom);
    }
    std::string dossier(const std::string& nom) const {
        std::filesystem::create_directories(sous(nom));
        return sous(nom);
    }
};

}  // namespace velnaris::test
