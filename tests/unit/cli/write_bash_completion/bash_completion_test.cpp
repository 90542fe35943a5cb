// quillbox-zip's bash completion, run by bash: it offers the options of the
// table, and file names where a value or a name is due.
#include "cli/write_bash_completion/bash_completion.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "archiver/command/options.h"

namespace {

// Runs the completion for the words of `line` (the last one being completed)
// in a scratch folder holding the file "archive.zip"; returns the offered words,
// one per line.
std::string Complete(const std::string& line) {
    char folder[] = "/tmp/quillbox-completion-XXXXXX";
    if (mkdtemp(folder) == nullptr) return "no folder";
    const std::string script_path = std::string(folder) + "/completion.bash";
    std::ofstream(script_path) << quillbox::cli::QuillboxZipBashCompletion();
    std::ofstream(std::string(folder) + "/archive.zip") << "x";
    const std::string command = "cd " + std::string(folder) + " && bash -c '. ./completion.bash;" +
                                " COMP_WORDS=(" + line + "); COMP_CWORD=$((${#COMP_WORDS[@]}-1));" +
                                " _quillbox_zip; printf \"%s\\n\" \"${COMPREPLY[@]}\" | sort'" +
                                " 2>&1; rm -rf " + folder;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    std::array<char, 4096> buffer;
    while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        output += buffer.data();
    }
    return output;
}

TEST(QuillboxZipCompletion, OffersEveryOptionOfTheTable) {
    const std::string all = "\n" + Complete("quillbox-zip -");
    for (int i = 0; i < quillbox::archiver::kOptionRowCount; ++i) {
        const auto& row = quillbox::archiver::kOptionTable[i];
        if (row.short_name[0] != '\0') {
            EXPECT_NE(all.find(std::string("\n-") + row.short_name + "\n"), std::string::npos)
                << row.short_name;
        }
        if (row.long_name[0] != '\0') {
            EXPECT_NE(all.find(std::string("\n--") + row.long_name + "\n"), std::string::npos)
                << row.long_name;
        }
    }
}

TEST(QuillboxZipCompletion, CompletesWhatIsDue) {
    struct Case {
        const char* line;
        const char* offered;
    };
    const Case cases[] = {
        {"quillbox-zip --adj", "--adjust-sfx\n"},
        {"quillbox-zip --fix", "--fix\n--fixfix\n"},
        {"quillbox-zip -r arch", "archive.zip\n"},
        {"quillbox-zip --temp-path arch", "archive.zip\n"},  // a value: file names
        {"quillbox-zip --threads \"\"", "\n"},                // a count: nothing offered
        {"quillbox-zip --aes-bits 1", "128\n192\n"},       // a key length, not a file
        {"quillbox-zip --ae", "--aes\n--aes-bits\n"},
        {"quillbox-zip -x \"\"", "archive.zip\ncompletion.bash\n"},
        {"quillbox-zip -q \"\"", "archive.zip\ncompletion.bash\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Complete(c.line), c.offered) << c.line;
}

}  // namespace
