// Writes quillbox-zip's bash completion into the file named by its argument
// (run by the build).
#include <cstdio>
#include <fstream>

#include "cli/write_bash_completion/bash_completion.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::ofstream output(argv[1], std::ios::binary | std::ios::trunc);
    output << quillbox::cli::QuillboxZipBashCompletion();
    output.close();
    return output ? 0 : 1;
}
