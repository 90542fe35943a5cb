// The Tcl script that loads packages in a host tclsh and reports, line by line, which
// folders, module files and libraries loading them really used.
#pragma once

namespace quillbox::cli {

// Arguments: package names, "--", then folders to search before the host's own. Each line it
// prints that begins with "quillbox-wrap-trace" and a tab carries one fact: its fields, tab
// separated and hex-encoded in the system encoding (file names come back as their bytes), are
//   unit folder|module SOURCE DESTINATION   copy SOURCE to DESTINATION (relative to the app)
//   extra DESTINATION FILE                  copy FILE into the bundled folder DESTINATION
//   index DESTINATION TEXT                  append TEXT to that folder's pkgIndex.tcl
//   bundled PACKAGE VERSION REQUESTED DESTINATION
//   own NAME                                the runtime carries NAME already
//   error NAME MESSAGE                      NAME cannot be bundled
extern const char kPackageTraceScript[];

}  // namespace quillbox::cli
