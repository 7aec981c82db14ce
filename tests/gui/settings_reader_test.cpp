// The settings reader on files written by hand: the COM number mapping keeps only the entries
// that name a device; values Qt would decode as binary data are never decoded; files Qt wrote
// read the same, and what the store writes Qt reads the same.
#include <gtest/gtest.h>

#include <QFile>
#include <QRect>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "fixtures/com_mapping_cases.h"

namespace vantor {
namespace {

// Each row pairs an INI text with the exact map of COM number to path that ComPortPaths must
// return. The rows cover the case of section and key names, leading zeros (COM007 is 7), numbers
// 0, 256 and 1000, empty values, lists, and escapes that would put a NUL, a line break or another
// control character into a path.
TEST(SettingsReader, ComMappingKeepsOnlyUsableEntries) {
    struct TRow {
        const char* name;
        std::string file;
        std::map<int, std::string> expected;
    };
    const std::vector<TRow> rows = {
        {"plain entries",
         "[ComPorts]\nCOM1=/dev/ttyS0\nCOM42=/dev/serial/by-id/usb-x-if00\n",
         {{1, "/dev/ttyS0"}, {42, "/dev/serial/by-id/usb-x-if00"}}},
        {"names in any case, paths trimmed",
         "[comports]\ncom5=  /dev/ttyUSB0  \nCOM007=/dev/ttyACM0\n",
         {{5, "/dev/ttyUSB0"}, {7, "/dev/ttyACM0"}}},
        {"numbers out of range, empty paths, lists",
         "[ComPorts]\nCOM0=/dev/a\nCOM256=/dev/b\nCOM1000=/dev/c\nCOM2=\nCOM3=/dev/x, /dev/y\n",
         {}},
        {"a NUL escape would cut the path short",
         "[ComPorts]\nCOM6=/dev/tty\\0S6\nCOM8=/dev/ttyS8\n",
         {{8, "/dev/ttyS8"}}},
        {"line breaks and other control characters",
         "[ComPorts]\nCOM7=\"/dev/tty\\nS7\"\nCOM9=/dev/tty\\tS9\nCOM10=/dev/\\x1f\n",
         {}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A file of its own per row: the settings layer caches what it read per file.
        const QString file = dir.filePath(QString("Vantor%1.ini").arg(n++));
        // Binary mode puts the row's bytes on disk exactly as written, with no line-end
        // translation.
        std::ofstream(file.toStdString(), std::ios::binary) << row.file;
        // Comparing whole maps makes an extra entry fail as surely as a missing or altered one.
        EXPECT_EQ(TSettingsStore(file).ComPortPaths(), row.expected);
    }
}

// The same table runs through vantor-cli's reading of the file (tests/cli/cli_test.cpp).
TEST(SettingsReader, ComMappingCasesReadAsTheClientReadsThem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    // The rows come from the shared fixtures table, so this reader and the client's are held to
    // the same expectations.
    for (const test::TComMappingCase& row : test::ComMappingCases()) {
        SCOPED_TRACE(row.name);
        const QString file = dir.filePath(QString("Vantor%1.ini").arg(n++));
        std::ofstream(file.toStdString(), std::ios::binary) << row.file;
        EXPECT_EQ(TSettingsStore(file).ComPortPaths(), row.expected);
    }
}

// A file of its own for each use: the settings layer caches what it read per file name.
class SettingsFiles : public ::testing::Test {
protected:
    // Writes the bytes to a newly numbered file in the temporary folder and returns its path; an
    // empty string gives an empty file.
    QString NewFile(const std::string& contents) {
        const QString file = dir_.filePath(QString("Vantor%1.ini").arg(count_++));
        std::ofstream(file.toStdString(), std::ios::binary) << contents;
        return file;
    }
    // The copy gets a name not used before, so whoever opens it reads the bytes on disk; a failed
    // copy fails the test but the path is still returned.
    QString CopyOf(const QString& file) {
        const QString copy = dir_.filePath(QString("Copy%1.ini").arg(count_++));
        EXPECT_TRUE(QFile::copy(file, copy));
        return copy;
    }
    // Returns the raw bytes. It is used in failure messages and to prove that a file was left
    // unchanged.
    static std::string Contents(const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll().toStdString();
    }

    QTemporaryDir dir_;
    // NewFile and CopyOf share this counter, so no two files in one test get the same number.
    int count_ = 0;
};

TEST_F(SettingsFiles, TypedValuesAreNeverDecodedAndTheRestStillReads) {
    struct TRow {
        const char* name;
        std::string file;
        std::string lastIp;  // "-" for the default
        std::int32_t lastCom;
        std::map<int, std::string> ports;
    };
    // Each row that appends this text checks that lastCom and the COM2 entry still read, even
    // though an earlier or later value is one the reader refuses.
    const std::string rest = "[ComSettings]\nlastCom=4\n[ComPorts]\nCOM2=/dev/ttyS2\n";
    const std::vector<TRow> rows = {
        // A length of 0xffffffff in the data: decoding it would try to allocate gigabytes.
        {"variant with a bogus length",
         "[TelnetSettings]\nlastIP=@Variant(\\0\\0\\0\\ti\xff\xff\xff\xff\xff\xff\xff)\n" + rest,
         "-",
         4,
         {{2, "/dev/ttyS2"}}},
        {"variant and date in the mapping",
         rest + "COM3=@Variant(\\0\\0\\0\\n\\0\\0\\0\\x4\\0\\x41)\nCOM4=@DateTime(\\0\\0)\n",
         "-",
         4,
         {{2, "/dev/ttyS2"}}},
        {"variant as the number",
         "[ComSettings]\nlastCom=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n",
         "-",
         -1,
         {}},
        {"quoted typed forms",
         "[TelnetSettings]\nlastIP=\"@Rect(1 2 3 4)\"\n" + rest,
         "-",
         4,
         {{2, "/dev/ttyS2"}}},
        {"byte arrays and lists are no texts",
         "[TelnetSettings]\nlastIP=@ByteArray(host)\n" + rest,
         "-",
         4,
         {{2, "/dev/ttyS2"}}},
        {"a doubled @ is a text", "[TelnetSettings]\nlastIP=@@Variant(x)\n", "@Variant(x)", -1, {}},
        {"@String is its text", "[TelnetSettings]\nlastIP=\"@String(h, o)\"\n", "h, o", -1, {}},
        {"an unknown @ form is a text", "[TelnetSettings]\nlastIP=@host\n", "@host", -1, {}},
    };
    // All three reads run on every row, so a refused value in one section must neither stop nor
    // change the reading of the others.
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        const TSettingsStore store(NewFile(row.file));
        EXPECT_EQ(store.ReadString("TelnetSettings", "lastIP", "-").toStdString(), row.lastIp);
        EXPECT_EQ(store.ReadInteger("ComSettings", "lastCom", -1), row.lastCom);
        EXPECT_EQ(store.ComPortPaths(), row.ports);
    }
}

// The "escapes" row traces as follows: \x3b1 takes all three hex digits and gives U+03B1, \101 is
// octal for A, and the doubled backslash before n is a backslash followed by n, not a line feed.
// In the "comments" row, an unquoted ';' starts a comment and the space before it is trimmed.
TEST_F(SettingsFiles, FormsOfExistingFilesRead) {
    struct TRow {
        const char* name;
        std::string file;
        std::string expected;  // [TelnetSettings] lastIP; "-" for the default
    };
    const std::vector<TRow> rows = {
        {"plain", "[TelnetSettings]\nlastIP=host.example\n", "host.example"},
        {"quotes keep spaces and commas", "[TelnetSettings]\nlastIP=\" a, b; c=d \"\n",
         " a, b; c=d "},
        {"escapes", "[TelnetSettings]\nlastIP=q\\\"b\\\\n\\tt\\x41\\x3b1\\101\n",
         "q\"b\\n\ttA\u03b1A"},
        {"unquoted spaces trimmed, escaped ones kept", "[TelnetSettings]\nlastIP=  x \\x20  \n",
         "x  "},
        {"comments, blank lines, CRLF and a BOM",
         "\xEF\xBB\xBF; note\r\n\r\n# hand note\r\n[TelnetSettings]\r\nlastIP=h ; tail\r\n", "h"},
        {"escaped key and section names", "[Telnet%53ettings]\nlast%49P=h\n", "h"},
        {"a quoted value spans lines", "[TelnetSettings]\nlastIP=\"a\nb\"\n", "a\nb"},
        {"UTF-8", "[TelnetSettings]\nlastIP=h\xC3\xA9\xF0\x9F\x98\x80\n", "h\u00e9\U0001F600"},
        {"later line wins", "[TelnetSettings]\nlastIP=a\nlastIP=b\n", "b"},
        {"list", "[TelnetSettings]\nlastIP=a, b\n", "-"},
        {"open quote to the end", "[TelnetSettings]\nlastIP=\"abc", "abc"},
        {"lone backslash at the end", "[TelnetSettings]\nlastIP=abc\\", "abc"},
        {"other section", "[Telnet]\nlastIP=a\n", "-"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        const TSettingsStore store(NewFile(row.file));
        EXPECT_EQ(store.ReadString("TelnetSettings", "lastIP", "-").toStdString(), row.expected);
    }
    // Names without a section live under [General].
    const TSettingsStore general(NewFile("top=1\n[general]\nnext=2\n[%General]\nown=3\n"));
    // A key before any section and a key under [general] in lower case are both read with the
    // empty section name. [%General] is read back only under the name "General".
    EXPECT_EQ(general.ReadInteger("", "top", 0), 1);
    EXPECT_EQ(general.ReadInteger("", "next", 0), 2);
    EXPECT_EQ(general.ReadInteger("General", "own", 0), 3);
}

// Awkward texts, names and sections: what Qt's writer wrote the store reads the same, and what
// the store writes Qt's reader reads the same.
TEST_F(SettingsFiles, TextsSurviveBothWaysThroughQtsIniForm) {
    // The texts hold characters that an INI writer must quote or escape: leading and trailing
    // blanks, ';', ',', '=', quotes, backslashes, a leading '@', control characters, a NUL,
    // non-BMP text, a lone surrogate, a BOM after a line break, the empty text, '#' and brackets.
    const QStringList texts = {
        "plain",
        " lead",
        "trail ",
        "a;b",
        "a,b",
        "k=v",
        "q\"q",
        "back\\slash",
        "@at",
        "@@two",
        "@Variant(x)",
        QString("nul") + QChar(0) + "1f",
        "\x01\x1f\x7f tail",
        "line\nbreak\r\t",
        "h\u00e9 \U0001F600",
        QString(QChar(0xD800)) + "lone",
        QString("nl\n") + QChar(0xFEFF) + "bom",
        "",
        "#hash",
        "[x]",
    };
    // The section names add a space, a percent sign, a non-ASCII letter, and the lower-case name
    // that the reader files with the sectionless keys.
    const QStringList sections = {"TelnetSettings", "with space", "p%ct", "Gen\u00e9ral",
                                  "general"};
    for (const QString& section : sections) {
        SCOPED_TRACE(section.toStdString());
        // Qt's writer, the store's reader.
        const QString byQt = NewFile("");
        {
            // The inner block destroys the QSettings object, which writes the file before it is
            // copied.
            QSettings qt(byQt, QSettings::IniFormat);
            for (qsizetype i = 0; i < texts.size(); ++i) {
                if (texts[i].startsWith(QChar(0xD800))) continue;  // Qt writes it as U+FFFD
                qt.setValue(section + "/key " + QString::number(i), texts[i]);
            }
        }
        const TSettingsStore reader(CopyOf(byQt));
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // The lone-surrogate text is skipped here as well, and the index still matches the key
            // number that was written.
            if (texts[i].startsWith(QChar(0xD800))) continue;
            EXPECT_EQ(reader.ReadString(section, "key " + QString::number(i), "-"), texts[i]) << i;
        }
        // The store's writer, Qt's reader and the store's own.
        const QString byStore = NewFile("");
        TSettingsStore writer(byStore);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // These keys contain ';', which the reader otherwise takes as the start of a comment
            // (see the "h ; tail" row above), so the writer must escape it.
            writer.WriteString(section, "key;" + QString::number(i), texts[i]);
            // ASSERT stops at the first failed write, so later mismatches cannot hide the cause.
            ASSERT_TRUE(writer.LastWriteError().isEmpty()) << writer.LastWriteError().toStdString();
        }
        const QString copy = CopyOf(byStore);
        // Qt reads a second, separate copy, so it and the store's reader never open the same file
        // name.
        const QSettings qt(CopyOf(byStore), QSettings::IniFormat);
        EXPECT_EQ(qt.status(), QSettings::NoError) << Contents(byStore);
        const TSettingsStore again(copy);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QString key = "key;" + QString::number(i);
            // Comparing QVariants also compares types, so a value that Qt decodes as anything
            // other than a string fails.
            EXPECT_EQ(qt.value(section + "/" + key), QVariant(texts[i])) << i << Contents(byStore);
            EXPECT_EQ(again.ReadString(section, key, "-"), texts[i]) << i;
        }
    }
}

