// quillbox::makeZIPInBackground: the interpreter's side of background runs.
#include "archiver/make_zip_in_background.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "archiver/background_run.h"
#include "archiver/make_zip_command.h"

namespace quillbox::archiver {
namespace {

constexpr const char* kRunsKey = "quillbox::backgroundZipRuns";

// Most reports one event hands to callbacks; a chatty run then waits behind
// the other events (timers, redraws) before its next ones.
constexpr int kReportsPerEvent = 64;

// What a run's thread hands over: a message line, or the run's end.
struct Report {
    bool done = false;
    int code = 0;
    std::string text;  // the line, or the run's result
};

struct InterpRuns;

// One background run as its interpreter sees it.
struct RunRecord {
    // Fixed before the run starts; the run's thread reads them too.
    InterpRuns* owner;
    Tcl_ThreadId thread;  // the interpreter's
    int number;
    std::string id;
    Tcl_Obj* callback;  // held; touched by the interpreter's thread only

    // Shared with the run's thread.
    std::mutex mutex;
    std::deque<Report> reports;
    bool event_queued = false;  // an event for this run waits in the thread's queue

    std::unique_ptr<BackgroundRun> run;  // last: its thread is gone before the rest

    RunRecord(InterpRuns* owner, int number, Tcl_Obj* callback)
        : owner(owner),
          thread(Tcl_GetCurrentThread()),
          number(number),
          id("zip" + std::to_string(number)),
          callback(callback) {
        Tcl_IncrRefCount(callback);
    }
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;
    ~RunRecord() {
        run.reset();
        Tcl_DecrRefCount(callback);
    }
};

// The runs one interpreter started, by number; its assoc data. Only the
// interpreter's thread touches it.
struct InterpRuns {
    Tcl_Interp* interp;
    int next_number = 1;
    std::map<int, std::shared_ptr<RunRecord>> runs;
};

// Has the interpreter's thread hand a run's reports to its callback.
struct ReportEvent {
    Tcl_Event header;  // first: Tcl sees only this part
    InterpRuns* owner;
    int number;
};

int DeliverReports(Tcl_Event* event, int flags);

void QueueReportEvent(const RunRecord& record) {
    auto* event = reinterpret_cast<ReportEvent*>(ckalloc(sizeof(ReportEvent)));
    event->header.proc = DeliverReports;
    event->header.nextPtr = nullptr;
    event->owner = record.owner;
    event->number = record.number;
    Tcl_ThreadQueueEvent(record.thread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(record.thread);
}

// On the run's thread: queues `report`, and an event when none waits yet.
void HandOver(RunRecord& record, Report report) {
    bool queue_event = false;
    {
        const std::lock_guard<std::mutex> hold(record.mutex);
        record.reports.push_back(std::move(report));
        queue_event = !std::exchange(record.event_queued, true);
    }
    if (queue_event) QueueReportEvent(record);
}

// Takes the next report; none when there is none, or when `handed` reports
// went out with this event already (a new event then takes the rest).
std::optional<Report> NextReport(RunRecord& record, int handed) {
    const std::lock_guard<std::mutex> hold(record.mutex);
    if (record.reports.empty()) {
        record.event_queued = false;
        return std::nullopt;
    }
    if (handed == kReportsPerEvent) {
        QueueReportEvent(record);
        return std::nullopt;
    }
    Report report = std::move(record.reports.front());
    record.reports.pop_front();
    return report;
}

// Calls `CALLBACK line RUNID TEXT` or `CALLBACK done RUNID CODE RESULT`.
void CallBack(Tcl_Interp* interp, const RunRecord& record, const Report& report) {
    Tcl_Obj* command = Tcl_DuplicateObj(record.callback);
    Tcl_IncrRefCount(command);
    Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(report.done ? "done" : "line", -1));
    Tcl_ListObjAppendElement(
        nullptr, command, Tcl_NewStringObj(record.id.data(), static_cast<int>(record.id.size())));
    if (report.done) Tcl_ListObjAppendElement(nullptr, command, Tcl_NewIntObj(report.code));
    Tcl_ListObjAppendElement(
        nullptr, command,
        Tcl_NewStringObj(report.text.data(), static_cast<int>(report.text.size())));
    const int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    if (code != TCL_OK) Tcl_BackgroundException(interp, code);
    Tcl_DecrRefCount(command);
}

// The event's work, on the interpreter's thread. A callback may start runs,
// enter the event loop or delete the interpreter: the record is held here,
// and nothing of the interpreter's is touched once it is deleted.
int DeliverReports(Tcl_Event* event, int flags) {
    if ((flags & TCL_FILE_EVENTS) == 0) return 0;
    const auto& report_event = *reinterpret_cast<ReportEvent*>(event);
    InterpRuns& owner = *report_event.owner;
    const auto found = owner.runs.find(report_event.number);
    if (found == owner.runs.end()) return 1;
    const std::shared_ptr<RunRecord> record = found->second;
    Tcl_Interp* interp = owner.interp;
    Tcl_Preserve(interp);
    for (int handed = 0;; ++handed) {
        const std::optional<Report> report = NextReport(*record, handed);
        if (!report) break;
        // The run is over before its callback hears of it, which may start another.
        if (report->done) owner.runs.erase(record->number);
        CallBack(interp, *record, *report);
        if (report->done || Tcl_InterpDeleted(interp)) break;
    }
    Tcl_Release(interp);
    return 1;
}

int IsReportEventOf(Tcl_Event* event, ClientData owner) {
    return event->proc == DeliverReports &&
           reinterpret_cast<ReportEvent*>(event)->owner == static_cast<InterpRuns*>(owner);
}

// Stops every run of `owner` and waits for their threads. Their ends are not
// called back: nobody is left to hear them.
void StopAndWaitForRuns(InterpRuns& owner) {
    for (auto& [number, record] : owner.runs) {
        if (record->run) record->run->RequestStop();
    }
    for (auto& [number, record] : owner.runs) record->run.reset();
}

void StopRunsAtExit(ClientData owner) {
    StopAndWaitForRuns(*static_cast<InterpRuns*>(owner));
}

void ForgetInterpRuns(ClientData data, Tcl_Interp*) {
    auto* owner = static_cast<InterpRuns*>(data);
    StopAndWaitForRuns(*owner);
    Tcl_DeleteEvents(IsReportEventOf, owner);
    Tcl_DeleteExitHandler(StopRunsAtExit, owner);
    delete owner;
}

int MakeZipInBackgroundCommand(ClientData data, Tcl_Interp* interp, int objc,
                               Tcl_Obj* const objv[]) {
    auto& owner = *static_cast<InterpRuns*>(data);
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "callback Name_of_ZIP_file [options]");
        return TCL_ERROR;
    }
    int callback_words = 0;
    if (Tcl_ListObjLength(interp, objv[1], &callback_words) != TCL_OK) return TCL_ERROR;
    if (callback_words == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("empty callback", -1));
        return TCL_ERROR;
    }
    // The engine sees the words as makeZIP hands them over: a command word, then
    // the arguments after the callback. That word is the command and its
    // callback as a Tcl list, so a hint that shows the command line again
    // shows one the script can run.
    Tcl_Obj* command_word = Tcl_NewListObj(2, objv);
    Tcl_IncrRefCount(command_word);
    std::vector<std::string> words{Tcl_GetString(command_word)};
    Tcl_DecrRefCount(command_word);
    for (int i = 2; i < objc; ++i) words.emplace_back(Tcl_GetString(objv[i]));

    const int number = owner.next_number++;
    auto record = std::make_shared<RunRecord>(&owner, number, objv[1]);
    RunRecord* shared = record.get();  // outlives the run's thread, which it joins
    try {
        record->run = std::make_unique<BackgroundRun>(
            std::move(words), kMaxCommandWords,
            [shared](std::string_view line) {
                HandOver(*shared, {false, 0, std::string(line)});
            },
            [shared](int code, std::string result) {
                HandOver(*shared, {true, code, std::move(result)});
                // What Tcl kept for this thread (its allocator's cache) goes with it.
                Tcl_FinalizeThread();
            });
    } catch (const std::system_error& failure) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot start a run: %s", failure.what()));
        return TCL_ERROR;
    }
    owner.runs.emplace(number, record);
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj(record->id.data(), static_cast<int>(record->id.size())));
    return TCL_OK;
}

