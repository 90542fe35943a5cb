// The program's name in hints that show a command line.
#include "archiver/report/command_name.h"

#include <string_view>

namespace quillbox::archiver {

std::string CommandNameForHints(MessageMode mode, const std::vector<std::string>& arguments) {
    std::string_view command_word;
    if (!arguments.empty()) command_word = arguments.front();
    if (mode == MessageMode::Live) {
        const std::size_t slash = command_word.find_last_of('/');
        if (slash != std::string_view::npos) command_word.remove_prefix(slash + 1);
    }
    if (command_word.empty()) return "quillbox-zip";
    return std::string(command_word);
}

}  // namespace quillbox::archiver
