// libFuzzer target: arbitrary bytes as the program's settings file, read the way the program
// reads it at start: the COM number mapping, lastCom and lastBaud, lastIP and lastPort.
//
// Checked: the mapping names only COM numbers 1 .. 255 with non-empty, trimmed paths that a
// device can have (no control characters: no NUL, no line break); a value read with two different
// defaults is either the same both times or each time its default (it is there and valid, or it is
// not); after the store saved one more value, a second reading of the saved file gives every
// value as before (a save loses nothing).
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "app/settings_store.h"
#include "fuzz_input.h"

namespace {

using vantor::fuzz::Check;

using vantor::TSettingsStore;

// A folder of this process for the files (removed again at the end).
struct TScratch {
    std::string dir;
    TScratch() {
        std::string pattern = "/tmp/vantor-fuzz-settings-XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr);
        dir = pattern;
    }
    ~TScratch() { ::rmdir(dir.c_str()); }
};

void CheckInteger(const TSettingsStore& store, const char* section, const char* name) {
    const std::int32_t a = store.ReadInteger(section, name, -7);
    const std::int32_t b = store.ReadInteger(section, name, 9);
    Check(a == b || (a == -7 && b == 9));
}

void CheckText(const TSettingsStore& store, const char* section, const char* name) {
    const QString a = store.ReadString(section, name, "\x01");
    const QString b = store.ReadString(section, name, "\x02");
    Check(a == b || (a == "\x01" && b == "\x02"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Qt's warnings about values it cannot decode would only fill the log.
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)quiet;
    static TScratch scratch;
    static unsigned counter = 0;
    // A new name for each input: the settings layer caches what it read per file.
    const std::string path = scratch.dir + "/Vantor" + std::to_string(counter++) + ".ini";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string saved = path + ".saved";
    {
        TSettingsStore store(QString::fromStdString(path));
        const std::map<int, std::string> ports = store.ComPortPaths();
        for (const auto& [number, device] : ports) {
            Check(number >= 1 && number <= 255);
            Check(!device.empty());
            for (const char c : device) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
            Check(QString::fromStdString(device).trimmed().toStdString() == device);
        }
        CheckInteger(store, "ComSettings", "lastCom");
        CheckInteger(store, "ComSettings", "lastBaud");
        CheckText(store, "TelnetSettings", "lastIP");
        CheckText(store, "TelnetSettings", "lastPort");

        const std::int32_t lastCom = store.ReadInteger("ComSettings", "lastCom", -7);
        const std::int32_t lastBaud = store.ReadInteger("ComSettings", "lastBaud", -7);
        const QString lastIp = store.ReadString("TelnetSettings", "lastIP", "\x01");
        const QString lastPort = store.ReadString("TelnetSettings", "lastPort", "\x01");

        store.WriteString("FuzzCheck", "saved", "yes");
        // Read the saved file under a new name, so that nothing cached is used.
        if (store.LastWriteError().isEmpty() && std::rename(path.c_str(), saved.c_str()) == 0) {
            const TSettingsStore again(QString::fromStdString(saved));
            Check(again.ReadString("FuzzCheck", "saved", "") == "yes");
            Check(again.ComPortPaths() == ports);
            Check(again.ReadInteger("ComSettings", "lastCom", -7) == lastCom);
            Check(again.ReadInteger("ComSettings", "lastBaud", -7) == lastBaud);
            Check(again.ReadString("TelnetSettings", "lastIP", "\x01") == lastIp);
            Check(again.ReadString("TelnetSettings", "lastPort", "\x01") == lastPort);
        }
    }
    ::unlink(saved.c_str());
    ::unlink(path.c_str());
    return 0;
}
