// The tuner page's reading of a reading: the lamp class of each cents value at the limits, and the
// note text, blank for no note and for a number past the name table.
#include <gtest/gtest.h>

#include <string>

#include "control-panel/pages/tuner_page.h"

namespace {

TEST(TunerPageReading, EachCentsValueFallsInItsLampClass) {
    const struct {
        int cents;
        int lamp;
    } cases[] = {{-128, 0}, {-36, 0}, {-35, 1}, {-31, 1}, {-30, 2}, {-26, 2}, {-11, 5},
                 {-10, 6},  {-6, 6},  {-5, 7},  {0, 7},   {5, 7},   {6, 8},   {10, 8},
                 {11, 9},   {30, 12}, {31, 13}, {35, 13}, {36, 14}, {127, 14}};
    for (const auto& c : cases)
        EXPECT_EQ(TunerDeviationClass(0, static_cast<int8_t>(c.cents)), c.lamp) << c.cents << " cents";
    EXPECT_EQ(TunerDeviationClass(127, 12), TUNER_LAMP_NONE);
    EXPECT_EQ(TunerDeviationClass(127, 0), TUNER_LAMP_NONE);
}

TEST(TunerPageReading, TheNoteTextIsItsNameOrBlank) {
    EXPECT_EQ(std::string(TunerNoteText(0)), "A");
    EXPECT_EQ(std::string(TunerNoteText(2)), "B");
    EXPECT_EQ(std::string(TunerNoteText(11)), "G#");
    EXPECT_EQ(std::string(TunerNoteText(12)), "A");
    EXPECT_EQ(std::string(TunerNoteText(127)), " ");
    for (int note : {13, 14, 126, 128, 255})
        EXPECT_EQ(std::string(TunerNoteText(static_cast<uint8_t>(note))), " ") << note;
}

}  // namespace
