// HVInspect --record and HVReplay.exe under Wine: the recorder keeps every change of a block with
// its time; the demo's race (recorded by record_race.sh) plays back to a reader image by image, in
// order and on time, ending in the block the bridge left; bad recordings never create the block.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "platform/win/ReadOnlyBlockView.h"
#include "platform/win/UniqueHandle.h"
#include "tests/support/ChildProcess.h"
#include "libs/recording/core/Recording.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const wchar_t* kKestroName = bridge::kBridgeBlockNameWide;
constexpr std::size_t kKestroSize = bridge::kBridgeBlockSize;
constexpr std::size_t kMovennaSize = 1012;

std::wstring program(const wchar_t* name) { return testsupport::programDirectory() + name; }
std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }
std::string narrow(const std::wstring& text) { return {text.begin(), text.end()}; }  // the paths are ASCII

Bytes readFile(const std::wstring& path) {
    std::ifstream in(narrow(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void writeFile(const std::wstring& path, const Bytes& bytes) {
    std::ofstream(narrow(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// FNV-1a, to know a block snapshot among the recording's images.
std::uint64_t hashOf(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

struct Image {
    std::uint64_t micros;
    std::uint64_t hash;
};

std::vector<Image> imagesOf(const Bytes& file, const recording::Summary& summary) {
    std::vector<Image> images;
    recording::Playback playback(file, summary);
    Bytes image(summary.header.blockSize, 0);
    while (!playback.done()) {
        const std::uint64_t micros = playback.nextMicros();
        playback.applyNext(image);
        images.push_back({micros, hashOf(image.data(), image.size())});
    }
    return images;
}

struct Sighting {
    std::size_t index;  // of the recording's image
    double seconds;     // on the reader's clock
};

// Maps the block as soon as HVReplay creates it and notes which recorded image every poll sees,
// until the player ends. Keeps the section open, so the last image can be inspected afterwards.
struct ReplayReader {
    win::ReadOnlyBlockView view;
    std::vector<Sighting> sightings;
    std::size_t polls = 0;
    std::size_t unknown = 0;  // snapshots that are no recorded image (a record caught half written)

    void watch(ChildProcess& player, const wchar_t* name, std::size_t size, const std::vector<Image>& images) {
        std::unordered_multimap<std::uint64_t, std::size_t> byHash;
        for (std::size_t i = 0; i < images.size(); ++i) byHash.emplace(images[i].hash, i);
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                view = win::ReadOnlyBlockView::open(name, size);
                return !view.missing();
            },
            20s, 1ms))
            << "HVReplay did not create the block";
        ASSERT_TRUE(view) << "cannot " << view.failedStep() << ": error " << view.errorCode();
        const auto start = Clock::now();
        Bytes snapshot(size);
        std::size_t last = 0;
        while (player.running()) {
            view.copyOut(0, snapshot.data(), size);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            ++polls;
            // Of equal images, the first not before the last one seen.
            const auto [from, to] = byHash.equal_range(hashOf(snapshot.data(), size));
            std::size_t found = images.size();
            for (auto it = from; it != to; ++it)
                if (it->second >= last && it->second < found) found = it->second;
            if (found == images.size()) {
                ++unknown;
            } else if (sightings.empty() || sightings.back().index != found) {
                sightings.push_back({found, seconds});
                last = found;
            }
            ::Sleep(1);
        }
    }
};

// Each image was seen no earlier than its time and before the next one was due (give or take
// tolerance), on a clock whose zero is the earliest sighting's.
void expectOnTime(const std::vector<Sighting>& sightings, const std::vector<Image>& images, double speed, double tolerance) {
    ASSERT_FALSE(sightings.empty());
    double zero = 1e300;
    for (const Sighting& s : sightings) zero = std::min(zero, s.seconds - static_cast<double>(images[s.index].micros) / 1e6 / speed);
    std::size_t late = 0;
    for (std::size_t i = 0; i < sightings.size(); ++i) {
        const Sighting& s = sightings[i];
        if (i > 0) {
            EXPECT_GT(s.index, sightings[i - 1].index) << "out of order";
        }
        if (s.index + 1 < images.size()) {
            const double due = static_cast<double>(images[s.index + 1].micros) / 1e6 / speed;
            if (s.seconds - zero > due + tolerance) ++late;
        }
    }
    EXPECT_EQ(late, 0u) << "images seen after the next one was due, of " << sightings.size();
}

class RecordReplay : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testsupport::makeTempDirectory(L"hv-replay"); }
    std::wstring path(const wchar_t* name) const { return dir_ + name; }

    struct Run {
        std::uint32_t exitCode;
        std::string output;
    };
    static Run replay(const std::wstring& arguments) {
        ChildProcess child = ChildProcess::start(program(L"HVReplay.exe"), arguments);
        EXPECT_TRUE(child.waitExit(120s));
        child.kill();
        return {child.exitCode(), child.output()};
    }
    std::wstring dir_;
};

Bytes smallRecording(const char* name, std::size_t size, int images, std::uint64_t stepMicros) {
    recording::Writer writer(name, static_cast<std::uint32_t>(size), 0);
    Bytes file;
    writer.begin(file);
    Bytes image(size, 0);
    for (int i = 0; i < images; ++i) {
        image[1] = static_cast<std::uint8_t>(i + 1);  // updateCount
        image[size - 1] = static_cast<std::uint8_t>(0x80 + i);
        writer.add(stepMicros * static_cast<std::uint64_t>(i), image, file);
    }
    writer.finish(stepMicros * static_cast<std::uint64_t>(images), file);
    return file;
}

TEST_F(RecordReplay, RecordsEveryChangeOfABlockWithItsTime) {
    win::UniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMovennaSize, L"Local\\HVMOVENNATelemetry"));
    ASSERT_TRUE(mapping);
    win::UniqueView view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, kMovennaSize));
    ASSERT_TRUE(view);
    auto* block = view.bytes();

    ChildProcess recorder = ChildProcess::start(program(L"HVInspect.exe"), L"movenna --record " + quoted(path(L"m.rec")) + L" --duration 2");
    ASSERT_TRUE(recorder.waitForLine("recording \"Local\\HVMOVENNATelemetry\"", 15s)) << recorder.output();
    std::this_thread::sleep_for(100ms);
    // Ten changes 60 ms apart: the count at 0 and a word at the far end.
    for (std::uint32_t i = 1; i <= 10; ++i) {
        std::memcpy(block, &i, 4);
        std::memcpy(block + kMovennaSize - 4, &i, 4);
        std::this_thread::sleep_for(60ms);
    }
    ASSERT_TRUE(recorder.waitExit(15s));
    EXPECT_EQ(recorder.exitCode(), 0u) << recorder.output();
    EXPECT_THAT(recorder.output(), HasSubstr("recorded 11 images over 2."));

    const Bytes file = readFile(path(L"m.rec"));
    const recording::Validation checked = recording::validate(file);
    ASSERT_TRUE(checked.ok) << checked.error.offset << ": " << checked.error.message;
    EXPECT_EQ(checked.summary.header.blockName, "Local\\HVMOVENNATelemetry");
    EXPECT_EQ(checked.summary.header.blockSize, kMovennaSize);
    ASSERT_EQ(checked.summary.imageCount, 11u);  // the zero block, then each change
    EXPECT_GE(checked.summary.endMicros, 2'000'000u);
    recording::Playback playback(file, checked.summary);
    Bytes image(kMovennaSize, 0);
    std::vector<std::uint64_t> times;
    for (std::uint32_t i = 0; i <= 10; ++i) {
        times.push_back(playback.nextMicros());
        playback.applyNext(image);
        Bytes expected(kMovennaSize, 0);
        if (i > 0) {
            std::memcpy(expected.data(), &i, 4);
            std::memcpy(expected.data() + kMovennaSize - 4, &i, 4);
        }
        EXPECT_EQ(image, expected) << "image " << i;
    }
    // 60 ms apart as written; a busy machine may stretch a sleep, hence the wide upper bound.
    for (std::size_t i = 2; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 50'000u) << i;
        EXPECT_LE(times[i] - times[i - 1], 200'000u) << i;
    }

    // A file that cannot be created: the path and the system's text, exit code 3.
    ChildProcess refused = ChildProcess::start(program(L"HVInspect.exe"), L"movenna --record " + quoted(path(L"no\\such\\m.rec")));
    ASSERT_TRUE(refused.waitExit(15s));
    EXPECT_EQ(refused.exitCode(), 3u) << refused.output();
    EXPECT_THAT(refused.output(), HasSubstr("cannot write"));
    EXPECT_THAT(refused.output(), HasSubstr("m.rec"));
}

