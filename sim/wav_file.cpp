/*
 * Converts between sound files and interleaved 24-bit samples held in int32_t. ParseWav and
 * ReadWavFile differ only in how they open the source; both hand the libsndfile handle to Take,
 * which owns it from then on, checks the format and converts the samples. WriteWavFile goes the
 * other way. Failures come back as an empty optional or false, with the reason in error when the
 * caller passed one.
 */
#include "sim/wav_file.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "sim/audio_frame.h"

namespace sim {
namespace {

constexpr unsigned MAX_CHANNELS = 32;
constexpr uint32_t MIN_RATE = 1000;
constexpr uint32_t MAX_RATE = 384000;

std::optional<WavFile> Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
}

// unique_ptr calls this only for a non-null handle, so each early return in Take closes the file
// and a failed open never reaches sf_close.
struct Closer {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, Closer>;

// A file in memory as libsndfile's virtual I/O reads it.
struct MemoryFile {
    // Not owned: the caller's bytes must stay valid until the handle is closed.
    std::span<const uint8_t> bytes;
    sf_count_t position = 0;
};

sf_count_t MemoryLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

// A target outside 0 to the length gives -1 and leaves the position as it was; the end itself is
// allowed. In a 100-byte file, an offset of -8 from the end moves to 92.
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : MemoryLength(user);
    const sf_count_t to = base + offset;
    if (to < 0 || to > MemoryLength(user)) return -1;
    return m->position = to;
}

sf_count_t MemoryRead(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    // Near the end the read is cut short: at position 92 of 100, a request for 16 bytes gets 8,
    // and the next one gets 0.
    const sf_count_t n = std::min(count, MemoryLength(user) - m->position);
    if (n <= 0) return 0;
    std::memcpy(out, m->bytes.data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
}

// Fills the write slot of SF_VIRTUAL_IO; ParseWav opens for reading only.
sf_count_t MemoryWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t MemoryTell(void* user) {
    return static_cast<MemoryFile*>(user)->position;
}

// libsndfile reads a data chunk that claims more than the file holds as far as it goes, and says so
// only in its log.
bool DataPastTheEnd(SNDFILE* file, std::string& said) {
    // Zeroed, so the loop below ends at once if the log is empty. Log text beyond this buffer is
    // not examined.
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* line = log; *line;) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end ? end : line + std::strlen(line));
        // The match rests on the wording of libsndfile's log, so check it whenever the library is
        // updated.
        if (text.rfind("data", 0) == 0 && text.find("(should be") != std::string::npos) {
            said = text;
            return true;
        }
        line = end ? end + 1 : line + text.size();
    }
    return false;
}

std::optional<WavFile> Take(SNDFILE* opened, const SF_INFO& info, std::string* error) {
    // Without a handle, the reason for a failed open comes from sf_strerror(nullptr).
    if (!opened) return Fail(error, std::string("libsndfile cannot read it: ") + sf_strerror(nullptr));
    SoundFile file(opened);
    if (info.channels < 1 || static_cast<unsigned>(info.channels) > MAX_CHANNELS)
        return Fail(error, std::to_string(info.channels) + " channels; 1 to " + std::to_string(MAX_CHANNELS) +
                               " can be played");
    // The limits are cast to int so that a negative rate compares as below the minimum instead of
    // wrapping to a large one.
    if (info.samplerate < static_cast<int>(MIN_RATE) || info.samplerate > static_cast<int>(MAX_RATE))
        return Fail(error, "a rate of " + std::to_string(info.samplerate) + " Hz; " +
                               std::to_string(MIN_RATE) + " to " + std::to_string(MAX_RATE) +
                               " Hz can be played");
    std::string said;
    if (DataPastTheEnd(file.get(), said))
        return Fail(error, "its data chunk reaches past the end of the file (" + said + ")");
    if (info.frames <= 0) return Fail(error, "it holds no whole frame of samples");
    WavFile wav;
    wav.sampleRate = static_cast<uint32_t>(info.samplerate);
    wav.channels = static_cast<unsigned>(info.channels);
    wav.samples.resize(static_cast<size_t>(info.frames) * wav.channels);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    sf_count_t got = 0;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        // Full scale is 1.0; louder samples saturate.
        std::vector<double> values(wav.samples.size());
        got = sf_readf_double(file.get(), values.data(), info.frames);
        // The factor is 2^23: 0.5 becomes 4194304, while 1.0 becomes 8388608, one past the largest
        // signed 24-bit value, so even exact full scale needs the saturation.
        for (size_t i = 0; i < values.size(); ++i)
            wav.samples[i] = Saturate24(std::lround(values[i] * 8388608.0));
    } else {
        // Whole-range 32-bit samples, of which the upper 24 bits are kept.
        got = sf_readf_int(file.get(), wav.samples.data(), info.frames);
        // libsndfile scales integer samples up to 32 bits: a 16-bit 0x4000 arrives as 0x40000000
        // and is kept as 0x400000.
        for (int32_t& s : wav.samples) s >>= 8;
    }
    if (got <= 0) return Fail(error, "it holds no whole frame of samples");
    // Fewer frames may have been read than the header announced; the unread tail is dropped so
    // that it does not play as silence.
    wav.samples.resize(static_cast<size_t>(got) * wav.channels);
    return wav;
}

}  // namespace

std::optional<WavFile> ParseWav(std::span<const uint8_t> bytes, std::string* error) {
    SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    MemoryFile memory{bytes};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    // Take closes the handle before it returns, while memory, which the callbacks use, is still in
    // scope.
    return Take(file, info, error);
}

std::optional<WavFile> ReadWavFile(const std::string& path, std::string* error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    return Take(file, info, error);
}

bool WriteWavFile(const std::string& path, const WavFile& wav, unsigned bitsPerSample, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if ((bitsPerSample != 16 && bitsPerSample != 24) || wav.channels == 0)
        return fail("only 16 or 24 bits of one channel or more can be written");
    SF_INFO info{};
    info.samplerate = static_cast<int>(wav.sampleRate);
    info.channels = static_cast<int>(wav.channels);
    info.format = SF_FORMAT_WAV | (bitsPerSample == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) return fail(sf_strerror(nullptr));
    std::vector<int32_t> whole(wav.samples.size());
    // Moves the 24 bits to the top of the word, where libsndfile expects full scale: 0x400000
    // becomes 0x40000000. The shift is done unsigned to carry the bits of negative samples.
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = static_cast<int32_t>(static_cast<uint32_t>(wav.samples[i]) << 8);
    // Frames() rounds down, so samples of an incomplete last frame are not written.
    const auto frames = static_cast<sf_count_t>(wav.Frames());
    if (sf_writef_int(file.get(), whole.data(), frames) != frames) return fail(sf_strerror(file.get()));
    // Closed by hand because Closer discards the result, and completing the file can still fail at
    // this point. The release keeps unique_ptr from closing it twice.
    if (sf_close(file.release()) != 0) return fail("the file could not be completed");
    return true;
}

}  // namespace sim
