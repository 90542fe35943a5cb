// Path rules of the archive filesystem.
#include "zvfs/archive_path.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "zvfs/archive_index.h"

namespace {

using quillbox::zvfs::JoinArchivePath;
using quillbox::zvfs::MemberFullPath;

// One table row: the base or mount point, the tail joined onto it, and the path the call must
// return. The fields are C strings, so each table is a plain aggregate and can be streamed into
// the failure message.
struct JoinCase {
    const char* base;
    const char* tail;
    const char* expected;
};

// The table expects ".." to pop one segment and stop at the root. For example, "/a" + "../.." pops
// "a" and leaves "/". A leading "/" on the tail discards the base.
TEST(ArchivePath, JoinArchivePath) {
    const JoinCase cases[] = {
        {"", "tcl8.6/init.tcl", "/tcl8.6/init.tcl"},  // empty mount point
        {"", "./a//b/.", "/a/b"},                     // "." and "//" vanish
        {"/", "x", "/x"},
        {"//a", "b", "/a/b"},
        {"/a/./b", ".", "/a/b"},
        {"/a/b", "../c", "/a/c"},  // ".." resolved fully
        {"", "/a/b/../c", "/a/c"},
        {"/a/b", "..", "/a"},
        {"/a", "../..", "/"},  // never above the root
        {"", "../../x", "/x"},
        {"/a", "/x/y", "/x/y"},   // an absolute tail replaces the base
        {"/a", "d/", "/a/d"},     // no trailing "/"
        {"/a", "...", "/a/..."},  // only "." and ".." are special
        {"/a", ".hidden", "/a/.hidden"},
        {"m", "x", "m/x"},  // a relative mount point keeps paths relative
        {"m", "d/../x", "m/x"},
        {"a//b/", "c", "a/b/c"},
        {"", "", "/"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(JoinArchivePath(c.base, c.tail), c.expected) << c.base << " + " << c.tail;
    }
}

// Unlike the plain join, the tail here cannot escape the base. "/m" + "../../etc/passwd" gives
// "/m/etc/passwd" where a join would give "/etc/passwd", and an absolute tail is appended instead
// of replacing the base. The base itself is still resolved, so "/m/../n" becomes "/n".
TEST(ArchivePath, MemberNamesStayUnderTheMountPoint) {
    const JoinCase cases[] = {
        {"", "a/b", "/a/b"},
        {"", "a/../b", "/b"},
        {"/m", "d/f", "/m/d/f"},
        {"/m/", "d", "/m/d"},
        {"/m", "../../etc/passwd", "/m/etc/passwd"},
        {"/m", "/etc/passwd", "/m/etc/passwd"},
        {"/m/../n", "x", "/n/x"},
        {"m", "x", "m/x"},
        {"m", "../x", "m/x"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(MemberFullPath(c.base, c.tail), c.expected) << c.base << " + " << c.tail;
    }
}

// This test program never initialises the archive filesystem.
TEST(ArchiveIndexBeforeInit, EveryFormFailsWithoutAMessage) {
    // Tcl_FindExecutable sets up Tcl's process-wide state, which Tcl_CreateInterp relies on.
    Tcl_FindExecutable(nullptr);
    Tcl_Interp* interp = Tcl_CreateInterp();
    EXPECT_EQ(quillbox::zvfs::MountArchive(interp, nullptr, nullptr), TCL_ERROR);
    EXPECT_EQ(quillbox::zvfs::MountArchive(interp, "/some.zip", nullptr), TCL_ERROR);
    EXPECT_EQ(quillbox::zvfs::MountArchive(interp, "/some.zip", "/m"), TCL_ERROR);
    // Checked once after all three calls, so a message left by any of them fails the test.
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    EXPECT_EQ(quillbox::zvfs::FindIndexEntry("/m/x"), nullptr);
    // Called with nothing mounted. The test only needs it to return.
    quillbox::zvfs::UnmountArchive("/some.zip");
    Tcl_DeleteInterp(interp);
}

}  // namespace
