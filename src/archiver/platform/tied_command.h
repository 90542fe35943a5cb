// A shell command that does not outlive the process that started it.
#pragma once

#include <string>

namespace quillbox::archiver {

// Runs `command` with /bin/sh as std::system does and returns its status in
// the same form (-1 when it could not be started). When this process dies
// first, even by SIGKILL, the command and every process it started die too.
int RunTiedCommand(const std::string& command);

}  // namespace quillbox::archiver
