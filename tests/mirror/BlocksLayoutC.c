/* include/hv/blocks.h as a C compiler lays it out (its _Static_asserts run here), field by field,
 * for BlocksHeaderTest.cpp to hold against the products' own layouts. */
#include "tests/mirror/BlocksLayoutC.h"

#include "include/hv/blocks.h"

/* Each table turns the members of one struct into rows of name, offset and size, taken by the C
   compiler from the struct itself. Stringizing the member keeps the name in a row tied to the
   offset and size beside it, and a member renamed in the header stops this file compiling instead
   of leaving an old row. The null pointer in sizeof is never followed, because the operand is not
   evaluated. A member added to a struct needs its own row here, as nothing in this file notices a
   missing one. */
#define HV_FIELD(type, field) {#field, offsetof(type, field), sizeof(((type*)0)->field)}

/* Offsets here count from the start of one car, not of the block. Car 3's last_lap_time lies at
   the offset of cars, plus 3 times sizeof(hv_kestro_car), plus the offset in this table. The
   closing row has a null name, and a walk must stop there: the header declares the array without a
   length, so other files cannot take its sizeof. */
const hv_field_layout hv_c_kestro_car_fields[] = {
    HV_FIELD(hv_kestro_car, driver_present),   HV_FIELD(hv_kestro_car, driver_entry),
    HV_FIELD(hv_kestro_car, car_data_present), HV_FIELD(hv_kestro_car, car_data),
    HV_FIELD(hv_kestro_car, kind134_flag),     HV_FIELD(hv_kestro_car, lap_record),
    HV_FIELD(hv_kestro_car, lap_count),        HV_FIELD(hv_kestro_car, last_lap_time),
    HV_FIELD(hv_kestro_car, best_lap_time),    {0, 0, 0},
};

/* An array member makes one row with the size of the whole array, so the cars row spans every car
   and shows nothing of the layout inside one; the car table above covers that. */
const hv_field_layout hv_c_kestro_fields[] = {
    HV_FIELD(hv_kestro_block, created_flag),  HV_FIELD(hv_kestro_block, update_count),
    HV_FIELD(hv_kestro_block, game_paused),   HV_FIELD(hv_kestro_block, kind0_data),
    HV_FIELD(hv_kestro_block, kind64_data),   HV_FIELD(hv_kestro_block, kind1_data),
    HV_FIELD(hv_kestro_block, kind2_data),    HV_FIELD(hv_kestro_block, kind3_data),
    HV_FIELD(hv_kestro_block, kind4_data),    HV_FIELD(hv_kestro_block, kind5_data),
    HV_FIELD(hv_kestro_block, driver_in_car), HV_FIELD(hv_kestro_block, weekend_info),
    HV_FIELD(hv_kestro_block, car_setup),     HV_FIELD(hv_kestro_block, pit_stop),
    HV_FIELD(hv_kestro_block, session_info),  HV_FIELD(hv_kestro_block, kind137_data),
    HV_FIELD(hv_kestro_block, cars),          HV_FIELD(hv_kestro_block, player_index),
    HV_FIELD(hv_kestro_block, local_accel_g), HV_FIELD(hv_kestro_block, speed),
    HV_FIELD(hv_kestro_block, sample_age),    HV_FIELD(hv_kestro_block, sampled_value),
    HV_FIELD(hv_kestro_block, sampled_vector), HV_FIELD(hv_kestro_block, sampled_vector_length),
    HV_FIELD(hv_kestro_block, sampled_rate),  HV_FIELD(hv_kestro_block, sampled_yaw),
    HV_FIELD(hv_kestro_block, sampled_roll),  HV_FIELD(hv_kestro_block, sampled_pitch),
    HV_FIELD(hv_kestro_block, sampled_rate_local), {0, 0, 0},
};

/* Offsets count from the start of one wheel. The reserved member is listed too, so that a change
   in its size shows up as well. */
