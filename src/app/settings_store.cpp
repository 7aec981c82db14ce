#include "app/settings_store.h"

#include <QFileInfo>
#include <QIODevice>
#include <QMetaType>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/com_settings.h"
#include "platform/ini_reader.h"

namespace vantor {

namespace {

// A value in the file that is there but is no text: a list (commas outside quotes) or one of
// the typed forms Qt writes (@ByteArray, @Variant, @DateTime, @Rect, @Size, @Point,
// @Invalid). Its texts are kept as read, so a save writes it back unchanged; every read of it
// gives the default. The typed forms are never decoded: @Variant and @DateTime would go
// through a binary decoder that trusts the lengths in the file.
struct TUnusableValue {
    QStringList texts;
};

}  // namespace
}  // namespace vantor

Q_DECLARE_METATYPE(vantor::TUnusableValue)

namespace vantor {

namespace {

// A settings file holds a few short lines; a bigger one is not ours and is left alone.
constexpr qint64 MaxSettingsFileSize = static_cast<qint64>(MaxIniFileSize);

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- Reading the INI text -------------------------------------------------------------------
//
// The library's reader (platform/ini_reader.h) parses the text; here its names and values
// become the settings layer's: a QString for a text, TUnusableValue for anything else.

// The UTF-16 units as they are (QString::fromStdU16String would drop a byte order mark at the
// start, and a name or a text may well begin with U+FEFF).
QString UnitsToQString(std::u16string_view units) {
    return QString(reinterpret_cast<const QChar*>(units.data()),
                   static_cast<qsizetype>(units.size()));
}

bool ReadIniFile(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray data = device.read(MaxSettingsFileSize + 1);
    if (data.size() > MaxSettingsFileSize) return false;
    for (const TIniEntry& entry :
         ParseIni(std::string_view(data.constData(), static_cast<std::size_t>(data.size())))) {
        const std::optional<std::u16string> text = IniValueText(entry.texts);
        if (text) {
            map.insert(UnitsToQString(entry.key), UnitsToQString(*text));
        } else {
            QStringList texts;
            for (const std::u16string& part : entry.texts) {
                texts.append(UnitsToQString(part));
            }
            map.insert(UnitsToQString(entry.key),
                       QVariant::fromValue(TUnusableValue{std::move(texts)}));
        }
    }
    return true;
}

// ---- Writing the INI text -------------------------------------------------------------------
//
// What Qt's own INI reader reads back as the same names and values (and so does ours).

void AppendKey(QByteArray& out, QStringView key) {
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.') {
            out += static_cast<char>(c);
        } else if (c <= 0xFF) {
            out += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        } else {
            out += "%U" + QByteArray::number(c, 16).toUpper().rightJustified(4, '0');
        }
    }
}

// One text of a value, escaped; a plain text starting with '@' gets a second one so that it
// is not taken for a typed form.
void AppendText(QByteArray& out, const QString& text, bool plainText) {
    const qsizetype start = out.size();
    bool needsQuotes = false;
    bool escapeHexDigit = false;  // the last escape would swallow a following hex digit
    if (plainText && text.startsWith(u'@')) out += '@';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u';' || c == u',' || c == u'=' || c == u'"') needsQuotes = true;
        const bool hexDigit = c < 0x80 && HexValue(static_cast<char>(c)) >= 0;
        if (escapeHexDigit && hexDigit) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeHexDigit = false;
        switch (c) {
            case u'\0':
                out += "\\0";
                escapeHexDigit = true;
                break;
            case u'\a':
                out += "\\a";
                break;
            case u'\b':
                out += "\\b";
                break;
            case u'\f':
                out += "\\f";
                break;
            case u'\n':
                out += "\\n";
                break;
            case u'\r':
                out += "\\r";
                break;
            case u'\t':
                out += "\\t";
                break;
            case u'\v':
                out += "\\v";
                break;
            case u'"':
                out += "\\\"";
                break;
            case u'\\':
                out += "\\\\";
                break;
            default: {
                const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                                  text[i + 1].isLowSurrogate();
                if (pair) {
                    out += QStringView(text).sliced(i, 2).toUtf8();
                    ++i;
                } else if (c < 0x20 || c == 0x7F || c == 0xFEFF || QChar::isSurrogate(c)) {
                    out += "\\x" + QByteArray::number(c, 16);
                    escapeHexDigit = true;
                } else {
                    out += QStringView(text).sliced(i, 1).toUtf8();
                }
            }
        }
    }
    if (needsQuotes || (out.size() > start && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void AppendValue(QByteArray& out, const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<TUnusableValue>()) {
        const QStringList texts = value.value<TUnusableValue>().texts;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (i > 0) out += ", ";
            AppendText(out, texts[i], false);
        }
    } else {
        AppendText(out, value.toString(), true);
    }
}

bool WriteIniFile(QIODevice& device, const QSettings::SettingsMap& map) {
    // Never replace a file that was too big to read: its contents would be lost.
    if (const auto* saveFile = qobject_cast<const QSaveFile*>(&device)) {
        if (QFileInfo(saveFile->fileName()).size() > MaxSettingsFileSize) return false;
    }
    // Names without a section first, under [General]; then by section.
    std::map<QString, QByteArray> sections;
    QByteArray general;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        QByteArray& out = slash < 0 ? general : sections[it.key().first(slash)];
        AppendKey(out, slash < 0 ? QStringView(it.key()) : QStringView(it.key()).sliced(slash + 1));
        out += '=';
        AppendValue(out, it.value());
        out += '\n';
    }
    QByteArray file;
    if (!general.isEmpty()) file += "[General]\n" + general;
    for (const auto& [name, lines] : sections) {
        if (!file.isEmpty()) file += '\n';
        file += '[';
        if (name.compare(u"general", Qt::CaseInsensitive) == 0) {
            file += '%' + name.toLatin1();
        } else {
            AppendKey(file, name);
        }
        file += "]\n" + lines;
    }
    return device.write(file) == file.size();
}

