#include "tools/round_trip.h"

#include <algorithm>

namespace rig {
namespace {

constexpr size_t kMatchFrames = 256;  // a run this long that matches fixes the round trip

}  // namespace

std::optional<size_t> RoundTrip(std::span<const sim::StereoFrame> played,
                                std::span<const sim::StereoFrame> recorded, std::string& why) {
    const size_t frames = std::min(played.size(), recorded.size());
    size_t from = frames / 2;
    while (from + kMatchFrames < frames && played[from] == sim::StereoFrame{}) ++from;
    if (from + kMatchFrames >= frames) {
        why = "the file is too short or silent";
        return std::nullopt;
    }
    const std::span<const sim::StereoFrame> run = played.subspan(from, kMatchFrames);
    std::optional<size_t> found;
    for (size_t q = 0; q + kMatchFrames <= recorded.size(); ++q) {
        if (!std::equal(run.begin(), run.end(), recorded.begin() + static_cast<std::ptrdiff_t>(q))) continue;
        // A second fit, or one before the run was played: the run occurs in the file more than once.
        if (found || q < from) {
            why = "the file repeats itself, so more than one delay fits";
            return std::nullopt;
        }
        found = q - from;
    }
    if (!found) why = "the file did not come back whole";
    return found;
}

}  // namespace rig
