// sk_getServerDependents against the simulated Service Control Manager.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "servdep.h"
#include "setupkit.h"
#include "sim.h"
#include "sim_services.h"
#include "widetext.h"

namespace {

// The simulated system's texts for the errors that the calls here produce.
const std::string kNoSuchService = "No service by that name is installed.\r\n";
const std::string kAccessRefused = "The account may not do that: access refused.\r\n";
const std::string kMoreData = "There is more data than the area given for it can hold.\r\n";

const unsigned char kGuard = 0xA5;
const size_t kGuardBytes = 16;

// The caller's buffer of `size` bytes, with guard bytes behind it that no call may touch.
struct Buffer {
    std::vector<char> bytes;
    unsigned long size;
    explicit Buffer(unsigned long n) : bytes(n + kGuardBytes, (char)kGuard), size(n) {}
    char* data() { return bytes.data(); }
    std::string text() const { return std::string(bytes.data(), strnlen(bytes.data(), size)); }
    bool terminated() const { return strnlen(bytes.data(), size) < size; }
    bool guard_intact() const {
        for (size_t i = size; i < bytes.size(); ++i)
            if ((unsigned char)bytes[i] != kGuard) return false;
        return true;
    }
};

sim::Service Svc(const std::string& name, uint32_t state, std::vector<std::string> depends_on = {}) {
    sim::Service s;
    s.name = name;
    s.display = "Display of " + name;
    s.state = state;
    s.depends_on = std::move(depends_on);
    return s;
}

const uint32_t kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4, kPaused = 7;

// The closes that the call made, in order: "service NAME" or "manager".
std::vector<std::string> Closes() {
    std::vector<std::string> out;
    const std::string prefix = "CloseServiceHandle ";
    for (const std::string& e : sim::log())
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e.substr(prefix.size()));
    return out;
}

class ServDep : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override {
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
    // A base service and dependents of the given name lengths, all running.
    void Dependents(const std::vector<std::string>& names) {
        sim::add_service(Svc("Base", kRunning));
        for (const std::string& n : names) sim::add_service(Svc(n, kRunning, {"Base"}));
    }
};

// What a call of either form hands back: its result, and the buffer's text as UTF-8.
struct Answer {
    int rc;
    std::string text;
    bool terminated;
    bool guard_intact;
};

// The narrow form and the wide one, called alike: the service named in plain ASCII (null:
// none), the caller's buffer of `size` bytes or characters (null when `buffer` is false).
struct Form {
    const char* name;
    const char* enumerate;   // the form's own calls, for failures of them
    const char* format;
    Answer (*call)(const char* service, unsigned long size, bool buffer);
};

Answer NarrowCall(const char* service, unsigned long size, bool buffer) {
    Buffer b(size);
    memset(b.data(), 'x', size);
    int rc = sk_getServerDependents(service, buffer ? b.data() : nullptr, size);
    return {rc, b.text(), b.terminated(), b.guard_intact()};
}

Answer WideCall(const char* service, unsigned long size, bool buffer) {
    WideBuffer w(size);
    for (unsigned long i = 0; i < size; ++i) w.chars[i] = L'x';
    std::wstring name = service ? WideOf(service) : std::wstring();
    int rc = sk_getServerDependentsW(service ? name.c_str() : nullptr, buffer ? w.data() : nullptr, size);
    return {rc, w.text(), w.terminated(), w.guard_intact()};
}

const Form kForms[] = {{"narrow", "EnumDependentServicesA", "FormatMessageA", NarrowCall},
                       {"wide", "EnumDependentServicesW", "FormatMessageW", WideCall}};

TEST_F(ServDep, NoActiveDependentsGivesTheEmptyText) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        sim::reset();
        sim::add_service(Svc("Base", kRunning));
        sim::add_service(Svc("Other", kRunning, {"Elsewhere"}));
        sim::add_service(Svc("Down", kStopped, {"Base"}));
        Answer a = form.call("Base", 64, true);
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.text, "");
        EXPECT_EQ(Closes(), (std::vector<std::string>{"service base", "manager"}));   // service first
    }
}

