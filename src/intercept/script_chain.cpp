/*
 * Passes one file's bytes from script to script and keeps track of who must free each buffer.
 * ask_chain fills the steps, rewrite_through_chain runs those left at kOnlyAsked, and finish_chain
 * releases the rest; all three need the same links array, since owner and first are indexes into
 * it. The first chosen link's result stays in file_step because it also holds the file's bytes,
 * while a later owner's result sits in current.
 */
#include "intercept/script_chain.h"

#include "compiler/script_compiler.h"
#include "runtime/builtins.h"

namespace {

// Sizes and fault details are written only for the outcomes that have them; otherwise the zeros
// from ask_chain stay.
void record(ChainStep* step, const Served& served) {
    step->outcome = served.outcome;
    step->modify = served.modify;
    if (served.outcome == ServeOutcome::kFaulted) {
        step->faulted_entry = served.faulted_entry;
        step->fault = served.fault;
    }
    if (served.outcome == ServeOutcome::kRewritten) step->bytes_out = served.content_size;
    step->passed_over = served.passed_over;
}

// The chosen step of link `link` as serve_file left it, for the rewrite.
Served chosen(const ChainStep& step) {
    Served served = {};
    served.outcome = ServeOutcome::kOnlyAsked;
    served.modify = step.modify;
    return served;
}

// The owner's content goes to its Destroy: a later link has its own.
void let_owner_go(const ChainLink* links, ChainServed* chain) {
    // Content from a later link is wholly in `current`, so finishing that releases everything.
    // Content from the first link shares file_step with the file's bytes and needs the two cases
    // below.
    if (chain->owner < 0) return;
    const ScriptCall& maker = links[chain->owner].call;
    if (chain->owner != chain->first) {
        finish_serve(maker, &chain->current, false);
        return;
    }
    Served& file_step = chain->file_step;
    if (file_step.content == file_step.read) {
        // Rewritten in place: the file's bytes go with the content.
        finish_serve(maker, &file_step, false);
        chain->read = nullptr;
        return;
    }
    ScriptFault fault;
    destroy_content(maker, file_step.content, &fault);
    // Cleared so that finish_chain does not destroy it a second time; the file's bytes remain for
    // the caller's report.
    file_step.content = nullptr;
}

}  // namespace

bool confined_compile_available() {
    static int available = -1;  // not yet asked
    if (available < 0) {
        ScriptCompiler probe;
        probe.prepare(kBuiltinTable, 1024);
        probe.confined = true;
        const char source[] = "f() { return CreateFileA(0, 0, 0, 0, 0, 0, 0); }";
        // Either a failed compile or a name left undefined counts as a refusal. The names are
        // looked at before release() gives the compiler's memory up.
        const bool refused =
            !probe.compile(source, sizeof source - 1) || probe.undefined_names[0] != nullptr;
        probe.release();
        available = refused ? 1 : 0;
    }
    return available == 1;
}

ChainServed ask_chain(const ChainLink* links, int count, const char* host_path, ChainStep* steps) {
    ChainServed chain = {};
    chain.outcome = ServeOutcome::kNotChosen;
    chain.steps = steps;
    chain.count = count;
    chain.owner = -1;
    chain.first = -1;
    for (int i = 0; i < count; ++i) {
        steps[i] = ChainStep{};
        // With no file and false as the last argument the script is only asked, so nothing is read
        // yet.
        const Served served = serve_file(links[i].call, nullptr, host_path, false);
        record(&steps[i], served);
        if (served.outcome == ServeOutcome::kOnlyAsked) ++chain.chosen;
    }
    if (chain.chosen != 0) chain.outcome = ServeOutcome::kOnlyAsked;
    return chain;
}

void rewrite_through_chain(const ChainLink* links, HANDLE file, const char* host_path,
                           ChainServed* chain) {
    if (chain->outcome != ServeOutcome::kOnlyAsked) return;
    for (int i = 0; i < chain->count; ++i) {
        ChainStep& step = chain->steps[i];
        if (step.outcome != ServeOutcome::kOnlyAsked) continue;
        const ScriptCall& call = links[i].call;
        if (chain->first < 0) {
            chain->first = i;
            Served& file_step = chain->file_step;
            file_step = rewrite_chosen(call, file, host_path, chosen(step));
            record(&step, file_step);
            // Without the file's bytes no later link has any input, so the whole chain stops.
            // `first` is already set, so finish_chain still releases file_step.
            if (file_step.outcome == ServeOutcome::kUnreadable ||
                file_step.outcome == ServeOutcome::kNoMemory) {
                chain->outcome = file_step.outcome;
                return;
            }
            chain->read = file_step.read;
            chain->read_size = file_step.read_size;
            step.bytes_in = file_step.read_size;
            if (file_step.outcome == ServeOutcome::kRewritten) {
                chain->owner = i;
                chain->content = file_step.content;
                chain->content_size = file_step.content_size;
                chain->module_frees = file_step.module_frees;
            }
            continue;
        }
        // If three links choose a 100-byte file and give 120 bytes, nothing and 90 bytes, their
        // inputs are 100, 120 and 120 bytes, and the third ends as owner.
        const uint8_t* input = chain->owner >= 0 ? chain->content : chain->file_step.read;
        const uint32_t size = chain->owner >= 0 ? chain->content_size : chain->read_size;
        Served served = rewrite_given(call, input, size, host_path, chosen(step));
        record(&step, served);
        step.bytes_in = size;
        // Running out of memory here costs only this link its turn; the input stays as it was for
        // the next.
        if (served.outcome != ServeOutcome::kRewritten) {
            finish_serve(call, &served, false);
            continue;
        }
        // Must follow the rewrite, which reads the old content, and precede the assignments below,
        // which overwrite the record of who owns it.
        let_owner_go(links, chain);
        chain->current = served;
        chain->owner = i;
        chain->content = served.content;
        chain->content_size = served.content_size;
        chain->module_frees = served.module_frees;
    }
    chain->outcome = chain->owner >= 0 ? ServeOutcome::kRewritten : ServeOutcome::kNoContent;
}

// Copy the content pointer out before calling with keep_content, as it is cleared here; owner
// stays set and still names the maker. file_step is finished even when a later link owns the
// content, because it may still hold the file's bytes.
void finish_chain(const ChainLink* links, ChainServed* chain, bool keep_content) {
    const int first = chain->first;
    if (first < 0) return;
    const bool kept_by_first = chain->owner == first;
    if (chain->owner >= 0 && !kept_by_first) {
        finish_serve(links[chain->owner].call, &chain->current, keep_content);
    }
    finish_serve(links[first].call, &chain->file_step, kept_by_first && keep_content);
    // Makes a second call do nothing.
    chain->first = -1;
    chain->content = nullptr;
    chain->read = nullptr;
}
