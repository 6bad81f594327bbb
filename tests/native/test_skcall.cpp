// skcall in the development build: its command line, its output, its exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct SkcallRun {
    int status;
    std::string out;
    std::string err;
};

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
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    FILE* e = fopen(errPath, "r");
    while ((n = fread(buf, 1, sizeof buf, e)) > 0) r.err.append(buf, n);
    fclose(e);
    unlink(errPath);
    return r;
}

std::string HostName() {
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
    const char* bad[] = {"",
                         "NoSuchExport",
                         "--ordinal",
                         "sk_gethostname 12 13",
                         "sk_gethostname -1",
                         "sk_gethostname 12x",
                         "IsHttpRunning 127.0.0.1",
                         "IsHttpRunning 127.0.0.1 65536",
                         "IsHttpRunning 127.0.0.1 port",
                         "CountDir",
                         "mergefiles",
                         "sk_getServerDependents"};
    for (const char* args : bad) {
        SkcallRun r = RunSkcall(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        ASSERT_FALSE(r.err.empty()) << args;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args;
    }
}

TEST(Skcall, HelpListsEveryForm) {
    SkcallRun r = RunSkcall("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* name : {"CountDir", "IsHttpRunning", "mergefiles", "sk_gethostname", "sk_getServerDependents",
                             "--ordinal"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

} // namespace
