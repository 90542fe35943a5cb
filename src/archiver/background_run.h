// An archiver run on a thread of its own. The run is the one RunArchiver
// makes of the same words; its message lines and its end are handed to
// handlers on the run's thread, which pass them on to whoever waits for them.
// Relative names resolve against the folder current on the owner's thread
// when the run was made, whatever folder that thread changes to meanwhile
// (platform/start_folder.h).
//
// Threads: a BackgroundRun is made, asked to stop and destroyed by one
// thread, its owner; the handlers run on the run's thread and must not touch
// what belongs to the owner's thread without a lock or a queue of their own.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archiver/platform/start_folder.h"

namespace quillbox::archiver {

class BackgroundRun {
   public:
    using LineHandler = std::function<void(std::string_view line)>;
    // The run's code and the text RunArchiver captured, as the run's last act.
    using EndHandler = std::function<void(int code, std::string result)>;

    // Starts the run over `words` (words[0] is the command word; only the
    // first `max_words` are read) and returns at once.
    BackgroundRun(std::vector<std::string> words, int max_words, LineHandler on_line,
                  EndHandler on_end);
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;
    // Waits for the run's thread: after RequestStop that is the time to the
    // run's next check between blocks of work.
    ~BackgroundRun();

    // Ends the run at its next check as an interrupt would (ABORT): the
    // temporary archive is removed and the archive left as it was. The end
    // handler is still called.
    void RequestStop() { stop_.store(true); }

   private:
    void Run();

    std::vector<std::string> words_;
    int max_words_;
    LineHandler on_line_;
    EndHandler on_end_;
    std::atomic<bool> stop_{false};
    StartFolder start_folder_;  // captured on the owner's thread, entered on the run's
    std::thread thread_;        // last: it starts once everything above is there
};

}  // namespace quillbox::archiver
