/* The two telemetry blocks as plain C structs, for native readers of the mirror files
 * (HV_SHM_DIR/HVKestro and HV_SHM_DIR/HVMOVENNATelemetry) and of the named sections.
 * Little-endian, no padding; every offset below is checked at compile time, in C and in C++.
 * A reader tells a live block from a stale one by update_count moving. */
#ifndef HV_BLOCKS_H
#define HV_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* C++ has static_assert as a keyword, so no header is needed for it; the same checks below then
   serve both languages. */
#define HV_STATIC_ASSERT(condition, message) static_assert(condition, message)
extern "C" {
#else
/* C11 has _Static_assert as a keyword, while static_assert in C before C23 is only a macro from
   assert.h, which this header does not include. */
#define HV_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* The bare name is the part shared by both places: the file name under HV_SHM_DIR, and the section
   name once "Local\" is put in front. */
#define HV_KESTRO_BLOCK_NAME "HVKestro"
/* 1925 bytes before the car table, 48 entries of 199 bytes (9552), then 84 bytes after it: 1925 +
   9552 + 84 = 11561. BlockMirror takes an existing file only at exactly its block's size, so a
   changed size also makes it refuse older files. */
#define HV_KESTRO_BLOCK_SIZE 11561
/* Valid car indexes are 0 to 47. One more car would move player_index and all that follows it by
   199 bytes. */
#define HV_KESTRO_CAR_COUNT 48
#define HV_MOVENNA_BLOCK_NAME "HVMOVENNATelemetry"
/* 452 bytes up to the wheels plus four slots of 140: 452 + 560 = 1012. */
#define HV_MOVENNA_BLOCK_SIZE 1012

#pragma pack(push, 1)

/* "Local\HVKestro": one entry per car index. */
typedef struct hv_kestro_car {
    uint8_t driver_present;   /* 1 once a driver entry was stored */
    /* The name has 96 bytes at most, so bound the read by that as well as by the first zero. It
       starts at byte 17 of the entry: for car 2 that is 1925 + 2 * 199 + 17 = 2340 in the block. */
    uint8_t driver_entry[112]; /* name: bytes 16 to 111, zero-padded */
    uint8_t car_data_present;
    uint8_t car_data[44];
    uint8_t kind134_flag;
    uint8_t lap_record[20];
    /* At the odd offset 179, and entries are 199 bytes apart, so its alignment changes from car to
       car. Read it through the packed struct or with memcpy; a plain uint32_t pointer to it
       promises an alignment it does not have. */
    uint32_t lap_count;
    double last_lap_time; /* seconds */
    double best_lap_time; /* seconds; 0 while there is none */
} hv_kestro_car;

/* Order and sizes are a contract with readers already built: a field added in the middle shifts
   everything behind it, and such readers would go on loading the old offsets without any error. */
typedef struct hv_kestro_block {
    uint8_t created_flag;
    /* Compare it for being different, not for being greater: an unsigned 32-bit count goes from
       4294967295 back to 0. */
    uint32_t update_count;
    uint8_t game_paused;
    /* The byte arrays have no inner layout in C. A multi-byte value inside one has to be copied
       out with memcpy, since its position need not be aligned. */
    uint8_t kind0_data[20];
    uint8_t kind64_data[25];
    uint8_t kind1_data[76];
    uint8_t kind2_data[64];
    uint8_t kind3_data[64];
    uint8_t kind4_data[12];
    uint8_t kind5_data[20];
    uint8_t driver_in_car;
    /* In block offsets the track name runs from 289 to 356, 68 bytes in all. */
    uint8_t weekend_info[165]; /* track name: bytes 1 to 68, zero-padded */
    uint8_t car_setup[196];
    uint8_t pit_stop[40];
    uint8_t session_info[32];
    uint8_t kind137_data[1204];
    /* Car i starts at 1925 + 199 * i. The last one, 47, starts at 11278 and ends at 11477, where
       player_index begins. */
    hv_kestro_car cars[HV_KESTRO_CAR_COUNT];
    /* Test it against HV_KESTRO_CAR_COUNT before indexing cars; as it is unsigned, the one test
       "less than 48" also turns away 0xFFFFFFFF. */
    uint32_t player_index; /* 0xFFFFFFFF: no player car */
    float local_accel_g[3];
    float speed;
    double sample_age;
    float sampled_value;
    float sampled_vector[3];
    float sampled_vector_length;
    float sampled_rate[3];
    float sampled_yaw;
    float sampled_roll;
    float sampled_pitch;
    float sampled_rate_local[3];
} hv_kestro_block;

/* "Local\HVMOVENNATelemetry": every field 32 bits; words carry the host's bits unchanged. */
typedef struct hv_movenna_wheel {
    int32_t slot_number;
    /* Where a word holds a float, copy its bits into one with memcpy. A cast converts the number
       instead: 0x3F800000 would become 1065353216.0, not 1.0. */
    uint32_t hub_words_a[5];
    uint32_t hub_word_b336;
    uint32_t hub_word_b356;
    uint32_t hub_word_b436;
    float planar_length;
    /* Fills the slot from byte 40 to 140. A field can be taken out of it without moving the next
       wheel, as long as the array shrinks by the same number of bytes. */
    uint8_t reserved[100];
} hv_movenna_wheel;

/* With 32-bit fields and reserves that are multiples of four, every offset here is a multiple of
   four, so packing changes nothing in this block, unlike in the Kestro one. */
typedef struct hv_movenna_block {
    uint32_t update_count;
    int32_t vehicle_active;
    /* The number in such a name is not the offset in this block: controller_word88 lies at 8. */
    uint32_t controller_word88;
    uint32_t controller_word96;
    uint32_t body_value_words[3];
    uint32_t controller_word92;
    float body_vector_length;
    uint32_t engine_word4;
    uint32_t engine_word12;
    uint32_t common_word4;
    uint32_t controller_word84;
    uint32_t transmission_word4;
    uint32_t setup_word48;
    uint32_t setup_source_word;
    /* The order is 12, 20, 16, at offsets 64, 68 and 72. Sorting the three by name would swap the
       last two for every reader. */
    float angle12_degrees;
    float angle20_degrees;
    float angle16_degrees;
    float body_value48;
    float body_value60;
    float body_value64;
    uint32_t body_word68;
    /* The states are stored downwards: 2 at 92, 1 at 96, 0 at 100. */
    int32_t engine_state2;
    int32_t engine_state1;
    int32_t engine_state0;
    int32_t variant_flag;
    /* Each flag takes a whole int32, so element k lies at 108 + 4 * k and dash_b_word4 follows at
       120. */
    int32_t dash_b_flags0[3];
    uint32_t dash_b_word4;
    int32_t dash_b_flags8[2];
    uint32_t dash_b_word12;
    int32_t dash_b_flags16[4];
    uint32_t dash_b_word20;
    int32_t dash_c_flags1[5];
    uint32_t dash_c_words8[4];
    uint32_t engine_words28[4];
    uint32_t engine_words52[4];
    uint32_t dash_a_words0[13];
    int32_t dash_a_flags52[3];
    uint32_t dash_a_words56[4];
    int32_t dash_a_flags72[6];
    uint32_t dash_a_word80;
    uint32_t dash_a_word84;
    /* Here the number is the offset: 336 + 116 = 452 keeps the wheels in place while fields are
       added before them. */
    uint8_t reserved336[116];
    /* Wheel i starts at 452 + 140 * i, so planar_length of wheel 2 is at 452 + 280 + 36 = 768. */
    hv_movenna_wheel wheels[4];
} hv_movenna_block;

#pragma pack(pop)

/* Fails if the packing is lost: with natural alignment lap_count would move to 180 and the entry
   would grow to 200 bytes. */
HV_STATIC_ASSERT(sizeof(hv_kestro_car) == 199, "car entry size");
HV_STATIC_ASSERT(offsetof(hv_kestro_car, driver_entry) == 1, "driver_entry");
HV_STATIC_ASSERT(offsetof(hv_kestro_car, car_data_present) == 113, "car_data_present");
HV_STATIC_ASSERT(offsetof(hv_kestro_car, car_data) == 114, "car_data");
HV_STATIC_ASSERT(offsetof(hv_kestro_car, kind134_flag) == 158, "kind134_flag");
HV_STATIC_ASSERT(offsetof(hv_kestro_car, lap_record) == 159, "lap_record");
HV_STATIC_ASSERT(offsetof(hv_kestro_car, lap_count) == 179, "lap_count");
HV_STATIC_ASSERT(offsetof(hv_kestro_car, last_lap_time) == 183, "last_lap_time");
HV_STATIC_ASSERT(offsetof(hv_kestro_car, best_lap_time) == 191, "best_lap_time");

/* The size alone would not show two fields of equal size changing places, such as kind2_data and
   kind3_data; the offset checks do. Neither sees a type replaced by another of the same width. */
HV_STATIC_ASSERT(sizeof(hv_kestro_block) == HV_KESTRO_BLOCK_SIZE, "kestro block size");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, update_count) == 1, "update_count");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, game_paused) == 5, "game_paused");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, kind0_data) == 6, "kind0_data");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, kind64_data) == 26, "kind64_data");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, kind1_data) == 51, "kind1_data");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, kind2_data) == 127, "kind2_data");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, kind3_data) == 191, "kind3_data");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, kind4_data) == 255, "kind4_data");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, kind5_data) == 267, "kind5_data");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, driver_in_car) == 287, "driver_in_car");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, weekend_info) == 288, "weekend_info");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, car_setup) == 453, "car_setup");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, pit_stop) == 649, "pit_stop");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, session_info) == 689, "session_info");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, kind137_data) == 721, "kind137_data");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, cars) == 1925, "cars");
/* The first check behind the car table, so it catches a change of the entry size or of the car
   count. */
