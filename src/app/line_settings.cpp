#include "app/line_settings.h"

#include "app/main_form.h"
#include "app/settings_store.h"

namespace vantor {

namespace {

constexpr char Section[] = "LineSettings";
constexpr char ParityLetters[] = "NOEMS";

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
    port.SetDataBits(DataBits);
    port.SetParity(Parity);
    // The line takes two stop bits with 5 data bits as one and a half.
    port.SetStopBits(StopBits == TStopBits::One ? 1 : 2);
    // One kind of flow control is switched off before the other is switched on.
    if (Flow != TFlowControl::RtsCts) port.SetHWFlowOptions(0);
    if (Flow != TFlowControl::XonXoff) port.SetSWFlowOptions(swfNone);
    if (Flow == TFlowControl::RtsCts) port.SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
    if (Flow == TFlowControl::XonXoff) port.SetSWFlowOptions(swfBoth);
}

}  // namespace vantor