// The file already holds a rect, a list of two quoted strings, and a byte array with an escaped
// NUL. ComPortPaths ignores all three, and after the store saves COM6, Qt must still decode each
// of them with its own type.
TEST_F(SettingsFiles, ASaveKeepsValuesThatAreNoTexts) {
    const QString file = NewFile(
        "[ComPorts]\nCOM3=@Rect(1 2 3 4)\nCOM4=\"/dev/a\", \" b \"\nCOM5=@ByteArray(x\\0y)\n");
    TSettingsStore store(file);
    store.WriteString("ComPorts", "COM6", "/dev/ttyS6");
    ASSERT_TRUE(store.LastWriteError().isEmpty()) << store.LastWriteError().toStdString();
    EXPECT_EQ(store.ComPortPaths(), (std::map<int, std::string>{{6, "/dev/ttyS6"}}));
    const QSettings qt(CopyOf(file), QSettings::IniFormat);
    EXPECT_EQ(qt.value("ComPorts/COM3"), QVariant(QRect(1, 2, 3, 4))) << Contents(file);
    EXPECT_EQ(qt.value("ComPorts/COM4"), QVariant(QStringList{"/dev/a", " b "})) << Contents(file);
    EXPECT_EQ(qt.value("ComPorts/COM5"), QVariant(QByteArray("x\0y", 3))) << Contents(file);
}

