// The port-selection dialog: shown by the port component when a serial port is to be opened
// and no port number has been set. Lists the COM ports present and lets the user pick one or
// refuse.
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace vantor {

// Results of the application's modal windows.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3 };

// The text read as a decimal 32-bit integer (leading blanks and a sign allowed); raises
// EConvertError "'<text>' is not a valid integer value" when it is not one.
std::int32_t StrToInt(const QString& text);

class TComSelectForm : public QDialog {
    Q_OBJECT

public:
    explicit TComSelectForm(QWidget* parent = nullptr);

    // The port number of the chosen entry: the entry's text after "COM", read as a number
    // (EConvertError when nothing is chosen).
    std::int32_t SelectedComNumber() const;

    QComboBox* PortsComboBox() const { return portsComboBox_; }
    QPushButton* OkBtn() const { return okBtn_; }
    QPushButton* AbortBtn() const { return abortBtn_; }

    // Shows the dialog modally and, on OK, stores the chosen port in comNumber. The port
    // component calls this as its port-selection prompt.
    static bool PromptForPort(int& comNumber);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void LayOut();
    void FormCreate();

    QFrame* bevel1_;
    QLabel* label1_;
    QLabel* label2_;
    QComboBox* portsComboBox_;
    QPushButton* okBtn_;
    QPushButton* abortBtn_;
};

}  // namespace vantor
