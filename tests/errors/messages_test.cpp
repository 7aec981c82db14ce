// Message lookup: fixed texts by absolute 16-bit number, the system fallback and its cleaning.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "errors/error_codes.h"
#include "errors/messages.h"
#include "platform/sys_error.h"

namespace vantor {
namespace {

// What the lookup must give for a number without a text of its own.
std::string SystemFallback(int number) {
    std::string text = SystemErrorText(number);
    if (text.size() > MaxMessageLength) {
        text.resize(MaxMessageLength);
    }
    return CleanMessageText(text);
}

TEST(MessageForCode, FixedTexts) {
    struct Case {
        std::int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {errNone, "OK"},
        {errNoPortSelected, "The ComNumber property of the ZEzaDarAzev has not been set"},
        {-errNoPortSelected, "The ComNumber property of the ZEzaDarAzev has not been set"},
        {errStartStringEmpty, "Start string is empty"},
        {-errStartStringEmpty, "Start string is empty"},
        {errFileAccessDenied, "File access denied"},
        {errGeneralFailure, "General failure"},
        {errPortInUse, "ie_Hardware - Specified comport in use"},
        {errBadTriggerHandle, "Bad trigger handle"},
        {errWinsockNotInitialized, "Winsock not initialized - %s"},
        {errCannotResolveAddress, "Cannot resolve destination address"},
        {wsaEDESTADDRREQ, "The destination address is required for this operation"},
        {wsaECONNREFUSED, "The attempt to connect was forcibly refused"},
        {wsaNO_DATA, "Valid name, but no data record of requested type"},
        {msgLogEventKindBase + 10, "Telnet"},
        {msgLogEventKindBase + 20, "Script"},
        {msgLogEventSubKindBase + 21, "Sent WON'T"},
        {msgLogEventSubKindBase + 256, "CheckSInit"},
        {msgLogHeaderColumns, "Time      Type      SubType       Data      OtherData"},
        {msgLogHeaderRule, "--------  --------  ------------  --------  ---------"},
        {msgModemStatusBitBase + 4, "CTS "},
        {msgTelnetOptionBase + 1, "Echo"},
        {msgTelnetOptionBase + 42, "Character Set"},
        // Only the low 16 bits of the number count.
        {0x10000 + 2011, "The ComNumber property of the ZEzaDarAzev has not been set"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageForCode(c.code), c.text) << "code " << c.code;
    }
}

// Every text of the table is found by its number and by the negated number.
TEST(MessageForCode, FindsEveryTableEntry) {
    const auto table = MessageTable();
    ASSERT_FALSE(table.empty());
    for (const auto& entry : table) {
        const std::string expected =
            entry.Text.empty() ? SystemFallback(entry.Number < 0 ? -entry.Number : entry.Number)
                               : std::string(entry.Text);
        EXPECT_EQ(MessageForCode(entry.Number), expected) << "number " << entry.Number;
        EXPECT_EQ(MessageForCode(-entry.Number), expected) << "number " << -entry.Number;
        EXPECT_LE(expected.size(), MaxMessageLength);
    }
}

// Numbers without a text of their own (absent, or an empty entry such as 10000 and 15100) get the
// system's cleaned text or the empty text; odd values never crash.
TEST(MessageForCode, SystemFallback) {
    struct Case {
        std::int32_t code;
        int number;  // what the system is asked for
    };
    const Case cases[] = {
        {10000, 10000},  {15100, 15100}, {-7, 7},         {-9, 9},         {9001, 9001},
        {9023, 9023},    {-4009, 4009},  {-13804, 13804}, {32767, 32767},  {-32767, 32767},
        {-32768, 32768}, {INT32_MIN, 0}, {INT32_MAX, 1},  {-65536 - 7, 7},
    };
    for (const Case& c : cases) {
        const std::string text = MessageForCode(c.code);
        if (c.number == 0) {
            EXPECT_EQ(text, "OK") << "code " << c.code;
            continue;
        }
        EXPECT_EQ(text, SystemFallback(c.number)) << "code " << c.code;
        EXPECT_LE(text.size(), MaxMessageLength);
        EXPECT_EQ(text.find("  "), std::string::npos);
    }
}

TEST(CleanMessageText, ControlCharactersAndBlankRuns) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"The device is not ready.\r\nTry  again later.\r\n",
         "The device is not ready. Try again later. "},
        {"\tTab\x01 and\x1f  controls", " Tab and controls"},
        {"   ", " "},
        {"", ""},
        {"plain text", "plain text"},
        {"caf\xc3\xa9 \x7f", "caf\xc3\xa9 \x7f"},  // bytes from 127 up are kept
        {std::string("nul\0inside", 10), "nul inside"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanMessageText(c.in), c.out) << "input \"" << c.in << "\"";
    }
}

}  // namespace
}  // namespace vantor
