// How a message that shows a command line names the program: as the person
// or the script that started the run would type it again.
#pragma once

#include <string>
#include <vector>

#include "archiver/report/report_state.h"

namespace quillbox::archiver {

// The name for the command word, element 0 of the run's argument vector: a run
// from a shell (live messages) is named by the command word's last path
// component, so /usr/local/bin/quillbox-zip shows as quillbox-zip; a script's
// call (captured messages) by the command word itself, the Tcl command as the
// script wrote it (quillbox::makeZIP, or
// quillbox::makeZIPInBackground with its callback). Without a word: "quillbox-zip".
std::string CommandNameForHints(MessageMode mode, const std::vector<std::string>& arguments);

}  // namespace quillbox::archiver
