/*
 * Lists the one creatable class, without an init function, and derives the count from the array.
 */
#include "asio/com/class_factory.h"
#include "asio/driver/asio_dx830.h"
#include "asio/driver/driver_ids.h"

const ComClassEntry g_ComClassTable[] = {
    {kAsioClassName, &CLSID_AsioDriver, AsioDX830::CreateInstance, nullptr},
};
const int32_t g_ComClassCount = sizeof g_ComClassTable / sizeof g_ComClassTable[0];
