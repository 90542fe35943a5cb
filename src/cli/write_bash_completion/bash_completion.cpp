/*
 * Builds quillbox-zip's bash completion script as one string from the archiver's option table.
 * Each table row gives its spellings: every spelling joins the list of options, and spellings of
 * rows that take a value also go into either the list followed by file names or the list followed
 * by a count. Those two lists become case patterns on the previous word, after a fixed --aes-bits
 * branch; failing all of them, the current word completes from the options or from file names.
 */
#include "cli/write_bash_completion/bash_completion.h"

#include <vector>

#include "archiver/command/options.h"

namespace quillbox::cli {
namespace {

using archiver::kOptionRowCount;
using archiver::kOptionTable;
using archiver::OptionRow;
using archiver::ValueKind;

// The spellings of `row` on the command line: "-s" and "--long", where it has them.
std::vector<std::string> Spellings(const OptionRow& row) {
    std::vector<std::string> words;
    // An empty short_name or long_name means the row lacks that spelling; a row with both gives
    // two words, the short one first.
    if (row.short_name[0] != '\0') words.push_back(std::string("-") + row.short_name);
    if (row.long_name[0] != '\0') words.push_back(std::string("--") + row.long_name);
    return words;
}

// The separator goes only between words, so {"a", "b"} with "|" gives "a|b" and an empty list
// gives an empty string.
std::string Joined(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += separator;
        text += word;
    }
    return text;
}

}  // namespace

std::string QuillboxZipBashCompletion() {
    std::vector<std::string> options;
    std::vector<std::string> taking_values;
    std::vector<std::string> taking_counts;  // a number, never a file name
    for (int i = 0; i < kOptionRowCount; ++i) {
        const OptionRow& row = kOptionTable[i];
        // A kOptThreads row counts as taking a number whatever its value kind, so the script
        // offers nothing after it.
        const bool count = row.id == static_cast<std::uint64_t>(archiver::kOptThreads) ||
                           row.value_kind == ValueKind::Number;
        for (const std::string& word : Spellings(row)) {
            options.push_back(word);
            // Rows that take no value are only added to the options list.
            if (row.value_kind != ValueKind::None) {
                (count ? taking_counts : taking_values).push_back(word);
            }
        }
    }
    // Glob characters in a case pattern must be quoted (-? is an option).
    const auto quoted = [](const std::vector<std::string>& words) {
        std::vector<std::string> out;
        // Each word is put in single quotes, so '-?' is matched literally instead of as a glob.
        for (const std::string& word : words) out.push_back("'" + word + "'");
        return Joined(out, "|");
    };
    // The --aes-bits branch comes first because bash's case takes the first matching pattern, so
    // it keeps its key sizes even if that spelling is also in a list below.
    return "# bash completion for quillbox-zip\n"
           "# Made from quillbox-zip's option table when quillbox was built.\n"
           "_quillbox_zip()\n"
           "{\n"
           "    local current=${COMP_WORDS[COMP_CWORD]}\n"
           "    local previous=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    case $previous in\n"
           "        --aes-bits)\n"
           "            COMPREPLY=($(compgen -W '128 192 256' -- \"$current\"))\n"
           "            return\n"
           "            ;;\n"
           "        " +
           quoted(taking_values) +
           ")\n"
           "            COMPREPLY=($(compgen -f -- \"$current\"))\n"
           "            return\n"
           "            ;;\n"
           "        " +
           quoted(taking_counts) +
           ")\n"
           "            COMPREPLY=()\n"
           "            return\n"
           "            ;;\n"
           "    esac\n"
           "    if [[ $current == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '" +
           Joined(options, " ") +
           "' -- \"$current\"))\n"
           "    else\n"
           "        COMPREPLY=($(compgen -f -- \"$current\"))\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -F _quillbox_zip quillbox-zip\n";
}

}  // namespace quillbox::cli
