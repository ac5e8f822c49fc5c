/*
 * Finds the stored name nearest to an unknown one, counting in half slips: a slip costs 2, a
 * change of case 1. closest takes its limit from the length of the name, and slip_distance gives
 * up beyond that limit.
 */
#include "near_names.h"

#include <algorithm>
#include <cstdlib>

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Allowed distance, in half slips, for a name of `length` characters.
int allowed(size_t length) {
    if (length <= 2) return 1;
    if (length <= 5) return 2;
    if (length <= 12) return 4;
    return 6;
}

}  // namespace

int slip_distance(const std::string& a, const std::string& b, int limit) {
    const size_t n = a.size(), m = b.size();
    // Surplus characters cost 2 each: lengths 4 and 7 give at least 6, so a limit of 2 is exceeded
    // without filling a row.
    if (static_cast<int>(n > m ? n - m : m - n) * 2 > limit) return limit + 1;
    // Optimal string alignment over three rows, costs doubled.
    std::vector<int> before(m + 1), previous(m + 1), current(m + 1);
    for (size_t j = 0; j <= m; ++j) previous[j] = static_cast<int>(2 * j);
    for (size_t i = 1; i <= n; ++i) {
        current[0] = static_cast<int>(2 * i);
        int row_best = current[0];
        for (size_t j = 1; j <= m; ++j) {
            const char x = a[i - 1], y = b[j - 1];
            const int substitute = x == y ? 0 : lower(x) == lower(y) ? 1 : 2;
            int best =
                std::min({previous[j] + 2, current[j - 1] + 2, previous[j - 1] + substitute});
            // Two swapped neighbours count as one slip: "form" and "from" are 2 apart, not 4.
            if (i > 1 && j > 1 && x == b[j - 2] && a[i - 2] == y && x != y)
                best = std::min(best, before[j - 2] + 2);
            current[j] = best;
            row_best = std::min(row_best, best);
        }
        // Later rows cannot fall below this row's minimum.
        if (row_best > limit) return limit + 1;
        before.swap(previous);
        previous.swap(current);
    }
    return previous[m];
}

void NearNames::add(const char* name, size_t length, int rank) {
    candidates_.push_back(Candidate{std::string(name, length), rank});
}

const std::string* NearNames::closest(const std::string& name) const {
    const int limit = allowed(name.size());
    const Candidate* best = nullptr;
    int best_distance = limit + 1;
    for (const Candidate& c : candidates_) {
        if (c.name == name) continue;
        const int d = slip_distance(name, c.name, limit);
        // At equal distance and rank the candidate added first stays.
        if (d < best_distance || (d == best_distance && best != nullptr && c.rank < best->rank)) {
            best = &c;
            best_distance = d;
        }
    }
    // The pointer leads into candidates_; a later add can invalidate it.
    return best_distance <= limit ? &best->name : nullptr;
}
