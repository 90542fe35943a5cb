// The Tcl command quillbox::makeZIP: its words, its result and the code it leaves for scripts.
#include "archiver/make_zip_command.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "support/text.h"

namespace quillbox::archiver {
namespace {

using test_support::Contains;

// Each test gets a fresh interpreter in which only quillbox::makeZIP is registered, so results and
// variables never carry over from one test to the next.
class MakeZipCommandTest : public ::testing::Test {
   protected:
    // Tcl_FindExecutable sets up Tcl's library state once for the suite, before SetUp creates any
    // interpreter.
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
    void SetUp() override {
        interp_ = Tcl_CreateInterp();
        // This creates the ::quillbox namespace, which holds both the command and the lastZipCode
        // variable that LastCode reads.
        Tcl_CreateNamespace(interp_, "::quillbox", nullptr, nullptr);
        Tcl_CreateObjCommand(interp_, "quillbox::makeZIP", MakeZipCommand, nullptr, nullptr);
    }
    void TearDown() override { Tcl_DeleteInterp(interp_); }
    int Eval(const std::string& script) { return Tcl_Eval(interp_, script.c_str()); }
    std::string Result() { return Tcl_GetStringResult(interp_); }
    // A missing variable reads as "(unset)", so a test can tell a call that never reached the
    // engine from one that recorded a code.
    std::string LastCode() {
        const char* code = Tcl_GetVar(interp_, "::quillbox::lastZipCode", TCL_GLOBAL_ONLY);
        return code ? code : "(unset)";
    }
    Tcl_Interp* interp_ = nullptr;
};

TEST_F(MakeZipCommandTest, WithoutArgumentsReportsUsage) {
    // A call without the archive name fails in Tcl itself, with the usage text as its result and
    // no code recorded.
    EXPECT_EQ(Eval("quillbox::makeZIP"), TCL_ERROR);
    EXPECT_EQ(Result(), "wrong # args: should be \"quillbox::makeZIP Name_of_ZIP_file [options]\"");
    EXPECT_EQ(LastCode(), "(unset)");
}

// A run that fails still returns TCL_OK: its output becomes the result and its exit code is stored
// as text in ::quillbox::lastZipCode, here 16 for "-q-" and 9 for "-sc".
TEST_F(MakeZipCommandTest, ReturnsTheRunsTextAndSetsItsCode) {
    ASSERT_EQ(Eval("quillbox::makeZIP a.zip -q-"), TCL_OK);
    EXPECT_EQ(Result(),
              "\nzip error: Invalid command arguments (option 'q' (quiet) not negatable)\n");
    EXPECT_EQ(LastCode(), "16");
    ASSERT_EQ(Eval("quillbox::makeZIP -sc a.zip {two words}"), TCL_OK);
    // The "-sc" listing quotes each word as it arrived, the command word included, and keeps {two
    // words} as one word.
    EXPECT_EQ(
        Result().rfind("command line:\n'quillbox::makeZIP'  '-sc'  'a.zip'  'two words'  \n", 0),
        0u);
    EXPECT_EQ(LastCode(), "9");
    // When the command is called from inside the namespace, the listing shows the name as typed,
    // without the qualification.
    ASSERT_EQ(Eval("namespace eval ::quillbox {makeZIP a.zip -sc}"), TCL_OK);
    EXPECT_EQ(Result().rfind("command line:\n'makeZIP'", 0), 0u) << Result();
}

// In the first call, a.zip, 19998 f and -mm make 20000 arguments, so the engine sees -mm and fails
// with 16. In the second call, 19999 f push -mm to argument 20001, which is skipped, and the run
// ends with 12 on the unmatched names.
TEST_F(MakeZipCommandTest, SeesAtMost20000ArgumentsAfterTheCommandWordAndNamesTheRest) {
    // -mm fails the run when the engine sees it; as word 20001 after the command it is skipped.
    ASSERT_EQ(Eval("quillbox::makeZIP a.zip {*}[lrepeat 19998 f] -mm"), TCL_OK);
    EXPECT_EQ(LastCode(), "16");
    EXPECT_TRUE(Contains(Result(), "-mm not supported")) << Result();
    // The run itself finds none of the files named f: nothing to do.
    ASSERT_EQ(Eval("quillbox::makeZIP a.zip {*}[lrepeat 19999 f] -mm"), TCL_OK);
    EXPECT_EQ(LastCode(), "12");
    EXPECT_EQ(Result().rfind("        zip warning: too many arguments, skipped: 1 from '-mm' to "
                             "'-mm'\n        zip warning: name not matched: f\n",
                             0),
              0u)
        << Result().substr(0, 200);
    // Here -mm, x and y all lie past the limit, so the warning counts 3 and names the first and
    // the last skipped word.
    ASSERT_EQ(Eval("quillbox::makeZIP a.zip {*}[lrepeat 19999 f] -mm x y"), TCL_OK);
    EXPECT_TRUE(Contains(Result(), "skipped: 3 from '-mm' to 'y'\n")) << Result();
}

}  // namespace
}  // namespace quillbox::archiver