TEST_F(RecordReplay, ThePlayerKeepsTheRecordedPaceAndSpeed) {
    const Bytes file = smallRecording("Local\\HVKestro", kKestroSize, 20, 80'000);  // 1.6 s
    writeFile(path(L"small.rec"), file);
    const recording::Validation checked = recording::validate(file);
    ASSERT_TRUE(checked.ok);
    const std::vector<Image> images = imagesOf(file, checked.summary);

    const auto start = Clock::now();
    ChildProcess player = ChildProcess::start(program(L"HVReplay.exe"), quoted(path(L"small.rec")) + L" --speed 4");
    ReplayReader reader;
    reader.watch(player, kKestroName, kKestroSize, images);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(player.exitCode(), 0u) << player.output();
    EXPECT_THAT(player.output(), HasSubstr("playing 20 images over 1.6 s into \"Local\\HVKestro\" at speed 4"));
    // At 4 times the pace each image stands for 20 ms: a reader polling every millisecond sees them all.
    ASSERT_EQ(reader.sightings.size(), images.size());
    expectOnTime(reader.sightings, images, 4, 0.015);
    EXPECT_GE(took, 0.4);
    EXPECT_LT(took, 3.0);
}

TEST_F(RecordReplay, AnExistingBlockGetsTheFirstImageWhole) {
    const win::UniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kKestroSize, kKestroName));
    ASSERT_TRUE(mapping);
    const win::UniqueView view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, kKestroSize));
    ASSERT_TRUE(view);
    std::memset(view.get(), 0xEE, kKestroSize);  // what an earlier writer left

    const Bytes file = smallRecording("Local\\HVKestro", kKestroSize, 3, 1000);
    writeFile(path(L"small.rec"), file);
    const Run run = replay(quoted(path(L"small.rec")));
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_THAT(run.output, HasSubstr("block \"Local\\HVKestro\" exists already; playing into it"));

    const recording::Validation checked = recording::validate(file);
    recording::Playback playback(file, checked.summary);
    Bytes last(kKestroSize, 0);
    while (!playback.done()) playback.applyNext(last);
    EXPECT_EQ(Bytes(view.bytes(), view.bytes() + kKestroSize), last);
}

