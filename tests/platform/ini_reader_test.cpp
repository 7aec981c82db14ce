// The settings file's INI reader without Qt: names and texts in UTF-16 as the window's settings
// layer holds them, which values are texts, the size cap; and the COM number mapping the window
// and vantor-cli both read, on the table both of their tests run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/com_mapping_cases.h"
#include "platform/com_settings.h"
#include "platform/ini_reader.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

TEST(IniReader, EntriesInUtf16) {
    struct TRow {
        const char* name;
        std::string text;
        std::vector<TIniEntry> expected;
    };
    const std::vector<TRow> rows = {
        {"sections, [General] and names before any section",
         "top=1\n[Telnet]\nhost = h \n[general]\nnext=2\n[%GENERAL]\nown=3\n",
         {{u"top", {u"1"}}, {u"Telnet/host", {u"h"}}, {u"next", {u"2"}}, {u"GENERAL/own", {u"3"}}}},
        {"escaped names", "[a\\b%20c]\nk%U00e9y=v\n", {{u"a/b c/k\u00e9y", {u"v"}}}},
        {"a byte order mark only at the start is skipped",
         "\xEF\xBB\xBFk=\xEF\xBB\xBFv\n\xEF\xBB\xBFm=\\xfeff\n",
         {{u"k", {u"\uFEFFv"}}, {u"\uFEFFm", {u"\uFEFF"}}}},
        {"lists, quotes and comments",
         "k=a , \" b \",c ; note\n#x=1\nq=\"x;y\"\n",
         {{u"k", {u"a", u" b ", u"c"}}, {u"q", {u"x;y"}}}},
        {"escapes give any UTF-16 unit",
         "k=\\xd800\\101\\x41\\0\n",
         {{u"k", {std::u16string{0xD800, u'A', u'A', 0}}}}},
        {"broken UTF-8: one U+FFFD for a bad byte, one per byte of a cut-off sequence",
         "k=\x80\xC3(\xE2\x82",
         {{u"k", {u"\uFFFD\uFFFD(\uFFFD\uFFFD"}}}},
        {"lines without '=' and empty names are no settings", "[s]\nnothing\n=v\n", {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseIni(row.text), row.expected);
    }
}

TEST(IniReader, WhichValuesAreTexts) {
    struct TRow {
        std::vector<std::u16string> texts;
        std::optional<std::u16string> expected;
    };
    const std::vector<TRow> rows = {
        {{u"plain"}, u"plain"},           {{u"@@Variant(x)"}, u"@Variant(x)"},
        {{u"@String(a, b)"}, u"a, b"},    {{u"@host"}, u"@host"},
        {{u"@Variant(x)"}, std::nullopt}, {{u"@ByteArray(x)"}, std::nullopt},
        {{u"@Invalid()"}, std::nullopt},  {{u"@Rect(1 2 3 4"}, u"@Rect(1 2 3 4"},
        {{u"a", u"b"}, std::nullopt},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(IniValueText(row.texts), row.expected);
    }
}

TEST(IniReader, FilesUpToTheCapAreRead) {
    const fs::path dir = fs::temp_directory_path() / "vantor-ini-reader-test";
    fs::create_directories(dir);
    std::string text(MaxIniFileSize, ';');
    std::ofstream(dir / "full.ini", std::ios::binary) << text;
    std::ofstream(dir / "over.ini", std::ios::binary) << text << ';';
    EXPECT_EQ(ReadIniText(dir / "full.ini"), text);
    EXPECT_EQ(ReadIniText(dir / "over.ini"), std::nullopt);
    EXPECT_EQ(ReadIniText(dir / "missing.ini"), std::nullopt);
    EXPECT_EQ(ReadIniText(dir), std::nullopt);
    fs::remove_all(dir);
}

// The table the window's store and vantor-cli read the same (tests/gui, tests/cli).
TEST(ComSettings, ComMappingCases) {
    const fs::path file = fs::temp_directory_path() / "vantor-com-settings-test.ini";
    for (const test::TComMappingCase& row : test::ComMappingCases()) {
        SCOPED_TRACE(row.name);
        // The cap is the file reader's; the text itself is read whatever its size.
        if (row.file.size() <= MaxIniFileSize) {
            EXPECT_EQ(ComPortPathsFromIni(row.file), row.expected);
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.file;
        EXPECT_EQ(ReadComPortPaths(file), row.expected);
    }
    fs::remove(file);
}

}  // namespace
}  // namespace vantor
