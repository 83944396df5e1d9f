// Placeholder: writes an empty translation unit until the embedder lands.
#include <fstream>
#include <string>
int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--out") std::ofstream(argv[i + 1]) << "// no embedded files yet\n";
    return 0;
}