TEST_F(ServDep, ActiveDependentsByServiceNameInTheEnumerationsOrder) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        sim::reset();
        sim::add_service(Svc("Base", kRunning));
        sim::add_service(Svc("Zeta", kRunning, {"Other", "base"}));
        sim::add_service(Svc("Gone", kStopped, {"Base"}));
        sim::add_service(Svc("Alpha", kPaused, {"BASE"}));
        sim::add_service(Svc("Unrelated", kRunning, {"Other"}));
        sim::add_service(Svc("Mid", kStartPending, {"Base"}));
        sim::add_service(Svc("Last", kStopPending, {"Base"}));
        Answer a = form.call("base", 256, true);
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.text, "Zeta;Alpha;Mid;Last");
        EXPECT_TRUE(a.guard_intact);
    }
}

// The manager and the service are opened with every right there is: an account that lacks
// any one of them is refused, the service's open with -1 and the system's message.
TEST_F(ServDep, ServiceOpenedWithAllAccess) {
    const uint32_t all = 0xF01FF;   // SERVICE_ALL_ACCESS
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        for (uint32_t right = 1; right != 0; right <<= 1) {
            if ((all & right) == 0) continue;
            SCOPED_TRACE(right);
            sim::reset();
            Dependents({"One"});
            sim::Service locked = Svc("Locked", kRunning);
            locked.grants = all & ~right;
            sim::add_service(locked);
            Answer a = form.call("Locked", 256, true);
            EXPECT_EQ(a.rc, -1);
            EXPECT_EQ(a.text, kAccessRefused);
            EXPECT_EQ(Closes(), std::vector<std::string>{"manager"});
        }
        sim::reset();
        sim::manager_grants(0xF003F);   // SC_MANAGER_ALL_ACCESS, and no more
        sim::Service exact = Svc("Base", kRunning);
        exact.grants = all;
        sim::add_service(exact);
        sim::add_service(Svc("One", kRunning, {"Base"}));
        Answer a = form.call("Base", 256, true);
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.text, "One");
    }
}

TEST_F(ServDep, ServiceThatCannotBeOpenedGivesTheSystemsMessage) {
    sim::Service locked = Svc("Locked", kRunning);
    locked.deny_open = true;
    struct Case {
        const char* name;
        const std::string& message;
    } cases[] = {{"NoSuchService", kNoSuchService}, {"Locked", kAccessRefused}};
    for (const Form& form : kForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form.name) + " " + c.name);
            sim::reset();
            sim::add_service(locked);
            Answer a = form.call(c.name, 256, true);
            EXPECT_EQ(a.rc, -1);
            EXPECT_EQ(a.text, c.message);
            EXPECT_EQ(Closes(), std::vector<std::string>{"manager"});
        }
    }
}

TEST_F(ServDep, FailedEnumerationGivesItsMessageAndClosesServiceThenManager) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        sim::reset();
        Dependents({"One"});
        sim::fail(form.enumerate, 1, 5);
        Answer a = form.call("Base", 256, true);
        EXPECT_EQ(a.rc, -1);
        EXPECT_EQ(a.text, kAccessRefused);
        EXPECT_EQ(Closes(), (std::vector<std::string>{"service base", "manager"}));
    }
}

// The enumeration is given 1,024 bytes: records and names that need more fail with the
// system's message for a result area too small, however large the caller's buffer.
TEST_F(ServDep, ResultAreaOfOneThousandAndTwentyFourBytes) {
    const size_t record = sim::service_record_size();
    // One dependent with an empty display name takes a record, its name and two terminators.
    for (size_t need : {size_t(1023), size_t(1024), size_t(1025), size_t(4000)}) {
        SCOPED_TRACE(need);
        sim::reset();
        std::string name(need - record - 2, 'n');
        sim::add_service(Svc("Base", kRunning));
        sim::Service dep = Svc(name, kRunning, {"Base"});
        dep.display = "";
        sim::add_service(dep);
        Buffer b(8192);
        int rc = sk_getServerDependents("Base", b.data(), b.size);
        EXPECT_EQ(sim::last_bytes_needed(), need);
        if (need <= 1024) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(b.text(), name);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(b.text(), kMoreData);
            EXPECT_EQ(Closes(), (std::vector<std::string>{"service base", "manager"}));
        }
    }
}

