#include "app/line_settings.h"

#include <functional>

#include "app/main_form.h"
#include "app/settings_store.h"
#include "errors/error_codes.h"

namespace vantor {

namespace {

constexpr char Section[] = "LineSettings";
constexpr char ParityLetters[] = "NOEMS";
constexpr const char* ParityWords[] = {"no parity", "odd parity", "even parity", "mark parity",
                                       "space parity"};

// One setting put onto a port: what it is in words, and how it is put.
struct TLineStep {
    QString Setting;
    std::function<void(TDizCustomComPort&)> Apply;
};

// The frame's settings in the order they go onto a port.
std::vector<TLineStep> FrameSteps(const TSessionLineSettings& s) {
    std::vector<TLineStep> steps;
    steps.push_back({QString("%1 data bits").arg(s.DataBits),
                     [bits = s.DataBits](TDizCustomComPort& p) { p.SetDataBits(bits); }});
    steps.push_back({ParityWords[s.Parity <= pSpace ? s.Parity : 0],
                     [parity = s.Parity](TDizCustomComPort& p) { p.SetParity(parity); }});
    // The line takes two stop bits with 5 data bits as one and a half.
    steps.push_back({s.StopBits == TStopBits::Two          ? "2 stop bits"
                     : s.StopBits == TStopBits::OneAndHalf ? "1.5 stop bits"
                                                           : "1 stop bit",
                     [stop = s.StopBits == TStopBits::One ? 1 : 2](TDizCustomComPort& p) {
                         p.SetStopBits(static_cast<std::uint16_t>(stop));
                     }});
    steps.push_back({s.Flow == TFlowControl::RtsCts    ? "RTS/CTS flow control"
                     : s.Flow == TFlowControl::XonXoff ? "XON/XOFF flow control"
                                                       : "no flow control",
                     [flow = s.Flow](TDizCustomComPort& p) {
                         // One kind of flow control is switched off before the other is
                         // switched on.
                         if (flow != TFlowControl::RtsCts) p.SetHWFlowOptions(0);
                         if (flow != TFlowControl::XonXoff) p.SetSWFlowOptions(swfNone);
                         if (flow == TFlowControl::RtsCts) {
                             p.SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
                         }
                         if (flow == TFlowControl::XonXoff) p.SetSWFlowOptions(swfBoth);
                     }});
    return steps;
}

// The settings of a port that ApplyAllOrNothing may change.
struct TPortLine {
    std::int32_t Baud;
    std::uint16_t DataBits;
    TParity Parity;
    std::uint16_t StopBits;
    THWFlowOptionSet Hardware;
    TSWFlowOptions Software;
};

TPortLine PortLineOf(const TDizCustomComPort& port) {
    return {port.Baud(),     port.DataBits(),      port.Parity(),
            port.StopBits(), port.HWFlowOptions(), port.SWFlowOptions()};
}

// Puts the settings of before back into the port and onto its device. A port keeps a value its
// device refused in its property, and puts all four line values on the device at each change;
// so every property goes back first, each on its own (the device refuses a step while others
// still hold refused values), and then the whole line once more. Returns whether the device
// took the line back.
bool RestorePortLine(TDizCustomComPort& port, const TPortLine& before) {
    const std::function<void()> back[] = {
        [&] { port.SetDataBits(before.DataBits); },
        [&] { port.SetParity(before.Parity); },
        [&] { port.SetStopBits(before.StopBits); },
        [&] { port.SetBaud(before.Baud); },
        [&] { port.SetHWFlowOptions(before.Hardware); },
        [&] { port.SetSWFlowOptions(before.Software); },
    };
    for (const auto& step : back) {
        try {
            step();
        } catch (const std::exception&) {
            // The line as a whole is put back below.
        }
    }
    TDizBaseDispatcher* d = port.Open() ? port.CurrentDispatcher() : nullptr;
    return d == nullptr ||
           d->SetLineParams(port.Baud(), port.Parity(), port.DataBits(), port.StopBits()) >= 0;
}

}  // namespace

std::vector<std::int32_t> ListedLineRates() {
    std::vector<std::int32_t> rates;
    for (const char* entry : BaudRateEntries) rates.push_back(QString(entry).toInt());
    for (const std::int32_t fast :
         {230400, 460800, 921600, 1000000, 1500000, 2000000, 3000000, 4000000}) {
        rates.push_back(fast);
    }
    return rates;
}

std::int32_t ParseLineRate(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < MinLineRate || value > MaxLineRate) return 0;
    return static_cast<std::int32_t>(value);
}

bool TSessionLineSettings::Valid() const {
    if (Rate != 0 && (Rate < MinLineRate || Rate > MaxLineRate)) return false;
    if (DataBits < 5 || DataBits > 8) return false;
    if (Parity > pSpace) return false;
    if (StopBits == TStopBits::OneAndHalf && DataBits != 5) return false;
    if (StopBits == TStopBits::Two && DataBits == 5) return false;
    return true;
}

