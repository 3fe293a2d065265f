// include/hv/blocks.h, as the C compiler lays it out, against the products' own layouts: every
// field at the same offset with the same size, and no field of the header left unchecked.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "include/hv/blocks.h"
#include "plugin/publisher/TelemetryBlock.h"
#include "tests/mirror/BlocksLayoutC.h"

namespace {

// Compares two descriptions of the same shared memory records: the C header's, listed field by
// field in tables from the C side, and the C++ structs of the bridge and the plugin, listed in the
// tables below. expectSameLayout pairs the fields by name and compares offset and size, then the
// counts, so that a field known to one side only is also found. The last test adds what field
// tables cannot show: record sizes, and the block and file names in narrow and wide form.
struct Expected {
    const char* name;  // the header's field
    std::size_t offset, size;
};

// Takes offset and size from the product's struct and only the name by hand, since the header
// spells its fields differently. sizeof(type::member) needs no object because its operand is not
// evaluated.
#define HV_PRODUCT(type, member, cName) Expected{cName, offsetof(type, member), sizeof(type::member)}

// The order of entries does not matter, as they are looked up by name. A field added to the struct
// has to be added here by hand: nothing in this table notices it otherwise, though the record size
// check may.
const std::vector<Expected> kKestroCar = {
    HV_PRODUCT(bridge::CarEntry, driverPresent, "driver_present"),
    HV_PRODUCT(bridge::CarEntry, driverEntry, "driver_entry"),
    HV_PRODUCT(bridge::CarEntry, carDataPresent, "car_data_present"),
    HV_PRODUCT(bridge::CarEntry, carData, "car_data"),
    HV_PRODUCT(bridge::CarEntry, kind134Flag, "kind134_flag"),
    HV_PRODUCT(bridge::CarEntry, lapRecord, "lap_record"),
    HV_PRODUCT(bridge::CarEntry, lapCount, "lap_count"),
    HV_PRODUCT(bridge::CarEntry, lastLapTime, "last_lap_time"),
    HV_PRODUCT(bridge::CarEntry, bestLapTime, "best_lap_time"),
};

// Nested records such as cars are one entry with their total size. The inside of a car is covered
// by kKestroCar, so both tables are needed.
const std::vector<Expected> kKestro = {
    HV_PRODUCT(bridge::BridgeBlock, createdFlag, "created_flag"),
    HV_PRODUCT(bridge::BridgeBlock, updateCount, "update_count"),
    HV_PRODUCT(bridge::BridgeBlock, gamePaused, "game_paused"),
    HV_PRODUCT(bridge::BridgeBlock, kind0Data, "kind0_data"),
    HV_PRODUCT(bridge::BridgeBlock, kind64Data, "kind64_data"),
    HV_PRODUCT(bridge::BridgeBlock, kind1Data, "kind1_data"),
    HV_PRODUCT(bridge::BridgeBlock, kind2Data, "kind2_data"),
    HV_PRODUCT(bridge::BridgeBlock, kind3Data, "kind3_data"),
    HV_PRODUCT(bridge::BridgeBlock, kind4Data, "kind4_data"),
    HV_PRODUCT(bridge::BridgeBlock, kind5Data, "kind5_data"),
    HV_PRODUCT(bridge::BridgeBlock, driverInCar, "driver_in_car"),
    HV_PRODUCT(bridge::BridgeBlock, weekendInfo, "weekend_info"),
    HV_PRODUCT(bridge::BridgeBlock, carSetup, "car_setup"),
    HV_PRODUCT(bridge::BridgeBlock, pitStop, "pit_stop"),
    HV_PRODUCT(bridge::BridgeBlock, sessionInfo, "session_info"),
    HV_PRODUCT(bridge::BridgeBlock, kind137Data, "kind137_data"),
    HV_PRODUCT(bridge::BridgeBlock, cars, "cars"),
    HV_PRODUCT(bridge::BridgeBlock, playerIndex, "player_index"),
    HV_PRODUCT(bridge::BridgeBlock, localAccelG, "local_accel_g"),
    HV_PRODUCT(bridge::BridgeBlock, speed, "speed"),
    HV_PRODUCT(bridge::BridgeBlock, sampleAge, "sample_age"),
    HV_PRODUCT(bridge::BridgeBlock, sampledValue, "sampled_value"),
    HV_PRODUCT(bridge::BridgeBlock, sampledVector, "sampled_vector"),
    HV_PRODUCT(bridge::BridgeBlock, sampledVectorLength, "sampled_vector_length"),
    HV_PRODUCT(bridge::BridgeBlock, sampledRate, "sampled_rate"),
    HV_PRODUCT(bridge::BridgeBlock, sampledYaw, "sampled_yaw"),
    HV_PRODUCT(bridge::BridgeBlock, sampledRoll, "sampled_roll"),
    HV_PRODUCT(bridge::BridgeBlock, sampledPitch, "sampled_pitch"),
    HV_PRODUCT(bridge::BridgeBlock, sampledRateLocal, "sampled_rate_local"),
};

// An array such as hubWordsA is also one entry, so its length is checked through its size, but its
// element type is not compared.
const std::vector<Expected> kMovennaWheel = {
    HV_PRODUCT(plugin::WheelSlot, slotNumber, "slot_number"),
    HV_PRODUCT(plugin::WheelSlot, hubWordsA, "hub_words_a"),
    HV_PRODUCT(plugin::WheelSlot, hubWordB336, "hub_word_b336"),
    HV_PRODUCT(plugin::WheelSlot, hubWordB356, "hub_word_b356"),
    HV_PRODUCT(plugin::WheelSlot, hubWordB436, "hub_word_b436"),
    HV_PRODUCT(plugin::WheelSlot, planarLength, "planar_length"),
    HV_PRODUCT(plugin::WheelSlot, reserved, "reserved"),
};

// Reserved stretches are listed like other fields, because the C table's entries need a
// counterpart and the counts must agree.
const std::vector<Expected> kMovenna = {
    HV_PRODUCT(plugin::TelemetryBlock, updateCount, "update_count"),
    HV_PRODUCT(plugin::TelemetryBlock, vehicleActive, "vehicle_active"),
    HV_PRODUCT(plugin::TelemetryBlock, controllerWord88, "controller_word88"),
    HV_PRODUCT(plugin::TelemetryBlock, controllerWord96, "controller_word96"),
    HV_PRODUCT(plugin::TelemetryBlock, bodyValueWords, "body_value_words"),
    HV_PRODUCT(plugin::TelemetryBlock, controllerWord92, "controller_word92"),
    HV_PRODUCT(plugin::TelemetryBlock, bodyVectorLength, "body_vector_length"),
    HV_PRODUCT(plugin::TelemetryBlock, engineWord4, "engine_word4"),
    HV_PRODUCT(plugin::TelemetryBlock, engineWord12, "engine_word12"),
    HV_PRODUCT(plugin::TelemetryBlock, commonWord4, "common_word4"),
    HV_PRODUCT(plugin::TelemetryBlock, controllerWord84, "controller_word84"),
    HV_PRODUCT(plugin::TelemetryBlock, transmissionWord4, "transmission_word4"),
    HV_PRODUCT(plugin::TelemetryBlock, setupWord48, "setup_word48"),
    HV_PRODUCT(plugin::TelemetryBlock, setupSourceWord, "setup_source_word"),
    HV_PRODUCT(plugin::TelemetryBlock, angle12Degrees, "angle12_degrees"),
    HV_PRODUCT(plugin::TelemetryBlock, angle20Degrees, "angle20_degrees"),
    HV_PRODUCT(plugin::TelemetryBlock, angle16Degrees, "angle16_degrees"),
    HV_PRODUCT(plugin::TelemetryBlock, bodyValue48, "body_value48"),
    HV_PRODUCT(plugin::TelemetryBlock, bodyValue60, "body_value60"),
    HV_PRODUCT(plugin::TelemetryBlock, bodyValue64, "body_value64"),
    HV_PRODUCT(plugin::TelemetryBlock, bodyWord68, "body_word68"),
    HV_PRODUCT(plugin::TelemetryBlock, engineState2, "engine_state2"),
    HV_PRODUCT(plugin::TelemetryBlock, engineState1, "engine_state1"),
    HV_PRODUCT(plugin::TelemetryBlock, engineState0, "engine_state0"),
    HV_PRODUCT(plugin::TelemetryBlock, variantFlag, "variant_flag"),
    HV_PRODUCT(plugin::TelemetryBlock, dashBFlags0, "dash_b_flags0"),
    HV_PRODUCT(plugin::TelemetryBlock, dashBWord4, "dash_b_word4"),
    HV_PRODUCT(plugin::TelemetryBlock, dashBFlags8, "dash_b_flags8"),
    HV_PRODUCT(plugin::TelemetryBlock, dashBWord12, "dash_b_word12"),
    HV_PRODUCT(plugin::TelemetryBlock, dashBFlags16, "dash_b_flags16"),
    HV_PRODUCT(plugin::TelemetryBlock, dashBWord20, "dash_b_word20"),
    HV_PRODUCT(plugin::TelemetryBlock, dashCFlags1, "dash_c_flags1"),
    HV_PRODUCT(plugin::TelemetryBlock, dashCWords8, "dash_c_words8"),
    HV_PRODUCT(plugin::TelemetryBlock, engineWords28, "engine_words28"),
    HV_PRODUCT(plugin::TelemetryBlock, engineWords52, "engine_words52"),
    HV_PRODUCT(plugin::TelemetryBlock, dashAWords0, "dash_a_words0"),
    HV_PRODUCT(plugin::TelemetryBlock, dashAFlags52, "dash_a_flags52"),
    HV_PRODUCT(plugin::TelemetryBlock, dashAWords56, "dash_a_words56"),
    HV_PRODUCT(plugin::TelemetryBlock, dashAFlags72, "dash_a_flags72"),
    HV_PRODUCT(plugin::TelemetryBlock, dashAWord80, "dash_a_word80"),
    HV_PRODUCT(plugin::TelemetryBlock, dashAWord84, "dash_a_word84"),
    HV_PRODUCT(plugin::TelemetryBlock, reserved336, "reserved336"),
    HV_PRODUCT(plugin::TelemetryBlock, wheels, "wheels"),
};

// Walks the C table up to the entry whose name is null and looks up each name in the product's
// list. Failures carry the record and field name, since four pairs of tables pass through here.
void expectSameLayout(const hv_field_layout* cFields, const std::vector<Expected>& product, const char* record) {
    std::size_t cCount = 0;
    for (const hv_field_layout* field = cFields; field->name != nullptr; ++field) {
        ++cCount;
        // Wrapping one side in std::string compares the characters; two const char* would compare
        // addresses, which differ between the C and C++ sources.
        const auto match = std::find_if(product.begin(), product.end(),
                                        [&](const Expected& e) { return std::string{e.name} == field->name; });
        // Guards the use of match below. ASSERT returns from this function only, which must
        // therefore be void, and the calls for the other records still run.
        ASSERT_NE(match, product.end()) << record << "." << field->name << " has no counterpart in the product's layout";
        EXPECT_EQ(field->offset, match->offset) << record << "." << field->name;
        EXPECT_EQ(field->size, match->size) << record << "." << field->name;
    }
    // The loop finds header fields the product lacks, and this finds the reverse. If the header
    // had 8 of the 9 car fields, the 8 would match and only 8 against 9 would fail.
    EXPECT_EQ(cCount, product.size()) << record << ": a product field is missing from the header";
}

// The car and wheel records are compared on their own, because the block tables see them only as
// whole arrays.
TEST(BlocksHeader, EveryFieldSitsWhereTheProductsPutIt) {
    expectSameLayout(hv_c_kestro_car_fields, kKestroCar, "hv_kestro_car");
    expectSameLayout(hv_c_kestro_fields, kKestro, "hv_kestro_block");
    expectSameLayout(hv_c_movenna_wheel_fields, kMovennaWheel, "hv_movenna_wheel");
    expectSameLayout(hv_c_movenna_fields, kMovenna, "hv_movenna_block");
}

// Offsets and field sizes can agree while padding at the end of a record differs, which would
// shift later entries in an array of cars or wheels. The total sizes catch that.
TEST(BlocksHeader, RecordSizesAgreeInCAndCxx) {
    // The three arrays share one order: Kestro block, Kestro car, Movenna block, Movenna wheel.
    // hv_c_sizes has to follow it, since the loop pairs them by index.
    const std::size_t product[4] = {sizeof(bridge::BridgeBlock), sizeof(bridge::CarEntry), sizeof(plugin::TelemetryBlock),
                                    sizeof(plugin::WheelSlot)};
    // The header's structs as this C++ file compiles them, next to hv_c_sizes from the C side, so
    // a packing setting that takes effect in only one language shows up.
    const std::size_t cxx[4] = {sizeof(hv_kestro_block), sizeof(hv_kestro_car), sizeof(hv_movenna_block),
                                sizeof(hv_movenna_wheel)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(hv_c_sizes[i], product[i]) << "record " << i;
        EXPECT_EQ(cxx[i], product[i]) << "record " << i;
    }
    EXPECT_EQ(HV_KESTRO_BLOCK_SIZE, bridge::kBridgeBlockSize);
    EXPECT_EQ(HV_MOVENNA_BLOCK_SIZE, plugin::kTelemetryBlockSize);
    // The header gives the name without the "Local\" prefix, which on Windows puts an object in
    // the session's own namespace. The mirror file takes the bare name, as the checks further down
    // show.
    EXPECT_EQ(std::string{"Local\\"} + HV_KESTRO_BLOCK_NAME, bridge::kBridgeBlockName);
    EXPECT_EQ(std::string{"Local\\"} + HV_MOVENNA_BLOCK_NAME, plugin::kTelemetryBlockName);
    EXPECT_EQ(HV_KESTRO_BLOCK_NAME, bridge::kBridgeMirrorFileName);
    EXPECT_EQ(HV_MOVENNA_BLOCK_NAME, plugin::kTelemetryMirrorFileName);
    // Placing L"" before the macro joins the two literals into one wide literal. This compiles
    // only while the macro is a plain string literal and not a variable.
    EXPECT_EQ(std::wstring{L"Local\\"} + L"" HV_KESTRO_BLOCK_NAME, bridge::kBridgeBlockNameWide);
    EXPECT_EQ(std::wstring{L"Local\\"} + L"" HV_MOVENNA_BLOCK_NAME, plugin::kTelemetryBlockNameWide);
}

}  // namespace
