// The faults the faulty test module can commit, one per render or command.
#pragma once

enum FaultCase {
    FAULT_NONE,
    FAULT_ITERATE_AREA_DESTINATION,   // an area one column past the output
    FAULT_ITERATE_AREA_SOURCE,        // a source world one row shorter than the area
    FAULT_ITERATE_PROGRESS,           // progress final not the rows the host passed on
    FAULT_ITERATE_NULL_SOURCE,        // iterate with no source world
    FAULT_COPY_NULL,                  // copy from a null world
    FAULT_NULL_OUT_POINTER,           // checkout_layer_pixels with nowhere to put it
    FAULT_CHECKIN_TWICE,              // one record checked in twice, another never
    FAULT_CHECKIN_STRANGER,           // a record no checkout filled
    FAULT_CHECKOUT_OTHER_TIME,        // a checkout at a time the command did not give
    FAULT_CHECKOUT_IN_GLOBAL_SETUP,   // a checkout before the parameters exist
    FAULT_COPY_SIZES,                 // a copy between worlds of different sizes
    FAULT_OUTPUT_FIRST,               // checkout_output before the input
    FAULT_PIXELS_TWICE,               // the same input checked out twice
    FAULT_WRITE_BEFORE_FIRST_ROW,     // a byte before the output's first pixel
    FAULT_WRITE_PAST_ROW_END,         // a byte just past a scratch world's first row
    FAULT_WRITE_AFTER_LAST_ROW,       // a byte after an input's last row
    FAULT_WRITE_MENDED_AFTER_A_CALL,  // a stray byte put back after one host call
    FAULT_CHECKOUT_IN_UI,             // a checkout during the update-parameters-UI command
};
