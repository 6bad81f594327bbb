// The edition report: the whole decision table, the registry fallback and the stream's flushes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim.h"

// Sets up a simulated Windows version and registry, runs the edition report and compares the exact
// bytes written and the status returned. Two routes lead in: a table of cases goes through
// sysedition_main, while single tests call ReportEdition directly to make calls fail, narrow
// registry rights or repeat a run. The simulator's state is shared, so both fixtures reset it
// first, and a test must set the version and registry before the call. Output is read back as it
// stands at process end and, for the table, also as far as it was flushed when the routine
// returned.
int ReportEdition(void);
int sysedition_main(int argc, char* argv[], char* envp[]);

namespace {

const char* kProductOptions = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

// These are the platform numbers a version record carries. The rows for other platforms pass 0 or
// 3 directly and expect status 1 with no text.
enum Family { k9x = 1, kNT = 2 };

// Fields not named here, such as accept_extended, csd_raw and sp_major, keep the defaults of
// sim::Version. In the NT rows with the extended record, product 1 gives a workstation name, 3 a
// server name chosen by the suite bits, and 2 no product name at all.
sim::Version V(uint32_t platform, uint32_t major, uint32_t minor, uint32_t build, const std::string& csd,
               uint16_t suite = 0, uint8_t product = 0) {
    sim::Version v;
    v.platform = platform;
    v.major = major;
    v.minor = minor;
    v.build = build;
    v.csd = csd;
    v.suite = suite;
    v.product = product;
    return v;
}

// Works on its own copy, so it can wrap a V(...) call inside a table row. Once the extended record
// is refused, suite and product no longer count: the RegistryWINNT row passes product 3, yet
// expects "Professional" because the registry says WINNT.
sim::Version NoExtended(sim::Version v) {
    v.accept_extended = false;
    return v;
}

// One row of the table: the simulated machine, then the text and the return value expected from
// it. With has_version false no version is set, both version queries are refused, and the version
// field is ignored.
struct Case {
    const char* name;
    bool has_version;
    sim::Version version;
    // Registry: the ProductType value's bytes, when the key and value exist.
    enum { kNoKey, kKeyOnly, kValue } registry;
    // Used with kValue alone. It is a std::string so that a row can fix the value's exact length
    // and put NUL bytes inside it; such rows pass the length, as in std::string("WINNT\0junk",
    // 10), because a plain literal would stop at the first NUL.
    std::string product_type;
    std::string expected;
    int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Report : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { sim::reset(); }
};

TEST_P(Report, WritesExactBytesAndStatus) {
    const Case& c = GetParam();
    if (c.has_version) sim::set_version(c.version);
    if (c.registry == Case::kKeyOnly) sim::reg_create_key(kProductOptions);
    // For kNoKey neither line applies and the registry stays as the reset left it, without the
    // key.
    if (c.registry == Case::kValue) sim::reg_set(kProductOptions, "ProductType", c.product_type);

    char arg0[] = "sysedition.exe";
    char* argv[] = {arg0, nullptr};
    int status = sysedition_main(1, argv, nullptr);

    EXPECT_EQ(status, c.status);
    // This includes text still buffered when the routine returned, which the flushed text checked
    // below does not.
    EXPECT_EQ(sim::stdout_at_exit(), c.expected);
    // The NT report is flushed before the routine returns; the other family's text waits for
    // the flush at process end.
    bool nt = c.has_version && c.version.platform == kNT;
    EXPECT_EQ(sim::stdout_flushed(), nt ? c.expected : std::string());
    EXPECT_EQ(sim::outstanding(), sim::Outstanding()) << sim::to_string(sim::outstanding());
}

// The longest service-pack text that still leaves room for its terminator in the 128-byte field.
// It must be defined above kCases, whose initializer reads it: objects in one source file are
// initialized in order of definition.
const std::string k127(127, 'x');

// Rows are grouped by the path they take through the report. The build is cut to its low 16 bits
// on NT: 0x0A280A28 gives 0x0A28, printed as 2600, and 0xFFFF0000 gives 0. On 95 and 98 the
// service-pack letter counts in the second byte, so " C" makes OSR2 and "C" does not. Suite 0x0082
// holds both the Enterprise bit 0x0002 and the DataCenter bit 0x0080, and DataCenter wins; 0x0410
// is not taken as Web Server although 0x0400 is. An empty service pack leaves two spaces before
// "(Build" from version 5.0 on.
const Case kCases[] = {
    // version queries
    {"BothQueriesRefused", false, {}, Case::kValue, "WINNT", "", 0},
    {"ExtendedRefusedBasicUsed9x", true, NoExtended(V(k9x, 4, 10, 2222, " A ")), Case::kNoKey, "",
     "Microsoft Windows 98 SE ", 1},
    {"PlatformWin32s", true, V(0, 3, 10, 0, ""), Case::kNoKey, "", "", 1},
    {"PlatformUnknown", true, V(3, 5, 0, 0, ""), Case::kNoKey, "", "", 1},
    // the 95/98/Me family
    {"Win95", true, V(k9x, 4, 0, 950, ""), Case::kNoKey, "", "Microsoft Windows 95 ", 1},
    {"Win95OSR2C", true, V(k9x, 4, 0, 1111, " C"), Case::kNoKey, "", "Microsoft Windows 95 OSR2 ", 1},
    {"Win95OSR2B", true, V(k9x, 4, 0, 1111, " B"), Case::kNoKey, "", "Microsoft Windows 95 OSR2 ", 1},
    {"Win95LetterInFirstByteOnly", true, V(k9x, 4, 0, 950, "C"), Case::kNoKey, "", "Microsoft Windows 95 ", 1},
    {"Win95FallbackOSR2", true, NoExtended(V(k9x, 4, 0, 1111, " C")), Case::kNoKey, "",
     "Microsoft Windows 95 OSR2 ", 1},
    {"Win98", true, V(k9x, 4, 10, 1998, " "), Case::kNoKey, "", "Microsoft Windows 98 ", 1},
    {"Win98SE", true, V(k9x, 4, 10, 2222, " A "), Case::kNoKey, "", "Microsoft Windows 98 SE ", 1},
    {"Win98LowerCaseA", true, V(k9x, 4, 10, 2222, " a "), Case::kNoKey, "", "Microsoft Windows 98 ", 1},
    {"WinMe", true, V(k9x, 4, 90, 3000, " A"), Case::kNoKey, "", "Microsoft Windows Millennium Edition ", 1},
    {"Family9xVersion4_3", true, V(k9x, 4, 3, 0, " C"), Case::kNoKey, "", "", 1},
    {"Family9xVersion5_0", true, V(k9x, 5, 0, 0, ""), Case::kNoKey, "", "", 1},
    // NT with the extended record
    {"NT4Workstation", true, V(kNT, 4, 0, 1381, "", 0, 1), Case::kNoKey, "",
     "Microsoft Windows NTProfessional version \n40(Build 1381)\n", 1},
    {"NT351NumbersBackToBack", true, V(kNT, 3, 51, 1057, "Service Pack 5", 0, 1), Case::kNoKey, "",
     "Microsoft Windows NTProfessional version \n351Service Pack 5(Build 1057)\n", 1},
    {"NT4Server", true, V(kNT, 4, 0, 1381, "Service Pack 6", 0, 3), Case::kNoKey, "",
     "Microsoft Windows NTServer version \n40Service Pack 6(Build 1381)\n", 1},
    {"BuildLow16BitsOnly", true, V(kNT, 5, 1, 0x0A280A28u, "", 0, 1), Case::kNoKey, "",
     "Microsoft Windows XP Professional  (Build 2600)\n", 1},
    {"BuildUpperBitsOnly", true, V(kNT, 6, 1, 0xFFFF0000u, "", 0, 1), Case::kNoKey, "",
     "Professional  (Build 0)\n", 1},
    {"Win2000Professional", true, V(kNT, 5, 0, 2195, "Service Pack 4", 0, 1), Case::kNoKey, "",
     "Microsoft Windows 2000 Professional Service Pack 4 (Build 2195)\n", 1},
    {"Win2000AdvancedServer", true, V(kNT, 5, 0, 2195, "Service Pack 4", 0x0002, 3), Case::kNoKey, "",
     "Microsoft Windows 2000 Advanced Server Service Pack 4 (Build 2195)\n", 1},
    {"Win2000DataCenter", true, V(kNT, 5, 0, 2195, "", 0x0082, 3), Case::kNoKey, "",
     "Microsoft Windows 2000 DataCenter Server  (Build 2195)\n", 1},
    {"Win2000DomainController", true, V(kNT, 5, 0, 2195, "Service Pack 4", 0, 2), Case::kNoKey, "",
     "Microsoft Windows 2000 Service Pack 4 (Build 2195)\n", 1},
    {"XPHome", true, V(kNT, 5, 1, 2600, "Service Pack 3", 0x0200, 1), Case::kNoKey, "",
     "Microsoft Windows XP Home Edition Service Pack 3 (Build 2600)\n", 1},
    {"XPProfessional", true, V(kNT, 5, 1, 2600, "Service Pack 2", 0x0100, 1), Case::kNoKey, "",
     "Microsoft Windows XP Professional Service Pack 2 (Build 2600)\n", 1},
    {"DotNetEnterprise", true, V(kNT, 5, 1, 3604, "", 0x0002, 3), Case::kNoKey, "",
     "Microsoft Windows .NET Enterprise Server  (Build 3604)\n", 1},
    {"DotNetWeb", true, V(kNT, 5, 1, 3604, "", 0x0400, 3), Case::kNoKey, "",
     "Microsoft Windows .NET Web Server  (Build 3604)\n", 1},
    {"Server2003", true, V(kNT, 5, 2, 3790, "Service Pack 2", 0x0110, 3), Case::kNoKey, "",
     "Server Service Pack 2 (Build 3790)\n", 1},
    {"Server2003Enterprise", true, V(kNT, 5, 2, 3790, "", 0x0002, 3), Case::kNoKey, "",
     "Enterprise Server  (Build 3790)\n", 1},
    {"DataCenterBitFirst", true, V(kNT, 5, 2, 3790, "", 0x0082, 3), Case::kNoKey, "",
     "DataCenter Server  (Build 3790)\n", 1},
    {"BladeNeedsWholeMask", true, V(kNT, 5, 2, 3790, "", 0x0410, 3), Case::kNoKey, "",
     "Server  (Build 3790)\n", 1},
    {"BladeWholeMask", true, V(kNT, 5, 2, 3790, "", 0x0400, 3), Case::kNoKey, "",
     "Web Server  (Build 3790)\n", 1},
    {"Win7DomainControllerNoProduct", true, V(kNT, 6, 1, 7601, "Service Pack 1", 0, 2), Case::kNoKey, "",
     "Service Pack 1 (Build 7601)\n", 1},
    {"Win10", true, V(kNT, 10, 0, 19045, "", 0x0100, 1), Case::kNoKey, "", "Professional  (Build 19045)\n", 1},
    {"ServicePack127Chars", true, V(kNT, 6, 0, 6002, k127, 0, 1), Case::kNoKey, "",
     "Professional " + k127 + " (Build 6002)\n", 1},
    // NT without the extended record: the registry decides the product
    {"RegistryWINNT", true, NoExtended(V(kNT, 4, 0, 1381, "Service Pack 6", 0, 3)), Case::kValue, "WINNT",
     "Microsoft Windows NTProfessional version \n40Service Pack 6(Build 1381)\n", 1},
    {"RegistryMixedCase", true, NoExtended(V(kNT, 4, 0, 1381, "", 0, 3)), Case::kValue, std::string("wInNt\0", 6),
     "Microsoft Windows NTProfessional version \n40(Build 1381)\n", 1},
    {"RegistryLANMANNT", true, NoExtended(V(kNT, 4, 0, 1381, "")), Case::kValue, std::string("LANMANNT\0", 9),
     "Microsoft Windows NTServer version \n40(Build 1381)\n", 1},
    {"RegistrySERVERNT", true, NoExtended(V(kNT, 4, 0, 1381, "")), Case::kValue, std::string("servernt\0", 9),
     "Microsoft Windows NTAdvanced Server version \n40(Build 1381)\n", 1},
    {"RegistryTrailingSpace", true, NoExtended(V(kNT, 4, 0, 1381, "")), Case::kValue, "WINNT ",
     "Microsoft Windows NTversion \n40(Build 1381)\n", 1},
    {"RegistryLongerText", true, NoExtended(V(kNT, 4, 0, 1381, "")), Case::kValue, "WINNTX",
     "Microsoft Windows NTversion \n40(Build 1381)\n", 1},
    {"RegistryTextEndsAtNul", true, NoExtended(V(kNT, 4, 0, 1381, "")), Case::kValue,
     std::string("WINNT\0junk", 10), "Microsoft Windows NTProfessional version \n40(Build 1381)\n", 1},
    {"RegistryNoKey", true, NoExtended(V(kNT, 4, 0, 1381, "")), Case::kNoKey, "",
     "Microsoft Windows NTversion \n40(Build 1381)\n", 1},
    {"RegistryNoValue", true, NoExtended(V(kNT, 4, 0, 1381, "")), Case::kKeyOnly, "",
     "Microsoft Windows NTversion \n40(Build 1381)\n", 1},
    {"RegistryValueOver80Bytes", true, NoExtended(V(kNT, 4, 0, 1381, "")), Case::kValue,
     "WINNT" + std::string(80, '\0'), "Microsoft Windows NTversion \n40(Build 1381)\n", 1},
    {"RegistryValue80BytesNoNul", true, NoExtended(V(kNT, 4, 0, 1381, "")), Case::kValue, std::string(80, 'W'),
     "Microsoft Windows NTversion \n40(Build 1381)\n", 1},
    {"RegistryOnWin2000", true, NoExtended(V(kNT, 5, 0, 2195, "Service Pack 1")), Case::kValue, "LANMANNT",
     "Microsoft Windows 2000 Server Service Pack 1 (Build 2195)\n", 1},
};

// The row's name becomes the end of the test's name, as in
// Table/Report.WritesExactBytesAndStatus/Win95. Names must therefore be unique and hold just
// letters, digits and underscores, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(Table, Report, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// For tests whose setup does not fit a table row; they call ReportEdition without going through
// sysedition_main.
class ReportCalls : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
};

