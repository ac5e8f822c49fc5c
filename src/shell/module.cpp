#include "shell/module.h"

#include "intercept/activity_log.h"
#include "intercept/intercept.h"
#include "shell/binding.h"
#include "shell/overlay_list.h"
#include "shell/startup.h"
#include "shell/text_buffers.h"

bool module_attach(HINSTANCE module) {
    return bind_wrapped_library(module)      // the wrapped library, its slots, the text buffers
           && record_base_directory()        // the game folder, the log
           && compile_script(module)         // the script image
           && take_over_file_calls()         // the file table, the host's imports
           && record_overlay_directories();  // overlay list, the log's header
}

void module_detach() {
    // The host's calls go to the system again before anything goes away.
    put_back_imports();
    // The table hands open virtual files to the script's Destroy: the script
    // must still be there.
    destroy_file_table();
    close_text_buffers();
    free_script_compiler();
    forget_overlay_listings();
    free_overlay_list(&g_overlay_dirs);
    unload_wrapped_library();
    stop_log();
}