TEST_F(RecordReplay, TheDemoRacePlaysBackImageByImageToTheBlockTheBridgeLeft) {
    const std::wstring race = testsupport::linuxPath(HV_RACE_RECORDING);
    const Bytes file = readFile(race);
    const recording::Validation checked = recording::validate(file);
    ASSERT_TRUE(checked.ok) << "recorded by record_race.sh? " << checked.error.offset << ": " << checked.error.message;
    ASSERT_EQ(checked.summary.header.blockName, "Local\\HVKestro");
    // The race samples every millisecond; the recorder keeps hundreds of changes a second.
    EXPECT_GT(checked.summary.imageCount, 10'000u);
    const std::vector<Image> images = imagesOf(file, checked.summary);

    ChildProcess player = ChildProcess::start(program(L"HVReplay.exe"), quoted(race));
    ReplayReader reader;
    reader.watch(player, kKestroName, kKestroSize, images);
    EXPECT_EQ(player.exitCode(), 0u) << player.output();
    ASSERT_FALSE(reader.sightings.empty());
    // The reader polls about every millisecond, so it misses some images, but a half-written one
    // is rare (a record's ranges are small) and most polls meet a recorded image.
    EXPECT_LT(reader.unknown * 20, reader.polls) << reader.unknown << " of " << reader.polls << " snapshots were no recorded image";
    EXPECT_GT(reader.sightings.size(), images.size() / 4) << "of " << images.size();
    EXPECT_EQ(reader.sightings.back().index, images.size() - 1) << "the last image stays until the recording's end";
    expectOnTime(reader.sightings, images, 1, 0.1);

    // The block as the inspector shows it is the one the bridge left at the end of the race.
    ChildProcess inspect = ChildProcess::start(program(L"HVInspect.exe"), L"--once --json");
    ASSERT_TRUE(inspect.waitExit(15s));
    std::ifstream finalJson(std::string(HV_RACE_RECORDING) + ".final.json");
    std::string expected(std::istreambuf_iterator<char>(finalJson), {});
    std::string seen = inspect.output();
    auto withoutCr = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    EXPECT_EQ(withoutCr(seen), withoutCr(expected));
}

TEST_F(RecordReplay, RefusesWhatItCannotPlayAndLeavesNoBlock) {
    const Bytes good = smallRecording("Local\\HVKestro", kKestroSize, 3, 1000);
    writeFile(path(L"cut.rec"), Bytes(good.begin(), good.end() - 6));
    Bytes flipped = good;
    flipped[good.size() - 9] ^= 0x10;  // the last range's byte, before the end record
    writeFile(path(L"flip.rec"), flipped);
    writeFile(path(L"other.rec"), smallRecording("Local\\Other", 64, 2, 1000));
    writeFile(path(L"size.rec"), smallRecording("Local\\HVKestro", 64, 2, 1000));
    writeFile(path(L"good.rec"), good);
    const std::size_t cutAt = recording::validate(Bytes(good.begin(), good.end() - 6)).error.offset;

    struct Case {
        const char* what;
        std::wstring arguments;
        std::uint32_t exitCode;
        std::string text;
    };
    const std::vector<Case> cases{
        {"truncated", quoted(path(L"cut.rec")), 7, "malformed recording at byte " + std::to_string(cutAt) + ": the file ends inside"},
        {"changed byte", quoted(path(L"flip.rec")), 7, "checksum mismatch"},
        {"unknown block", quoted(path(L"other.rec")), 7, "block \"Local\\Other\" of 64 bytes is not one HVReplay plays into"},
        {"known name, other size", quoted(path(L"size.rec")), 7, "of 64 bytes is not one"},
        {"missing file", quoted(path(L"none.rec")), 3, "none.rec: cannot be opened"},
        {"speed out of range", quoted(path(L"good.rec")) + L" --speed 0", 2, "--speed"},
        {"no file", L"", 2, "file is required"},
    };
    for (const Case& c : cases) {
        const Run run = replay(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.text)) << c.what;
        const win::UniqueHandle left(::OpenFileMappingW(FILE_MAP_READ, FALSE, kKestroName));
        EXPECT_FALSE(left) << c.what << ": the block was created";
    }

    // The name held by another kind of object: the block cannot be created.
    const win::UniqueHandle squatter(::CreateEventW(nullptr, TRUE, FALSE, kKestroName));
    ASSERT_TRUE(squatter);
    const Run run = replay(quoted(path(L"good.rec")));
    EXPECT_EQ(run.exitCode, 5u) << run.output;
    EXPECT_THAT(run.output, HasSubstr("block \"Local\\HVKestro\" cannot be created"));
}

}  // namespace