// Our INI format: the ".ini" file name and Qt's INI text, read and written by the code above.
QSettings::Format IniFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat("ini", ReadIniFile, WriteIniFile);
    return format;
}

// The stored spelling of a name in the current group that matches without regard to case
// (the exact spelling first); empty when there is none.
QString FindKey(const QSettings& settings, const QString& name) {
    const QStringList keys = settings.childKeys();
    if (keys.contains(name)) {
        return name;
    }
    for (const QString& key : keys) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return key;
        }
    }
    return {};
}

QString FindGroup(const QSettings& settings, const QString& section) {
    const QStringList groups = settings.childGroups();
    if (groups.contains(section)) {
        return section;
    }
    for (const QString& group : groups) {
        if (group.compare(section, Qt::CaseInsensitive) == 0) {
            return group;
        }
    }
    return section;
}

QVariant ReadValue(const QString& fileName, const QString& section, const QString& name) {
    QSettings settings(fileName, IniFormat());
    settings.beginGroup(FindGroup(settings, section));
    const QString key = FindKey(settings, name);
    return key.isEmpty() ? QVariant() : settings.value(key);
}

// Why the file cannot be written: the reason the system gives when a replacement for it is
// made the way the settings are saved (a new file beside it, renamed over it).
QString WriteFailureReason(const QString& fileName, QSettings::Status status) {
    const QFileInfo info(fileName);
    if (info.isFile() && info.size() > MaxSettingsFileSize) {
        return "the file is larger than 1 MiB, so it was not read and is left as it is";
    }
    if (status == QSettings::FormatError) {
        return "the file is not in INI form";
    }
    if (info.isDir()) {
        return "it is a folder";
    }
    std::error_code made;
    std::filesystem::create_directories(info.absolutePath().toStdString(), made);
    if (made) {
        return QString("the folder %1 cannot be made (%2)")
            .arg(info.absolutePath(), QString::fromStdString(made.message()));
    }
    QSaveFile probe(fileName);
    if (!probe.open(QIODevice::WriteOnly)) {
        return probe.errorString();
    }
    probe.cancelWriting();
    if (info.exists() && !info.isWritable()) {
        return "the file is read-only";
    }
    return "access denied";
}

}  // namespace

TSettingsStore::TSettingsStore()
    : fileName_(QSettings(QSettings::IniFormat, QSettings::UserScope, "Vantor").fileName()) {}

TSettingsStore::TSettingsStore(QString fileName) : fileName_(std::move(fileName)) {}

void TSettingsStore::WriteValue(const QString& section, const QString& name,
                                const QVariant& value) {
    // A file too big to read is left as it is (the writer refuses it too).
    if (const QFileInfo info(fileName_); info.isFile() && info.size() > MaxSettingsFileSize) {
        lastWriteError_ = QString("Cannot save the settings to %1: %2")
                              .arg(fileName_, WriteFailureReason(fileName_, QSettings::NoError));
        return;
    }
    QSettings settings(fileName_, IniFormat());
    settings.beginGroup(FindGroup(settings, section));
    // One spelling per name: drop the other spellings of it first.
    for (const QString& key : settings.childKeys()) {
        if (key != name && key.compare(name, Qt::CaseInsensitive) == 0) {
            settings.remove(key);
        }
    }
    settings.setValue(name, value);
    settings.endGroup();
    settings.sync();
    const QSettings::Status status = settings.status();
    lastWriteError_ = status == QSettings::NoError
                          ? QString()
                          : QString("Cannot save the settings to %1: %2")
                                .arg(fileName_, WriteFailureReason(fileName_, status));
}

std::int32_t TSettingsStore::ReadInteger(const QString& section, const QString& name,
                                         std::int32_t defaultValue) const {
    const QVariant value = ReadValue(fileName_, section, name);
    switch (value.typeId()) {
        case QMetaType::Int:
            return value.toInt();
        case QMetaType::QString: {
            bool ok = false;
            const qlonglong number = value.toString().trimmed().toLongLong(&ok, 10);
            if (ok && number >= std::numeric_limits<std::int32_t>::min() &&
                number <= std::numeric_limits<std::int32_t>::max()) {
                return static_cast<std::int32_t>(number);
            }
            return defaultValue;
        }
        default:
            return defaultValue;
    }
}

QString TSettingsStore::ReadString(const QString& section, const QString& name,
                                   const QString& defaultValue) const {
    const QVariant value = ReadValue(fileName_, section, name);
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return defaultValue;
}

void TSettingsStore::WriteInteger(const QString& section, const QString& name, std::int32_t value) {
    WriteValue(section, name, QVariant(static_cast<int>(value)));
}

void TSettingsStore::WriteString(const QString& section, const QString& name,
                                 const QString& value) {
    WriteValue(section, name, QVariant(value));
}

std::map<int, std::string> TSettingsStore::ComPortPaths() const {
    return ReadComPortPaths(std::filesystem::path(fileName_.toStdU16String()));
}

void TSettingsStore::WriteComPortPath(int comNumber, const QString& path) {
    WriteValue(ComPortsSection, QString("COM%1").arg(comNumber), QVariant(path));
}

}  // namespace vantor
