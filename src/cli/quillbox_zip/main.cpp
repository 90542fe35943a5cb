// quillbox-zip: the archiver engine run from a shell. Messages appear as they
// happen; the exit status is the run's code.
#include <unistd.h>

#include "archiver/command/screens.h"
#include "archiver/run.h"

int main(int argc, char* argv[]) {
    // Alone at a terminal the program shows how to use it (as -h does); in a
    // pipeline a bare command line compresses standard input to standard output.
    if (argc == 1 && isatty(STDOUT_FILENO)) {
        quillbox::archiver::ShowHelp();
        return 0;
    }
    return quillbox::archiver::RunArchiver(argc, argv, quillbox::archiver::MessageMode::Live);
}
