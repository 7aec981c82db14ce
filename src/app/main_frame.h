// TMainFrame: the program's top-level window. Its central widget is the main window's form
// (TForm1, laid out as designed and unchanged inside); around it the frame adds a menu bar and
// a status bar for the session controls. The frame's caption follows the form's caption, and
// closing the frame closes the form (which saves its settings).
#pragma once

#include <QMainWindow>

#include <memory>

#include "app/settings_store.h"

class QMenu;

namespace vantor {

class TForm1;

class TMainFrame : public QMainWindow {
    Q_OBJECT

public:
    // Builds the form with the given store (the user's own store when none is given).
    explicit TMainFrame(std::unique_ptr<TSettingsStore> settings = nullptr,
                        QWidget* parent = nullptr);
    ~TMainFrame() override;
    TMainFrame(const TMainFrame&) = delete;
    TMainFrame& operator=(const TMainFrame&) = delete;

    TForm1& Form() const { return *form_; }

    // The menus, in menu-bar order: "&File" (capture, sending and receiving files, quitting),
    // "&Edit" (copy and paste), "&View" (emulation, display, font), "&Session" (line settings and
    // control).
    QMenu* FileMenu() const { return fileMenu_; }
    QMenu* EditMenu() const { return editMenu_; }
    QMenu* ViewMenu() const { return viewMenu_; }
    QMenu* SessionMenu() const { return sessionMenu_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TForm1* form_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* sessionMenu_ = nullptr;
};

}  // namespace vantor
