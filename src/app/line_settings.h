// The line settings of a serial session beyond the form's rate chooser: a typed-in rate, data
// bits, parity, stop bits and flow control, as the settings file keeps them and as they are
// put on the port.
//
// The rate: the form's 11-entry chooser sets it; a rate chosen in the Port Settings dialog
// (any rate, e.g. 921600) wins until the form's chooser is picked again, which clears it.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "port/com_port.h"

namespace vantor {

class TSettingsStore;

enum class TFlowControl : std::uint8_t { None, RtsCts, XonXoff };
enum class TStopBits : std::uint8_t { One, OneAndHalf, Two };

// The lowest and highest rate the dialog takes (the serial layer goes up to 4 Mbaud).
inline constexpr std::int32_t MinLineRate = 50;
inline constexpr std::int32_t MaxLineRate = 4000000;

// The rates the dialog lists: the form's eleven, then the fast ones of USB adapters.
std::vector<std::int32_t> ListedLineRates();

struct TSessionLineSettings {
    std::int32_t Rate = 0;  // 0: the rate of the form's chooser
    std::uint8_t DataBits = 8;
    TParity Parity = pNone;
    TStopBits StopBits = TStopBits::One;
    TFlowControl Flow = TFlowControl::None;

    bool operator==(const TSessionLineSettings&) const = default;

    // From the [LineSettings] section; a missing or malformed value gives its default (8N1, no
    // flow control, the form's rate), as does a combination the line cannot have.
    static TSessionLineSettings Load(const TSettingsStore& store);
    void Save(TSettingsStore& store) const;

    // The frame in the usual short form: "8N1", "7E1", "5N1.5".
    std::string Frame() const;
    // Data bits, parity, stop bits and flow control onto the port (applied at once when it is
    // open; the port raises the device's refusal). The rate is the caller's.
    void ApplyFrameTo(TDizCustomComPort& port) const;
    // The combination is one a line can have: 1.5 stop bits only with 5 data bits, 2 only with
    // 6 .. 8, a rate of 0 or MinLineRate .. MaxLineRate.
    bool Valid() const;
};

// The rate typed in a rate editor: the number, or 0 when the text is no rate in range.
std::int32_t ParseLineRate(const QString& text);

// What an open port refused while settings went onto it, in words for the user: the setting
// ("the rate 230400 baud", "7 data bits", "even parity", "2 stop bits", "RTS/CTS flow
// control") and why the device gave for it. Setting is empty when everything was taken.
// Restored says whether the settings the port had before are on the device again.
struct TLineRefusal {
    QString Setting;
    QString Reason;
    bool Restored = true;
};

// Puts rate (when not 0) and the frame of settings onto an open port, all or nothing: when the
// device refuses one of them, every setting the port had before goes back onto the device and
// into the port's properties, and the refusal is returned.
TLineRefusal ApplyAllOrNothing(TDizCustomComPort& port, const TSessionLineSettings& settings,
                               std::int32_t rate);

// Why a device refused a setting, in plain words: the error layer's texts of the refusals
// carry the driver's internal names ("ie_Bytesize - ..."), which are replaced here.
QString RefusalReason(const std::exception& error);
// The text of an error box for a port that could not be opened: what was refused, in plain
// words, and what to do ("COM3 could not be opened: another program is using the device. Close
// the program that uses it, or choose another port."). Empty for an error that is no refusal of
// the device (its own text is plain already).
QString OpenRefusalText(const std::exception& error, const QString& port);

}  // namespace vantor
