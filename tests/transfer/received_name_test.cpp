// The received-name rules, YMODEM's block 0 both ways, and the block check values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/received_name.h"
#include "transfer/xmodem_block.h"
#include "transfer/ymodem_header.h"

namespace vantor::transfertest {
namespace {

// Each name is reduced to its last part after a '/' or '\' and kept, or else refused with a reason
// the case names. The limit is 240 bytes, so 240 'a's are kept and 241 are refused. A name that is
// empty after stripping, or is '.' or '..', is refused. The colon and device-name cases differ by
// platform.
TEST(ReceivedName, HostileNamesAreStrippedOrRefused) {
    struct TCase {
        std::string Sent;
        std::string Stored;  // empty: refused
        const char* Reason = "";
    };
    const std::vector<TCase> cases{
        {"plain.txt", "plain.txt"},
        {"../x", "x"},
        {"../../../../etc/passwd", "passwd"},
        {"/etc/passwd", "passwd"},
        {"a\\b", "b"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"dir/sub/.hidden", ".hidden"},
        {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
        {std::string(240, 'a'), std::string(240, 'a')},
        {"", "", "empty"},
        {"dir/", "", "empty"},
        {"a\\", "", "empty"},
        {".", "", "names a folder"},
        {"..", "", "names a folder"},
        {"x/..", "", "names a folder"},
        {std::string(241, 'a'), "", "longer than 240 bytes"},
        {std::string(4096, 'a'), "", "longer than 240 bytes"},
        {"tab\there", "", "control character"},
        {"new\nline", "", "control character"},
        {"esc\x1b[31m", "", "control character"},
        {"del\x7f", "", "control character"},
        {"c1\xc2\x9b"
         "2J",
         "", "control character"},
        {"latin1-\xe9.txt", "", "not UTF-8"},
        {"over\xc0\xaflong", "", "not UTF-8"},
        {"cut\xe2\x82", "", "not UTF-8"},
#ifdef _WIN32
        {"a:b", "", "Windows does not allow"},
        {"CON", "", "device"},
        {"nul.txt", "", "device"},
        {"trailing.", "", "end of a name"},
#else
        {"a:b", "a:b"},
#endif
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(PrintableName(c.Sent));
        const TReceivedName name = TReceivedName::From(c.Sent);
        // An empty Stored marks a refused name: it is not accepted, Name is empty and the expected
        // reason appears in Refusal.
        if (c.Stored.empty()) {
            EXPECT_FALSE(name.Accepted());
            EXPECT_TRUE(name.Name().empty());
            EXPECT_NE(name.Refusal().find(c.Reason), std::string::npos) << name.Refusal();
            // The refusal quotes the name without its control characters.
            for (const char ch : name.Refusal()) {
                // No byte below 0x20 and no DEL may appear in the refusal. With the size bound
                // below, even the 4096-byte name must give a refusal under 300 bytes.
                EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f);
            }
            EXPECT_LT(name.Refusal().size(), 300u);
        } else {
            EXPECT_TRUE(name.Accepted()) << name.Refusal();
            EXPECT_EQ(name.Name(), c.Stored);
        }
    }
}

TEST(ReceivedName, PrintableNameShowsControlsAndCutsLongNames) {
    // Bytes below 0x20 and bytes outside valid UTF-8 appear as \xNN, while valid UTF-8 is kept. A
    // 100-byte name is cut to its first 60 bytes with "..." appended.
    EXPECT_EQ(PrintableName("a\x1b[2J\xff"), "a\\x1b[2J\\xff");
    EXPECT_EQ(PrintableName("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(PrintableName(std::string(100, 'x')), std::string(60, 'x') + "...");
}

// Pads text with zero bytes to size bytes, 128 by default, so the name's terminating NUL and the
// tail of the block are zeros.
std::vector<std::uint8_t> Block(const std::string& text, std::size_t size = 128) {
    std::vector<std::uint8_t> block(text.begin(), text.end());
    block.resize(size, 0);
    return block;
}

// The size is decimal and the time and mode are octal; each is taken as missing when it does not
// parse (size -1, time and mode 0). So "-5", a size too large for 64 bits and "0x10" give -1, and
// 19 is no octal time. "../x" comes back unchanged, and an empty name marks the end of the batch.
TEST(YmodemHeader, FieldsAreReadAsSentOrTakenAsMissing) {
    struct TCase {
        std::string Data;
        std::string Name;
        std::int64_t Size;
        std::int64_t Time;
        std::uint32_t Mode;
    };
    using namespace std::string_literals;
    const std::vector<TCase> cases{
        {"foo.c\0"s
         "6347 3707743070 100644 0 1 6347"s,
         "foo.c", 6347, 03707743070, 0100644},
        {"a\0"s
         "10"s,
         "a", 10, 0, 0},
        {"a\0"s, "a", -1, 0, 0},
        {"a\0"s
         "12 17"s,
         "a", 12, 017, 0},
        {"a\0"s
         "-5 17"s,
         "a", -1, 017, 0},
        {"a\0"s
         "12 19"s,
         "a", 12, 0, 0},
        {"a\0"s
         "99999999999999999999999 1"s,
         "a", -1, 1, 0},
        {"a\0"s
         "12  17"s,
         "a", 12, 017, 0},
        {"a\0"s
         "0x10"s,
         "a", -1, 0, 0},
        {"../x\0"s
         "3"s,
         "../x", 3, 0, 0},
        {"\0"s, "", -1, 0, 0},
        {"\0"s
         "garbage"s,
         "", -1, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(PrintableName(c.Data));
        const auto header = ParseYmodemHeader(Block(c.Data));
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->Name, c.Name);
        EXPECT_EQ(header->EndOfBatch(), c.Name.empty());
        if (!header->EndOfBatch()) {
            EXPECT_EQ(header->Size, c.Size);
            EXPECT_EQ(header->ModifiedTime, c.Time);
            EXPECT_EQ(header->Mode, c.Mode);
        }
    }
    std::string problem;
    // 128 bytes with no NUL give the name no end, so parsing fails and the problem text says so.
    EXPECT_FALSE(ParseYmodemHeader(std::vector<std::uint8_t>(128, 'x'), &problem).has_value());
    EXPECT_NE(problem.find("no end"), std::string::npos);
}

TEST(YmodemHeader, WrittenHeadersAreReadBack) {
    // Names of 1 to 1000 bytes written into a header read back the same once padded to a 1024-byte
    // block. A 1020-byte name, its NUL and the seven digits of 1234567 come to 1028 bytes, more
    // than 1024, so writing gives empty data. A name holding a NUL also gives empty data.
    for (const std::size_t nameLength : {1u, 100u, 126u, 1000u}) {
        TYmodemHeader header;
        header.Name = std::string(nameLength, 'n');
        header.Size = 1234567;
        header.ModifiedTime = 1700000000;
        const std::vector<std::uint8_t> data = YmodemHeaderData(header);
        ASSERT_FALSE(data.empty()) << nameLength;
        const auto back = ParseYmodemHeader(Block({data.begin(), data.end()}, 1024));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->Name, header.Name);
        EXPECT_EQ(back->Size, header.Size);
        EXPECT_EQ(back->ModifiedTime, header.ModifiedTime);
    }
    TYmodemHeader tooLong;
    tooLong.Name = std::string(1020, 'n');
    tooLong.Size = 1234567;
    EXPECT_TRUE(YmodemHeaderData(tooLong).empty());
    TYmodemHeader withNul;
    withNul.Name = std::string("a\0b", 3);
    EXPECT_TRUE(YmodemHeaderData(withNul).empty());
}

TEST(XmodemBlock, ChecksAndFraming) {
    const std::string digits = "123456789";
    const std::vector<std::uint8_t> bytes(digits.begin(), digits.end());
    // The checksum is the low byte of the sum of the digits' codes: 49 + 50 + ... + 57 = 477 =
    // 0x1DD, kept as 0xDD.
    EXPECT_EQ(Crc16(bytes), 0x31C3);
    EXPECT_EQ(Checksum(bytes), static_cast<std::uint8_t>(0x1DD));

    // A 128-byte CRC block is 3 bytes of framing, 128 of data and 2 of CRC, 133 in all. Byte 2 is
    // the ones' complement of block number 1 (0xFE), and the data after the nine digits is padded
    // with 0x1A.
    const std::vector<std::uint8_t> crcBlock = BuildBlock(1, bytes, 128, TBlockCheck::Crc16);
    ASSERT_EQ(crcBlock.size(), 133u);
    EXPECT_EQ(crcBlock[0], 0x01);
    EXPECT_EQ(crcBlock[1], 1);
    EXPECT_EQ(crcBlock[2], 0xFE);
    EXPECT_EQ(crcBlock[3 + 9], 0x1A);
    EXPECT_TRUE(BlockCheckMatches({crcBlock.data() + 3, 128}, {crcBlock.data() + 131, 2},
                                  TBlockCheck::Crc16));
    // A 1024-byte block with a one-byte checksum is 3 + 1024 + 1 = 1028 bytes, and the complement
    // of block 255 is 0x00.
    const std::vector<std::uint8_t> longBlock = BuildBlock(255, bytes, 1024, TBlockCheck::Checksum);
    ASSERT_EQ(longBlock.size(), 1028u);
    EXPECT_EQ(longBlock[0], 0x02);
    EXPECT_EQ(longBlock[2], 0x00);
    EXPECT_TRUE(BlockCheckMatches({longBlock.data() + 3, 1024}, {longBlock.data() + 1027, 1},
                                  TBlockCheck::Checksum));
}

}  // namespace
}  // namespace vantor::transfertest