TEST_F(SettingsFiles, AFileOverOneMebibyteIsNeitherReadNorReplaced) {
    // The padding goes into a comment line starting with ';', so the lastIP value before it reads
    // again once the file is small enough.
    std::string big = "[TelnetSettings]\nlastIP=host\n;";
    big.append(1024 * 1024, 'x');
    const QString file = NewFile(big);
    TSettingsStore store(file);
    // Above the limit nothing is read, so even lastIP at the very start of the file gives the
    // default.
    EXPECT_EQ(store.ReadString("TelnetSettings", "lastIP", "-").toStdString(), "-");
    store.WriteString("TelnetSettings", "lastPort", "23");
    const std::string error = store.LastWriteError().toStdString();
    // rfind with position 0 can only match at the start, which makes this a starts-with check on
    // the message.
    EXPECT_EQ(error.rfind("Cannot save the settings to " + file.toStdString() + ": ", 0), 0u)
        << error;
    EXPECT_NE(error.find("larger than 1 MiB"), std::string::npos) << error;
    // The refused save leaves every byte of the file as it was.
    EXPECT_EQ(Contents(file), big);
    // Just under the bound it reads.
    big.resize(1024 * 1024);
    EXPECT_EQ(TSettingsStore(NewFile(big)).ReadString("TelnetSettings", "lastIP", "-"), "host");
}

}  // namespace
}  // namespace vantor
