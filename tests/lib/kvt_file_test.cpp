/*
 * Exercises copying, moving, appending, size queries, line removal and atomic replacement on real
 * files. The fixture gives each test a fresh temporary directory, and the tests compare whole file
 * contents through put and get. Failures are provoked with real objects: missing paths,
 * directories, a socket, /dev/full and /proc/version. Apart from the return code, the failure
 * checks look at what is left on disk, such as the old target contents or a stray .tmp file.
 */
#include "kvt_file.h"

#include <gtest/gtest.h>

#include "kvt_log.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kvt_fd.h"

const char *const kvt_program_name = "kvt_test";

namespace {

class KvtFile : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kvt_file_test.XXXXXX";
        // mkdtemp replaces the X characters in place, so the template must be a writable array. A
        // fatal failure here keeps the test body from running.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // TearDown also runs after an assertion has ended the test early, so the directory goes in
    // that case too.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const char *name) const { return dir_ + "/" + name; }
    // The temporary stream is closed at the end of the statement, so the text can be read back as
    // soon as put returns. Earlier contents are replaced.
    static void put(const std::string &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string get(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
};

// Yields a, h, o, v, c and so on, repeating after 26 letters. 1000 is no multiple of 26, so a
// 1000-byte chunk written twice or out of order changes the contents.
std::string pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i * 7 % 26);
    return s;
}

TEST_F(KvtFile, CopyOverwriteAndAppend)
{
    const std::string data = pattern(2500); // several 1000-byte chunks and a partial one
    put(path("src"), data);
    put(path("dst"), "old contents that are longer than nothing");
    EXPECT_EQ(kvt_file_copy(path("src").c_str(), path("dst").c_str(), KVT_FILE_COPY_OVERWRITE), 0);
    EXPECT_EQ(get(path("dst")), data);
    EXPECT_EQ(kvt_file_copy(path("src").c_str(), path("dst").c_str(), KVT_FILE_COPY_APPEND), 0);
    EXPECT_EQ(get(path("dst")), data + data);
    // Appending to a missing target creates it.
    EXPECT_EQ(kvt_file_copy(path("src").c_str(), path("new").c_str(), KVT_FILE_COPY_APPEND), 0);
    EXPECT_EQ(get(path("new")), data);
    // An empty source counts as a successful copy and empties the target.
    put(path("empty"), "");
    EXPECT_EQ(kvt_file_copy(path("empty").c_str(), path("dst").c_str(), KVT_FILE_COPY_OVERWRITE), 0);
    EXPECT_EQ(get(path("dst")), "");
}

TEST_F(KvtFile, CopyFailuresLeaveTheTargetAlone)
{
    put(path("src"), "data");
    put(path("dst"), "keep me");
    // A Unix socket exists but cannot be opened; a directory opens but cannot be read.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    kvt_unique_fd sock(s);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path("sock").c_str());
    // Binding is what creates the entry in the directory.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    mkdir(path("dir").c_str(), 0755);

    struct Case {
        std::string src, dst;
        int mode, result;
    };
    // The codes tell the stages apart: -5 for a missing source, -2 for an unknown mode, -4 for a
    // source that cannot be opened or read, -1 for a target that cannot be used.
    const Case cases[] = {
        {path("missing"), path("dst"), 0, -5},
        {path("src"), path("dst"), 2, -2},
        {path("src"), path("dst"), -1, -2},
        {path("sock"), path("dst"), 0, -4},
        {path("dir"), path("dst"), 1, -4},
        {path("src"), path("src"), 0, -1}, // onto itself: would be emptied
        {path("src"), path("nodir/dst"), 0, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kvt_file_copy(c.src.c_str(), c.dst.c_str(), c.mode), c.result) << c.src << " -> " << c.dst;
        // The rows share both files, so they are read back after each row and damage is reported
        // with the row that caused it.
        EXPECT_EQ(get(path("dst")), "keep me") << c.src;
        EXPECT_EQ(get(path("src")), "data");
    }
    // The target fills up: fewer bytes written than read.
    EXPECT_EQ(kvt_file_copy(path("src").c_str(), "/dev/full", 0), -3);
}

// A read error after the target was opened is reported, not a partial copy
// returned as success.
TEST_F(KvtFile, CopyReportsReadErrors)
{
    mkdir(path("dir").c_str(), 0755);
    EXPECT_EQ(kvt_file_copy(path("dir").c_str(), path("dst").c_str(), 0), -4);
}

