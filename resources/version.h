// The module's version, in one place: the version block of _vesk2.rc is built
// from these, and release scripts read them from here.
#pragma once

#define VESK2_VERSION_MAJOR 1
#define VESK2_VERSION_MINOR 0
#define VESK2_VERSION_PATCH 0
#define VESK2_VERSION_BUILD 7
#define VESK2_VERSION_QUOTE_(x) #x
#define VESK2_VERSION_QUOTE(x) VESK2_VERSION_QUOTE_(x)
// "1.0.0.7", as brix --version and the log show it.
#define VESK2_VERSION_DOTTED                                                   \
    VESK2_VERSION_QUOTE(VESK2_VERSION_MAJOR) "." VESK2_VERSION_QUOTE(VESK2_VERSION_MINOR) "." \
        VESK2_VERSION_QUOTE(VESK2_VERSION_PATCH) "." VESK2_VERSION_QUOTE(VESK2_VERSION_BUILD)
// Exactly as shown in the file's properties.
#define VESK2_VERSION_TEXT "1, 0, 0, 7"