TEST_F(ReportCalls, NoRecordAtAllGivesZeroAndNoText) {
    EXPECT_EQ(ReportEdition(), 0);
    EXPECT_EQ(sim::stdout_at_exit(), "");
}

// The key is opened to query it and nothing more, and closed: an account that may only
// query it gets its text.
TEST_F(ReportCalls, RegistryKeyOpenedToQueryAlone) {
    sim::set_version(NoExtended(V(kNT, 4, 0, 1381, "")));
    sim::reg_set(kProductOptions, "ProductType", "WINNT");
    // Set after the key exists. An open that asked for more than this right would be refused, and
    // the text would lose "Professional", as it does in the RegistryNoKey row.
    sim::reg_grants(kProductOptions, 1 /* KEY_QUERY_VALUE */);
    EXPECT_EQ(ReportEdition(), 1);
    EXPECT_EQ(sim::stdout_at_exit(), "Microsoft Windows NTProfessional version \n40(Build 1381)\n");
    EXPECT_EQ(sim::outstanding().handles, 0);
}

TEST_F(ReportCalls, KeyThatCannotBeOpenedIsNotClosed) {
    sim::set_version(NoExtended(V(kNT, 4, 0, 1381, "")));
    sim::reg_set(kProductOptions, "ProductType", "WINNT");
    sim::fail("RegOpenKeyExA", 1, 5);
    EXPECT_EQ(ReportEdition(), 1);
    // With no key opened there is no handle to query or close, so neither name may appear among
    // the recorded calls.
    EXPECT_EQ(sim::calls_named({"RegQueryValueExA", "RegCloseKey"}), std::vector<std::string>{});
    // WINNT is in the registry but never read, so the product name is left out and the status is
    // still 1.
    EXPECT_EQ(sim::stdout_at_exit(), "Microsoft Windows NTversion \n40(Build 1381)\n");
}

