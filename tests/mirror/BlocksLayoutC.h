/* Field layouts of include/hv/blocks.h as compiled by the C compiler; each table ends with a
 * null name. */
#ifndef HV_TESTS_BLOCKS_LAYOUT_C_H
#define HV_TESTS_BLOCKS_LAYOUT_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hv_field_layout {
    const char* name;
    size_t offset;
    size_t size;
} hv_field_layout;

extern const hv_field_layout hv_c_kestro_car_fields[];
extern const hv_field_layout hv_c_kestro_fields[];
extern const hv_field_layout hv_c_movenna_wheel_fields[];
extern const hv_field_layout hv_c_movenna_fields[];
/* kestro block, kestro car, movenna block, movenna wheel */
extern const size_t hv_c_sizes[4];

#ifdef __cplusplus
}
#endif

#endif
