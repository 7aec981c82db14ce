#include "app/settings_store.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace vantor {

namespace {

constexpr char ComPortsSection[] = "ComPorts";
constexpr int MaxComNumber = 255;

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
    QSettings settings(fileName, QSettings::IniFormat);
    settings.beginGroup(FindGroup(settings, section));
    const QString key = FindKey(settings, name);
    return key.isEmpty() ? QVariant() : settings.value(key);
}

// Why the file cannot be written: the reason the system gives when a replacement for it is
// made the way the settings are saved (a new file beside it, renamed over it).
QString WriteFailureReason(const QString& fileName, QSettings::Status status) {
    if (status == QSettings::FormatError) {
        return "the file is not in INI form";
    }
    const QFileInfo info(fileName);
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
    QSettings settings(fileName_, QSettings::IniFormat);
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
    QSettings settings(fileName_, QSettings::IniFormat);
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
