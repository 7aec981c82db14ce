// Replaceable hooks of the port components.
//
// The port-selection prompt: a serial port that is opened with no port number asks the user
// for one (when its PromptForPort is on). The GUI installs its port-selection dialog here; a
// headless program installs nothing, and the prompt then behaves like a dialog the user
// cancelled: the open fails with ENoPortSelected (-2011) and the port stays closed.
//
// The GUI installs both at start:
//   SetPortSelectPrompt([](int& n) { return TComSelectForm::PromptForPort(n); });
//   SetComponentExceptionHandler([](std::exception_ptr e) { ShowApplicationError(e); });
//
// The component exception handler: an exception that leaves an event handler of a component
// (the port's hidden window, a data packet delivery, the deferred open in Loaded) is handed
// here instead of being propagated. The GUI installs its error box; the default shows the
// message through the thread exception display (standard error unless replaced).
#pragma once

#include <exception>
#include <functional>

namespace vantor {

// Shows the prompt and returns true with comNumber set when the user chose a port; returns
// false when the user refused. May raise (for example EConvertError when the user confirmed
// an empty choice); the exception ends the open like any other error of opening.
using TPortSelectPrompt = std::function<bool(int& comNumber)>;

// Installs the prompt; an empty function removes it.
void SetPortSelectPrompt(TPortSelectPrompt prompt);
bool HasPortSelectPrompt();
// Runs the installed prompt; false (refused) when none is installed.
bool RunPortSelectPrompt(int& comNumber);

using TComponentExceptionHandler = std::function<void(std::exception_ptr error)>;

// Installs the handler; an empty function restores the default.
void SetComponentExceptionHandler(TComponentExceptionHandler handler);
// Hands the exception to the installed handler. Never throws.
void HandleComponentException(const std::exception_ptr& error) noexcept;

}  // namespace vantor
