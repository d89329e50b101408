// A module image the host's loader mapped, as a loader of ours hands it out again instead of mapping
// the file anew: its writable data as it was when the snapshot was taken (the coverage counters of an
// instrumented image left out: they belong to the fuzzer's run), and its code's pages, which can be
// put out of reach while no load holds the image, so that a call into an unloaded module faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

class ImageSnapshot {
  public:
    ImageSnapshot() = default;
    // Of the image dlopen gave for the file at path (whose section headers name the counters).
    ImageSnapshot(void* handle, const std::string& path);

    // The writable data back as it was taken.
    void Restore() const;
    void SetCodeReachable(bool reachable) const;

  private:
    struct Span {
        uintptr_t begin;
        uintptr_t end;
    };
    struct Piece {
        uintptr_t at;
        std::vector<unsigned char> initial;
    };

    std::vector<Piece> data_;
    std::vector<Span> code_;  // page-aligned
};

}  // namespace plat
