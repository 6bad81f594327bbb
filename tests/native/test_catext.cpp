// The custom actions' texts: the escape, the strings list, CustomActionData's pairs, the
// port, the kept file's name and the log line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catext.h"

namespace {

// The strings of a raw list as the merge action takes them apart; "!" marks a malformed one.
std::vector<std::wstring> Strings(const std::wstring& raw) {
    std::vector<std::wstring> out;
    std::wstring text = raw;
    int cch = (int)text.size();
    int at = 0;
    int n = CountStrings(text.c_str(), cch);
    for (int i = 0; i < n; ++i) {
        int piece = PieceLength(text.c_str() + at, cch - at, L'|');
        std::wstring decoded(piece + 1, L'\0');
        int len = Unescape(text.c_str() + at, piece, &decoded[0]);
        out.push_back(len < 0 ? L"!" : decoded.substr(0, len));
        at += piece + 1;
    }
    return out;
}

// The value of key in data: "" with found 0, or the raw value; "!" when the data are malformed.
std::wstring Pair(const std::wstring& data, const wchar_t* key) {
    const wchar_t* value = nullptr;
    int cch = 0;
    int found = FindPair(data.c_str(), (int)data.size(), key, &value, &cch);
    if (found < 0)
        return L"!";
    return found ? std::wstring(value, cch) : L"";
}

}  // namespace

