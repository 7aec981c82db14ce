#include "app/port_select.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>
#include <cstdint>

#include "devices/port_probe.h"
#include "errors/exceptions.h"

namespace vantor {

namespace {

constexpr int MaxProbedPort = 50;

}  // namespace

std::int32_t StrToInt(const QString& text) {
    const QString trimmed = QString(text).remove(QRegularExpression("^\\s+"));
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    const bool digitsOnly = !trimmed.isEmpty() && !trimmed.back().isSpace();
    if (!ok || !digitsOnly || value < INT32_MIN || value > INT32_MAX) {
        throw EConvertError("'" + text.toStdString() + "' is not a valid integer value");
    }
    return static_cast<std::int32_t>(value);
}

TComSelectForm::TComSelectForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ComSelectForm");
    setWindowTitle("Select Port");
    // Dialog frame, not sizable, only the close button in the title bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(11);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    bevel1_ = new QFrame(this);
    bevel1_->setObjectName("Bevel1");
    bevel1_->setFrameStyle(QFrame::Box | QFrame::Sunken);

    label1_ = new QLabel("The configured serial port is not valid.", this);
    label1_->setObjectName("Label1");
    label2_ = new QLabel("Please choose another port.", this);
    label2_->setObjectName("Label2");

    okBtn_ = new QPushButton("OK", this);
    okBtn_->setObjectName("OkBtn");
    okBtn_->setDefault(true);
    abortBtn_ = new QPushButton("Cancel", this);
    abortBtn_->setObjectName("AbortBtn");
    abortBtn_->setAutoDefault(false);
    portsComboBox_ = new QComboBox(this);
    portsComboBox_->setObjectName("PortsComboBox");
    LayOut();

    // Tab order: OK, Cancel, the port list.
    setTabOrder(okBtn_, abortBtn_);
    setTabOrder(abortBtn_, portsComboBox_);

    connect(okBtn_, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(abortBtn_, &QPushButton::clicked, this, [this] { done(mrAbort); });

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
    FormCreate();
}

void TComSelectForm::LayOut() {
    // The design: a 220 x 131 dialog, the two lines of text in a bevel at the top, the port
    // list under it and the buttons at the bottom. The lines take the bevel's whole width and
    // wrap when the font needs more; the bevel, and everything under it, grow to fit them.
    constexpr int Margin = 8, BevelWidth = 201, TextInset = 10, DesignBevelHeight = 42;
    const int textWidth = BevelWidth - 2 * TextInset;
    int y = Margin + 6;
    for (QLabel* label : {label1_, label2_}) {
        label->setWordWrap(true);
        const int height = std::max(label->heightForWidth(textWidth), 13);
        label->setGeometry(Margin + TextInset, y, textWidth, height);
        y += height + 3;
    }
    const int bevelHeight = std::max(DesignBevelHeight, y - Margin + 3);
    bevel1_->setGeometry(Margin, Margin, BevelWidth, bevelHeight);
    const int grown = bevelHeight - DesignBevelHeight;
    portsComboBox_->setGeometry(Margin, 64 + grown, BevelWidth, 21);
    okBtn_->setGeometry(Margin, 95 + grown, 85, 27);
    abortBtn_->setGeometry(124, 95 + grown, 85, 27);
    setFixedSize(220, 131 + grown);
}

void TComSelectForm::FormCreate() {
    for (int n = 1; n <= MaxProbedPort; ++n) {
        if (PortExists(n)) {
            portsComboBox_->addItem(QString("COM%1").arg(n));
        }
    }
    portsComboBox_->setCurrentIndex(portsComboBox_->count() > 0 ? 0 : -1);
}

std::int32_t TComSelectForm::SelectedComNumber() const {
    return StrToInt(portsComboBox_->currentText().mid(3));
}

void TComSelectForm::keyPressEvent(QKeyEvent* event) {
    // No button answers Escape.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TComSelectForm::reject() {
    // Reached by the title bar's close button.
    done(mrCancel);
}

bool TComSelectForm::PromptForPort(int& comNumber) {
    TComSelectForm form(QApplication::activeWindow());
    if (form.exec() != mrOk) {
        return false;
    }
    comNumber = form.SelectedComNumber();
    return true;
}

}  // namespace vantor
