// The MoTeC i2 log writer read back by the tests' own reader: the header, channels of every kind
// and precision, several rates, the edges of counts and values, misuse and a failing sink, the
// .ldx beacons; and one file read by a second reader in Python, so the writer and the C++ reader
// cannot share one mistake about the layout unseen.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/export/MotecReader.h"
#include "tools/export/core/MotecLog.h"

namespace motec = exporter::motec;
namespace fs = std::filesystem;
using motec_reader::MemorySink;

namespace {

// Feeds the stored-value table below, where both signs of it must end up clamped to the limits of
// a 32-bit integer.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The texts hold letters, quotes and a dash beyond ASCII, so the change of encoding is exercised
// in each log built from it. Month to second are five different single digits: a swapped pair
// would show, and so would a missing leading zero, as in 04/03/2026 and 05:06:07.
motec::SessionInfo sampleInfo() {
    motec::SessionInfo info;
    info.driver = "Zoë Ça “Quick” Müller";  // every character in Windows-1252
    info.vehicle = "Formula Test";
    info.venue = "Ring – Short";
    info.session = "Race";
    info.shortComment = "hvexport HVKestro";
    info.event = "Winter Cup";
    info.year = 2026;
    info.month = 3;
    info.day = 4;
    info.hour = 5;
    info.minute = 6;
    info.second = 7;
    return info;
}

// Fills in the fields most tests do not look at. The unit is the same for each channel made here,
// and ChannelsAtTheirOwnRates compares it when it reads the file back.
motec::Channel channel(std::string name, std::uint32_t rate, int decimals, bool integral = false) {
    return {std::move(name), "short", "km/h", rate, decimals, integral};
}

// What one run of the writer left behind. The sink stays next to the parsed log because a parsed
// channel holds offsets, not samples: rawSamples() and values() need the sink's bytes again.
struct Written {
    MemorySink sink;
    bool began = false;
    bool finished = false;
    motec_reader::LogRead read;
};

// Writes channels with the given samples, round robin over the channels as a resampler would.
Written writeLog(const motec::SessionInfo& info, const std::vector<motec::Channel>& channels,
                 const std::vector<std::vector<double>>& samples) {
    Written w;
    // The writer takes the number of samples per channel at construction, before the first sample.
    // The channel records go out in begin() and already hold each channel's count and the offset
    // of its samples.
    std::vector<std::uint64_t> counts;
    for (const auto& s : samples) counts.push_back(s.size());
    motec::Writer writer(w.sink, info, channels, counts);
    w.began = writer.begin();
    std::size_t longest = 0;
    for (const auto& s : samples) longest = std::max(longest, s.size());
    for (std::size_t i = 0; i < longest; ++i) {
        for (std::size_t c = 0; c < samples.size(); ++c) {
            // A channel that has run out drops from the round while the longer ones go on. With 3
            // and 1 samples the calls are channel 0, channel 1, channel 0, channel 0, so each
            // channel gets exactly its declared count.
            if (i < samples[c].size()) writer.add(c, samples[c][i]);
        }
    }
    // The bytes are parsed only after finish(), because the writer holds samples back in buffers
    // until then.
    w.finished = writer.finish();
    w.read = motec_reader::readLog(w.sink.bytes);
    return w;
}

TEST(MotecLog, HeaderAndTextsReadBack) {
    motec::SessionInfo info = sampleInfo();
    // Six characters more than the 64 bytes of the driver field.
    const std::string cut(70, 'd');
    // The first row fills its fields of 32, 8 and 12 bytes to the last one and so leaves no room
    // for a closing NUL. The second row is one character too long in each field, and the third has
    // a character with no place in Windows-1252.
    std::vector<motec::Channel> channels{
        {std::string(32, 'n'), "8chars!!", "twelve chars", 50, 1, false},  // texts that fill their fields
        {std::string(33, 'n'), "nine char", "thirteen char", 50, 1, false},
        {"Fuel 🚗 Level", "Fuel", "l", 50, 1, false},
    };
    // Three channels with no samples at all: their records must still be written and readable.
    const Written plain = writeLog(info, channels, {{}, {}, {}});
    ASSERT_TRUE(plain.read.ok) << plain.read.error;
    EXPECT_TRUE(plain.began);
    EXPECT_TRUE(plain.finished);
    const motec_reader::Header& h = plain.read.log.header;
    // Compared with the UTF-8 text that went in, so this passes only if the writer's conversion to
    // Windows-1252 and the reader's conversion back agree.
    EXPECT_EQ(h.driver, info.driver);
    EXPECT_EQ(h.vehicle, "Formula Test");
    // Vehicle and venue are each stored twice, in the header and in a block of their own, and the
    // two copies are checked separately.
    EXPECT_EQ(h.vehicleBlockId, "Formula Test");
    EXPECT_EQ(h.venue, "Ring – Short");
    EXPECT_EQ(h.venueBlockName, "Ring – Short");
    EXPECT_EQ(h.session, "Race");
    EXPECT_EQ(h.event, "Winter Cup");
    EXPECT_EQ(h.shortComment, "hvexport HVKestro");
    EXPECT_EQ(h.date, "04/03/2026");
    EXPECT_EQ(h.time, "05:06:07");
    EXPECT_EQ(h.deviceType, "ADL");
    EXPECT_EQ(h.channelCount, 3u);

    const auto& c = plain.read.log.channels;
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].name, std::string(32, 'n'));
    EXPECT_EQ(c[0].shortName, "8chars!!");
    EXPECT_EQ(c[0].unit, "twelve chars");
    // Cut to the width of each field: 33 letters to 32, nine characters to eight and thirteen to
    // twelve.
    EXPECT_EQ(c[1].name, std::string(32, 'n'));
    EXPECT_EQ(c[1].shortName, "nine cha");
    EXPECT_EQ(c[1].unit, "thirteen cha");
    // The emoji is four bytes in UTF-8 but becomes a single question mark, one for the character
    // and not one for each byte.
    EXPECT_EQ(c[2].name, "Fuel ? Level");  // outside the code page i2 shows

    // A text longer than its field is cut; one that is not UTF-8 keeps its readable part.
    info.driver = cut;
    // Neither byte can occur in UTF-8. Each turns into its own question mark and the text after
    // them survives.
    info.vehicle = "Car\xff\xfe 2";
    // A year below 1000 must still fill four digits, since the date has a fixed form.
    info.year = 987;
    // A log without channels is valid too. The reader then skips its check of the sample offset,
    // as there is no first channel to compare it with.
    const Written odd = writeLog(info, {}, {});
    ASSERT_TRUE(odd.read.ok) << odd.read.error;
    EXPECT_EQ(odd.read.log.header.driver, std::string(64, 'd'));
    EXPECT_EQ(odd.read.log.header.vehicle, "Car?? 2");
    EXPECT_EQ(odd.read.log.header.date, "04/03/0987");
    EXPECT_TRUE(odd.read.log.channels.empty());
}