const hv_field_layout hv_c_movenna_wheel_fields[] = {
    HV_FIELD(hv_movenna_wheel, slot_number),   HV_FIELD(hv_movenna_wheel, hub_words_a),
    HV_FIELD(hv_movenna_wheel, hub_word_b336), HV_FIELD(hv_movenna_wheel, hub_word_b356),
    HV_FIELD(hv_movenna_wheel, hub_word_b436), HV_FIELD(hv_movenna_wheel, planar_length),
    HV_FIELD(hv_movenna_wheel, reserved),      {0, 0, 0},
};

/* The wheels row gives only where that member starts and how many bytes it takes in all.
   Reserved336 has a row like the others, so the run of rows leaves no named gap before wheels. */
const hv_field_layout hv_c_movenna_fields[] = {
    HV_FIELD(hv_movenna_block, update_count),       HV_FIELD(hv_movenna_block, vehicle_active),
    HV_FIELD(hv_movenna_block, controller_word88),  HV_FIELD(hv_movenna_block, controller_word96),
    HV_FIELD(hv_movenna_block, body_value_words),   HV_FIELD(hv_movenna_block, controller_word92),
    HV_FIELD(hv_movenna_block, body_vector_length), HV_FIELD(hv_movenna_block, engine_word4),
    HV_FIELD(hv_movenna_block, engine_word12),      HV_FIELD(hv_movenna_block, common_word4),
    HV_FIELD(hv_movenna_block, controller_word84),  HV_FIELD(hv_movenna_block, transmission_word4),
    HV_FIELD(hv_movenna_block, setup_word48),       HV_FIELD(hv_movenna_block, setup_source_word),
    HV_FIELD(hv_movenna_block, angle12_degrees),    HV_FIELD(hv_movenna_block, angle20_degrees),
    HV_FIELD(hv_movenna_block, angle16_degrees),    HV_FIELD(hv_movenna_block, body_value48),
    HV_FIELD(hv_movenna_block, body_value60),       HV_FIELD(hv_movenna_block, body_value64),
    HV_FIELD(hv_movenna_block, body_word68),        HV_FIELD(hv_movenna_block, engine_state2),
    HV_FIELD(hv_movenna_block, engine_state1),      HV_FIELD(hv_movenna_block, engine_state0),
    HV_FIELD(hv_movenna_block, variant_flag),       HV_FIELD(hv_movenna_block, dash_b_flags0),
    HV_FIELD(hv_movenna_block, dash_b_word4),       HV_FIELD(hv_movenna_block, dash_b_flags8),
    HV_FIELD(hv_movenna_block, dash_b_word12),      HV_FIELD(hv_movenna_block, dash_b_flags16),
    HV_FIELD(hv_movenna_block, dash_b_word20),      HV_FIELD(hv_movenna_block, dash_c_flags1),
    HV_FIELD(hv_movenna_block, dash_c_words8),      HV_FIELD(hv_movenna_block, engine_words28),
    HV_FIELD(hv_movenna_block, engine_words52),     HV_FIELD(hv_movenna_block, dash_a_words0),
    HV_FIELD(hv_movenna_block, dash_a_flags52),     HV_FIELD(hv_movenna_block, dash_a_words56),
    HV_FIELD(hv_movenna_block, dash_a_flags72),     HV_FIELD(hv_movenna_block, dash_a_word80),
    HV_FIELD(hv_movenna_block, dash_a_word84),      HV_FIELD(hv_movenna_block, reserved336),
    HV_FIELD(hv_movenna_block, wheels),             {0, 0, 0},
};

/* Whole sizes catch what the rows cannot: padding after the last member. A struct whose members
   end at byte 9 but which is aligned to 4 has a sizeof of 12 with the same rows. The order is
   fixed, since readers pick a size by its index. */
const size_t hv_c_sizes[4] = {sizeof(hv_kestro_block), sizeof(hv_kestro_car), sizeof(hv_movenna_block),
                              sizeof(hv_movenna_wheel)};
