/*
 * Runs kvt_system against the real shell and the clock wrappers against fakes. The shell test
 * takes results from the returned wait status, a redirected output file and the trace file named
 * in the environment. The clock test swaps in a table of fake functions, calls each wrapper once,
 * then puts the earlier table back and queries the real clock.
 */
#include "kvt_system.h"
#include "kvt_sysclock.h"

#include <gtest/gtest.h>

#include "kvt_log.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

const char *const kvt_program_name = "kvt_test";

namespace {

std::string slurp(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(KvtSystem, RunsTheShellAndTracesTheExactText)
{
    // mkdtemp writes the final name into this buffer, so it must be a writable array.
    char tmpl[] = "/tmp/kvt_system_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, trace = dir + "/trace", out = dir + "/out";
    setenv("KVT_SYSTEM_TRACE", trace.c_str(), 1);
    // The %s and the double spaces would come out changed if the text were used as a format string
    // or split into words.
    const std::string cmd = "echo '100%s  two  spaces' > " + out + " 2>/dev/null";
    int rc = kvt_system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
    rc = kvt_system("exit 3");
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 3);
    unsetenv("KVT_SYSTEM_TRACE");
    // With the variable unset this command must leave no third line in the trace.
    kvt_system("true");
    EXPECT_EQ(slurp(out), "100%s  two  spaces\n");
    EXPECT_EQ(slurp(trace), cmd + "\nexit 3\n");
    std::system(("rm -rf " + dir).c_str());
}

int fake_adjtimex(struct timex *tx)
{
    tx->freq = 4242;
    return 77;
}
int settime_calls = 0;
int fake_clock_settime(clockid_t, const struct timespec *ts)
{
    // The weights tell the two setters apart: 3 s here plus 5 s times 10 gives 53, while swapped
    // calls would give 35.
    settime_calls += static_cast<int>(ts->tv_sec);
    return 0;
}
int fake_settimeofday(const struct timeval *tv, const struct timezone *)
{
    settime_calls += static_cast<int>(tv->tv_sec) * 10;
    return -1;
}

TEST(KvtSysclock, TestsSeeEveryCall)
{
    const kvt_sysclock_ops fake = {fake_adjtimex, fake_clock_settime, fake_settimeofday};
    const kvt_sysclock_ops *previous = kvt_sysclock_set_ops(&fake);
    struct timex tx = {};
    EXPECT_EQ(kvt_adjtimex(&tx), 77);
    EXPECT_EQ(tx.freq, 4242);
    const timespec ts = {3, 0};
    EXPECT_EQ(kvt_clock_settime(CLOCK_REALTIME, &ts), 0);
    const timeval tv = {5, 0};
    EXPECT_EQ(kvt_settimeofday(&tv, nullptr), -1);
    EXPECT_EQ(settime_calls, 53);
    // The fake table is a local of this test, so it must be uninstalled before the function
    // returns.
    EXPECT_EQ(kvt_sysclock_set_ops(previous), &fake);
    // Back on the system call: a read-only query answers with the clock state.
    struct timex query = {};
    EXPECT_GE(kvt_adjtimex(&query), 0);
    EXPECT_NE(query.tick, 0);
}

} // namespace
