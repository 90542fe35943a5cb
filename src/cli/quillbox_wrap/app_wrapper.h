// quillbox-wrap's work: a copy of a runtime with an application folder added
// to its archive, written beside the output and renamed over it only when
// complete, so that no half-written application is ever left behind.
#pragma once

#include <string>

#include "cli/quillbox_wrap/wrap_command_line.h"

namespace quillbox::cli {

// Wraps `request`. Messages go to standard error, prefixed with `program`;
// the archiver's own warnings to standard output. Returns the exit status: 0
// when OUTPUT was written, otherwise non-zero with OUTPUT as it was before.
int WrapApplication(const WrapRequest& request, const std::string& program);

// The runtime quillbox-wrap starts from when none is named: the quillbox in
// the folder of the running program.
std::string DefaultRuntimePath();

}  // namespace quillbox::cli
