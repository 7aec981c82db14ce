/*
 * Shows a modal form of six combo boxes filled from the line settings, rate and port list in
 * force, and reads the user's choices back through Settings, Rate and Device. accept checks the
 * rate, then the settings' Valid(), then the device text, in that order. The first check that
 * fails has its message shown in the red problem label, and the dialog stays open. When all three
 * pass, the label is cleared and the dialog closes as accepted.
 */
#include "app/line_settings_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vantor {

TLineSettingsDialog::TLineSettingsDialog(const TSessionLineSettings& settings, std::int32_t rate,
                                         const std::vector<TListedPort>& ports,
                                         std::int32_t comNumber, QWidget* parent)
    : QDialog(parent) {
    setObjectName("LineSettingsDialog");
    setWindowTitle("Port Settings");

    device_ = new QComboBox(this);
    device_->setObjectName("DeviceBox");
    device_->setEditable(true);
    device_->setInsertPolicy(QComboBox::NoInsert);
    device_->setToolTip("A port from the list, or a device path such as /dev/ttyAMA0");
    for (const TListedPort& port : ports) {
        const QString name = QString("COM%1").arg(port.ComNumber);
        // The shown text may carry the description ("COM3  USB adapter"), but the item data is
        // always the bare "COM3"; Device() maps the shown text back to that data.
        device_->addItem(port.Description.isEmpty() ? name : name + "  " + port.Description, name);
        device_->setItemData(device_->count() - 1, port.Description, Qt::ToolTipRole);
    }
    // A comNumber that is not listed, such as 0, makes findData return -1, so the box starts with
    // no selection.
    device_->setCurrentIndex(device_->findData(QString("COM%1").arg(comNumber)));

    rate_ = new QComboBox(this);
    rate_->setObjectName("RateBox");
    rate_->setEditable(true);
    rate_->setInsertPolicy(QComboBox::NoInsert);
    for (const std::int32_t listed : ListedLineRates()) rate_->addItem(QString::number(listed));
    // A rate of 0 or less leaves the edit blank, and accept refuses whenever Rate() parses to 0.
    rate_->setCurrentText(rate > 0 ? QString::number(rate) : QString());

    dataBits_ = new QComboBox(this);
    dataBits_->setObjectName("DataBitsBox");
    for (int bits = 5; bits <= 8; ++bits) dataBits_->addItem(QString::number(bits), bits);
    // DataBits outside 5 to 8 is not found, so there is no selection; Settings() would then read
    // invalid data as 0.
    dataBits_->setCurrentIndex(dataBits_->findData(static_cast<int>(settings.DataBits)));

    parity_ = new QComboBox(this);
    parity_->setObjectName("ParityBox");
    // Index equals the TParity value here and in Settings(), so these names must stay in the
    // enum's order; the same holds for stop bits and flow control below.
    for (const char* name : {"None", "Odd", "Even", "Mark", "Space"}) parity_->addItem(name);
    parity_->setCurrentIndex(static_cast<int>(settings.Parity));

    stopBits_ = new QComboBox(this);
    stopBits_->setObjectName("StopBitsBox");
    stopBits_->addItems({"1", "1.5", "2"});
    stopBits_->setCurrentIndex(static_cast<int>(settings.StopBits));

    flow_ = new QComboBox(this);
    flow_->setObjectName("FlowBox");
    flow_->addItems({"None", "RTS/CTS", "XON/XOFF"});
    flow_->setCurrentIndex(static_cast<int>(settings.Flow));

    problem_ = new QLabel(this);
    problem_->setObjectName("ProblemLabel");
    problem_->setWordWrap(true);
    problem_->setStyleSheet("color: #b00000");

    auto* form = new QFormLayout;
    form->addRow("&Device:", device_);
    form->addRow("&Rate:", rate_);
    form->addRow("Data &bits:", dataBits_);
    form->addRow("&Parity:", parity_);
    form->addRow("&Stop bits:", stopBits_);
    form->addRow("&Flow control:", flow_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
}

TSessionLineSettings TLineSettingsDialog::Settings() const {
    TSessionLineSettings s;
    s.DataBits = static_cast<std::uint8_t>(dataBits_->currentData().toInt());
    // No selection (-1) is read as the first entry rather than cast to a negative enum value.
    s.Parity = static_cast<TParity>(std::max(0, parity_->currentIndex()));
    s.StopBits = static_cast<TStopBits>(std::max(0, stopBits_->currentIndex()));
    s.Flow = static_cast<TFlowControl>(std::max(0, flow_->currentIndex()));
    return s;
}

std::int32_t TLineSettingsDialog::Rate() const {
    return ParseLineRate(rate_->currentText());
}

QString TLineSettingsDialog::Device() const {
    QString text = device_->currentText().trimmed();
    // "COM3  USB adapter" is found and yields "COM3"; "/dev/ttyUSB0" is not listed and comes back
    // as typed.
    const int listed = device_->findText(text);
    if (listed >= 0) return device_->itemData(listed).toString();
    return text;
}

void TLineSettingsDialog::accept() {
    if (Rate() == 0) {
        problem_->setText(QString("'%1' is no rate; type a number from %2 to %3.")
                              .arg(rate_->currentText())
                              .arg(MinLineRate)
                              .arg(MaxLineRate));
        return;
    }
    if (!Settings().Valid()) {
        problem_->setText(
            "1.5 stop bits go with 5 data bits only, and 2 stop bits with 6 to 8 data bits.");
        return;
    }
    const QString device = Device();
    // An empty device passes (no port chosen); otherwise it must start with "COM" or "/", so
    // "ttyS0" is refused.
    if (!device.isEmpty() && !device.startsWith("COM") && !device.startsWith('/')) {
        problem_->setText(QString("'%1' is no device: choose a port from the list or type a "
                                  "device path such as /dev/ttyAMA0.")
                              .arg(device));
        return;
    }
    // Clears a message left over from an earlier refused try.
    problem_->clear();
    QDialog::accept();
}

}  // namespace vantor
