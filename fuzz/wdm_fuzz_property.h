// A property request on a filter or pin of DX610Wdm from the fuzzer's input, as the WDM targets send
// them: any of the sets the filters know, any id and verb (raw flags and the topology flag too), the
// record with a pin or node id and an instance to a length of the input's, a value buffer of any size.
// The reply must lie within the buffer; the result and the byte count are traced.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/portcls/client/ks_client.h"
#include "platform/win32/win_error.h"

namespace dx610::fuzz {

inline void FuzzedProperty(HANDLE object, FuzzedDataProvider& in) {
    static const GUID* const kSets[] = {&KSPROPSETID_Pin, &KSPROPSETID_Connection, &KSPROPSETID_Audio};
    static constexpr ULONG kVerbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET,
                                       KSPROPERTY_TYPE_BASICSUPPORT};
    const uint8_t shape = in.ConsumeIntegral<uint8_t>();
    KSPROPERTY property{*kSets[shape % std::size(kSets)], in.ConsumeIntegralInRange<ULONG>(0, 16), 0};
    if (shape & 0x04) property.Id = in.ConsumeIntegral<ULONG>();
    property.Flags = shape & 0x08 ? in.ConsumeIntegral<ULONG>() : kVerbs[(shape >> 4) % 3];
    if (shape & 0x40) property.Flags |= KSPROPERTY_TYPE_TOPOLOGY;
    if (shape & 0x80) property.Set.Data1 ^= in.ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> input(sizeof(property));
    std::memcpy(input.data(), &property, sizeof(property));
    const std::vector<uint8_t> rest = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 40));
    input.insert(input.end(), rest.begin(), rest.end());
    const size_t inputSize = in.ConsumeIntegralInRange<size_t>(0, input.size());
    std::vector<uint8_t> value = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 128));
    DWORD bytes = 0;
    const DWORD result =
        plat::ks::Property(object, input.data(), static_cast<ULONG>(inputSize),
                           value.empty() ? nullptr : value.data(), static_cast<ULONG>(value.size()), &bytes);
    // A size query (ERROR_MORE_DATA) tells the size it needs; anything else fits the buffer.
    if (result != ERROR_MORE_DATA && bytes > value.size())
        Fail("a property returned %lu bytes into %zu (error %lu)", static_cast<unsigned long>(bytes),
             value.size(), static_cast<unsigned long>(result));
    const uint8_t step = 3;
    Trace(&step, 1);
    Trace(&result, sizeof(result));
    Trace(&bytes, sizeof(bytes));
}

}  // namespace dx610::fuzz
