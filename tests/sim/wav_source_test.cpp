// WAV files read and written, and played into the inputs.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/wav_file.h"
#include "tests/sim/model_fixture.h"

namespace sim::test {
namespace {

// Checks the WAV reader and writer on small images built in memory, then plays WAV data through
// the model's analog inputs. WavBytes supplies a 44-byte header followed by the sample bytes; the
// parser tests pass its result straight to ParseWav, cut it short, or overwrite single header
// fields to provoke a particular message. The round-trip test goes through a real file in the
// temporary directory instead. The signal tests start the model in SetUp, attach a shared WavFile
// to both channels, and compare each captured frame with the value computed from its position.
std::vector<uint8_t> WavBytes(uint16_t format, uint16_t channels, uint16_t bits,
                              const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    // Appends the low n bytes of v, lowest first, which is the byte order RIFF uses: put(8000, 4)
    // appends 40 1F 00 00.
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out the tag and the size field themselves, so a 44-byte header counts
    // as 36.
    put(36 + static_cast<uint32_t>(data.size()), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(format, 2);
    put(channels, 2);
    put(8000, 4);
    put(8000u * channels * bits / 8, 4);
    put(channels * bits / 8, 2);
    put(bits, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(static_cast<uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// One encoding of a mono file: the raw data bytes and the signed 24-bit samples they must become.
struct FormatCase {
    const char* name;
    uint16_t format;
    uint16_t bits;
    std::vector<uint8_t> data;
    std::vector<int32_t> samples;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the object's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class WavFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WavFormatTest, SamplesScaleTo24Bits) {
    const FormatCase& c = GetParam();
    std::string error;
    const auto wav = ParseWav(WavBytes(c.format, 1, c.bits, c.data), &error);
    ASSERT_TRUE(wav) << error;
    EXPECT_EQ(wav->sampleRate, 8000u);
    EXPECT_EQ(wav->channels, 1u);
    EXPECT_EQ(wav->samples, c.samples);
}

// 8-bit data is unsigned around 0x80, so 0xFF becomes 127 << 16 and 0x00 becomes -128 * 65536.
// 16-bit values gain a zero low byte (0x0001 becomes 0x100), 32-bit ones lose theirs, and the
// float 0x3F000000 is 0.5, half of full scale, hence 0x400000.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavFormatTest,
    ::testing::Values(FormatCase{"Pcm8", 1, 8, {0x80, 0xFF, 0x00}, {0, 127 << 16, -128 * 65536}},
                      FormatCase{"Pcm16", 1, 16, {0x00, 0x80, 0x01, 0x00}, {SAMPLE_MIN, 0x100}},
                      FormatCase{"Pcm24", 1, 24, {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF}, {0x123456, -1}},
                      FormatCase{"Pcm32", 1, 32, {0x00, 0x56, 0x34, 0x12}, {0x123456}},
                      FormatCase{"Float", 3, 32, {0x00, 0x00, 0x00, 0x3F}, {0x400000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WavFileTest, RejectsWhatItCannotPlay) {
    EXPECT_FALSE(ParseWav(std::vector<uint8_t>{'R', 'I', 'F', 'F'}));
    EXPECT_TRUE(ParseWav(WavBytes(1, 1, 12, {0, 0}))) << "12-bit samples in their 16-bit container are read";
    EXPECT_FALSE(ParseWav(WavBytes(2, 1, 16, {0, 0})));
    std::vector<uint8_t> noData = WavBytes(1, 1, 16, {});
    // The first 36 bytes hold the RIFF header and the whole fmt chunk, so even the data chunk's
    // tag is gone.
    noData.resize(36);
    EXPECT_FALSE(ParseWav(noData));
    EXPECT_FALSE(ReadWavFile(testing::TempDir() + "/does-not-exist.wav"));
}

// Header fields of the canonical 44-byte header that a fault overwrites, and what the reader says.
struct HeaderFault {
    const char* name;
    size_t offset;
    size_t size;
    uint32_t value;
    const char* message;
};

TEST(WavFileTest, RefusesFaultyHeadersWithTheReason) {
    const HeaderFault faults[] = {
        {"no channels", 22, 2, 0, "libsndfile cannot read it: Channel count is zero"},
        {"absurd channels", 22, 2, 1000, "1000 channels; 1 to 32 can be played"},
        {"rate 0", 24, 4, 0, "libsndfile cannot read it"},
        {"low rate", 24, 4, 999, "a rate of 999 Hz; 1000 to 384000 Hz can be played"},
        {"absurd rate", 24, 4, 4000000, "a rate of 4000000 Hz"},
        {"data beyond the file", 40, 4, 1000,
         "its data chunk reaches past the end of the file (data : 1000 (should be 4))"},
        {"no frames", 40, 4, 0, "it holds no whole frame of samples"},
    };
    for (const HeaderFault& f : faults) {
        // Each fault starts from a fresh valid file of two 16-bit mono frames, so faults don't add
        // up; its 4 data bytes are the 4 in the expected data chunk message.
        std::vector<uint8_t> bytes = WavBytes(1, 1, 16, {1, 0, 2, 0});
        // The sample bytes go too, so that a data length of 0 agrees with where the file ends.
        if (f.offset == 40 && f.value == 0) bytes.resize(44);
        for (size_t i = 0; i < f.size; ++i) bytes[f.offset + i] = static_cast<uint8_t>(f.value >> (8 * i));
        std::string error;
        EXPECT_FALSE(ParseWav(bytes, &error)) << f.name;
        // A substring is enough, so an entry may give only the start of the message.
        EXPECT_NE(error.find(f.message), std::string::npos) << f.name << ": " << error;
    }
}

TEST(WavFileTest, WriteAndReadBack) {
    WavFile wav{48000, 2, {0x123456, -0x123456, SAMPLE_MAX, SAMPLE_MIN, 1, -1}};
    const std::string path = testing::TempDir() + "/dx610_roundtrip.wav";
    ASSERT_TRUE(WriteWavFile(path, wav, 24));
    auto read = ReadWavFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sampleRate, 48000u);
    EXPECT_EQ(read->channels, 2u);
    EXPECT_EQ(read->samples, wav.samples);

    ASSERT_TRUE(WriteWavFile(path, wav, 16));
    read = ReadWavFile(path);
    ASSERT_TRUE(read);
    // Writing 16 bits drops the low byte and rounds down, not towards zero: 1 becomes 0, but -1
    // becomes -256 and -0x123456 becomes -0x123500.
    EXPECT_EQ(read->samples, (std::vector<int32_t>{0x123400, -0x123500, 0x7FFF00, SAMPLE_MIN, 0, -256}));
    std::filesystem::remove(path);
}

class WavSignalTest : public ModelTest {
  protected:
    void SetUp() override { Start(); }
};

TEST_F(WavSignalTest, StereoFileFeedsAAndB) {
    auto file = std::make_shared<WavFile>(WavFile{44100, 2, {}});
    for (int i = 0; i < 100; ++i) {
        // Samples are interleaved, A's first; B mirrors A, so swapped channels would show from
        // frame 1 on.
        file->samples.push_back(i * 1000);
        file->samples.push_back(-i * 1000);
    }
    model.SetSignal(Input::Analog, Channel::A, Signal::Wav(file));
    model.SetSignal(Input::Analog, Channel::B, Signal::Wav(file));
    const std::vector<StereoFrame> f = Capture(5);  // 220 frames: the file loops
    ASSERT_EQ(f.size(), 220u);
    for (size_t k = 0; k < f.size(); ++k) {
        ASSERT_EQ(f[k].a, int32_t(k % 100) * 1000) << k;
        // The cast comes before the minus because negating the unsigned k % 100 would wrap. Frame
        // 219 is file frame 19, so A is 19000 and B is -19000.
        ASSERT_EQ(f[k].b, -int32_t(k % 100) * 1000) << k;
    }
}

TEST_F(WavSignalTest, MonoFileFeedsBothAndEndsWithoutLoop) {
    auto file = std::make_shared<WavFile>(WavFile{44100, 1, std::vector<int32_t>(50, 777)});
    // The false turns looping off: frames 0 to 49 carry 777, and from frame 50 on both channels
    // are silent.
    model.SetSignal(Input::Analog, Channel::A, Signal::Wav(file, false));
    model.SetSignal(Input::Analog, Channel::B, Signal::Wav(file, false));
    const std::vector<StereoFrame> f = Capture(2);
    ASSERT_EQ(f.size(), 88u);
    for (size_t k = 0; k < f.size(); ++k) {
        const int32_t expected = k < 50 ? 777 : 0;
        ASSERT_EQ(f[k], (StereoFrame{expected, expected})) << k;
    }
}

}  // namespace
}  // namespace sim::test
