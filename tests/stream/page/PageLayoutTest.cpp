// The stream page's table of offsets (tools/stream/page/index.html, the JSON in its "hv-layout"
// script) against the layouts the bridge and the plug-in write: every field the page reads at
// the right offset with the right type, and no field of the table left unchecked. The Movenna
// fields also carry the names the inspector gives the words at those offsets.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "bridge/core/BridgeBlock.h"
#include "plugin/publisher/TelemetryBlock.h"
#include "tools/inspector/core/MovennaView.h"

namespace {

using Json = nlohmann::json;

// What one table entry must say: the offset counts from the start of the record the table
// describes, the block itself or one car within it, and the type is a tag as the page's JSON
// spells it.
struct Field {
    std::size_t offset;
    std::string type;
    std::size_t size;  // bytes the page reads
};
using Fields = std::map<std::string, Field>;

// Gives 0 for "text", whose length the table states itself, and for an unknown tag, which then
// fails the comparison of sizes as well as that of types.
std::size_t typeSize(const std::string& type) {
    if (type == "u8") return 1;
    if (type == "u32" || type == "i32" || type == "f32") return 4;
    if (type == "f64") return 8;
    return 0;
}

// Offsets come from the compiler's own layout of the struct, so moving a member moves the expected
// value with it.
#define HV_AT(type, member) offsetof(type, member)

using bridge::BridgeBlock;
using bridge::CarEntry;
using plugin::TelemetryBlock;

// Offsets follow the struct by themselves, but the type tags and number sizes are written by hand:
// a member that changes type must be changed here too. A value inside a larger member adds its
// place there to the member's offset, as atTrack adds kAtTrack to weekendInfo.
const Fields kKestro = {
    {"updateCount", {HV_AT(BridgeBlock, updateCount), "u32", 4}},
    {"gamePaused", {HV_AT(BridgeBlock, gamePaused), "u8", 1}},
    {"driverInCar", {HV_AT(BridgeBlock, driverInCar), "u8", 1}},
    {"atTrack", {HV_AT(BridgeBlock, weekendInfo) + bridge::weekend::kAtTrack, "u8", 1}},
    {"track", {HV_AT(BridgeBlock, weekendInfo) + bridge::weekend::kTrack, "text", bridge::weekend::kTrackSize}},
    {"sessionNum", {HV_AT(BridgeBlock, sessionInfo) + bridge::session::kNum, "i32", 4}},
    {"sessionState", {HV_AT(BridgeBlock, sessionInfo) + bridge::session::kState, "i32", 4}},
    {"playerIndex", {HV_AT(BridgeBlock, playerIndex), "u32", 4}},
    // The car's own axes: x forward, y to the side.
    {"accelLongitudinalG", {HV_AT(BridgeBlock, localAccelG) + 0, "f32", 4}},
    {"accelLateralG", {HV_AT(BridgeBlock, localAccelG) + 4, "f32", 4}},
    {"speed", {HV_AT(BridgeBlock, speed), "f32", 4}},
};

// Counted from the start of one CarEntry, not of the block: a field of car i lies at the cars'
// offset + i * stride + the offset given here.
const Fields kKestroCar = {
    {"driverPresent", {HV_AT(CarEntry, driverPresent), "u8", 1}},
    {"name", {HV_AT(CarEntry, driverEntry) + bridge::driver::kName, "text", bridge::driver::kNameSize}},
    {"carDataPresent", {HV_AT(CarEntry, carDataPresent), "u8", 1}},
    // The time of the car's latest crossing of the line, from its latest lap event.
    {"crossingTime", {HV_AT(CarEntry, lapRecord) + bridge::lap::kTime, "f64", 8}},
    {"lapCount", {HV_AT(CarEntry, lapCount), "u32", 4}},
    {"lastLapTime", {HV_AT(CarEntry, lastLapTime), "f64", 8}},
    {"bestLapTime", {HV_AT(CarEntry, bestLapTime), "f64", 8}},
};

// Words the plug-in copies as the host gave them: the page reads them as the inspector does.
const Fields kMovenna = {
    {"updateCount", {HV_AT(TelemetryBlock, updateCount), "u32", 4}},
    {"vehicleActive", {HV_AT(TelemetryBlock, vehicleActive), "i32", 4}},
    {"speed", {HV_AT(TelemetryBlock, bodyVectorLength), "f32", 4}},
    {"rpm", {HV_AT(TelemetryBlock, engineWord4), "f32", 4}},
    {"sessionTime", {HV_AT(TelemetryBlock, commonWord4), "f32", 4}},
    {"gear", {HV_AT(TelemetryBlock, transmissionWord4), "i32", 4}},
    {"accelLongitudinal", {HV_AT(TelemetryBlock, bodyValue48), "f32", 4}},
    {"accelLateral", {HV_AT(TelemetryBlock, bodyValue60), "f32", 4}},
    {"engineRunning", {HV_AT(TelemetryBlock, engineState2), "i32", 4}},
    {"variantFlag", {HV_AT(TelemetryBlock, variantFlag), "i32", 4}},
    {"pitLimiter", {HV_AT(TelemetryBlock, dashCFlags1), "i32", 4}},
    {"fuel", {HV_AT(TelemetryBlock, engineWords52), "f32", 4}},
};

// Returns a value, so it can use EXPECT but not ASSERT, which needs a void function. A page that
// can't be read gives empty text and so an empty object; the callers' at() then throws, which
// fails the test.
Json pageLayout() {
    std::ifstream in(HV_STREAM_PAGE, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << HV_STREAM_PAGE;
    std::stringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    // Matched byte for byte: another order of attributes or one more space in the page's tag
    // counts as no table.
    const std::string open = R"(<script type="application/json" id="hv-layout">)";
    const std::size_t begin = page.find(open);
    EXPECT_NE(begin, std::string::npos) << "no layout table in the page";
    if (begin == std::string::npos) return Json::object();
    // Searched from the opening tag on, so the end of an earlier script is not taken for this
    // one's.
    const std::size_t end = page.find("</script>", begin);
    // Takes what lies between the tags. The opening tag is 47 characters long, so with begin 100
    // and end 400 the JSON starts at 147 and runs for 253.
    return Json::parse(page.substr(begin + open.size(), end - begin - open.size()));
}

// Every field of the table as expected, and the same set of names on both sides.
void expectFields(const Json& table, const Fields& expected, std::size_t room, const std::string& where) {
    // Names met in the page, held against the expected ones after the loop: the loop alone would
    // not notice a field that the page lacks.
    std::set<std::string> seen;
    for (const auto& [name, field] : table.items()) {
        seen.insert(name);
        const auto wanted = expected.find(name);
        // Reported without ending the test, so one run shows all the differences; the rest of the
        // loop needs an expected entry and is skipped.
        if (wanted == expected.end()) {
            ADD_FAILURE() << where << "." << name << ": the page reads a field this test does not check";
            continue;
        }
        const std::string type = field.at("type").get<std::string>();
        const std::size_t offset = field.at("offset").get<std::size_t>();
        // A text field must carry its own "size", or at() throws; for a number the size follows
        // from the type.
        const std::size_t size = type == "text" ? field.at("size").get<std::size_t>() : typeSize(type);
        EXPECT_EQ(offset, wanted->second.offset) << where << "." << name << ": offset";
        EXPECT_EQ(type, wanted->second.type) << where << "." << name << ": type";
        EXPECT_EQ(size, wanted->second.size) << where << "." << name << ": size";
        // A field may end exactly at the record's end: an f64 at room - 8 passes, at room - 7 it
        // fails.
        EXPECT_LE(offset + size, room) << where << "." << name << ": reaches past its record";
    }
    for (const auto& [name, field] : expected) EXPECT_TRUE(seen.contains(name)) << where << "." << name << ": missing from the page";
}

TEST(StreamPageLayout, KestroFieldsAndCarsMatchTheBridgeBlock) {
    const Json layout = pageLayout();
    const Json& block = layout.at("Local\\HVKestro");
    // Ties the key used above to the name the bridge's code declares, so a rename on one side
    // alone fails.
    EXPECT_EQ(std::string{bridge::kBridgeBlockName}, "Local\\HVKestro");
    EXPECT_EQ(block.at("size").get<std::size_t>(), sizeof(BridgeBlock));
    expectFields(block.at("fields"), kKestro, sizeof(BridgeBlock), "kestro");
    const Json& cars = block.at("cars");
    EXPECT_EQ(cars.at("offset").get<std::size_t>(), offsetof(BridgeBlock, cars));
    // The stride is the whole sizeof, padding included; a sum of the members' sizes could fall
    // short and shift each car after the first.
    EXPECT_EQ(cars.at("stride").get<std::size_t>(), sizeof(CarEntry));
    EXPECT_EQ(cars.at("count").get<std::size_t>(), bridge::kCarCount);
    expectFields(cars.at("fields"), kKestroCar, sizeof(CarEntry), "kestro car");
}

// Checks the table against the struct first, then looks up each offset in the inspector's list, so
// the page, the plug-in and the inspector must agree on a field.
TEST(StreamPageLayout, MovennaFieldsMatchThePluginBlockAndTheInspectorsNames) {
    const Json layout = pageLayout();
    const Json& block = layout.at("Local\\HVMOVENNATelemetry");
    EXPECT_EQ(std::string{inspector::kMovennaBlockName}, "Local\\HVMOVENNATelemetry");
    EXPECT_EQ(block.at("size").get<std::size_t>(), sizeof(TelemetryBlock));
    EXPECT_FALSE(block.contains("cars"));
    expectFields(block.at("fields"), kMovenna, sizeof(TelemetryBlock), "movenna");
    for (const auto& [name, field] : block.at("fields").items()) {
        const std::size_t offset = field.at("offset").get<std::size_t>();
        // The inspector's list is indexed by four-byte word, so offset 48 is entry 12. The check
        // must be an ASSERT: it ends the test before the next line could index past the list.
        ASSERT_LT(offset / 4, inspector::movennaFields().size()) << name;
        EXPECT_EQ(std::string{inspector::movennaFields()[offset / 4].name}, name) << "the inspector's name for offset " << offset;
    }
}

// The other tests look blocks up by key and would pass over an extra one; comparing the whole set
// fails on a block added as well as on one missing.
TEST(StreamPageLayout, OnlyTheTwoKnownBlocks) {
    const Json layout = pageLayout();
    std::set<std::string> names;
    for (const auto& [name, block] : layout.items()) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"Local\\HVKestro", "Local\\HVMOVENNATelemetry"}));
}

}  // namespace
