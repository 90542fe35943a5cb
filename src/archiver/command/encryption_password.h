// The password of -e without -P: typed at the terminal, or the built-in one.
#pragma once

#include "archiver/run_state.h"

namespace quillbox::archiver {

// When the run's password is the built-in one that -e set: a live run whose
// standard input is a terminal asks for a password twice and uses it (an
// empty or a mistyped one fails the run); every other run keeps the built-in
// password and warns that its entries can be read by anyone who has a copy of
// the runtime; with --aes such a run fails instead, as AES never uses the
// built-in password. A run that only lists (-sf, -su, -sU) encrypts nothing and is
// left alone.
void SettleEncryptionPassword(RunSettings& settings, MessageStreams& messages);

}  // namespace quillbox::archiver
