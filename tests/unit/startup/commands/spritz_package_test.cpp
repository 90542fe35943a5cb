// The spritz package seen from C: its commands, the life of the "rc4c" state object and the
// failures. Key-stream bytes are checked against an independent reference in tests/tcl.
#include "startup/commands/spritz_package.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

namespace {

class SpritzTest : public ::testing::Test {
   protected:
    void SetUp() override {
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
        ASSERT_EQ(quillbox::startup::SpritzCommandsInit(interp_), TCL_OK);
    }
    void TearDown() override { Tcl_DeleteInterp(interp_); }

    int Eval(const std::string& script) { return Tcl_Eval(interp_, script.c_str()); }
    std::string Result() { return Tcl_GetStringResult(interp_); }
    std::vector<unsigned char> ResultBytes() {
        int length = 0;
        const unsigned char* bytes = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp_), &length);
        return {bytes, bytes + length};
    }

    Tcl_Interp* interp_ = nullptr;
};

TEST_F(SpritzTest, ProvidesPackageAndCommands) {
    ASSERT_EQ(Eval("list [package provide spritz] [lsort [info commands ::spritz::*]]"), TCL_OK);
    EXPECT_EQ(Result(), "1.0 {::spritz::spritz_crypt ::spritz::spritz_init}");
}

TEST_F(SpritzTest, SecondInitInSameInterpreterFails) {
    EXPECT_EQ(quillbox::startup::SpritzCommandsInit(interp_), TCL_ERROR);
    EXPECT_EQ(Result(), "can't create namespace \"spritz\": already exists");
}

TEST_F(SpritzTest, UsageErrors) {
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"spritz::spritz_init", "wrong # args: should be \"spritz::spritz_init keystring\""},
        {"spritz::spritz_init a b", "wrong # args: should be \"spritz::spritz_init keystring\""},
        {"spritz::spritz_crypt x", "wrong # args: should be \"spritz::spritz_crypt key data\""},
        {"spritz::spritz_crypt x y z", "wrong # args: should be \"spritz::spritz_crypt key data\""},
        {"spritz::spritz_init {}", "spritz key must not be empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Eval(c.script), TCL_ERROR);
        EXPECT_EQ(Result(), c.message);
    }
}

TEST_F(SpritzTest, PlainValuesAreNoStateAndFailWithEmptyMessage) {
    // The printed form of a real state carries the same bytes but is no state object.
    ASSERT_EQ(Eval("set s [spritz::spritz_init key]; set printed [string range \"$s.\" 0 end-1]"),
              TCL_OK);
    for (const char* script :
         {"spritz::spritz_crypt $printed data", "spritz::spritz_crypt notastate data",
          "spritz::spritz_crypt [list a b] data", "spritz::spritz_crypt {} {}"}) {
        SCOPED_TRACE(script);
        EXPECT_EQ(Eval(script), TCL_ERROR);
        EXPECT_EQ(Result(), "");
    }
}

TEST_F(SpritzTest, StringFormIsTheStateBytesAndFollowsTheState) {
    // Scanning a copy of the printed form keeps the state object itself a state.
    ASSERT_EQ(
        Eval("set s [spritz::spritz_init secret]; set printed [string range \"$s.\" 0 end-1]; "
             "binary scan $printed cucucu* i j perm; "
             "list [string length $printed] $i $j [lsort -integer $perm]"),
        TCL_OK)
        << Result();
    std::string expected = "258 0 0 {";
    for (int n = 0; n < 256; ++n) expected += (n ? " " : "") + std::to_string(n);
    EXPECT_EQ(Result(), expected + "}");

    // Three bytes advance i to 3; the printed form shows it.
    ASSERT_EQ(
        Eval("spritz::spritz_crypt $s abc; binary scan [string range \"$s.\" 0 end-1] cu i; set i"),
        TCL_OK)
        << Result();
    EXPECT_EQ(Result(), "3");
}

TEST_F(SpritzTest, StateIsSharedByItsHoldersAndCopiedByDuplication) {
    ASSERT_EQ(Eval("set a [spritz::spritz_init k]; set b $a; set fresh [spritz::spritz_init k]"),
              TCL_OK);
    Tcl_Obj* original = Tcl_GetVar2Ex(interp_, "a", nullptr, TCL_GLOBAL_ONLY);
    Tcl_Obj* copy = Tcl_DuplicateObj(original);
    Tcl_IncrRefCount(copy);
    Tcl_SetVar2Ex(interp_, "copy", nullptr, copy, TCL_GLOBAL_ONLY);
    Tcl_DecrRefCount(copy);

    // a and b are the same object: advancing one advances the other.
    ASSERT_EQ(Eval("set x [spritz::spritz_crypt $a hello]; set y [spritz::spritz_crypt $b hello]"
                   "; set z [spritz::spritz_crypt $fresh hello]"),
              TCL_OK);
    ASSERT_EQ(Eval("expr {$x eq $z && $y ne $z}"), TCL_OK);
    EXPECT_EQ(Result(), "1");
    // The duplicate kept the state from before and evolves on its own.
    ASSERT_EQ(Eval("expr {[spritz::spritz_crypt $copy hello] eq $x}"), TCL_OK);
    EXPECT_EQ(Result(), "1");
}

TEST_F(SpritzTest, ResultIsAByteArrayThatDecryptsBack) {
    ASSERT_EQ(Eval("set data [binary format c* {0 1 2 255 128 127}]; "
                   "spritz::spritz_crypt [spritz::spritz_init k] $data"),
              TCL_OK);
    const std::vector<unsigned char> encrypted = ResultBytes();
    ASSERT_EQ(encrypted.size(), 6u);
    Tcl_SetVar2Ex(interp_, "enc", nullptr,
                  Tcl_NewByteArrayObj(encrypted.data(), static_cast<int>(encrypted.size())),
                  TCL_GLOBAL_ONLY);
    ASSERT_EQ(Eval("expr {[spritz::spritz_crypt [spritz::spritz_init k] $enc] eq $data}"), TCL_OK);
    EXPECT_EQ(Result(), "1");
}

}  // namespace