TEST_F(ServDep, ManyDependentsBeyondTheAreaFailEvenWithRoomForTheirNames) {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("Dependent" + std::to_string(i));
    Dependents(names);
    Buffer b(4096);
    EXPECT_EQ(sk_getServerDependents("Base", b.data(), b.size), -1);
    EXPECT_EQ(b.text(), kMoreData);
}

// The size test counts the text so far, the next name and its terminator, not the separator:
// a first name needs two bytes beyond its length, a later one fits exactly.
TEST_F(ServDep, SizeTestAtItsEdges) {
    struct Case {
        std::vector<std::string> names;
        unsigned long size;
        int rc;
        std::string text;
    } cases[] = {
        {{"Svc"}, 4, -2, ""},
        {{"Svc"}, 5, 0, "Svc"},
        {{"A"}, 2, -2, ""},
        {{"A"}, 3, 0, "A"},
        {{"Svc"}, 1, -2, ""},
        {{"First", "Second"}, 12, -2, "First"},
        {{"First", "Second"}, 13, 0, "First;Second"},
        {{"First", "Second"}, 6, -2, ""},
        {{"First", "Second"}, 7, -2, "First"},
        {{"A", "B", "C"}, 5, -2, "A;B"},
        {{"A", "B", "C"}, 6, 0, "A;B;C"},
    };
    for (const Form& form : kForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form.name) + " " +
                         (c.names.size() == 1 ? c.names[0] : c.names[0] + ".." + c.names.back()));
            SCOPED_TRACE(c.size);
            sim::reset();
            Dependents(c.names);
            Answer a = form.call("Base", c.size, true);
            EXPECT_EQ(a.rc, c.rc);
            EXPECT_EQ(a.text, c.text);
            EXPECT_TRUE(a.terminated);
            EXPECT_TRUE(a.guard_intact);
            EXPECT_EQ(Closes(), (std::vector<std::string>{"service base", "manager"}));
        }
    }
}

TEST_F(ServDep, MessageCutToTheBufferAndTerminated) {
    for (const Form& form : kForms) {
        for (unsigned long size = 1; size <= kNoSuchService.size() + 2; ++size) {
            SCOPED_TRACE(std::string(form.name) + " " + std::to_string(size));
            sim::reset();
            Answer a = form.call("NoSuchService", size, true);
            EXPECT_EQ(a.rc, -1);
            EXPECT_EQ(a.text, kNoSuchService.substr(0, size - 1));
            EXPECT_TRUE(a.terminated);
            EXPECT_TRUE(a.guard_intact);
        }
    }
}

TEST_F(ServDep, FailedFormattingLeavesTheEmptyText) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        sim::reset();
        sim::fail_always(form.format, 317);
        Answer a = form.call("NoSuchService", 64, true);
        EXPECT_EQ(a.rc, -1);
        EXPECT_EQ(a.text, "");
        EXPECT_TRUE(a.terminated);
        EXPECT_TRUE(a.guard_intact);
    }
}

// Bad arguments return before the manager is opened: one that cannot be opened would end the
// process.
TEST_F(ServDep, BadArgumentsOpenNothing) {
    struct Case {
        const char* service;
        unsigned long size;
        bool buffer;
        int rc;
    } cases[] = {
        {"Base", 0, true, -2}, {nullptr, 16, true, -1}, {"Base", 16, false, -1},
        {nullptr, 0, false, -1}, {nullptr, 0, true, -1},
    };
    for (const Form& form : kForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form.name) + " " + (c.service ? c.service : "(null)") + " " +
                         std::to_string(c.size) + (c.buffer ? "" : " no buffer"));
            sim::reset();
            Dependents({"One"});
            sim::deny_manager(5);
            Answer a = form.call(c.service, c.size, c.buffer);
            EXPECT_EQ(a.rc, c.rc);
            EXPECT_TRUE(a.guard_intact);
            if (c.buffer && c.size > 0) {
                EXPECT_EQ(a.text, "");   // the empty text for a null name
            }
        }
    }
}

TEST_F(ServDep, FailedClosesAreIgnored) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        sim::reset();
        Dependents({"One", "Two"});
        sim::fail_always("CloseServiceHandle");
        Answer a = form.call("Base", 64, true);
        EXPECT_EQ(a.rc, 0);
        EXPECT_EQ(a.text, "One;Two");
    }
}