HV_STATIC_ASSERT(offsetof(hv_kestro_block, player_index) == 11477, "player_index");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, local_accel_g) == 11481, "local_accel_g");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, speed) == 11493, "speed");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, sample_age) == 11497, "sample_age");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, sampled_value) == 11505, "sampled_value");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, sampled_vector) == 11509, "sampled_vector");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, sampled_vector_length) == 11521, "sampled_vector_length");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, sampled_rate) == 11525, "sampled_rate");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, sampled_yaw) == 11537, "sampled_yaw");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, sampled_roll) == 11541, "sampled_roll");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, sampled_pitch) == 11545, "sampled_pitch");
HV_STATIC_ASSERT(offsetof(hv_kestro_block, sampled_rate_local) == 11549, "sampled_rate_local");

HV_STATIC_ASSERT(sizeof(hv_movenna_wheel) == 140, "wheel slot size");
HV_STATIC_ASSERT(offsetof(hv_movenna_wheel, hub_words_a) == 4, "hub_words_a");
HV_STATIC_ASSERT(offsetof(hv_movenna_wheel, hub_word_b336) == 24, "hub_word_b336");
HV_STATIC_ASSERT(offsetof(hv_movenna_wheel, hub_word_b356) == 28, "hub_word_b356");
HV_STATIC_ASSERT(offsetof(hv_movenna_wheel, hub_word_b436) == 32, "hub_word_b436");
HV_STATIC_ASSERT(offsetof(hv_movenna_wheel, planar_length) == 36, "planar_length");
HV_STATIC_ASSERT(offsetof(hv_movenna_wheel, reserved) == 40, "wheel reserved");