TEST_F(ReportCalls, ValueThatCannotBeReadStillClosesTheKey) {
    sim::set_version(NoExtended(V(kNT, 4, 0, 1381, "")));
    sim::reg_set(kProductOptions, "ProductType", "WINNT");
    // Here the open succeeds and the query fails, so a handle exists that has to be released on
    // the failure path too; the outstanding count below shows that it was.
    sim::fail("RegQueryValueExA", 1, 5);
    EXPECT_EQ(ReportEdition(), 1);
    EXPECT_EQ(sim::outstanding().handles, 0);
    EXPECT_EQ(sim::stdout_at_exit(), "Microsoft Windows NTversion \n40(Build 1381)\n");
}

// The registry is asked only on NT without the extended record: elsewhere a product type
// there changes nothing in the report.
TEST_F(ReportCalls, NoRegistryWhenTheExtendedRecordIsThere) {
    // One version for each half of the condition: NT with the extended record, and the other
    // family without it. On the first, LANMANNT would turn "Professional" into "Server" if the
    // registry were asked, so a stray lookup would show.
    for (const sim::Version& v : {V(kNT, 4, 0, 1381, "", 0, 1), NoExtended(V(k9x, 4, 10, 2222, " A"))}) {
        // Marks a failure with the version it belongs to: 400 for 4.0 and 410 for 4.10.
        SCOPED_TRACE(v.major * 100 + v.minor);
        sim::reset();
        sim::set_version(v);
        int rc = ReportEdition();
        const std::string alone = sim::stdout_at_exit();
        // The reset drops the first run's output and its version, so the text is copied beforehand
        // and the version set again; the two runs then differ in the registry value alone.
        sim::reset();
        sim::set_version(v);
        sim::reg_set(kProductOptions, "ProductType", "LANMANNT");
        EXPECT_EQ(ReportEdition(), rc);
        EXPECT_EQ(sim::stdout_at_exit(), alone);
    }
}

