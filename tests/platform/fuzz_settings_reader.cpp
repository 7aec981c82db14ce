// libFuzzer target: arbitrary bytes as the program's settings file, read by the library's INI
// reader the way the window and vantor-cli read it: the entries and the COM number mapping.
//
// Checked: every entry has a name and at least one text; the mapping names only COM numbers
// 1 .. 255 with non-empty paths in valid UTF-8 that do not start or end with a space and hold no
// control character (no NUL, no line break, none of U+0080 .. U+009F); a byte order mark in front
// of the bytes changes nothing.
//
// Where the window's settings store is compiled in (VANTOR_FUZZ_SETTINGS_STORE: the fuzz build
// found Qt Core), the store reads the same bytes from a file: its mapping is the reader's; lastCom,
// lastBaud, lastIP and lastPort read with two different defaults are either the same both times
// or each time their default (the value is there and valid, or it is not); after the store saved
// one more value, a second reading of the saved file gives every value as before (a save loses
// nothing).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "platform/com_settings.h"
#include "platform/ini_reader.h"

#if VANTOR_FUZZ_SETTINGS_STORE
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <fstream>

#include <stdlib.h>
#include <unistd.h>

#include "app/settings_store.h"
#endif

namespace {

using vantor::fuzz::Check;

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t code = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0x80) {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;  // a control character
        i += length;
    }
    return true;
}

void CheckMapping(const std::map<int, std::string>& ports) {
    for (const auto& [number, device] : ports) {
        Check(number >= 1 && number <= 255);
        Check(!device.empty());
        Check(device.front() != ' ' && device.back() != ' ');
        Check(IsValidUtf8(device));
    }
}

#if VANTOR_FUZZ_SETTINGS_STORE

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

void CheckStore(std::string_view bytes, const std::map<int, std::string>& ports) {
    // Qt's warnings would only fill the log.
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
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string saved = path + ".saved";
    {
        TSettingsStore store(QString::fromStdString(path));
        Check(store.ComPortPaths() == ports);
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
}

#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<vantor::TIniEntry> entries = vantor::ParseIni(bytes);
    for (const vantor::TIniEntry& entry : entries) {
        Check(!entry.key.empty());
        Check(!entry.texts.empty());
    }
    const std::map<int, std::string> ports = vantor::ComPortPathsFromIni(bytes);
    CheckMapping(ports);
    if (!bytes.starts_with(ByteOrderMark)) {
        const std::string marked = std::string(ByteOrderMark) + std::string(bytes);
        Check(vantor::ParseIni(marked) == entries);
        Check(vantor::ComPortPathsFromIni(marked) == ports);
    }
#if VANTOR_FUZZ_SETTINGS_STORE
    CheckStore(bytes, ports);
#endif
    return 0;
}
