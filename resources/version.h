// The module's version, in one place: the version block of _vesk2.rc is built
// from these, and release scripts read them from here.
#pragma once

#define VESK2_VERSION_MAJOR 1
#define VESK2_VERSION_MINOR 0
#define VESK2_VERSION_PATCH 0
#define VESK2_VERSION_BUILD 7
// Exactly as shown in the file's properties.
#define VESK2_VERSION_TEXT "1, 0, 0, 7"
