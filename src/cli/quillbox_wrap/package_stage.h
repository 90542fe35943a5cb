// The bundled packages laid out as they go into the application, in a hidden folder beside the
// output: links to the host's folders and files, and the few index files that change. The
// archiver adds the folder's content with its names, then the folder is removed.
#pragma once

#include <string>
#include <vector>

#include "cli/quillbox_wrap/package_finder.h"

namespace quillbox::cli {

class PackageStage {
   public:
    // Lays out `units` in a new folder beside `output` (none when there are no units); on
    // failure `error` says why and nothing is left on disk. `app_folder` is checked for names the
    // packages would replace.
    PackageStage(const std::vector<PackageUnit>& units, const std::string& output,
                 const std::string& app_folder, std::string& error);
    PackageStage(const PackageStage&) = delete;
    PackageStage& operator=(const PackageStage&) = delete;
    ~PackageStage();

    const std::string& folder() const { return folder_; }

   private:
    std::string Lay(const PackageUnit& unit, const std::string& app_folder);

    std::string folder_;
};

}  // namespace quillbox::cli
