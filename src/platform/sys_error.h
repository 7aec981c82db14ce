// System error numbers and their texts.
#pragma once

#include <string>

namespace vantor {

// The system's text for an error number (the C library's text for errno values); empty when
// the system has no text for it.
std::string SystemErrorText(int number);

// Winsock error numbers (10004 ..) for an errno value; 0 for 0.
int WsaErrorFromErrno(int err);

}  // namespace vantor
