// Installing a newly written archive (or split) under its final name.
#pragma once

#include <string>

#include "archiver/report/error_code.h"
#include "archiver/report/report_state.h"

namespace quillbox::archiver {

// Installs the file `source` (a finished temporary file) as `destination`, so
// that at every moment one of the two holds the complete old or new content:
// - a destination that is absent or a plain file is replaced by one rename;
// - on another file system the new content is first copied next to the
//   destination under a temporary name, which is then renamed over it;
// - a symbolic link is followed to the file it names, which is replaced as
//   above, so the link keeps pointing at the new content;
// - a file with several hard links is copied over in place (after space for
//   the new content was reserved); a failure then leaves `source` in place.
// `source` is gone after success. Returns OK, or CREAT, TEMP, MEM, READ or
// WRITE (all but MEM with the system's error of the call that failed); after a
// failure `source` still holds the complete new content.
Outcome replace_file(MessageStreams& messages, const std::string& destination,
                     const std::string& source);

}  // namespace quillbox::archiver