// One channel per case, one sample each: what is stored for a value at a precision.
struct StoredCase {
    // Serves as the failure message and also as the channel's name. Some are longer than the
    // 32-byte name field, which does no harm because this test does not compare names.
    const char* what;
    int decimals;
    bool integral;
    double value;
    // Kept as a double to compare directly with rawSamples(). A double holds each 32-bit integer
    // exactly, so nothing is lost.
    double raw;  // the stored integer
};

// The rule behind the rows: multiply by ten to the decimals, round to the nearest integer with
// halves away from zero, then clamp to 32 bits. So 12.3456 at three decimals is 12345.6 and stored
// as 12346, while 2147.5 at six decimals would be 2147500000 and is held at 2147483647. Not a
// number is stored as 0.
const StoredCase kStoredCases[] = {
    {"three decimals keep three", 3, false, 12.3456, 12346},
    {"a half rounds away from zero", 2, false, 0.125, 13},
    {"a negative half too", 2, false, -0.125, -13},
    {"a float of the block is exact to its decimals", 3, false, double{123.456f}, 123456},
    {"a small float", 1, false, double{0.1f}, 1},
    {"negative zero", 4, false, -0.0, 0},
    {"whole numbers ignore decimals", 3, true, 2.5, 3},
    {"reverse gear", 0, true, -1, -1},
    {"the largest six-decimal value", 6, false, 2147.483647, 2147483647},
    {"above it clamps", 6, false, 2147.5, 2147483647},
    {"below the smallest clamps", 6, false, -2200, -2147483648.0},
    {"the integer limits", 0, false, 2147483647, 2147483647},
    {"the integer limits, negative", 0, false, -2147483648.0, -2147483648.0},
    {"far beyond", 0, true, 1e300, 2147483647},
    {"infinity", 2, false, kInf, 2147483647},
    {"minus infinity", 2, false, -kInf, -2147483648.0},
    {"not a number", 2, false, std::nan(""), 0},
};

