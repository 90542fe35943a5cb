// -e without -P: the person at the terminal chooses the password; a script
// or a pipeline keeps the built-in one and is told what that protects against.
// AES is only ever used with a password of the user's: the built-in one,
// which every copy of the runtime carries, would make it worthless.
#include "archiver/command/encryption_password.h"

#include <optional>
#include <string>

#include "archiver/command/options.h"
#include "archiver/prompt/password_prompt.h"
#include "archiver/report/messages.h"

namespace quillbox::archiver {

void SettleEncryptionPassword(RunSettings& settings, MessageStreams& messages) {
    if (!settings.builtin_password || !settings.password) return;
    if (settings.show_files_mode != ShowFilesMode::None) return;
    const bool aes = settings.aes_bits != 0;
    if (messages.message_mode == MessageMode::Live) {
        if (std::optional<std::string> typed = AskPasswordTwice(messages)) {
            ForgetPassword(settings);
            settings.password = std::move(*typed);
            if (settings.password->empty())
                FailRun(messages, ErrorCode::PARMS, "zero length password not allowed");
            return;
        }
    }
    if (aes) {
        ForgetPassword(settings);
        FailRun(messages, ErrorCode::PARMS,
                "--aes needs a password of your own: give it with -P, or run at a terminal "
                "to type it");
    }
    Warn(messages,
         "-e without -P uses the built-in password: anyone with a copy of the quillbox runtime ",
         "can read the entries it encrypts");
}

}  // namespace quillbox::archiver
