#include "app/main_frame.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QStatusBar>

#include "app/display_choice.h"
#include "app/emulation_choice.h"
#include "app/main_form.h"
#include "app/session_controls.h"
#include "app/text_controls.h"
#include "app/transfer_controls.h"

namespace vantor {

TMainFrame::TMainFrame(std::unique_ptr<TSettingsStore> settings, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName("MainFrame");
    form_ = new TForm1(std::move(settings), this);
    setCentralWidget(form_);
    setWindowTitle(form_->windowTitle());
    connect(form_, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);

    fileMenu_ = menuBar()->addMenu("&File");
    fileMenu_->setObjectName("FileMenu");
    editMenu_ = menuBar()->addMenu("&Edit");
    editMenu_->setObjectName("EditMenu");
    viewMenu_ = menuBar()->addMenu("&View");
    viewMenu_->setObjectName("ViewMenu");
    sessionMenu_ = menuBar()->addMenu("&Session");
    sessionMenu_->setObjectName("SessionMenu");
    statusBar()->setObjectName("StatusBar");

    // Each group of session controls adds its menu entries and status fields here.
    new TTextControls(*this);
    new TTransferControls(*this);  // XMODEM, YMODEM, ZMODEM; ZMODEM auto-start
    new TEmulationChoice(*this);
    new TDisplayChoice(*this);    // frame-paced, lazy or immediate painting
    new TSessionControls(*this);  // Session menu, status bar, device watcher, reconnect

    fileMenu_->addSeparator();
    fileMenu_->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });

    // The form sized itself for its 80 x 24 terminal (in the remembered font); the frame grows
    // by its bars around it.
    const QSize formSize = form_->size();
    resize(formSize.width(),
           formSize.height() + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

TMainFrame::~TMainFrame() {
    // The transfer and session controls let go of the form's port before the form goes.
    delete findChild<TTransferControls*>(QString(), Qt::FindDirectChildrenOnly);
    delete findChild<TSessionControls*>(QString(), Qt::FindDirectChildrenOnly);
}

void TMainFrame::closeEvent(QCloseEvent* event) {
    // The form saves its settings when it closes; the frame closes with it.
    form_->close();
    event->accept();
}

}  // namespace vantor
