// quillbox::Nagle on real TCP sockets: every answer is checked against getsockopt on the
// descriptor behind the Tcl channel.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "startup/commands/app_commands.h"

namespace {

// Each test gets a fresh interpreter with the app commands and a client socket channel whose name
// is kept in client_.
class NagleTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // Tcl's library must be initialised before the first interpreter is created.
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
        // Registers quillbox::Nagle, which every test calls.
        ASSERT_EQ(quillbox::startup::AppCommandsInit(interp_), TCL_OK);
        // A listening socket on an ephemeral port and a client connected to it; the kernel
        // completes the connection without the server accepting it.
        ASSERT_EQ(
            Eval("set server [socket -server {apply {{c a p} {close $c}}} -myaddr 127.0.0.1 0]"),
            TCL_OK)
            << Result();
        // Port 0 made the server take an ephemeral port; -sockname answers {address host port}, so
        // index 2 is the port to connect to.
        ASSERT_EQ(Eval("set client [socket 127.0.0.1 [lindex [fconfigure $server -sockname] 2]]"),
                  TCL_OK)
            << Result();
        // The result of `set` is the new channel's name, which the tests pass to the command and
        // to Tcl_GetChannel.
        client_ = Result();
    }
    // Deleting the interpreter also releases the channels it owns.
    void TearDown() override { Tcl_DeleteInterp(interp_); }

    int Eval(const std::string& script) { return Tcl_Eval(interp_, script.c_str()); }
    std::string Result() { return Tcl_GetStringResult(interp_); }

    // Returns TCP_NODELAY of the channel's descriptor, read directly from the kernel.
    int NoDelayOf(const std::string& channelName) {
        Tcl_Channel channel = Tcl_GetChannel(interp_, channelName.c_str(), nullptr);
        EXPECT_NE(channel, nullptr);
        ClientData handle = nullptr;
        // For a socket channel the writable handle is the file descriptor stored as ClientData; it
        // is cast back through intptr_t to an int below.
        EXPECT_EQ(Tcl_GetChannelHandle(channel, TCL_WRITABLE, &handle), TCL_OK);
        // Stays -1 if getsockopt fails, so the caller's comparison fails too.
        int value = -1;
        socklen_t length = sizeof value;
        EXPECT_EQ(getsockopt(static_cast<int>(reinterpret_cast<intptr_t>(handle)), IPPROTO_TCP,
                             TCP_NODELAY, &value, &length),
                  0);
        return value;
    }

    Tcl_Interp* interp_ = nullptr;
    std::string client_;
};

// A fresh socket has TCP_NODELAY 0, which means the Nagle algorithm is on, so the query answers
// "ON".
TEST_F(NagleTest, FreshSocketReportsAlgorithmOn) {
    ASSERT_EQ(NoDelayOf(client_), 0);
    ASSERT_EQ(Eval("quillbox::Nagle $client"), TCL_OK);
    EXPECT_EQ(Result(), "ON");
}

