#pragma once
// "Did you mean": the known name closest to a name that is not known, within
// the distance a typing slip makes.

#include <string>
#include <vector>

class NearNames {
  public:
    // `rank` orders candidates at the same distance: lower first (the
    // script's own names before the builtins, the builtins before the system's).
    void add(const char* name, size_t length, int rank);
    void add(const std::string& name, int rank) { add(name.data(), name.size(), rank); }
    // The closest candidate other than `name` itself, or null. A slip is a
    // character wrong, missing, extra or two swapped; a difference of case
    // only counts half. Names up to 2 characters allow only case, up to 5 one
    // slip, up to 12 two, longer ones three.
    const std::string* closest(const std::string& name) const;

  private:
    struct Candidate {
        std::string name;
        int rank;
    };
    std::vector<Candidate> candidates_;
};

// Distance in half slips (see closest), stopping early above `limit`.
int slip_distance(const std::string& a, const std::string& b, int limit);
