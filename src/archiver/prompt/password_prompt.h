// Asking the person at the terminal for the encryption password.
#pragma once

#include <optional>
#include <string>

#include "archiver/report/report_state.h"

namespace quillbox::archiver {

// When standard input is a terminal, asks on the controlling terminal
// (/dev/tty, never the message stream) for a password and then for it again,
// without echo, and returns what was typed; the terminal's settings are put
// back however the prompt ends. Fails the run with PARMS when the two answers
// differ ("passwords did not match") and with ABORT on an interrupt. Returns
// none when there is no terminal to ask.
std::optional<std::string> AskPasswordTwice(MessageStreams& messages);

}  // namespace quillbox::archiver
