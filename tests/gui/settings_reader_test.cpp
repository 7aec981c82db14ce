// The settings reader on files written by hand: the COM number mapping keeps only the entries
// that name a device.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/settings_store.h"

namespace vantor {
namespace {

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
        std::ofstream(file.toStdString(), std::ios::binary) << row.file;
        EXPECT_EQ(TSettingsStore(file).ComPortPaths(), row.expected);
    }
}

}  // namespace
}  // namespace vantor
