// The set-up the main window's tests share: every COM number the window probes points at a
// path that does not exist (so only the ptys a test maps are present), the program's hooks are
// installed, the settings file is in a temporary folder; a frame or form on those settings.
#pragma once

#include <QComboBox>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_form.h"
#include "app/main_frame.h"
#include "app/port_select.h"
#include "app/program.h"
#include "app/settings_store.h"
#include "dispatcher/base_dispatcher.h"
#include "gui_test_support.h"
#include "platform/serial.h"
#include "port/port_hooks.h"

namespace vantor::guitest {

inline constexpr int ProbedPorts = 50;

class TMainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 1; n <= ProbedPorts; ++n) {
            SetComPortPath(n, "/nonexistent/vantor-test-tty" + std::to_string(n));
        }
        InstallProgramHooks();
        settingsFile_ = dir_.filePath("Vantor.ini");
    }
    void TearDown() override {
        SetPortSelectPrompt(nullptr);
        SetComponentExceptionHandler(nullptr);
        SetThreadExceptionDisplay(nullptr);
        ClearComPortOverrides();
    }

    std::unique_ptr<TMainFrame> NewFrame() {
        auto frame = std::make_unique<TMainFrame>(std::make_unique<TSettingsStore>(settingsFile_));
        frame->show();
        Settle();
        return frame;
    }
    // A user's pick in a chooser (the program's own selections call no handler).
    static void Pick(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    static std::vector<std::string> Entries(const QComboBox* box) {
        std::vector<std::string> out;
        for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
        return out;
    }
    // Connect enabled, Disconnect not: the form's not-connected state.
    static bool Idle(const TForm1& form) {
        return form.ConnectButton()->isEnabled() && !form.DisconnectButton()->isEnabled();
    }

    QTemporaryDir dir_;
    QString settingsFile_;
};

}  // namespace vantor::guitest