TSessionLineSettings TSessionLineSettings::Load(const TSettingsStore& store) {
    TSessionLineSettings s;
    const std::int32_t rate = store.ReadInteger(Section, "rate", 0);
    s.Rate = rate >= MinLineRate && rate <= MaxLineRate ? rate : 0;
    const std::int32_t bits = store.ReadInteger(Section, "dataBits", 8);
    s.DataBits = bits >= 5 && bits <= 8 ? static_cast<std::uint8_t>(bits) : 8;
    const QString parity = store.ReadString(Section, "parity", "N").trimmed().toUpper();
    const int p = parity.size() == 1 ? QString(ParityLetters).indexOf(parity[0]) : -1;
    s.Parity = p >= 0 ? static_cast<TParity>(p) : pNone;
    const QString stop = store.ReadString(Section, "stopBits", "1").trimmed();
    s.StopBits = stop == "2"     ? TStopBits::Two
                 : stop == "1.5" ? TStopBits::OneAndHalf
                                 : TStopBits::One;
    const QString flow = store.ReadString(Section, "flow", "none").trimmed().toLower();
    s.Flow = flow == "rtscts"    ? TFlowControl::RtsCts
             : flow == "xonxoff" ? TFlowControl::XonXoff
                                 : TFlowControl::None;
    if (!s.Valid()) {
        // A hand-edited file with a frame no line has: the frame falls back, the rate stays.
        const std::int32_t keptRate = s.Rate;
        s = TSessionLineSettings{};
        s.Rate = keptRate;
    }
    return s;
}

void TSessionLineSettings::Save(TSettingsStore& store) const {
    store.WriteInteger(Section, "rate", Rate);
    store.WriteInteger(Section, "dataBits", DataBits);
    store.WriteString(Section, "parity", QString(QChar(ParityLetters[Parity])));
    store.WriteString(Section, "stopBits",
                      StopBits == TStopBits::Two          ? "2"
                      : StopBits == TStopBits::OneAndHalf ? "1.5"
                                                          : "1");
    store.WriteString(Section, "flow",
                      Flow == TFlowControl::RtsCts    ? "rtscts"
                      : Flow == TFlowControl::XonXoff ? "xonxoff"
                                                      : "none");
}

std::string TSessionLineSettings::Frame() const {
    std::string text = std::to_string(DataBits);
    text += ParityLetters[Parity <= pSpace ? Parity : 0];
    text += StopBits == TStopBits::Two ? "2" : StopBits == TStopBits::OneAndHalf ? "1.5" : "1";
    return text;
}

void TSessionLineSettings::ApplyFrameTo(TDizCustomComPort& port) const {
    for (const TLineStep& step : FrameSteps(*this)) step.Apply(port);
}

TLineRefusal ApplyAllOrNothing(TDizCustomComPort& port, const TSessionLineSettings& settings,
                               std::int32_t rate) {
    const TPortLine before = PortLineOf(port);
    std::vector<TLineStep> steps;
    if (rate != 0) {
        steps.push_back({QString("the rate %1 baud").arg(rate),
                         [rate](TDizCustomComPort& p) { p.SetBaud(rate); }});
    }
    for (TLineStep& step : FrameSteps(settings)) steps.push_back(std::move(step));
    for (const TLineStep& step : steps) {
        try {
            step.Apply(port);
        } catch (const std::exception& e) {
            TLineRefusal refusal;
            refusal.Setting = step.Setting;
            refusal.Reason = RefusalReason(e);
            refusal.Restored = RestorePortLine(port, before);
            return refusal;
        }
    }
    return {};
}

namespace {

// The device's refusals in plain words, and what the user can do about each when it stops an
// open.
struct TRefusalWords {
    std::int32_t Code;
    const char* Words;
    const char* Remedy;
};
constexpr TRefusalWords RefusalTable[] = {
    {errBadPortId, "the device is not there",
     "Plug the device in, or choose a port that is listed."},
    {errBadBaudRate, "the device cannot run at that rate", "Choose another rate."},
    {errBadByteSize, "the device cannot use that number of data bits",
     "Choose other settings under Session > Port Settings."},
    {errBadDefaults, "the device cannot use that parity or number of stop bits",
     "Choose other settings under Session > Port Settings."},
    {errPortInUse, "another program is using the device",
     "Close the program that uses it, or choose another port."},
    {errNoQueueMemory, "there is not enough memory for the port's buffers",
     "Close other programs and try again."},
    {errPortNotOpen, "the port is not open", "Connect again."},
    {errPortAlreadyOpen, "another program is using the device",
     "Close the program that uses it, or choose another port."},
};

const TRefusalWords* RefusalOf(const std::exception& error) {
    const auto* dizError = dynamic_cast<const EDizException*>(&error);
    const std::int32_t code = dizError != nullptr ? dizError->ErrorCode() : 0;
    for (const auto& refusal : RefusalTable) {
        if (code != 0 && code == refusal.Code) return &refusal;
    }
    return nullptr;
}

}  // namespace

QString RefusalReason(const std::exception& error) {
    if (const TRefusalWords* refusal = RefusalOf(error)) return refusal->Words;
    QString text = QString::fromUtf8(error.what());
    // Any other text that starts with a driver's internal name.
    if (text.startsWith("ie_")) return "the device refused it";
    return text;
}

QString OpenRefusalText(const std::exception& error, const QString& port) {
    if (const TRefusalWords* refusal = RefusalOf(error)) {
        return QString("%1 could not be opened: %2. %3").arg(port, refusal->Words, refusal->Remedy);
    }
    if (QString::fromUtf8(error.what()).startsWith("ie_")) {
        return QString(
                   "%1 could not be opened: the device refused it. Check the device and "
                   "connect again.")
            .arg(port);
    }
    return {};
}

}  // namespace vantor
