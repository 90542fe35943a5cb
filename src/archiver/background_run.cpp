#include "archiver/background_run.h"

#include <utility>

#include "archiver/run.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

BackgroundRun::BackgroundRun(std::vector<std::string> words, int max_words, LineHandler on_line,
                             EndHandler on_end)
    : words_(std::move(words)),
      max_words_(max_words),
      on_line_(std::move(on_line)),
      on_end_(std::move(on_end)),
      thread_(&BackgroundRun::Run, this) {}

BackgroundRun::~BackgroundRun() {
    if (thread_.joinable()) thread_.join();
}

void BackgroundRun::Run() {
    // Where the system refuses the thread a folder of its own, the run shares the process's.
    start_folder_.EnterOnThisThread();
    std::vector<const char*> argv;
    for (const std::string& word : words_) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    int code = 0;
    std::string result;
    {
        RunState run;
        run.messages.line_sink = on_line_;
        run.messages.stop_request = &stop_;
        code = RunArchiverOn(run, static_cast<int>(words_.size()), argv.data(),
                             MessageMode::Capture, max_words_);
        result = std::move(run.result.last_result);
        run.messages.lines.reset();  // an unfinished last line goes out before the end
    }
    on_end_(code, std::move(result));
}

}  // namespace quillbox::archiver
