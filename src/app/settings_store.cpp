#include "app/settings_store.h"

#include <QFileInfo>
#include <QIODevice>
#include <QMetaType>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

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

constexpr char ComPortsSection[] = "ComPorts";
constexpr int MaxComNumber = 255;
// A settings file holds a few short lines; a bigger one is not ours and is left alone.
constexpr qint64 MaxSettingsFileSize = 1024 * 1024;

// ---- Reading the INI text -------------------------------------------------------------------
//
// The file is the INI form Qt writes: "[section]" lines, "key=value" lines, ';' comments (and
// '#' ones written by hand), values with C-like escapes, optionally in double quotes (which may
// span lines), commas outside quotes making lists, keys with %XX / %UXXXX escapes and '\\' for
// '/'. Everything is read in one pass over at most MaxSettingsFileSize bytes.

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF-8 text; a byte order mark inside the file is a character like any other (the plain
// conversion would drop one at the start of each piece).
QString FromUtf8(QByteArrayView text) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    return decoder.decode(text);
}

// One logical line of the file: [begin, end), with the first '=' outside quotes (or -1).
struct TIniLine {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype equals = -1;
};

// The next logical line from pos on; pos moves past it. A comment line comes back as a line
// that starts with ';' or '#'. Returns false at the end of the data.
bool NextLine(const QByteArray& data, qsizetype& pos, TIniLine& line) {
    const qsizetype size = data.size();
    while (pos < size && IsBlank(data[pos])) ++pos;
    if (pos >= size) return false;
    line = TIniLine{pos, pos, -1};
    if (data[pos] == ';' || data[pos] == '#') {
        while (pos < size && data[pos] != '\n' && data[pos] != '\r') ++pos;
        line.end = pos;
        return true;
    }
    bool inQuotes = false;
    while (pos < size) {
        const char c = data[pos];
        if ((c == '\n' || c == '\r' || c == ';') && !inQuotes) break;
        ++pos;
        if (c == '\\') {
            // An escaped line break continues the line (\r\n and \n\r count as one).
            if (pos < size) {
                const char next = data[pos++];
                if (pos < size &&
                    ((next == '\n' && data[pos] == '\r') || (next == '\r' && data[pos] == '\n'))) {
                    ++pos;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == '=' && !inQuotes && line.equals < 0) {
            line.equals = pos - 1;
        }
    }
    line.end = pos;
    return true;
}

// A key or section name: %XX is a Latin-1 character, %UXXXX a UTF-16 unit, '\\' the group
// separator '/'; anything else is UTF-8.
QString UnescapeKey(QByteArrayView text) {
    QString result;
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            result += QChar(u'/');
            ++i;
            continue;
        }
        if (c == '%') {
            const bool wide = i + 1 < text.size() && text[i + 1] == 'U';
            const qsizetype first = i + (wide ? 2 : 1);
            const qsizetype digits = wide ? 4 : 2;
            char16_t unit = 0;
            bool ok = first + digits <= text.size();
            for (qsizetype k = 0; ok && k < digits; ++k) {
                const int v = HexValue(text[first + k]);
                ok = v >= 0;
                unit = static_cast<char16_t>(unit * 16 + v);
            }
            if (ok) {
                result += QChar(unit);
                i = first + digits;
            } else {
                result += QChar(u'%');
                ++i;
            }
            continue;
        }
        qsizetype j = i + 1;
        while (j < text.size() && text[j] != '\\' && text[j] != '%') ++j;
        result += FromUtf8(text.sliced(i, j - i));
        i = j;
    }
    return result;
}

// The texts of a value: quotes removed, escapes resolved, split at commas outside quotes.
// More than one text means the value is a list.
QStringList UnescapeValue(QByteArrayView text) {
    QStringList parts;
    QString current;
    bool inQuotes = false;
    bool quoted = false;  // the current part had quotes: its trailing spaces stay
    qsizetype keep = 0;   // characters of current that are never trimmed (escapes)
    qsizetype i = 0;
    const qsizetype size = text.size();
    const auto skipSpaces = [&] {
        while (i < size && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    const auto chopSpaces = [&] {
        if (quoted) return;
        qsizetype n = current.size();
        while (n > keep && (current[n - 1] == u' ' || current[n - 1] == u'\t')) --n;
        current.truncate(n);
    };
    skipSpaces();
    while (i < size) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
            if (i >= size) break;
            const char e = text[i++];
            switch (e) {
                case 'a':
                    current += u'\a';
                    break;
                case 'b':
                    current += u'\b';
                    break;
                case 'f':
                    current += u'\f';
                    break;
                case 'n':
                    current += u'\n';
                    break;
                case 'r':
                    current += u'\r';
                    break;
                case 't':
                    current += u'\t';
                    break;
                case 'v':
                    current += u'\v';
                    break;
                case '"':
                case '?':
                case '\'':
                case '\\':
                    current += QChar(e);
                    break;
                case 'x': {
                    // As many hex digits as follow, folded into one UTF-16 unit.
                    char16_t unit = 0;
                    bool any = false;
                    while (i < size && HexValue(text[i]) >= 0) {
                        unit = static_cast<char16_t>(unit * 16 + HexValue(text[i++]));
                        any = true;
                    }
                    if (any) current += QChar(unit);
                    break;
                }
                case '\n':
                case '\r':
                    // A continued line: the break itself is no part of the value.
                    if (i < size && (text[i] == '\n' || text[i] == '\r') && text[i] != e) ++i;
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        char16_t unit = static_cast<char16_t>(e - '0');
                        while (i < size && text[i] >= '0' && text[i] <= '7') {
                            unit = static_cast<char16_t>(unit * 8 + (text[i++] - '0'));
                        }
                        current += QChar(unit);
                    }
                    // Any other escaped character is dropped, as Qt does.
                    break;
            }
            keep = current.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) skipSpaces();
        } else if (c == ',' && !inQuotes) {
            chopSpaces();
            parts.append(current);
            current.clear();
            quoted = false;
            keep = 0;
            ++i;
            skipSpaces();
        } else {
            qsizetype j = i + 1;
            while (j < size && text[j] != '\\' && text[j] != '"' && text[j] != ',') ++j;
            current += FromUtf8(text.sliced(i, j - i));
            i = j;
        }
    }
    chopSpaces();
    parts.append(current);
    return parts;
}

