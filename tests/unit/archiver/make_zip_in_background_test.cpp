// quillbox::makeZIPInBackground in an interpreter of the test's own: what
// becomes of a run that is still going when its interpreter is deleted, and
// of one that quillbox::makeZIPCancel stops.
#include "archiver/make_zip_in_background.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tcl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiver/run.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::ScratchDir;
using test_support::WriteFile;

// A Tcl command that counts its calls in the int it is given.
int CountCall(ClientData calls, Tcl_Interp*, int, Tcl_Obj* const[]) {
    ++*static_cast<int*>(calls);
    return TCL_OK;
}

bool HasTemporaryArchive(const fs::path& dir) {
    for (const auto& item : fs::directory_iterator(dir)) {
        if (item.path().filename().string().rfind("zi", 0) == 0) return true;
    }
    return false;
}

int EvalWords(Tcl_Interp* interp, const std::vector<std::string>& words) {
    std::vector<Tcl_Obj*> objv;
    for (const std::string& word : words) {
        objv.push_back(Tcl_NewStringObj(word.data(), static_cast<int>(word.size())));
        Tcl_IncrRefCount(objv.back());
    }
    const int code = Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), 0);
    for (Tcl_Obj* word : objv) Tcl_DecrRefCount(word);
    return code;
}

// An archive and a background run on it that reads a pipe a writer keeps open and never
// writes to: the run stays busy writing its temporary archive until something stops it.
class MakeZipInBackground : public ::testing::Test {
   protected:
    void SetUp() override {
        const fs::path first = dir_.path() / "first.txt";
        WriteFile(first, "first\n");
        const std::vector<const char*> make{"zip", archive_.c_str(), first.c_str(), nullptr};
        ASSERT_EQ(RunArchiver(3, make.data()), 0);
        before_ = ReadFile(archive_);
        ASSERT_EQ(mkfifo(pipe_.c_str(), 0600), 0);
        writer_ = open(pipe_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer_, 0);
        Tcl_FindExecutable(nullptr);
    }
    void TearDown() override { ReleasePipe(); }

    // Starts the run with `callback` in interp and waits until its temporary archive exists.
    void StartHeldRun(Tcl_Interp* interp, const char* callback) {
        ASSERT_EQ(EvalWords(interp, {"quillbox::makeZIPInBackground", callback, archive_.string(),
                                     "-FI", pipe_.string()}),
                  TCL_OK);
        EXPECT_STREQ(Tcl_GetStringResult(interp), "zip1");
        for (int tries = 0; tries < 10000 && !HasTemporaryArchive(dir_.path()); ++tries) {
            usleep(1000);
        }
        ASSERT_TRUE(HasTemporaryArchive(dir_.path()));
    }

    void ReleasePipe() {
        if (writer_ >= 0) close(writer_);
        writer_ = -1;
    }

    // True when the run left no temporary archive and the archive as it was.
    void ExpectArchiveUntouched() {
        EXPECT_FALSE(HasTemporaryArchive(dir_.path()));
        EXPECT_EQ(ReadFile(archive_), before_);
    }

    ScratchDir dir_{"quillbox-background"};
    const fs::path archive_ = dir_.path() / "kept.zip";
    const fs::path pipe_ = dir_.path() / "pipe";
    std::string before_;
    int writer_ = -1;
};

TEST_F(MakeZipInBackground, ARunGoingWhenItsInterpreterIsDeletedStopsAndLeavesItsArchive) {
    int calls = 0;
    Tcl_Interp* interp = Tcl_CreateInterp();
    CreateMakeZipInBackgroundCommand(interp);
    Tcl_CreateObjCommand(interp, "count", CountCall, &calls, nullptr);
    StartHeldRun(interp, "count");
    if (HasFatalFailure()) return;

    Tcl_DeleteInterp(interp);
    // The run's end was queued for a thread whose interpreter is gone: serving
    // the queue now must find nothing of it.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
    ReleasePipe();
    EXPECT_EQ(calls, 0);
    ExpectArchiveUntouched();
}

// A Tcl command that keeps the words of its calls, each call's words joined by spaces.
int RecordCall(ClientData calls, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    std::string words;
    for (int i = 1; i < objc; ++i) words += std::string(i > 1 ? " " : "") + Tcl_GetString(objv[i]);
    static_cast<std::vector<std::string>*>(calls)->push_back(words);
    return TCL_OK;
}

TEST_F(MakeZipInBackground, ACancelledRunRemovesItsTemporaryArchiveAndEndsAsInterrupted) {
    std::vector<std::string> calls;
    Tcl_Interp* interp = Tcl_CreateInterp();
    CreateMakeZipInBackgroundCommand(interp);
    Tcl_CreateObjCommand(interp, "record", RecordCall, &calls, nullptr);
    StartHeldRun(interp, "record");
    if (HasFatalFailure()) return;

    ASSERT_EQ(EvalWords(interp, {"quillbox::makeZIPCancel", "zip1"}), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    while (calls.empty() || calls.back().rfind("done ", 0) != 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    ReleasePipe();
    EXPECT_EQ(calls.back().rfind("done zip1 9 ", 0), 0u) << calls.back();
    EXPECT_NE(calls.back().find("zip error: Interrupted (aborting)"), std::string::npos);
    ExpectArchiveUntouched();

    // Its end called back, the id names no run any more; nor does one never given out.
    for (const char* id : {"zip1", "zip2", ""}) {
        EXPECT_EQ(EvalWords(interp, {"quillbox::makeZIPCancel", id}), TCL_ERROR);
        EXPECT_EQ(std::string(Tcl_GetStringResult(interp)),
                  "no background run \"" + std::string(id) + "\"");
        EXPECT_EQ(std::string(Tcl_GetVar(interp, "errorCode", TCL_GLOBAL_ONLY)),
                  "QUILLBOX NORUN " + std::string(*id ? id : "{}"));
    }
    EXPECT_EQ(EvalWords(interp, {"quillbox::makeZIPCancel"}), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "wrong # args: should be \"quillbox::makeZIPCancel runId\"");
    Tcl_DeleteInterp(interp);
}

}  // namespace
}  // namespace quillbox::archiver
