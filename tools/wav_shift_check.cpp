// Checks for the rig's tests that a recording holds a played file, shifted: from within the first half
// of the file (where the output has faded in) to its end, every frame of PLAYED is the frame of RECORDED that
// lies SHIFT frames later (a mono file on both sides).
//   wav_shift_check PLAYED RECORDED SHIFT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/wav_file.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::string why;
    const auto played = sim::ReadWavFile(argv[1], &why);
    if (!played) return fprintf(stderr, "%s: %s\n", argv[1], why.c_str()), 2;
    const auto recorded = sim::ReadWavFile(argv[2], &why);
    if (!recorded) return fprintf(stderr, "%s: %s\n", argv[2], why.c_str()), 2;
    const size_t shift = strtoul(argv[3], nullptr, 10);
    if (recorded->channels != 2 || recorded->sampleRate != played->sampleRate)
        return fprintf(stderr, "the recording is not stereo at %u Hz\n", played->sampleRate), 1;
    const size_t frames = played->Frames();
    if (recorded->Frames() < frames + shift)
        return fprintf(stderr, "the recording ends before the file has come back\n"), 1;
    auto same = [&](size_t k) {
        for (unsigned c = 0; c < 2; ++c)
            if (recorded->Sample(k + shift, c) != played->Sample(k, std::min(c, played->channels - 1)))
                return false;
        return true;
    };
    size_t from = frames;
    while (from > 0 && same(from - 1)) --from;
    // The start's fade-in is a few milliseconds; half the file is far more.
    if (from > frames / 2) return fprintf(stderr, "no frame matches in the first half of the file\n"), 1;
    printf("%zu frames match from frame %zu on\n", frames - from, from);
    return 0;
}