// ---- the wide form ---------------------------------------------------------------------

const std::string kOmega = "\xCE\xA9\xD0\x96\xE6\xBC\xA2";    // ΩЖ漢
const std::wstring kWOmega = L"\u03A9\u0416\u6F22";

// Names outside the ANSI code page: the wide form finds and lists them as they are; the
// narrow form gets them as the code page has them, and so finds no such service.
TEST_F(ServDep, WideFormReachesNamesOutsideTheCodePage) {
    sim::add_service(Svc(kOmega + "-Base", kRunning));
    sim::add_service(Svc("Dep-" + kOmega, kRunning, {kOmega + "-base"}));
    sim::add_service(Svc("Plain", kRunning, {kOmega + "-Base"}));
    WideBuffer w(64);
    EXPECT_EQ(sk_getServerDependentsW((kWOmega + L"-BASE").c_str(), w.data(), w.size), 0);
    EXPECT_EQ(w.wtext(), L"Dep-" + kWOmega + L";Plain");
    EXPECT_TRUE(w.guard_intact());
    // The narrow form, with the name as a Unicode caller's text reaches it (best fit: O??).
    Buffer b(64);
    EXPECT_EQ(sk_getServerDependents("O?" "?-Base", b.data(), b.size), -1);
    EXPECT_EQ(b.text(), kNoSuchService);
    sim::add_service(Svc("Base", kRunning));
    sim::add_service(Svc(kOmega, kRunning, {"Base"}));
    EXPECT_EQ(sk_getServerDependents("Base", b.data(), b.size), 0);
    EXPECT_EQ(b.text(), "O??");
}

// The message in the system's language: wide as the system holds it, cut in characters.
TEST_F(ServDep, WideMessageComesUnconvertedAndIsCutInCharacters) {
    const std::string russian = "\xD0\xA1\xD0\xBB\xD1\x83\xD0\xB6\xD0\xB1\xD0\xB0 \xD0\xBD\xD0\xB5 \xD0\xBD\xD0\xB0"
                                "\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xB0.";   // Служба не найдена.
    const std::wstring message = WideOf(russian) + L"\r\n";
    for (unsigned long size = 1; size <= message.size() + 2; ++size) {
        SCOPED_TRACE(size);
        sim::reset();
        sim::set_message(1060, russian);
        WideBuffer w(size);
        EXPECT_EQ(sk_getServerDependentsW(L"NoSuchService", w.data(), w.size), -1);
        EXPECT_EQ(w.wtext(), message.substr(0, size - 1));
        EXPECT_TRUE(w.terminated());
        EXPECT_TRUE(w.guard_intact());
    }
    // The narrow form has it in the ANSI code page, which holds none of its letters.
    sim::reset();
    sim::set_message(1060, russian);
    Buffer b(256);
    EXPECT_EQ(sk_getServerDependents("NoSuchService", b.data(), b.size), -1);
    EXPECT_EQ(b.text(), "?????? ?? ???????.\r\n");
}

// The wide records' names take two or four bytes a character, in the same 1,024 bytes.
TEST_F(ServDep, WideEnumerationAreaStaysOneThousandAndTwentyFourBytes) {
    const size_t record = sim::service_record_size();
    for (size_t need : {size_t(1024), size_t(1024 + sizeof(wchar_t))}) {
        SCOPED_TRACE(need);
        sim::reset();
        std::string name((need - record) / sizeof(wchar_t) - 2, 'n');
        sim::add_service(Svc("Base", kRunning));
        sim::Service dep = Svc(name, kRunning, {"Base"});
        dep.display = "";
        sim::add_service(dep);
        WideBuffer w(4096);
        int rc = sk_getServerDependentsW(L"Base", w.data(), w.size);
        EXPECT_EQ(sim::last_bytes_needed(), need);
        EXPECT_EQ(rc, need <= 1024 ? 0 : -1);
        EXPECT_EQ(w.text(), need <= 1024 ? name : kMoreData);
    }
}

// The process end, for an account that cannot open the manager at all or lacks any of its
// rights: the message is written first, then the run-time's exit runs with -1.
char g_atExitText[256];
void PrintTextAtExit() { std::fprintf(stderr, "[%s]", g_atExitText); }
wchar_t g_atExitWide[256];
void PrintWideAtExit() { std::fprintf(stderr, "[%s]", Utf8(g_atExitWide).c_str()); }

