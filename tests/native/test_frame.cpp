// The library frame: the load entry and the network-stack scope, seen through sk_gethostname
// and sk_gethostnameW, the same frame with the name converted from the ANSI code page. Both
// forms answer from one table: sizes in bytes for the narrow form, in characters for the wide.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "setupkit.h"
#include "sim.h"
#include "sim_wide.h"
#include "widetext.h"

extern "C" int DllMain(void* hModule, uint32_t ul_reason_for_call, void* lpReserved);

namespace {

class Frame : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override {
        EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
    }
};

std::string RealHostName() {
    char host[256] = {0};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// What a call of either form hands back: its result, the name (the narrow form's bytes as
// they are, the wide form's characters as UTF-8), and whether the bytes behind the buffer
// and, on a failure before the name is fetched, the buffer itself are untouched.
struct Answer {
    int rc;
    std::string text;
    bool terminated;
    bool guard_intact;
    bool untouched;
};

// A host name as the stack hands it out, in the ANSI code page, and as the wide form has it.
struct Host {
    std::string ansi;
    std::wstring wide;
};

struct Form {
    const char* name;
    size_t (*units)(const Host& h);        // the name's length in the form's units
    std::string (*expect)(const Host& h);  // the name as the form hands it out
    // A call with a buffer of `size` units (null when `buffer` is false).
    Answer (*call)(int size, bool buffer);
};

Answer NarrowCall(int size, bool buffer) {
    std::vector<char> b((size_t)(size > 0 ? size : 0) + 16, 'x');
    int rc = sk_gethostname(buffer ? b.data() : nullptr, size);
    size_t n = size > 0 ? strnlen(b.data(), (size_t)size) : 0;
    Answer a{rc, std::string(b.data(), n), size > 0 && n < (size_t)size, true, true};
    for (size_t i = 0; i < b.size(); ++i) {
        if (i >= (size_t)(size > 0 ? size : 0) && b[i] != 'x') a.guard_intact = false;
        if (b[i] != 'x') a.untouched = false;
    }
    return a;
}

Answer WideCall(int size, bool buffer) {
    WideBuffer w((unsigned long)(size > 0 ? size : 0));
    for (unsigned long i = 0; i < w.size; ++i) w.chars[i] = L'x';
    int rc = sk_gethostnameW(buffer ? w.data() : nullptr, size);
    bool untouched = true;
    for (unsigned long i = 0; i < w.size; ++i) untouched = untouched && w.chars[i] == L'x';
    return {rc, w.text(), w.terminated(), w.guard_intact(), untouched && w.guard_intact()};
}

const Form kForms[] = {
    {"narrow", [](const Host& h) { return h.ansi.size(); }, [](const Host& h) { return h.ansi; }, NarrowCall},
    {"wide", [](const Host& h) { return h.wide.size(); }, [](const Host& h) { return Utf8(h.wide); }, WideCall},
};

TEST_F(Frame, EntryAnswersTrueForEveryNotification) {
    for (uint32_t reason : {1u, 2u, 3u, 0u, 7u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << reason;
    EXPECT_EQ(sim::calls(), 0);
}

// The name and its terminator fit, with room to spare or exactly, or the result is 10014;
// the stack is started and stopped once either way. A name outside 7-bit ASCII comes as the
// code page has it, to the wide form converted.
TEST_F(Frame, NameFitsOrGivesTheStacksError) {
    for (const Form& form : kForms) {
        const Host hosts[] = {{RealHostName(), WideOf(RealHostName())},   // the machine's own, plain ASCII
                              {"B\xFCro-\x80-\x9F", L"B\u00FCro-\u20AC-\u0178"},
                              {"plain", L"plain"}};
        for (size_t i = 0; i < sizeof hosts / sizeof hosts[0]; ++i) {
            const Host& host = hosts[i];
            const int n = (int)form.units(host);
            for (int size : {n + 5, n + 1, n, 1}) {
                SCOPED_TRACE(std::string(form.name) + " '" + host.ansi + "' in " + std::to_string(size));
                sim::reset();
                if (i > 0) sim::set_host_name(host.ansi);
                Answer a = form.call(size, true);
                EXPECT_TRUE(a.guard_intact);
                if (size > n) {
                    EXPECT_EQ(a.rc, 0);
                    EXPECT_EQ(a.text, form.expect(host));
                    EXPECT_TRUE(a.terminated);
                } else {
                    EXPECT_EQ(a.rc, 10014);   // the error read before the stack stopped
                }
                EXPECT_EQ(sim::wsa_starts(), 1);
                EXPECT_EQ(sim::wsa_cleanups(), 1);
            }
        }
    }
}

// What goes wrong in the stack comes back as its own code, after the stop; a stack that does
// not start gives -2, with no stop and the buffer untouched.
TEST_F(Frame, FailuresGiveTheStacksCode) {
    struct Case {
        const char* name;
        const char* call;   // failing, with `error`
        long error;
        int size;
        bool buffer;
        int rc;
    } cases[] = {
        {"name refused", "gethostname", 10050, 256, true, 10050},
        {"null buffer", nullptr, 0, 64, false, 10014},
        {"negative size", nullptr, 0, -1, true, 10014},
        {"zero size", nullptr, 0, 0, true, 10014},
        {"stack not ready", "WSAStartup", 10091, 64, true, -2},
        {"version not offered", "WSAStartup", 10092, 64, true, -2},
        {"too many tasks", "WSAStartup", 10067, 64, true, -2},
        {"some other code", "WSAStartup", 1, 64, true, -2},
    };
    for (const Form& form : kForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form.name) + " " + c.name);
            sim::reset();
            if (c.call) sim::fail(c.call, 1, c.error);
            Answer a = form.call(c.size, c.buffer);
            EXPECT_EQ(a.rc, c.rc);
            EXPECT_TRUE(a.guard_intact);
            bool started = c.rc != -2;
            EXPECT_EQ(sim::wsa_cleanups(), started ? 1 : 0);
            if (!started) {
                EXPECT_TRUE(a.untouched);
            }
        }
    }
}

TEST_F(Frame, RepeatedCallsGiveTheSameResult) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        sim::reset();
        for (int i = 0; i < 100; ++i) {
            Answer a = form.call(256, true);
            ASSERT_EQ(a.rc, 0);
            ASSERT_EQ(a.text, RealHostName());
            ASSERT_EQ(form.call(1, true).rc, 10014);
        }
        EXPECT_EQ(sim::wsa_starts(), 200);
        EXPECT_EQ(sim::wsa_cleanups(), 200);
    }
}

// The wide form's own step: the conversion failing gives 10014, as a name too long does.
TEST_F(Frame, WideConversionThatFailsGives10014) {
    sim::fail("MultiByteToWideChar", 1, 122 /* ERROR_INSUFFICIENT_BUFFER */);
    Answer a = WideCall(64, true);
    EXPECT_EQ(a.rc, 10014);
    EXPECT_TRUE(a.guard_intact);
    EXPECT_EQ(sim::wsa_cleanups(), 1);
}

} // namespace