TEST(MotecLog, StoresEachPrecisionExactly) {
    std::vector<motec::Channel> channels;
    std::vector<std::vector<double>> samples;
    for (const StoredCase& c : kStoredCases) {
        // All cases go into one file as separate channels, so a value that spilled over would also
        // spoil its neighbour's result.
        channels.push_back(channel(c.what, 100, c.decimals, c.integral));
        samples.push_back({c.value});
    }
    const Written w = writeLog(sampleInfo(), channels, samples);
    ASSERT_TRUE(w.read.ok) << w.read.error;
    ASSERT_TRUE(w.finished);
    ASSERT_EQ(w.read.log.channels.size(), channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const StoredCase& c = kStoredCases[i];
        SCOPED_TRACE(c.what);
        const motec_reader::Channel* ch = &w.read.log.channels[i];
        EXPECT_FALSE(ch->isFloat());
        EXPECT_EQ(ch->sampleSize, 4);
        // With scale and multiplier 1 and shift 0 the reader's formula shrinks to the raw integer
        // times ten to the minus decimals. The precision then rests on the decimals field alone.
        EXPECT_EQ(ch->scale, 1);
        EXPECT_EQ(ch->multiplier, 1);
        EXPECT_EQ(ch->shift, 0);
        // An integral channel is written with zero decimals whatever it asked for: 2.5 with three
        // decimals is stored as 3, not as 2500.
        const int decimals = c.integral ? 0 : c.decimals;
        EXPECT_EQ(ch->decimals, decimals);
        EXPECT_EQ(motec_reader::rawSamples(w.sink.bytes, *ch), std::vector<double>{c.raw});
        const double value = motec_reader::values(w.sink.bytes, *ch).at(0);
        // The tolerance grows with the value, because near 2147483647 a double cannot be held to
        // an absolute 1e-12. Below 1 it stays at 1e-12.
        EXPECT_NEAR(value, c.raw / std::pow(10.0, decimals), 1e-12 * std::max(1.0, std::abs(value)));
        // The value read back must lie within the limits the writer announces for the channel,
        // also in the cases that were clamped.
        EXPECT_LE(motec::lowestStored(channels[i]), value);
        EXPECT_GE(motec::highestStored(channels[i]), value);
    }
    // The largest 32-bit integer divided by a million, and below it the smallest one undivided,
    // since an integral channel ignores its three decimals.
    EXPECT_DOUBLE_EQ(motec::highestStored(channel("x", 1, 6)), 2147.483647);
    EXPECT_DOUBLE_EQ(motec::lowestStored(channel("x", 1, 3, true)), -2147483648.0);
}

