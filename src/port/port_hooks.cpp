// Replaceable hooks of the port components.
#include "port/port_hooks.h"

#include <mutex>
#include <utility>

#include "dispatcher/base_dispatcher.h"

namespace vantor {

namespace {

std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}

TPortSelectPrompt& Prompt() {
    static TPortSelectPrompt prompt;
    return prompt;
}

TComponentExceptionHandler& ExceptionHandler() {
    static TComponentExceptionHandler handler;
    return handler;
}

}  // namespace

void SetPortSelectPrompt(TPortSelectPrompt prompt) {
    std::lock_guard lock(HookMutex());
    Prompt() = std::move(prompt);
}

bool HasPortSelectPrompt() {
    std::lock_guard lock(HookMutex());
    return static_cast<bool>(Prompt());
}

bool RunPortSelectPrompt(int& comNumber) {
    TPortSelectPrompt prompt;
    {
        std::lock_guard lock(HookMutex());
        prompt = Prompt();
    }
    // No prompt installed: the same as a dialog the user cancelled.
    return prompt ? prompt(comNumber) : false;
}

void SetComponentExceptionHandler(TComponentExceptionHandler handler) {
    std::lock_guard lock(HookMutex());
    ExceptionHandler() = std::move(handler);
}

void HandleComponentException(const std::exception_ptr& error) noexcept {
    if (!error) return;
    TComponentExceptionHandler handler;
    {
        std::lock_guard lock(HookMutex());
        handler = ExceptionHandler();
    }
    try {
        if (handler) {
            handler(error);
        } else {
            DisplayThreadException(error);
        }
    } catch (...) {
        // The handler itself failed; there is nobody left to tell.
    }
}

}  // namespace vantor