TEST(CaText, StringsListSplitsOnUnescapedSeparatorsOnly) {
    struct {
        const wchar_t* raw;
        std::vector<std::wstring> strings;
    } cases[] = {
        {L"", {}},
        {L"one", {L"one"}},
        {L"Gamma|delta", {L"Gamma", L"delta"}},
        {L"a||b|", {L"a", L"", L"b", L""}},
        {L"|", {L"", L""}},
        {L"a^|b|c", {L"a|b", L"c"}},
        {L"^^|x", {L"^", L"x"}},
        {L"^^^|", {L"^|"}},
        {L"C:\\dir\\file;x", {L"C:\\dir\\file;x"}},
        {L"a^;b", {L"a;b"}},
        {L"\u03a9\u0416\u6f22|z", {L"\u03a9\u0416\u6f22", L"z"}},
        {L"ok|bad^", {L"ok", L"!"}},
        {L"^", {L"!"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Strings(c.raw), c.strings) << std::string(c.raw, c.raw + wcslen(c.raw));
}

TEST(CaText, UnescapeWorksInPlace) {
    wchar_t text[] = L"a^^b^;c^|";
    EXPECT_EQ(Unescape(text, (int)wcslen(text), text), 6);
    EXPECT_EQ(std::wstring(text), L"a^b;c|");
}

TEST(CaText, CustomActionDataPairs) {
    const std::wstring data = L"SETUPKIT_MERGEFILES_FILE=Z:\\a\\b.txt;SETUPKIT_MERGEFILES_STRINGS=x^;y|z";
    EXPECT_EQ(Pair(data, L"SETUPKIT_MERGEFILES_FILE"), L"Z:\\a\\b.txt");
    // The value stays raw: its escape is removed by the action, once.
    EXPECT_EQ(Pair(data, L"SETUPKIT_MERGEFILES_STRINGS"), L"x^;y|z");
    EXPECT_EQ(Pair(data, L"SETUPKIT_MERGEFILES"), L"");
    EXPECT_EQ(Pair(data, L"SETUPKIT_MERGEFILES_FILE="), L"");
    // Values may be empty or hold "="; the first pair of a key counts; a final ";" is allowed.
    EXPECT_EQ(Pair(L"A=;B=x=y;A=2;", L"A"), L"");
    EXPECT_EQ(Pair(L"A=;B=x=y;A=2;", L"B"), L"x=y");
    EXPECT_EQ(Pair(L"A=1;A=2", L"A"), L"1");
    EXPECT_EQ(Pair(L"", L"A"), L"");
    // Keys are exact, letter case included.
    EXPECT_EQ(Pair(L"a=1", L"A"), L"");
}

TEST(CaText, MalformedCustomActionData) {
    for (const wchar_t* data : {L"no pairs here", L"A=1;junk", L"=1", L"A=1;;B=2", L"A^=1", L"A=1;=2"})
        EXPECT_EQ(Pair(data, L"A"), L"!") << std::string(data, data + wcslen(data));
}

TEST(CaText, Ports) {
    unsigned short port = 7;
    EXPECT_TRUE(ReadPort(L"0", &port));
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(ReadPort(L"65535", &port));
    EXPECT_EQ(port, 65535);
    EXPECT_TRUE(ReadPort(L"0080", &port));
    EXPECT_EQ(port, 80);
    for (const wchar_t* text : {L"", L"65536", L"-1", L" 80", L"80 ", L"8a", L"99999999999"})
        EXPECT_FALSE(ReadPort(text, &port)) << std::string(text, text + wcslen(text));
}

TEST(CaText, TokenAndKeptNames) {
    const unsigned char bytes[TOKEN_BYTES] = {0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40,
                                              0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xcd};
    wchar_t token[TOKEN_CHARS + 1];
    ASSERT_EQ(TokenText(bytes, token), TOKEN_CHARS);
    EXPECT_EQ(std::wstring(token), L"0001abff102030405060708090a0b0cd");
    EXPECT_TRUE(IsToken(token));
    unsigned char back[TOKEN_BYTES];
    ASSERT_TRUE(TokenBytes(token, back));
    EXPECT_EQ(std::memcmp(back, bytes, TOKEN_BYTES), 0);
    EXPECT_FALSE(TokenBytes(L"0001ABFF102030405060708090A0B0CD", back));
    // Only the very form the token action writes names a folder: no other length, no upper
    // case, nothing that could climb out of the temporary folder.
    for (const wchar_t* text : {L"", L"0001abff102030405060708090a0b0c", L"0001abff102030405060708090a0b0cd0",
                                L"0001ABFF102030405060708090A0B0CD", L"..\\1abff102030405060708090a0b0cd",
                                L"0001abff10203040506070809\\a0b0cd"})
        EXPECT_FALSE(IsToken(text)) << std::string(text, text + wcslen(text));

    wchar_t folder[64], kept[96];
    ASSERT_EQ(KeptFolderName(L"C:\\T\\", token, folder, 64), 5 + 9 + 32 + 1);
    EXPECT_EQ(std::wstring(folder), L"C:\\T\\setupkit-0001abff102030405060708090a0b0cd\\");
    ASSERT_EQ(KeptFileName(folder, 0x5a00u, 0x12345678abcull, 7, L".kept", kept, 96), 47 + 8 + 1 + 16 + 3 + 5);
    EXPECT_EQ(std::wstring(kept).substr(47), L"00005a00-0000012345678abc-07.kept");
    ASSERT_GT(KeptFileName(folder, 1, 2, KEPT_MAX, L".undo", kept, 96), 0);
    EXPECT_EQ(std::wstring(kept).substr(47), L"00000001-0000000000000002-99.undo");
    EXPECT_EQ(KeptFileName(folder, 1, 2, 0, L".kept", kept, 96), -1);
    EXPECT_EQ(KeptFileName(folder, 1, 2, KEPT_MAX + 1, L".kept", kept, 96), -1);
    // The separator is the temporary folder's own.
    wchar_t other[96];
    ASSERT_GT(KeptFolderName(L"/t/", token, other, 96), 0);
    EXPECT_EQ(std::wstring(other), L"/t/setupkit-0001abff102030405060708090a0b0cd/");
    EXPECT_EQ(KeptFolderName(L"", token, other, 96), -1);
    // Exactly the room for a name and its terminator, and one less.
    EXPECT_EQ(KeptFileName(folder, 1, 2, 1, L".kept", other, 81), 80);
    EXPECT_EQ(KeptFileName(folder, 1, 2, 1, L".kept", other, 80), -1);
    EXPECT_EQ(KeptFolderName(L"C:\\T\\", token, other, 48), 47);
    EXPECT_EQ(KeptFolderName(L"C:\\T\\", token, other, 47), -1);
}

TEST(CaText, LogLineEscapesBracketsAndKeepsOneLine) {
    wchar_t buffer[128];
    LogLine line;
    LogStart(&line, buffer, 128);
    LogAscii(&line, "X: f(");
    LogQuoted(&line, L"No[Such]Service\r\n");
    LogAscii(&line, ") = ");
    LogNumber(&line, -2147483647 - 1);
    EXPECT_EQ(std::wstring(buffer), L"X: f(\"No[\\[]Such[\\]]Service  \") = -2147483648");
    EXPECT_EQ(line.cch, (int)wcslen(buffer));
}

TEST(CaText, LogLineIsCutAtItsRoom) {
    wchar_t buffer[8];
    LogLine line;
    LogStart(&line, buffer, 8);
    LogQuoted(&line, L"[abcdef");
    EXPECT_EQ(std::wstring(buffer), L"\"[\\[]ab");
    LogNumber(&line, 5);
    EXPECT_EQ(line.cch, 7);
    // An escape that does not fit whole is left out, and so is all after it.
    LogStart(&line, buffer, 8);
    LogAscii(&line, "abcd");
    LogQuoted(&line, L"[x");
    LogAscii(&line, "y");
    EXPECT_EQ(std::wstring(buffer), L"abcd\"");
}