// quillbox::makeZIPCancel RUNID: asks a run that has not called back its end
// yet to stop; its end follows from the event loop as for any run.
int MakeZipCancelCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const auto& owner = *static_cast<InterpRuns*>(data);
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "runId");
        return TCL_ERROR;
    }
    const std::string_view id = Tcl_GetString(objv[1]);
    for (const auto& [number, record] : owner.runs) {
        if (record->id != id) continue;
        if (record->run) record->run->RequestStop();
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("no background run \"%s\"", Tcl_GetString(objv[1])));
    Tcl_SetErrorCode(interp, "QUILLBOX", "NORUN", Tcl_GetString(objv[1]), nullptr);
    return TCL_ERROR;
}

}  // namespace

void CreateMakeZipInBackgroundCommand(Tcl_Interp* interp) {
    auto* owner = static_cast<InterpRuns*>(Tcl_GetAssocData(interp, kRunsKey, nullptr));
    if (owner == nullptr) {
        owner = new InterpRuns{interp, 1, {}};
        Tcl_SetAssocData(interp, kRunsKey, ForgetInterpRuns, owner);
        Tcl_CreateExitHandler(StopRunsAtExit, owner);
    }
    Tcl_CreateObjCommand(interp, "quillbox::makeZIPInBackground", MakeZipInBackgroundCommand, owner,
                         nullptr);
    Tcl_CreateObjCommand(interp, "quillbox::makeZIPCancel", MakeZipCancelCommand, owner, nullptr);
}

}  // namespace quillbox::archiver