// The command and the option are inverse: turning Nagle OFF sets TCP_NODELAY to 1. The table
// covers Tcl's boolean spellings in any case and abbreviations such as "f", "of" and "y".
TEST_F(NagleTest, EveryBooleanSpellingSwitchesAndIsAnsweredInUpperCase) {
    struct Case {
        const char* value;
        const char* answer;
        int noDelay;
    };
    const Case cases[] = {
        {"0", "OFF", 1},     {"1", "ON", 0},    {"no", "OFF", 1},    {"yes", "ON", 0},
        {"false", "OFF", 1}, {"true", "ON", 0}, {"off", "OFF", 1},   {"on", "ON", 0},
        {"NO", "OFF", 1},    {"Yes", "ON", 0},  {"FaLsE", "OFF", 1}, {"TRUE", "ON", 0},
        {"f", "OFF", 1},     {"t", "ON", 0},    {"of", "OFF", 1},    {"y", "ON", 0},
        {"n", "OFF", 1},     {"YES", "ON", 0},  {"False", "OFF", 1}, {"True", "ON", 0},
        {"OFF", "OFF", 1},   {"ON", "ON", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Braces pass the value to the command literally.
        ASSERT_EQ(Eval(std::string("quillbox::Nagle $client {") + c.value + "}"), TCL_OK)
            << Result();
        EXPECT_EQ(Result(), c.answer);
        // Only whether the option is zero is compared, not the exact nonzero value the kernel
        // reports.
        EXPECT_EQ(NoDelayOf(client_) != 0, c.noDelay != 0);
        // A query right after must read back the same answer, always in upper case, whatever
        // spelling set it.
        ASSERT_EQ(Eval("quillbox::Nagle $client"), TCL_OK);
        EXPECT_EQ(Result(), c.answer);
    }
}

// Sets TCP_NODELAY with setsockopt behind the command's back; the answer "OFF" shows the query
// reads the kernel's state, not anything the command remembered.
TEST_F(NagleTest, QueryFollowsOptionSetOutsideTcl) {
    Tcl_Channel channel = Tcl_GetChannel(interp_, client_.c_str(), nullptr);
    ClientData handle = nullptr;
    ASSERT_EQ(Tcl_GetChannelHandle(channel, TCL_WRITABLE, &handle), TCL_OK);
    const int on = 1;
    ASSERT_EQ(setsockopt(static_cast<int>(reinterpret_cast<intptr_t>(handle)), IPPROTO_TCP,
                         TCP_NODELAY, &on, sizeof on),
              0);
    ASSERT_EQ(Eval("quillbox::Nagle $client"), TCL_OK);
    EXPECT_EQ(Result(), "OFF");
}

TEST_F(NagleTest, NonBooleanFailsAndLeavesSocketUnchanged) {
    // Turns Nagle off first, so TCP_NODELAY is 1 before the rejected call and must still be 1
    // after it.
    ASSERT_EQ(Eval("quillbox::Nagle $client off"), TCL_OK);
    ASSERT_EQ(Eval("quillbox::Nagle $client maybe"), TCL_ERROR);
    EXPECT_EQ(Result(), "expected boolean value but got \"maybe\"");
    EXPECT_EQ(NoDelayOf(client_), 1);
}

// Too few or too many words give the usage message, and a name with no channel gives Tcl's lookup
// message, with or without a value.
TEST_F(NagleTest, ArgumentErrors) {
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"quillbox::Nagle", "wrong # args: should be \"quillbox::Nagle channelID [ON | OFF]\""},
        {"quillbox::Nagle $client on extra",
         "wrong # args: should be \"quillbox::Nagle channelID [ON | OFF]\""},
        {"quillbox::Nagle nosuch", "can not find channel named \"nosuch\""},
        {"quillbox::Nagle nosuch on", "can not find channel named \"nosuch\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Eval(c.script), TCL_ERROR);
        EXPECT_EQ(Result(), c.message);
    }
}

// A plain file has a writable descriptor, but the socket option calls fail on it; the command
// still returns TCL_OK and puts a text in the result, the set form echoing the value as typed
// ("Yes") and the query naming the channel.
TEST_F(NagleTest, PlainFileReportsFailureTextsWithoutError) {
    const std::string path = ::testing::TempDir() + "nagle-plain-file";
    ASSERT_EQ(Eval("set f [open {" + path + "} w]"), TCL_OK) << Result();
    const std::string file = Result();

    ASSERT_EQ(Eval("quillbox::Nagle $f Yes"), TCL_OK);
    EXPECT_EQ(Result(), "Error turning Nagle algorithm Yes");
    ASSERT_EQ(Eval("quillbox::Nagle $f"), TCL_OK);
    EXPECT_EQ(Result(), "Value size = 4. Error retrieving Nagle algorithm status of " + file);
    // Both results are ignored; this is only cleanup of the scratch file.
    Eval("close $f");
    std::remove(path.c_str());
}

// A file opened for reading only has no writable handle, so the command fails with TCL_ERROR
// before it touches any option, in both the query and the set form.
TEST_F(NagleTest, ChannelWithoutWritableHandleIsNotASocket) {
    const std::string path = ::testing::TempDir() + "nagle-read-only";
    // The file is created and closed first, so that opening it with mode r succeeds.
    ASSERT_EQ(Eval("close [open {" + path + "} w]; set f [open {" + path + "} r]"), TCL_OK);
    const std::string file = Result();
    for (const char* form : {"quillbox::Nagle $f", "quillbox::Nagle $f off"}) {
        SCOPED_TRACE(form);
        ASSERT_EQ(Eval(form), TCL_ERROR);
        EXPECT_EQ(Result(), "channel \"" + file +
                                "\" is not a socket: it has no operating-system handle for "
                                "writing");
    }
    Eval("close $f");
    std::remove(path.c_str());
}

}  // namespace
