// TLineSettingsDialog: the Port Settings dialog of the Session menu. The device (a COM port
// from the list, each with what it is, or a device path typed in), the rate (the listed rates
// or any rate typed in), data bits, parity, stop bits and flow control.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "app/line_settings.h"

class QComboBox;
class QLabel;

namespace vantor {

// A device the dialog lists: its COM number and what it is.
struct TListedPort {
    std::int32_t ComNumber = 0;
    QString Description;
};

class TLineSettingsDialog : public QDialog {
    Q_OBJECT

public:
    // settings: the settings in force; rate: the rate in force (the dialog's own or the form's);
    // ports: the devices to list; comNumber: the chosen one (0: none).
    TLineSettingsDialog(const TSessionLineSettings& settings, std::int32_t rate,
                        const std::vector<TListedPort>& ports, std::int32_t comNumber,
                        QWidget* parent = nullptr);

    QComboBox* DeviceBox() const { return device_; }
    QComboBox* RateBox() const { return rate_; }
    QComboBox* DataBitsBox() const { return dataBits_; }
    QComboBox* ParityBox() const { return parity_; }
    QComboBox* StopBitsBox() const { return stopBits_; }
    QComboBox* FlowBox() const { return flow_; }
    QLabel* ProblemLabel() const { return problem_; }

    // What the user chose (valid once the dialog was accepted). Rate() is the rate typed or
    // picked; Settings().Rate is left 0 for the caller to decide.
    TSessionLineSettings Settings() const;
    std::int32_t Rate() const;
    // The device: "COM<n>" for a listed port, else the text typed (a device path), "" for none.
    QString Device() const;

    // Checks the entries and accepts, or names what is wrong under the fields.
    void accept() override;

private:
    QComboBox* device_;
    QComboBox* rate_;
    QComboBox* dataBits_;
    QComboBox* parity_;
    QComboBox* stopBits_;
    QComboBox* flow_;
    QLabel* problem_;
};

}  // namespace vantor
