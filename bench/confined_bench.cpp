// The confined compile against the plain one, side by side in one run: the
// shipped script compiled both ways (time per compile), and both builds
// rewriting a generated text table and a brace file through the serve step,
// as the module serves a file (MB/s). Interleaved rounds, medians and ranges,
// and the ratios. Then the steps the confined build takes for a 16 MB file,
// against its budget.
//
// usage: confined_bench [SCRIPT]   (default: the repository's resources/default.brx)

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_clock.h"
#include "compiler/script_compiler.h"
#include "intercept/serve_step.h"
#include "runtime/builtins.h"
#include "runtime/sandbox.h"
#include "sample_text.h"

namespace {

// An odd count gives a true middle value: of 11 sorted values, median() takes index 11 / 2 = 5,
// with five below and five above.
constexpr int kRounds = 11;
constexpr int kCompilesPerRound = 20;
constexpr size_t kFileBytes = 6u << 20;

// Appends to `bytes` and does not clear it first, so the caller passes an empty string. False
// means that the file could not be opened; an empty file still gives true.
bool read_file(const char* path, std::string* bytes) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, got);
    std::fclose(file);
    return true;
}

struct Figures {
    std::vector<double> values;
    // Sorts the values in place, so the order of the rounds is lost after the first call. Needs at
    // least one value, as low() and high() do.
    double median() {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    double low() const { return *std::min_element(values.begin(), values.end()); }
    double high() const { return *std::max_element(values.begin(), values.end()); }
};

// Builds `source` from nothing on a compiler that may hold an earlier image: that is released
// first, and `confined` is set before the compile that reads it. The new image stays in the
// compiler for the caller. A script that compiles but leaves a name undefined counts as failed.
bool compile(ScriptCompiler* compiler, const std::string& source, bool confined) {
    compiler->release();
    compiler->prepare(kBuiltinTable, 0x10000);
    compiler->confined = confined;
    return compiler->compile(source.data(), static_cast<uint32_t>(source.size())) &&
           compiler->undefined_names[0] == nullptr;
}

// Seconds for the serve step to rewrite `content` with `modify`, or a
// negative value when it gave no content.
double serve_seconds(ScriptCompiler* compiler, const char* modify, const std::string& content,
                     size_t* served_bytes) {
    const ScriptCall call = {nullptr, nullptr, compiler};
    Served chosen = {};
    chosen.outcome = ServeOutcome::kOnlyAsked;
    // The symbol is looked up before the clock starts, so the time holds the rewrite and its
    // clean-up but not the search for the function.
    chosen.modify = compiler->find_symbol(modify);
    const double start = seconds_now();
    Served served =
        rewrite_given(call, reinterpret_cast<const uint8_t*>(content.data()),
                      static_cast<uint32_t>(content.size()), "config\\text.csv", chosen);
    // The outcome and the size are taken before finish_serve, which gets `served` by pointer and
    // ends its use.
    const bool made = served.outcome == ServeOutcome::kRewritten;
    *served_bytes = made ? served.content_size : 0;
    // Finishing is inside the timed span, so each figure includes giving the content back.
    finish_serve(call, &served, false);
    const double seconds = seconds_now() - start;
    return made ? seconds : -1;
}

void print_pair(const char* what, const char* unit, Figures* plain, Figures* confined,
                bool higher_is_better) {
    const double p = plain->median();
    const double c = confined->median();
    std::printf("%s\n  plain    %9.2f %s (%.2f-%.2f)\n  confined %9.2f %s (%.2f-%.2f)\n", what, p,
                unit, plain->low(), plain->high(), c, unit, confined->low(), confined->high());
    (void)higher_is_better;
    // How to read the ratio depends on the unit. For times, above 1 means that confined is slower:
    // 250 us against 200 us prints 1.250. For speeds, below 1 means the same: 80 MB/s against 100
    // MB/s prints 0.800.
    std::printf("  confined / plain: %.3f\n", c / p);
}

}  // namespace

