// The per-user settings store of the program: one INI file, "Vantor.ini", in the user's
// configuration directory ($XDG_CONFIG_HOME, usually ~/.config).
//
// Sections and values of the main window:
//   [ComSettings]     lastCom, lastBaud  (list indices, integers)
//   [TelnetSettings]  lastIP, lastPort   (texts)
//   [Terminal]        Emulation (see app/emulation_choice.h), Display (app/display_choice.h),
//                     EnterSends, LocalEcho, FontFamily, FontPixelSize, CaptureFile,
//                     CaptureAppend, CaptureTimestamps  (see app/text_controls.h)
//   [LineSettings]    rate (0: the form's chooser, else 50 .. 4000000), dataBits (5 .. 8),
//                     parity (N, O, E, M, S), stopBits (1, 1.5, 2), flow (none, rtscts,
//                     xonxoff); a malformed value gives 8N1 without flow control
//   [Session]         reconnect (1: reopen an adapter that was unplugged when it returns)
// and the COM number mapping:
//   [ComPorts]        COM<n>=<device path>  (points COM n at any device, e.g. a by-id link)
//
// Value names are matched without regard to case, so a file edited by hand with "lastport"
// is read the same as "lastPort". Every access opens the file (creating it when missing) and
// writes reach the disk at once, so a second window sees what the first one stored. A write
// that cannot reach the disk (a read-only file, a folder that cannot be made) is kept as the
// store's last write error, with the file name and the reason.
//
// The file is Qt's INI text, but read by the library's INI reader (platform/ini_reader.h, which
// vantor-cli reads it with too) and written by the store's own code: a value is either a
// text or unusable (a list, or one of Qt's typed forms such as @Variant(...) or @ByteArray(...)),
// and unusable values read as the default while a save writes them back unchanged. Typed forms
// are never decoded, so a damaged one cannot make the program allocate what its bytes claim. A
// file over 1 MiB is not read (every value is its default) and never replaced; a write to it is
// reported as a write error.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <map>
#include <string>

namespace vantor {

class TSettingsStore {
public:
    // The store in the user's configuration directory.
    TSettingsStore();
    // A store in the given INI file (tests).
    explicit TSettingsStore(QString fileName);

    const QString& FileName() const { return fileName_; }

    // An integer value: either form (integer or decimal text) is accepted; a missing value or
    // one that is not a 32-bit number gives the default.
    std::int32_t ReadInteger(const QString& section, const QString& name,
                             std::int32_t defaultValue) const;
    // A text value: a missing value or one that is not a plain text gives the default.
    QString ReadString(const QString& section, const QString& name,
                       const QString& defaultValue) const;
    void WriteInteger(const QString& section, const QString& name, std::int32_t value);
    void WriteString(const QString& section, const QString& name, const QString& value);

    // The [ComPorts] section: COM number -> device path, for the numbers 1 .. 255 whose
    // entries name a path (not empty after trimming, no control characters). The rule is the
    // library's (platform/com_settings.h), so vantor-cli maps the same numbers.
    std::map<int, std::string> ComPortPaths() const;
    void WriteComPortPath(int comNumber, const QString& path);

    // Why the last write could not be saved ("Cannot save the settings to <file>: <reason>");
    // empty when it was saved.
    const QString& LastWriteError() const { return lastWriteError_; }

private:
    void WriteValue(const QString& section, const QString& name, const QVariant& value);

    QString fileName_;
    QString lastWriteError_;
};

}  // namespace vantor