TEST_F(KvtFile, MoveReportsAFailedRemove)
{
    put(path("cmd"), "reboot\n");
    EXPECT_EQ(kvt_file_move(path("cmd").c_str(), path("cmd.old").c_str()), 0);
    EXPECT_EQ(kvt_file_exists(path("cmd").c_str()), 0);
    EXPECT_EQ(get(path("cmd.old")), "reboot\n");
    // The first move took the source away, so this one fails and must leave the result of the
    // first in place.
    EXPECT_EQ(kvt_file_move(path("cmd").c_str(), path("cmd.old").c_str()), -1);
    EXPECT_EQ(get(path("cmd.old")), "reboot\n");
    // Readable but not removable (also for root): the copy is made, the
    // caller learns that the source is still there.
    EXPECT_EQ(kvt_file_move("/proc/version", path("version").c_str()), -2);
    // Files in /proc report size 0 although they have contents, so a copy above 0 bytes shows that
    // the data was read to its end and not measured beforehand.
    EXPECT_GT(kvt_file_size(path("version").c_str()), 0);
}

TEST_F(KvtFile, ExistsSizeAppend)
{
    EXPECT_EQ(kvt_file_exists(path("f").c_str()), 0);
    // A missing file gives -1, which keeps 0 free for an empty one.
    EXPECT_EQ(kvt_file_size(path("f").c_str()), -1);
    EXPECT_EQ(kvt_file_append_str(path("f").c_str(), "one\n"), 0);
    EXPECT_EQ(kvt_file_append_str(path("f").c_str(), "two\n"), 0);
    EXPECT_EQ(kvt_file_exists(path("f").c_str()), 1);
    EXPECT_EQ(kvt_file_size(path("f").c_str()), 8);
    EXPECT_EQ(get(path("f")), "one\ntwo\n");
    EXPECT_EQ(kvt_file_append_str(path("nodir/f").c_str(), "x"), -1);
}

TEST_F(KvtFile, RemoveLineComparesWholeLines)
{
    const std::string tail = pattern(100);
    // The line is 250 characters long and ends in the text to be removed, so comparing only its
    // last piece would delete the wrong line.
    const std::string longline = pattern(150) + tail + "\n"; // its last 100 characters alone are "tail"
    put(path("f"), "alpha\n" + longline + tail + "\nbeta\nalpha\ngamma");
    EXPECT_EQ(kvt_file_remove_line(path("f").c_str(), (tail + "\n").c_str()), 0);
    EXPECT_EQ(get(path("f")), "alpha\n" + longline + "beta\nalpha\ngamma");
    // The text may come with or without its line end, and both alpha lines go in one call.
    EXPECT_EQ(kvt_file_remove_line(path("f").c_str(), "alpha"), 0);
    EXPECT_EQ(get(path("f")), longline + "beta\ngamma");
    EXPECT_EQ(kvt_file_remove_line(path("f").c_str(), "gamma\n"), 0); // last line without its line end
    EXPECT_EQ(get(path("f")), longline + "beta\n");
    // A mere beginning of a line is no match: the result is -1 and the file stays as it was.
    EXPECT_EQ(kvt_file_remove_line(path("f").c_str(), "bet"), -1);
    EXPECT_EQ(get(path("f")), longline + "beta\n");
    EXPECT_EQ(kvt_file_exists(path("f.tmp").c_str()), 0);
    EXPECT_EQ(kvt_file_remove_line(path("none").c_str(), "x"), -2);
}

} // namespace

namespace {

TEST_F(KvtFile, WriteAtomicReplacesWholeOrLeavesTheOldFile)
{
    const std::string p = path("cfg");
    put(p, "old content\n");
    EXPECT_EQ(kvt_file_write_atomic(p.c_str(), "new\n", 4), 0);
    EXPECT_EQ(get(p), "new\n");
    // The new contents go to a neighbour with the suffix .tmp, which the rename must have used up.
    EXPECT_NE(access((p + ".tmp").c_str(), F_OK), 0);
    // A directory in the file's place: the rename fails, nothing is left over.
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    // Cleared first, so that a value from an earlier call cannot pass for this one's. The reason
    // for the failure has to survive the removal of the .tmp file.
    errno = 0;
    EXPECT_EQ(kvt_file_write_atomic(path("dir").c_str(), "x", 1), -3);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_NE(access((path("dir") + ".tmp").c_str(), F_OK), 0);
    errno = 0;
    // -1 means the .tmp file could not be created; -3 covers the later steps, writing and
    // renaming.
    EXPECT_EQ(kvt_file_write_atomic(path("no/such").c_str(), "x", 1), -1);
    EXPECT_EQ(errno, ENOENT);
    // A full medium: the write fails and is reported.
    if (access("/dev/full", W_OK) == 0) {
        // The link sits where the .tmp file is opened, so opening succeeds and the data then meets
        // a full device.
        ASSERT_EQ(symlink("/dev/full", path("full.tmp").c_str()), 0);
        EXPECT_EQ(kvt_file_write_atomic(path("full").c_str(), "x", 1), -3);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_NE(access(path("full").c_str(), F_OK), 0);
    }
}

} // namespace