HV_STATIC_ASSERT(sizeof(hv_movenna_block) == HV_MOVENNA_BLOCK_SIZE, "movenna block size");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, vehicle_active) == 4, "vehicle_active");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, controller_word88) == 8, "controller_word88");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, controller_word96) == 12, "controller_word96");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, body_value_words) == 16, "body_value_words");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, controller_word92) == 28, "controller_word92");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, body_vector_length) == 32, "body_vector_length");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, engine_word4) == 36, "engine_word4");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, engine_word12) == 40, "engine_word12");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, common_word4) == 44, "common_word4");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, controller_word84) == 48, "controller_word84");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, transmission_word4) == 52, "transmission_word4");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, setup_word48) == 56, "setup_word48");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, setup_source_word) == 60, "setup_source_word");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, angle12_degrees) == 64, "angle12_degrees");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, angle20_degrees) == 68, "angle20_degrees");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, angle16_degrees) == 72, "angle16_degrees");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, body_value48) == 76, "body_value48");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, body_value60) == 80, "body_value60");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, body_value64) == 84, "body_value64");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, body_word68) == 88, "body_word68");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, engine_state2) == 92, "engine_state2");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, engine_state1) == 96, "engine_state1");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, engine_state0) == 100, "engine_state0");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, variant_flag) == 104, "variant_flag");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_b_flags0) == 108, "dash_b_flags0");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_b_word4) == 120, "dash_b_word4");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_b_flags8) == 124, "dash_b_flags8");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_b_word12) == 132, "dash_b_word12");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_b_flags16) == 136, "dash_b_flags16");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_b_word20) == 152, "dash_b_word20");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_c_flags1) == 156, "dash_c_flags1");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_c_words8) == 176, "dash_c_words8");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, engine_words28) == 192, "engine_words28");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, engine_words52) == 208, "engine_words52");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_a_words0) == 224, "dash_a_words0");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_a_flags52) == 276, "dash_a_flags52");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_a_words56) == 288, "dash_a_words56");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_a_flags72) == 304, "dash_a_flags72");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_a_word80) == 328, "dash_a_word80");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, dash_a_word84) == 332, "dash_a_word84");
HV_STATIC_ASSERT(offsetof(hv_movenna_block, reserved336) == 336, "reserved336");
/* Ties the reserve to the wheels: a field added before them without shrinking reserved336 fails
   here. */
HV_STATIC_ASSERT(offsetof(hv_movenna_block, wheels) == 452, "wheels");

#ifdef __cplusplus
}
#endif

#endif /* HV_BLOCKS_H */