// Channels at their own rates, longer than a buffer and exactly two buffers long, none and one
// sample: every sample lands in its channel's place, the file is written once without gaps and
// samples reach the sink a buffer at a time (memory does not grow with the count).
TEST(MotecLog, ChannelsAtTheirOwnRates) {
    const std::vector<motec::Channel> channels{
        channel("Ground Speed", 100, 2), channel("Engine RPM", 100, 0, true), channel("Lap Number", 1, 0, true),
        channel("Unused", 10, 1), channel("Fuel Level", 5, 3)};
    std::vector<std::vector<double>> samples(channels.size());
    // Runs from -10 to 40 in hundredths, so it crosses zero. 5001 samples of four bytes are four
    // full buffers of 1024 samples and a rest of 905.
    for (int i = 0; i < 5001; ++i) samples[0].push_back(i * 0.01 - 10);
    // Exactly two buffers of 1024 samples, the case where no rest is left to write at the end.
    for (int i = 0; i < 2048; ++i) samples[1].push_back(8000 + i);
    // Integer division: ten samples each of the laps 0 to 4.
    for (int i = 0; i < 50; ++i) samples[2].push_back(i / 10);
    // Channel 3 is skipped on purpose and stays empty between two channels that do have samples.
    samples[4].push_back(42.125);
    const Written w = writeLog(sampleInfo(), channels, samples);
    ASSERT_TRUE(w.read.ok) << w.read.error;
    ASSERT_TRUE(w.began);
    ASSERT_TRUE(w.finished);
    const auto& read = w.read.log.channels;
    ASSERT_EQ(read.size(), channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        SCOPED_TRACE(channels[c].name);
        EXPECT_EQ(read[c].name, channels[c].name);
        EXPECT_EQ(read[c].unit, "km/h");
        EXPECT_EQ(read[c].rateHz, channels[c].rateHz);
        EXPECT_EQ(read[c].count, samples[c].size());
        // The records are numbered in order without a break: 0x2EE1 for the first channel and
        // 0x2EE5 for the fifth.
        EXPECT_EQ(read[c].recordNumber, 0x2EE1 + c);
        const std::vector<double> got = motec_reader::values(w.sink.bytes, read[c]);
        ASSERT_EQ(got.size(), samples[c].size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The stored value is the sample rounded to the decimals the file itself states, so
            // the expectation is built from the decimals read back.
            const double expected = std::round(samples[c][i] * std::pow(10.0, read[c].decimals)) / std::pow(10.0, read[c].decimals);
            ASSERT_NEAR(got[i], expected, 1e-9) << "sample " << i;
        }
    }
    // The size worked out from the counts alone must match the bytes written, here for 7100
    // samples of four bytes and five records.
    EXPECT_EQ(w.sink.bytes.size(), motec::logSize(std::vector<std::uint64_t>{5001, 2048, 50, 0, 1}));
    EXPECT_TRUE(w.sink.coveredOnce());
    // Skips the first six writes, which are the header blocks and the five channel records. The
    // rest are sample writes, and 4096 bytes is one buffer of 1024 samples.
    for (std::size_t i = 1 + channels.size(); i < w.sink.ranges.size(); ++i) EXPECT_LE(w.sink.ranges[i].size, 4096u);
}