// Returns 2 when the script cannot be read, and 1 when a compile or a rewrite through the serve
// step fails.
int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : VESK2_DEFAULT_SCRIPT;
    std::string source;
    if (!read_file(path, &source)) {
        std::fprintf(stderr, "confined_bench: cannot read %s\n", path);
        return 2;
    }
    // Both compilers live until the end of main. Each keeps the image of its last timed compile,
    // and the rewrites and step counts below run those images.
    ScriptCompiler plain{};
    ScriptCompiler confined{};
    plain.prepare(kBuiltinTable, 0x10000);
    confined.prepare(kBuiltinTable, 0x10000);

    // Compile time, the two kinds alternating within each round.
    Figures compile_plain, compile_confined;
    for (int round = 0; round < kRounds; ++round) {
        // Even rounds run confined first and odd rounds plain first, so neither kind always gets
        // the machine in the state the other left.
        for (bool as_confined : {round % 2 == 0, round % 2 != 0}) {
            ScriptCompiler* compiler = as_confined ? &confined : &plain;
            const double start = seconds_now();
            for (int i = 0; i < kCompilesPerRound; ++i) {
                if (!compile(compiler, source, as_confined)) {
                    std::fprintf(stderr, "confined_bench: the script does not compile%s: %s\n",
                                 as_confined ? " confined" : "", compiler->error_message());
                    return 1;
                }
            }
            // The release and prepare inside compile() are part of this time, averaged over the 20
            // compiles of the batch.
            const double us = (seconds_now() - start) * 1e6 / kCompilesPerRound;
            (as_confined ? compile_confined : compile_plain).values.push_back(us);
        }
    }
    std::printf("%s: %zu bytes of script, %d rounds\n\n", path, source.size(), kRounds);
    print_pair("compile, per compile", "us", &compile_plain, &compile_confined, false);

    const std::string table = sample_text::table(kFileBytes);
    const std::string braces = sample_text::braces(kFileBytes);
    struct Corpus {
        const char* what;
        const char* modify;
        const std::string* content;
    } corpora[] = {{"text table, mod_CSV2", "mod_CSV2", &table},
                   {"brace file, mod_Text", "mod_Text", &braces}};
    for (const Corpus& corpus : corpora) {
        Figures rewrite_plain, rewrite_confined;
        size_t plain_bytes = 0, confined_bytes = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (bool as_confined : {round % 2 == 0, round % 2 != 0}) {
                size_t bytes = 0;
                const double seconds = serve_seconds(as_confined ? &confined : &plain,
                                                     corpus.modify, *corpus.content, &bytes);
                if (seconds < 0) {
                    std::fprintf(stderr, "confined_bench: %s gave no content%s\n", corpus.modify,
                                 as_confined ? " confined" : "");
                    return 1;
                }
                (as_confined ? confined_bytes : plain_bytes) = bytes;
                // The speed counts the bytes that went in, not those served, with a megabyte of
                // 1,000,000 bytes: 6,291,456 bytes in 0.05 s give about 125.8 MB/s.
                const double mb_per_s = corpus.content->size() / seconds / 1e6;
                (as_confined ? rewrite_confined : rewrite_plain).values.push_back(mb_per_s);
            }
        }
        std::printf("\nrewrite through the serve step, %s, %zu bytes (served %zu / %zu)\n",
                    corpus.what, corpus.content->size(), plain_bytes, confined_bytes);
        print_pair("  speed", "MB/s", &rewrite_plain, &rewrite_confined, true);
    }

    // The step budget against a 16 MB file: the modify function called
    // confined on its own, the file in the sandbox as the serve step puts it.
    const std::string large = sample_text::table((16u << 20) - 64);
    const std::string large_braces = sample_text::braces((16u << 20) - 64);
    const std::pair<const char*, const std::string*> files[] = {{"mod_CSV2", &large},
                                                                {"mod_Text", &large_braces}};
    for (const auto& file : files) {
        Sandbox* sandbox = confined.sandbox;
        const uint32_t size = static_cast<uint32_t>(file.second->size());
        // For a size of 16,777,152 this asks for 3 * 16,777,152 + 1,048,576 = 51,380,032 bytes,
        // which fits in 32 bits. Without the room this file is skipped and the next one is still
        // tried.
        if (!sandbox_make_room(sandbox, 3 * size + (1u << 20))) {
            std::printf("\nno room in the sandbox for %u bytes\n", size);
            continue;
        }
        // Sandbox blocks are 32-bit offsets, not host pointers: the host adds sandbox->base to
        // reach the bytes, while the script gets the bare offsets as its arguments.
        const uint32_t content = sandbox_malloc(sandbox, size + 10);
        const uint32_t end = sandbox_malloc(sandbox, 4);
        const uint32_t host_path = sandbox_malloc(sandbox, 32);
        std::copy(file.second->begin(), file.second->end(), sandbox->base + content);
        std::strcpy(reinterpret_cast<char*>(sandbox->base + host_path), "config\\text.csv");
        const uint32_t args[4] = {content, size, end, host_path};
        const uint32_t result = call_confined(&confined, confined.find_symbol(file.first), args, 4);
        // steps_left counts down from the budget, so the difference is what was used. It is read
        // before anything else is done with the sandbox.
        const uint32_t steps = kSandboxStepBudget - sandbox->steps_left;
        std::printf("\nsteps of %s for %u bytes: %u, %.2f%% of the budget of %u%s\n", file.first,
                    size, steps, 100.0 * steps / kSandboxStepBudget, kSandboxStepBudget,
                    result != 0 ? "" : " (it gave no content)");
        // A result other than 0 is a sandbox block that now belongs to this caller. It goes back
        // along with the three argument blocks, so that the next file does not find them still
        // taken.
        if (result != 0) sandbox_free(sandbox, result);
        for (uint32_t block : {content, end, host_path}) sandbox_free(sandbox, block);
        sandbox_trim(sandbox);
    }
    // Printed before the two releases, so it shows what remains after trimming while both
    // compilers are still alive.
    std::printf("address space of the sandboxes now: %u bytes\n", sandbox_address_space_in_use());
    plain.release();
    confined.release();
    return 0;
}
