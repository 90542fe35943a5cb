// quillbox-zip: the archiver engine run from a shell. Messages appear as they
// happen; the exit status is the run's code.
#include "archiver/run.h"

int main(int argc, char* argv[]) {
    return quillbox::archiver::RunArchiver(argc, argv, quillbox::archiver::MessageMode::Live);
}