// What the caller can get wrong: finish() says so, and no sample lands outside its channel.
TEST(MotecLog, MisuseFailsTheLog) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since none of the lambdas below captures anything.
        void (*use)(motec::Writer&);
    };
    // The writer under test expects two samples for channel A and one for channel B. Each case
    // departs from that in one way. The value 99 marks a sample that has no place in the log, and
    // B is given 2 each time so that one check after the loop body serves them all.
    const Case cases[] = {
        {"a sample short", [](motec::Writer& w) {
             (void)w.begin();
             w.add(0, 1);
             w.add(1, 2);
         }},
        {"a sample too many", [](motec::Writer& w) {
             (void)w.begin();
             w.add(0, 1);
             w.add(0, 1);
             // The third sample for a channel of two. If it were written on, it would land where
             // B's only sample belongs.
             w.add(0, 99);
             w.add(1, 2);
         }},
        {"a channel that is not there", [](motec::Writer& w) {
             (void)w.begin();
             w.add(0, 1);
             w.add(0, 1);
             w.add(1, 2);
             // Index 2 is one past the last channel. The calls before it are complete and correct,
             // so it alone must make finish() fail.
             w.add(2, 99);
         }},
        {"a sample before begin", [](motec::Writer& w) {
             // The calls after begin() match the counts exactly, so this shows that an early
             // mistake is remembered and not wiped out by begin().
             w.add(0, 99);
             (void)w.begin();
             w.add(0, 1);
             w.add(0, 1);
             w.add(1, 2);
         }},
        {"begin twice", [](motec::Writer& w) {
             (void)w.begin();
             // The second call is refused and also fails the log for good, although the samples
             // that follow are right.
             EXPECT_FALSE(w.begin());
             w.add(0, 1);
             w.add(0, 1);
             w.add(1, 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySink sink;
        motec::Writer writer(sink, sampleInfo(), {channel("A", 10, 0), channel("B", 10, 0)}, {2, 1});
        c.use(writer);
        EXPECT_FALSE(writer.finish());
        const auto read = motec_reader::readLog(sink.bytes);
        // A misused log is reported as failed but still has a valid layout, with B's sample
        // untouched.
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(motec_reader::values(sink.bytes, read.log.channels[1]), std::vector<double>{2});
    }
    MemorySink sink;
    // Without begin() nothing was written, so finish() must not report success even though no
    // samples are owed.
    motec::Writer unbegun(sink, sampleInfo(), {}, {});
    EXPECT_FALSE(unbegun.finish());
}

TEST(MotecLog, AFailingSinkFailsTheLog) {
    // Writes: 0 the header blocks, 1 and 2 the channel records, then the samples (3 and 4: the
    // first channel's full buffer and its rest, 5 the second channel's).
    struct Case {
        // The first write that is refused, counting from 0. The sink refuses the later ones as
        // well.
        std::size_t failFrom;
        // Whether begin() succeeds. It makes writes 0 to 2, so it does once the first refusal is
        // at 3 or later.
        bool began;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{3, true}, Case{4, true}, Case{5, true}}) {
        SCOPED_TRACE(c.failFrom);
        MemorySink sink;
        sink.failFromWrite = c.failFrom;
        // 1500 samples fill one buffer of 1024 and leave 476, which gives channel A its two
        // writes.
        motec::Writer writer(sink, sampleInfo(), {channel("A", 10, 1), channel("B", 10, 1)}, {1500, 3});
        EXPECT_EQ(writer.begin(), c.began);
        // Samples keep coming after the failure, as from a caller that looks at the result only in
        // finish().
        for (int i = 0; i < 1500; ++i) writer.add(0, i);
        for (int i = 0; i < 3; ++i) writer.add(1, i);
        EXPECT_FALSE(writer.finish());
        EXPECT_EQ(sink.writes, c.failFrom + 1);  // nothing more is tried after the failed write
    }
    // The same log with a working sink. Its six writes show that the failure points 0 to 5 above
    // cover each write there is.
    MemorySink sink;
    motec::Writer writer(sink, sampleInfo(), {channel("A", 10, 1), channel("B", 10, 1)}, {1500, 3});
    ASSERT_TRUE(writer.begin());
    for (int i = 0; i < 1500; ++i) writer.add(0, i);
    for (int i = 0; i < 3; ++i) writer.add(1, i);
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(sink.writes, 6u);
}

TEST(MotecLog, RefusesChannelsItCannotWrite) {
    struct Case {
        const char* what;
        std::vector<motec::Channel> channels;
        std::vector<std::uint64_t> counts;
    };
    // Two counts of 2^29 samples at four bytes make exactly 4 GiB before any header is added, too
    // much for 32-bit offsets. The last row aims at wrap-around: (2^64 - 1) times 4, plus 4276
    // bytes of blocks and a record of 124, comes to just 4396 in 64-bit arithmetic.
    const Case refused[] = {
        {"a count missing", {channel("A", 10, 0), channel("B", 10, 0)}, {1}},
        {"rate 0", {channel("A", 0, 0)}, {1}},
        {"a rate above 16 bits", {channel("A", 65536, 0)}, {1}},
        {"negative decimals", {channel("A", 10, -1)}, {1}},
        {"seven decimals", {channel("A", 10, 7)}, {1}},
        {"more than 4 GiB", {channel("A", 10, 0), channel("B", 10, 0)}, {1u << 29, 1u << 29}},
        {"a count that overflows the size", {channel("A", 10, 0)}, {std::numeric_limits<std::uint64_t>::max()}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        MemorySink sink;
        // The refusal comes from the constructor, before begin(), so the sink must not have been
        // touched.
        EXPECT_THROW(motec::Writer(sink, sampleInfo(), c.channels, c.counts), std::invalid_argument);
        EXPECT_EQ(sink.writes, 0u);
    }
    MemorySink sink;
    // The highest rate and the most decimals that are accepted, one step below the refused 65536
    // and 7.
    motec::Writer fastest(sink, sampleInfo(), {channel("A", 65535, 6)}, {1});
    ASSERT_TRUE(fastest.begin());
    fastest.add(0, 1.5);
    EXPECT_TRUE(fastest.finish());
    const auto read = motec_reader::readLog(sink.bytes);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.log.channels[0].rateHz, 65535);
}

// The .ldx: where the beacons stand for the laps given, and the fastest lap's mark.
struct LdxCase {
    const char* what;
    // Each lap is its end on the log's clock in microseconds, then the game's lap time in
    // milliseconds, where 0 means the game gave no time.
    std::vector<motec::Lap> laps;
    // Counts from 0 within the laps given, unlike the lap number expected below, which counts
    // stretches between beacons from 1.
    std::optional<std::size_t> fastest;
    std::vector<double> beacons;  // microseconds
    std::optional<long> fastestLap;  // i2's lap number, the stretch before the first beacon being 1
    std::optional<std::string> fastestTime;
};

// In the third row the first lap ends at 100 s and took 80 s, so it began at 20 s. A beacon goes
// there too, and lap index 0 becomes i2's lap 2. In the second row the log's ends are a few
// milliseconds off, and the beacons follow the sums of the game's times: 80, 161.5 and 241 s.
// After a pause the two differ by 10 s and the log's clock wins, at 170 s.
const LdxCase kLdxCases[] = {
    {"back to back from the log's start", {{80'000'000, 80'000}, {161'500'000, 81'500}, {241'000'000, 79'500}}, 2,
     {80e6, 161.5e6, 241e6}, 3, "1:19.500"},
    {"the log's clock a few ms off the game's", {{80'004'000, 80'000}, {161'497'000, 81'500}, {241'010'000, 79'500}}, 0,
     {80e6, 161.5e6, 241e6}, 1, "1:20.000"},
    {"an out lap before the first timed lap", {{100'000'000, 80'000}, {181'000'000, 81'000}}, 0, {20e6, 100e6, 181e6}, 2, "1:20.000"},
    {"the out lap given as a lap of its own", {{20'000'400, 20'000}, {100'000'400, 80'000}, {181'000'400, 81'000}}, 1,
     {20e6, 100e6, 181e6}, 2, "1:20.000"},
    {"a pause: the log saw a longer lap than the game", {{80'000'000, 80'000}, {170'000'000, 80'000}}, 1, {80e6, 170e6}, 2, "1:20.000"},
    {"a lap that does not end after the one before is left out", {{80'000'000, 80'000}, {80'000'000, 1'000}, {160'000'000, 80'000}}, 1,
     {80e6, 160e6}, std::nullopt, std::nullopt},
    {"a lap the game did not time ends where the log saw it", {{80'000'000, 80'000}, {150'003'000, 0}}, 0, {80e6, 150.003e6}, 1, "1:20.000"},
    {"the log began during the first lap", {{30'000'000, 80'000}, {110'000'000, 80'000}}, 1, {30e6, 110e6}, 2, "1:20.000"},
    {"a long lap", {{725'004'000, 725'004}}, 0, {725.004e6}, 1, "12:05.004"},
    {"no fastest lap given", {{80'000'000, 80'000}}, std::nullopt, {80e6}, std::nullopt, std::nullopt},
    {"a fastest lap that is not there", {{80'000'000, 80'000}}, 1, {80e6}, std::nullopt, std::nullopt},
    {"no laps", {}, std::nullopt, {}, std::nullopt, std::nullopt},
};

TEST(MotecLdx, BeaconsAtTheGamesLapTimes) {
    for (const LdxCase& c : kLdxCases) {
        SCOPED_TRACE(c.what);
        const std::string xml = motec::ldxDocument(c.laps, c.fastest, sampleInfo());
        const motec_reader::LdxRead read = motec_reader::readLdx(xml);
        ASSERT_TRUE(read.ok) << read.error << "\n" << xml;
        std::vector<double> times;
        for (std::size_t i = 0; i < read.ldx.beacons.size(); ++i) {
            times.push_back(read.ldx.beacons[i].micros);
            EXPECT_EQ(read.ldx.beacons[i].name, "Manual." + std::to_string(i + 1));
            EXPECT_EQ(read.ldx.beacons[i].flags, "77");
        }
        // Compared without a tolerance: the times are whole microseconds, which a double holds
        // exactly.
        EXPECT_EQ(times, c.beacons);
        // Beacons cut the log into one stretch more than their number, because the part after the
        // last beacon counts as a lap too.
        EXPECT_EQ(read.ldx.totalLaps, static_cast<long>(c.beacons.size() + 1));
        EXPECT_EQ(read.ldx.fastestLap, c.fastestLap);
        EXPECT_EQ(read.ldx.fastestTime, c.fastestTime);
    }
}

TEST(MotecLdx, IsTheLayoutI2Writes) {
    // One lap of a second is enough to get a beacon and the details into the document.
    const std::string xml = motec::ldxDocument(std::vector<motec::Lap>{{1'000'000, 1'000}}, 0, sampleInfo());
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\"?>\r\n<LDXFile "));
    EXPECT_TRUE(xml.ends_with("</LDXFile>\r\n"));
    EXPECT_EQ(xml.find("\n\n"), std::string::npos);
    // Each line feed must follow a carriage return. Looking one character back stays inside the
    // text, since the document starts with the declaration checked above.
    for (std::size_t at = xml.find('\n'); at != std::string::npos; at = xml.find('\n', at + 1)) EXPECT_EQ(xml[at - 1], '\r');
}

// The reader's own checks, so a writer that broke the layout could not pass unseen.
TEST(MotecReader, RefusesABrokenLayout) {
    const Written good = writeLog(sampleInfo(), {channel("A", 10, 1), channel("B", 10, 1)}, {{1, 2}, {3}});
    ASSERT_TRUE(good.read.ok) << good.read.error;
    // The records lie one after another, so 124 bytes before this is the record of channel A.
    const std::uint32_t second = good.read.log.channels[1].recordAt;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    // One byte is changed per case. Offset 12 of A's record is the low byte of its count: 3
    // instead of 2 makes its samples reach four bytes into B's. Byte 86 claims a third channel
    // that the list does not have. Clearing the first byte of B's record changes its link back to
    // A.
    for (const Case c : {Case{"the marker", 0, 0x41}, Case{"a record not pointing back", second, 0},
                         Case{"samples overlapping the next channel's", second - 124 + 12, 3},
                         Case{"the channel count", 86, 3}, Case{"an unknown sample type", second + 18, 0x09}}) {
        SCOPED_TRACE(c.what);
        // A fresh copy each time, so one case's damage does not hide the next one's.
        std::vector<std::uint8_t> bytes = good.sink.bytes;
        bytes[c.at] = c.value;
        EXPECT_FALSE(motec_reader::readLog(bytes).ok);
    }
    // A single byte after the last block is already too much.
    std::vector<std::uint8_t> longer = good.sink.bytes;
    longer.push_back(0);
    EXPECT_FALSE(motec_reader::readLog(longer).ok);
    // In order: a closing tag that does not match the open one, two roots, a root of another name
    // and a beacon whose time is not a number.
    for (const char* xml : {"<LDXFile><Layers></LDXFile>", "<LDXFile/><LDXFile/>", "<Other/>",
                            "<LDXFile><Layers><Layer><MarkerBlock><MarkerGroup Name=\"Beacons\"><Marker ClassName=\"BCN\" Time=\"x\"/>"
                            "</MarkerGroup></MarkerBlock></Layer></Layers></LDXFile>"}) {
        EXPECT_FALSE(motec_reader::readLdx(xml).ok) << xml;
    }
}

// The second reader: Python's struct and ElementTree read the same files.
TEST(MotecLayout, PythonReadsTheSameFiles) {
    // A writable array, because mkdtemp() replaces the six X's in place with the name it made.
    char pattern[] = "/tmp/hv-motec-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::vector<motec::Channel> channels{channel("Ground Speed", 100, 2), channel("Gear", 10, 0, true), channel("G Force Lat", 50, 3)};
    const std::vector<std::vector<double>> samples{{0, 12.344, -3.5, 299.99}, {1, -1, 6}, {0.0126, -1.5, 2.25, 0.001, 4}};
    const Written w = writeLog(sampleInfo(), channels, samples);
    ASSERT_TRUE(w.finished);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before Python is started.
    std::ofstream(dir / "log.ld", std::ios::binary).write(reinterpret_cast<const char*>(w.sink.bytes.data()), static_cast<std::streamsize>(w.sink.bytes.size()));
    std::ofstream(dir / "log.ldx", std::ios::binary) << motec::ldxDocument(std::vector<motec::Lap>{{20'000'000, 20'000}, {41'000'000, 21'000}}, 0, sampleInfo());

    // Standard output carries the JSON, and errors go to a file of their own so that a failing
    // script's message can appear in the assertion below.
    const std::string command = std::string(HV_PYTHON3) + " " + HV_LD_LAYOUT + " " + (dir / "log.ld").string() + " " +
                                (dir / "log.ldx").string() + " >" + (dir / "out.json").string() + " 2>" + (dir / "err.txt").string();
    // This is a wait status and not the exit code, hence the two macros in the check below.
    const int status = std::system(command.c_str());
    std::ifstream errIn(dir / "err.txt");
    const std::string err(std::istreambuf_iterator<char>(errIn), {});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    const nlohmann::json out = nlohmann::json::parse(std::ifstream(dir / "out.json"));
    // Everything needed has been parsed into memory by now. A failed assertion above returns
    // earlier and leaves the directory in place.
    fs::remove_all(dir);

    const auto& head = out["header"];
    EXPECT_EQ(head["constants"], nlohmann::json::parse(R"([1, 16960, 15, 8004, "ADL", 420, 44464])"));
    EXPECT_EQ(head["proLogging"], 0xC81A4);
    EXPECT_EQ(head["eventAt"], 1762);
    // The blocks follow each other closely: the event block at 1762 is 1154 bytes long, which puts
    // the venue at 2916, and 1100 bytes more put the vehicle at 4016.
    EXPECT_EQ(head["blocks"], nlohmann::json::parse("[2916, 4016]"));
    EXPECT_EQ(head["channelCount"], 3);
    EXPECT_EQ(head["date"], "04/03/2026");
    EXPECT_EQ(head["time"], "05:06:07");
    EXPECT_EQ(head["driver"], "Zoë Ça “Quick” Müller");
    EXPECT_EQ(head["vehicle"], "Formula Test");
    EXPECT_EQ(head["vehicleBlock"], "Formula Test");
    EXPECT_EQ(head["venue"], "Ring – Short");
    EXPECT_EQ(head["venueBlock"], "Ring – Short");
    EXPECT_EQ(head["session"], "Race");
    EXPECT_EQ(head["event"], "Winter Cup");
    EXPECT_EQ(head["shortComment"], "hvexport HVKestro");

    const auto& chans = out["channels"];
    ASSERT_EQ(chans.size(), channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        SCOPED_TRACE(channels[c].name);
        // The vehicle block of 260 bytes ends at 4276, where the first record starts. The three
        // records stand at 4276, 4400 and 4524.
        EXPECT_EQ(chans[c]["record"], 4276 + 124 * c);
        EXPECT_EQ(chans[c]["name"], channels[c].name);
        EXPECT_EQ(chans[c]["rate"], channels[c].rateHz);
        EXPECT_EQ(chans[c]["decimals"], channels[c].integral ? 0 : channels[c].decimals);
        EXPECT_EQ(chans[c]["count"], samples[c].size());
        ASSERT_EQ(chans[c]["values"].size(), samples[c].size());
        const double scale = std::pow(10.0, chans[c]["decimals"].get<int>());
        for (std::size_t i = 0; i < samples[c].size(); ++i) {
            // The samples include some with more digits than are kept: 12.344 comes back as 12.34
            // and 0.0126 as 0.013.
            EXPECT_NEAR(chans[c]["values"][i].get<double>(), std::round(samples[c][i] * scale) / scale, 1e-9) << "sample " << i;
        }
    }
    const auto& ldx = out["ldx"];
    ASSERT_EQ(ldx["beacons"].size(), 2u);
    EXPECT_EQ(ldx["beacons"][0]["class"], "BCN");
    EXPECT_EQ(ldx["beacons"][0]["time"], 20e6);
    EXPECT_EQ(ldx["beacons"][1]["time"], 41e6);
    // The details are text in the file, so they are compared as strings. Two beacons make three
    // laps.
    EXPECT_EQ(ldx["details"]["Total Laps"], "3");
    EXPECT_EQ(ldx["details"]["Fastest Time"], "0:20.000");
    EXPECT_EQ(ldx["details"]["Fastest Lap"], "1");
}

}  // namespace
