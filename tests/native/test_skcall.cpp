// skcall in the development build: its command line, its output, its exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Runs the skcall program as a child process through the shell and checks what a user of its
// command line would see. Each test passes an argument string to the runner, which returns the
// exit status and the two output streams separately, and then compares these with literal text or
// with the machine's own host name. In the successful calls the exported function's result comes
// first, on a line of its own, and its text follows, so a function's error code can appear with
// exit status 0.
struct SkcallRun {
    int status;
    std::string out;
    std::string err;
};

// The arguments go to the shell unquoted, so spaces separate them and shell metacharacters would
// take effect. The pipe carries standard output only, which is why standard error is redirected to
// a temporary file.
SkcallRun RunSkcall(const std::string& args) {
    char errPath[] = "/tmp/skcall-err-XXXXXX";
    int fd = mkstemp(errPath);
    close(fd);
    std::string cmd = std::string(SKCALL_PATH) + " " + args + " 2>" + errPath;
    SkcallRun r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Waiting for the child here ensures that the error file is complete before it is read.
    int st = pclose(p);
    // A child that did not exit normally gives -1, which no real exit status (0 to 255) can equal.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    FILE* e = fopen(errPath, "r");
    while ((n = fread(buf, 1, sizeof buf, e)) > 0) r.err.append(buf, n);
    fclose(e);
    unlink(errPath);
    return r;
}

std::string HostName() {
    // The last byte is withheld from the call and stays zero, so even a cut name is terminated.
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    return host;
}

TEST(Skcall, HostNameByNameAndByOrdinal) {
    for (const char* form : {"sk_gethostname", "--ordinal sk_gethostname", "sk_gethostname 256"}) {
        SkcallRun r = RunSkcall(form);
        EXPECT_EQ(r.status, 0) << form;
        EXPECT_EQ(r.out, "0\n" + HostName() + "\n") << form;
    }
}

TEST(Skcall, TooSmallBufferPrintsTheErrorCode) {
    SkcallRun r = RunSkcall("sk_gethostname 1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 6), "10014\n");
}

TEST(Skcall, UsageErrorsExitWithTwoAndOneLine) {
    const char* bad[] = {"NoSuchExport",
                         "--ordinal",
                         "sk_gethostname 12 13",
                         "sk_gethostname -1",
                         "sk_gethostname 12x",
                         "IsHttpRunning 127.0.0.1",
                         "IsHttpRunning 127.0.0.1 65536",
                         "IsHttpRunning 127.0.0.1 port",
                         "CountDir",
                         "mergefiles",
                         "sk_getServerDependents",
                         "CountDirW",
                         "mergefilesW",
                         "sk_getServerDependentsW",
                         "IsHttpRunningW 127.0.0.1 -1",
                         "sk_gethostnameW 1x",
                         "sk_gethostnamew"};
    for (const char* args : bad) {
        SkcallRun r = RunSkcall(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        // Must stop here on empty text: find would give npos and size() - 1 would wrap to the same
        // value, so the next check would pass.
        ASSERT_FALSE(r.err.empty()) << args;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args;
    }
}

TEST(Skcall, HelpListsEveryForm) {
    SkcallRun r = RunSkcall("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* name : {"CountDir[W]", "IsHttpRunning[W]", "mergefiles[W]", "sk_gethostname[W]",
                             "sk_getServerDependents[W]", "--ordinal"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

// Without arguments the usage goes to the error output, as a usage error.
TEST(Skcall, NoArgumentsPrintTheUsage) {
    SkcallRun r = RunSkcall("");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, RunSkcall("--help").out);
}

// The wide forms take the arguments as they are and print their text as UTF-8; the narrow
// ones get the arguments in the ANSI code page.
TEST(Skcall, WideFormsByNameAndByOrdinal) {
    const std::string omega = "\xCE\xA9\xD0\x96\xE6\xBC\xA2";   // ΩЖ漢
    // Sizes count the terminator: 5 leaves four characters, "No s", and the host name needs its
    // length plus one.
    struct Case {
        std::string args;
        std::string out;
    } cases[] = {
        {"sk_gethostnameW", "0\n" + HostName() + "\n"},
        {"--ordinal sk_gethostnameW " + std::to_string(HostName().size() + 1), "0\n" + HostName() + "\n"},
        {"sk_gethostnameW " + std::to_string(HostName().size()), "10014\n"},
        {"sk_getServerDependentsW " + omega, "-1\nNo service by that name is installed.\r\n\n"},
        {"--ordinal sk_getServerDependentsW x 5", "-1\nNo s\n"},
        {"sk_getServerDependents x 5", "-1\nNo s\n"},
        {"IsHttpRunningW " + omega + " 80", "-1\n"},
        {"--ordinal IsHttpRunningW " + omega + " 80", "-1\n"},
        {"IsHttpRunning " + omega + " 80", "-1\n"},
    };
    for (const Case& c : cases) {
        SkcallRun r = RunSkcall(c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        // Only the expected length is compared, so output after it goes unchecked.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
}

} // namespace
