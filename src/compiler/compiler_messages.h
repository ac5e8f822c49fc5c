#pragma once
// The compiler's error messages in Japanese (message_catalogue.h), for brix
// and the module to show where the user reads Japanese. The compiler itself
// always words its errors in English.

#include "messages/message_catalogue.h"

extern const MessageTable kCompilerMessages;