bool IsTypedForm(const QString& text) {
    static const char* const forms[] = {"@ByteArray(", "@Variant(", "@DateTime(",
                                        "@Rect(",      "@Size(",    "@Point("};
    if (text == QLatin1String("@Invalid()")) return true;
    if (!text.endsWith(u')')) return false;
    return std::any_of(std::begin(forms), std::end(forms),
                       [&](const char* form) { return text.startsWith(QLatin1String(form)); });
}

// The value as the store sees it: a QString for a text, TUnusableValue for anything else.
QVariant ValueFromTexts(QStringList parts) {
    if (parts.size() == 1) {
        const QString& text = parts.front();
        if (!text.startsWith(u'@')) return text;
        if (text.startsWith(QLatin1String("@@"))) return text.mid(1);
        if (text.startsWith(QLatin1String("@String(")) && text.endsWith(u')')) {
            return text.mid(8, text.size() - 9);
        }
        if (!IsTypedForm(text)) return text;
    }
    return QVariant::fromValue(TUnusableValue{std::move(parts)});
}

bool ReadIniFile(QIODevice& device, QSettings::SettingsMap& map) {
    QByteArray data = device.read(MaxSettingsFileSize + 1);
    if (data.size() > MaxSettingsFileSize) return false;
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    QString section;  // "" or "<name>/"
    qsizetype pos = 0;
    TIniLine line;
    while (NextLine(data, pos, line)) {
        const QByteArrayView text = QByteArrayView(data).sliced(line.begin, line.end - line.begin);
        if (text.startsWith(';') || text.startsWith('#')) continue;
        if (text.startsWith('[')) {
            qsizetype close = text.indexOf(']');
            if (close < 0) close = text.size();
            const QByteArrayView name = text.sliced(1, close - 1).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0) {
                section.clear();
            } else {
                section = name.compare("%general", Qt::CaseInsensitive) == 0
                              ? QString::fromLatin1(name.sliced(1))
                              : UnescapeKey(name);
                section += u'/';
            }
            continue;
        }
        if (line.equals < 0) continue;  // no "key=value": not a setting
        const QByteArrayView rawKey = text.first(line.equals - line.begin).trimmed();
        if (rawKey.isEmpty()) continue;
        map.insert(section + UnescapeKey(rawKey),
                   ValueFromTexts(UnescapeValue(text.sliced(line.equals - line.begin + 1))));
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
    std::map<int, std::string> paths;
    QSettings settings(fileName_, IniFormat());
    settings.beginGroup(FindGroup(settings, ComPortsSection));
    static const QRegularExpression comName("^COM([0-9]{1,3})$",
                                            QRegularExpression::CaseInsensitiveOption);
    for (const QString& key : settings.childKeys()) {
        const auto match = comName.match(key);
        if (!match.hasMatch()) {
            continue;
        }
        const int number = match.captured(1).toInt();
        const QVariant value = settings.value(key);
        if (number < 1 || number > MaxComNumber || value.typeId() != QMetaType::QString) {
            continue;
        }
        const QString path = value.toString().trimmed();
        // A control character (a NUL or a line break written as an escape) names no device:
        // with a NUL the path would end early and name another one. Such an entry is left out
        // like any other unusable one.
        const bool control = std::any_of(
            path.begin(), path.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
        if (!path.isEmpty() && !control) {
            paths[number] = path.toStdString();
        }
    }
    return paths;
}

void TSettingsStore::WriteComPortPath(int comNumber, const QString& path) {
    WriteValue(ComPortsSection, QString("COM%1").arg(comNumber), QVariant(path));
}

}  // namespace vantor
