// The application's standard handling of an error that leaves an event handler: the error's
// message is shown in an error box and the program carries on.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vantor {

// The text shown for an exception (its message; a fixed text for unknown exceptions).
std::string ApplicationErrorText(const std::exception_ptr& error);

// Shows the error (by default a modal error box over the active window).
void ShowApplicationError(const std::exception_ptr& error);

// Replaces how errors are shown (tests record them instead of opening a box); an empty
// function restores the error box.
void SetApplicationErrorHandler(std::function<void(const std::string& message)> handler);

// Runs fn; an exception leaving it is shown as above instead of propagating. Returns whether
// fn finished without one.
bool RunGuarded(const std::function<void()>& fn);

}  // namespace vantor
