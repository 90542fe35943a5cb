// The bash completion of quillbox-zip, made from the archiver's option table
// when quillbox is built, so that it offers exactly the options the program
// takes.
#pragma once

#include <string>

namespace quillbox::cli {

// Returns the completion script: every short and long option of the table;
// after an option that takes a value, file names (as for the non-option
// arguments); otherwise options when the word begins with '-', file names when
// it does not.
std::string QuillboxZipBashCompletion();

}  // namespace quillbox::cli