TEST_F(ReportCalls, WriteFailuresChangeNothingElse) {
    sim::set_version(V(kNT, 5, 1, 2600, "Service Pack 3", 0, 1));
    // The first call of each function fails. Without that the text would be "Microsoft Windows XP
    // Professional Service Pack 3 (Build 2600)"; the two spaces left before "(Build" are those
    // that stood on either side of the lost service pack.
    sim::fail("fputs", 1);
    sim::fail("printf", 1);
    EXPECT_EQ(ReportEdition(), 1);
    // The system name and the service-pack text are lost; every other piece is still written.
    EXPECT_EQ(sim::stdout_at_exit(), "Professional  (Build 2600)\n");
}

TEST_F(ReportCalls, ServicePackFieldWithoutTerminatorStaysInTheField) {
    sim::Version v = V(kNT, 6, 0, 6002, "", 0, 1);
    // Fills all 128 bytes, one more than the ServicePack127Chars row, so no terminator is left and
    // the reader has to stop at the field's size. Reading on would put "AA" between the last y and
    // " (Build"; both bytes of 0x4141 are the same, so byte order does not matter.
    v.csd_raw = std::string(128, 'y');
    v.sp_major = 0x4141;  // "AA" right behind the field
    sim::set_version(v);
    EXPECT_EQ(ReportEdition(), 1);
    EXPECT_EQ(sim::stdout_at_exit(), "Professional " + std::string(128, 'y') + " (Build 6002)\n");
}

} // namespace
