// Other systems have no kernel32.dll or user32.dll: every name stays unresolved,
// and the host tests supply fixed addresses through the compiler's lookup seam.

#include "compiler/system_libraries.h"

uint32_t lookup_system_function(const char* name, bool* callee_removes) {
    return 0;
}
