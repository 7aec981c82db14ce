// Helpers shared by the port tests.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "fixtures/fake_device_layer.h"
#include "fixtures/test_system.h"
#include "platform/message_loop.h"
#include "port/com_port.h"
#include "port/port_hooks.h"

namespace vantor::porttest {

using testing::TFakeDeviceLayer;

// Generous limit for waits on events.
inline constexpr std::uint32_t EventWaitMs = 15000;

inline bool WaitUntil(const std::function<bool()>& pred, std::uint32_t timeoutMs = EventWaitMs) {
    return WaitWhileProcessing(pred, timeoutMs);
}

// Gives the port a scripted device layer and remembers the last one created.
class TFakeLayerFactory {
public:
    explicit TFakeLayerFactory(TDizCustomComPort& port,
                               TFakeDeviceLayer::TMode mode = TFakeDeviceLayer::TMode::Manual) {
        port.SetDispatcherFactory([this, mode](TDizCustomComPort& p) {
            auto layer = std::make_unique<TFakeDeviceLayer>(mode, &p);
            last_ = layer.get();
            ++created_;
            layer->SetAutoSend(true);
            if (prepare_) prepare_(*layer);
            return layer;
        });
    }
    TFakeDeviceLayer* Last() const { return last_; }
    int Created() const { return created_; }
    // Runs on each new layer before it opens (to make it fail, for instance).
    std::function<void(TFakeDeviceLayer&)> prepare_;

private:
    TFakeDeviceLayer* last_ = nullptr;
    int created_ = 0;
};

// Records what reaches the component exception handler while it lives.
class TExceptionRecorder {
public:
    TExceptionRecorder() {
        SetComponentExceptionHandler([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                messages_.emplace_back(e.what());
            } catch (...) {
                messages_.emplace_back("?");
            }
        });
    }
    ~TExceptionRecorder() { SetComponentExceptionHandler(nullptr); }
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    std::vector<std::string> messages_;
};

// RaisedCode's answer when fn raised nothing.
inline constexpr std::int32_t NothingRaised = INT32_MIN;

// The code of the EDizException (or EDizSocketException) that fn raises; NothingRaised when
// it raises nothing.
template <class Fn>
std::int32_t RaisedCode(Fn&& fn) {
    try {
        fn();
    } catch (const EDizException& e) {
        return e.ErrorCode();
    } catch (const EDizSocketException& e) {
        return e.ErrorCode();
    }
    return NothingRaised;
}

// A fresh folder for files the port writes; removed again by the destructor.
class TTempDir {
public:
    TTempDir() { path_ = test::MakeTempFolder("vantor-port-"); }
    ~TTempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TPortTest : public ::testing::Test {
protected:
    void SetUp() override { InitMainThread(); }
    void TearDown() override {
        SetPortSelectPrompt(nullptr);
        ProcessMessages();
    }
};

}  // namespace vantor::porttest