TEST(ServDepDeathTest, ManagerThatCannotBeOpenedEndsTheProcessWithMinusOne) {
    const uint32_t all = 0xF003F;   // SC_MANAGER_ALL_ACCESS
    std::vector<uint32_t> grants = {0};
    for (uint32_t right = 1; right != 0; right <<= 1)
        if (all & right) grants.push_back(all & ~right);
    for (bool wide : {false, true}) {
        for (uint32_t granted : grants) {
            SCOPED_TRACE(std::string(wide ? "wide" : "narrow") + ", rights " + std::to_string(granted));
            EXPECT_EXIT(
                {
                    sim::reset();
                    sim::add_service(Svc("Base", kRunning));
                    if (granted == 0)
                        sim::deny_manager(5);
                    else
                        sim::manager_grants(granted);
                    if (wide) {
                        std::atexit(PrintWideAtExit);
                        sk_getServerDependentsW(L"Base", g_atExitWide, 256);
                    } else {
                        std::atexit(PrintTextAtExit);
                        sk_getServerDependents("Base", g_atExitText, sizeof g_atExitText);
                    }
                    std::fprintf(stderr, "returned");
                    std::_Exit(3);
                },
                ::testing::ExitedWithCode(255), "^\\[The account may not do that: access refused\\.\r\n\\]$");
        }
    }
}

// The system's message as a host shows it: without its closing line end.
std::string WithoutLineEnd(const std::string& message) { return message.substr(0, message.size() - 2); }

// The hosts' forms (the plug-in's, the custom actions'): the message without its CR LF, -1, no
// process end.
TEST_F(ServDep, HostsFormsGiveMinusOneWhereTheExportsEndTheProcess) {
    sim::add_service(Svc("Base", kRunning));
    sim::deny_manager(5);
    Buffer b(256);
    EXPECT_EQ(ServerDependentsInHost("Base", b.data(), b.size), -1);
    EXPECT_EQ(b.text(), WithoutLineEnd(kAccessRefused));
    WideBuffer w(256);
    EXPECT_EQ(ServerDependentsInHostW(L"Base", w.data(), w.size), -1);
    EXPECT_EQ(Utf8(w.wtext()), WithoutLineEnd(kAccessRefused));
    EXPECT_EQ(Closes(), std::vector<std::string>{});
}

TEST_F(ServDep, HostsFormsAnswerAsTheExportsOtherwise) {
    Dependents({"Alpha", "Beta"});
    Buffer b(64);
    EXPECT_EQ(ServerDependentsInHost("Base", b.data(), b.size), 0);
    EXPECT_EQ(b.text(), "Alpha;Beta");
    EXPECT_EQ(ServerDependentsInHost("Nope", b.data(), b.size), -1);
    EXPECT_EQ(b.text(), WithoutLineEnd(kNoSuchService));
    WideBuffer w(64);
    EXPECT_EQ(ServerDependentsInHostW(L"Base", w.data(), w.size), 0);
    EXPECT_EQ(w.wtext(), L"Alpha;Beta");
    EXPECT_EQ(ServerDependentsInHostW(L"Nope", w.data(), w.size), -1);
    EXPECT_EQ(Utf8(w.wtext()), WithoutLineEnd(kNoSuchService));
}

// A message cut by a small buffer within its line end loses what is left of it; one cut
// before it keeps its last character.
TEST_F(ServDep, HostsFormsDropWhatIsLeftOfTheLineEnd) {
    const size_t n = kNoSuchService.size();
    for (size_t size : {n, n + 1}) {   // CR kept by the cut, then CR LF whole
        Buffer b(size);
        EXPECT_EQ(ServerDependentsInHost("Nope", b.data(), b.size), -1);
        EXPECT_EQ(b.text(), WithoutLineEnd(kNoSuchService)) << size;
    }
    Buffer b(n - 2);
    EXPECT_EQ(ServerDependentsInHost("Nope", b.data(), b.size), -1);
    EXPECT_EQ(b.text(), kNoSuchService.substr(0, n - 3));
}

} // namespace
